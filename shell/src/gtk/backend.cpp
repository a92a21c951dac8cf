#include "gtk/backend.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "gtk/builtins.hpp"
#include "gtk/icon_folder.hpp"
#include "gtk/rendering.hpp"
#include "gtk/scheme.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"
#include "shell/log.hpp"
#include "shell/xdg.hpp"

namespace shell::gtk {

namespace {

WebKitWebContext* new_context(const BackendOptions& options) {
  auto state = xdg_base_dir("XDG_STATE_HOME", ".local/state");
  auto cache_base = xdg_base_dir("XDG_CACHE_HOME", ".cache");
  // Without a home folder nothing is kept between runs.
  if (options.identifier.empty() || !state || !cache_base)
    return webkit_web_context_new_ephemeral();
  std::string data = *state / options.identifier / "webview";
  std::string cache = *cache_base / options.identifier / "webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace

GtkBackend::GtkBackend(const BackendOptions& options) : context_(new_context(options)) {
  // What killed runs left in the temporary folder goes before this run makes its own.
  remove_stale_icon_folders(g_get_tmp_dir());
  if (options.on_exit_signal) exit_signals_.emplace(loop_, options.on_exit_signal);
  settings_ = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
  register_app_scheme(context_, [this](WebKitWebView* view) -> std::shared_ptr<WindowHost> {
    if (auto window = window_of(view)) return window->host();
    // Requests that no view owns (workers) are served by any window's host.
    for (const auto& w : windows())
      if (auto host = w->host()) return host;
    return nullptr;
  });
#ifdef ZF_E2E
  start_automation();
#endif
}

GtkBackend::~GtkBackend() {
  exit_signals_.reset();
  builtins_.reset();
  windows_.clear();
  if (settings_) g_object_unref(settings_);
  if (context_) g_object_unref(context_);
}

Result<std::shared_ptr<shell::Window>> GtkBackend::create_window(const WindowOptions& options,
                                                                 std::shared_ptr<WindowHost> host) {
  auto window = std::make_shared<WebWindow>(options, host, *this);
  window->open();
  std::erase_if(windows_, [](const auto& w) { return w.expired(); });
  windows_.push_back(window);
  return std::static_pointer_cast<shell::Window>(window);
}

std::vector<Plugin> GtkBackend::builtin_plugins() {
  if (!builtins_) builtins_ = std::make_shared<Builtins>(*this);
  return gtk::builtin_plugins(builtins_);
}

std::vector<std::shared_ptr<WebWindow>> GtkBackend::windows() const {
  std::vector<std::shared_ptr<WebWindow>> out;
  for (const auto& weak : windows_)
    if (auto w = weak.lock(); w && !w->closed()) out.push_back(w);
  return out;
}

std::shared_ptr<WebWindow> GtkBackend::window_of(WebKitWebView* view) const {
  if (!view) return nullptr;
  for (const auto& w : windows())
    if (w->web_view() == view) return w;
  return nullptr;
}

std::shared_ptr<WebWindow> GtkBackend::window(std::string_view label) const {
  auto all = windows();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if ((*it)->label() == label) return *it;
  return nullptr;
}

void GtkBackend::cookie_changed(const std::string& text, const WebWindow& from) {
  // The page's text: read with the depth bound like every other message.
  auto parsed = parse_json(text);
  if (!parsed) return;
  Json change = std::move(*parsed);
  if (!cookies_.apply(change, now_ms())) return;
  Json snapshot = cookie_snapshot();
  for (const auto& w : windows()) {
    w->set_cookies(snapshot);
    if (w.get() != &from) w->sync_cookie(change);
  }
}

// ---- end-to-end builds ----

#ifdef ZF_E2E
void GtkBackend::start_automation() {
  // WebKitWebDriver starts the program with WEBKIT_INSPECTOR_SERVER set and
  // asks for a browsing context: it gets the window "main".
  automation_ = true;
  webkit_web_context_set_automation_allowed(context_, TRUE);
  g_signal_connect(
      context_, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, g_get_prgname() ? g_get_prgname() : "shell");
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer backend) -> GtkWidget* {
                           auto* self = static_cast<GtkBackend*>(backend);
                           auto main = self->window("main");
                           if (!main) {
                             auto all = self->windows();
                             if (all.empty()) return nullptr;
                             main = all.front();
                           }
                           return GTK_WIDGET(main->web_view());
                         }),
                         data);
      }),
      this);
}
#endif

// ---- entry ----

namespace {

// GLib, GTK and WebKit warnings and errors go to the shell's log under
// "glib::<domain>". What is below a warning, and everything while the
// program has no log, is dropped.
GLogWriterOutput forward_glib_log(GLogLevelFlags flags, const GLogField* fields, gsize count,
                                  gpointer) {
  constexpr int kForwarded = G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING;
  if (!(flags & kForwarded) || !log::has_sink()) return G_LOG_WRITER_HANDLED;
  std::string domain = "glib";
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    std::string_view key = fields[i].key;
    auto text = [&] {
      return fields[i].length < 0
                 ? std::string(static_cast<const char*>(fields[i].value))
                 : std::string(static_cast<const char*>(fields[i].value), fields[i].length);
    };
    if (key == "GLIB_DOMAIN" && fields[i].value) domain = "glib::" + text();
    if (key == "MESSAGE" && fields[i].value) message = text();
  }
  log::Level level =
      flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL) ? log::Level::error : log::Level::warn;
  log::write(level, domain, std::move(message));
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

Result<std::shared_ptr<Backend>> make_backend(const BackendOptions& options) {
  // GLib takes a writer once per process.
  static std::once_flag writer_set;
  std::call_once(writer_set, [] { g_log_set_writer_func(forward_glib_log, nullptr, nullptr); });
#ifndef ZF_E2E
  // A remote inspector would let anything on this machine script the pages
  // past the access checks; only end-to-end builds may be driven from outside.
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif
  // Read by the web processes that WebKit starts; what the user set stays.
  if (!has_render_node("/dev/dri")) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  return std::static_pointer_cast<Backend>(std::make_shared<GtkBackend>(options));
}

}  // namespace shell::gtk
