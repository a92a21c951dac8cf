/*
 * Builds the script that seeds window.__zfShell in each page and connects WebKit script-message
 * signals to C++ handlers. Each reply-capable message is wrapped in a shared PendingReply, and its
 * text goes to the MessageHandler with a callback that answers it. The reply is released once
 * answered; if every copy of the callback is dropped on the main thread first, it is rejected.
 * Handlers are heap-allocated and freed by the signal's destroy notifier.
 */
#include "gtk/bridge.hpp"

#include <memory>

#include "gtk/cookies.hpp"
#include "shell/app.hpp"
#include "shell/ipc.hpp"

namespace shell::gtk {

// The label and platform go in as JSON literals rather than raw text, so quotes or line breaks in
// a label cannot end the string early.
std::string init_script(std::string_view label, const Json& cookies) {
  // ASCII-only JSON is a valid JavaScript literal whatever the label holds.
  return "(function () {\n  var d = window.__zfShell || (window.__zfShell = {});\n  d.label = " +
         to_json_text(Json(std::string(label)), true) +
         ";\n  d.os = { platform: " + to_json_text(Json(std::string(kPlatformName)), true) +
         " };\n})();\n" + cookie_shim_script(cookies);
}

namespace {

// A reply that is answered once; dropped unanswered on the main thread it
// rejects the page's promise instead of leaving it pending forever.
class PendingReply {
 public:
  // Takes its own references on the reply and the JavaScript context, so both outlive the signal
  // emission that supplied them.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    // Off the main thread (only at shutdown) the references are left alone:
    // WebKit objects belong to the main thread.
    if (!g_main_context_is_owner(g_main_context_default())) return;
    if (reply_) webkit_script_message_reply_return_error_message(reply_, "the shell went away");
    release();
  }

  // A second answer does nothing: release() nulls reply_, and the destructor then has nothing left
  // to reject.
  void answer(const std::string& text) {
    if (!reply_) return;
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    release();
  }

 private:
  void release() {
    if (reply_) webkit_script_message_reply_unref(reply_);
    if (context_) g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Sets *is_text to whether the value is a JavaScript string; any other value gives an empty text.
// The C string from JSC is copied, then freed.
std::string value_text(JSCValue* value, bool* is_text) {
  *is_text = jsc_value_is_string(value);
  if (!*is_text) return {};
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  return text;
}

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
  auto& handler = *static_cast<MessageHandler*>(data);
  // Shared so the handler can copy the answer callback freely; the destructor's rejection runs
  // only when the last copy goes.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  bool is_text = false;
  std::string text = value_text(value, &is_text);
  if (!is_text) {
    pending->answer(err_reply("invalid IPC message: expected a JSON text"));
    // TRUE tells WebKit that this code takes charge of the reply.
    return TRUE;
  }
  handler(std::move(text), [pending](std::string answer) { pending->answer(answer); });
  return TRUE;
}

// The GTK 3 API hands plain messages over as a JavaScript result.
void on_notification(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& handler = *static_cast<std::function<void(std::string)>*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  bool is_text = false;
  std::string text = value_text(value, &is_text);
  if (is_text) handler(std::move(text));
}

// Destroy notifier for g_signal_connect_data: it deletes the boxed handler when the connection is
// removed.
template <class T>
void delete_boxed(gpointer data, GClosure*) {
  delete static_cast<T*>(data);
}

}  // namespace

void connect_ipc(WebKitUserContentManager* manager, MessageHandler handler) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kIpcHandler,
                                                                         nullptr);
  // The detail names the handler, so only messages posted to that name reach on_ipc_message.
  std::string signal = std::string("script-message-with-reply-received::") + kIpcHandler;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_ipc_message),
                        new MessageHandler(std::move(handler)), &delete_boxed<MessageHandler>,
                        GConnectFlags(0));
}

void connect_notifications(WebKitUserContentManager* manager, const char* name,
                           std::function<void(std::string)> handler) {
  webkit_user_content_manager_register_script_message_handler(manager, name);
  std::string signal = std::string("script-message-received::") + name;
  using Handler = std::function<void(std::string)>;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_notification),
                        new Handler(std::move(handler)), &delete_boxed<Handler>, GConnectFlags(0));
}

}  // namespace shell::gtk
