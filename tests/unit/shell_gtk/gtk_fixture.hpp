/*
 * Builds a real shell::App over a GtkBackend from a test context that grants a fixed list of
 * plugin commands, and gives tests ways to reach pages and to wait. GtkApp's constructor builds
 * and starts the app, throwing on any failure, and its destructor closes the backend's windows. js
 * is the base of the page helpers: ready polls it for window.ready, and call wraps window.call in
 * it. Every wait goes through the backend loop's run_until with a timeout.
 */
#pragma once
// An application on the real GTK backend, driven from the test thread (its
// main thread): pages are reached by running scripts in their web views.
// Needs a display; without DISPLAY the tests skip.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "gtk/backend.hpp"
#include "shell/app.hpp"
#include "support/shell_context.hpp"
#include "zf_shell_gtk_test_assets_assets.hpp"

namespace gtk_test {

using shell::Json;
using namespace std::chrono_literals;

inline bool display_available() {
  const char* display = std::getenv("DISPLAY");
  // The && order means gtk_init_check is only attempted when DISPLAY is set and non-empty.
  return display && *display && gtk_init_check(nullptr, nullptr);
}

// Must be the first statement of a test: GTEST_SKIP returns from the test body, so nothing after
// it runs without a display.
#define ZF_NEED_DISPLAY() \
  if (!::gtk_test::display_available()) GTEST_SKIP() << "no display (run under with-display.sh)"

inline shell::Context test_context() {
  shell::Context context = zf::test::base_context("com.zelto.finder.test");
  // windows[0] of the base context is the one the tests reach as "main".
  shell::WindowOptions& main = context.windows[0];
  main.title = "Shell test";
  main.width = 640;
  main.height = 400;
  context.assets = shell::AssetTable(zf_gtk_test::site_assets());
  // Keys are "plugin:<plugin>|<command>" for every pair, so all 8 plugins get all 29 names, e.g.
  // "plugin:menu|append" and also "plugin:event|append"; one grant is pushed under each key.
  for (const char* plugin :
       {"event", "window", "webview", "app", "image", "menu", "tray", "resources"}) {
    shell::GrantedCommand grant;
    grant.windows = {"*"};
    // Every command of the plugin: the test grants by listing the names used.
    for (const char* command : {"listen",
                                "unlisten",
                                "emit",
                                "emit_to",
                                "show",
                                "hide",
                                "close",
                                "set_focus",
                                "inner_size",
                                "outer_position",
                                "create_webview_window",
                                "version",
                                "default_window_icon",
                                "new",
                                "from_bytes",
                                "rgba",
                                "size",
                                "create_default",
                                "items",
                                "remove_at",
                                "insert",
                                "append",
                                "set_as_app_menu",
                                "get_by_id",
                                "remove_by_id",
                                "set_icon",
                                "set_tooltip",
                                "set_menu",
                                "set_visible"})
      context.capability.allowed_commands[std::string("plugin:") + plugin + "|" + command]
          .push_back(grant);
  }
  return context;
}

struct GtkApp {
  // Declared before app, so the App is destroyed first and the backend it shares after it.
  std::shared_ptr<shell::gtk::GtkBackend> backend;
  std::optional<shell::App> app;

  // A build or start error throws runtime_error with its text, so a constructed GtkApp always
  // holds a started app.
  explicit GtkApp(shell::Builder builder = {}, shell::Context context = test_context())
      : backend(std::make_shared<shell::gtk::GtkBackend>(shell::gtk::BackendOptions{})) {
    auto built = builder.build(std::move(context), backend);
    if (!built) throw std::runtime_error(built.error());
    app.emplace(std::move(*built));
    if (auto started = app->start(); !started) throw std::runtime_error(started.error());
  }
  ~GtkApp() {
    for (const auto& w : backend->windows()) (void)w->close();
    // The predicate is never true, so the loop runs for the whole 50ms.
    loop().run_until([] { return false; }, 50ms);  // let GTK finish the closes
  }

  shell::AppHandle handle() const { return app->handle(); }
  shell::gtk::Loop& loop() { return backend->loop(); }
  std::shared_ptr<shell::gtk::WebWindow> window(std::string_view label = "main") {
    return backend->window(label);
  }

  // Runs `body` as an async function in the window's page and returns its
  // value as JSON; none when the script failed or timed out.
  std::optional<Json> js(std::string_view label, const std::string& body,
                         std::chrono::milliseconds timeout = 10s) {
    auto w = window(label);
    if (!w || !w->web_view()) return std::nullopt;
    // Lives on this stack frame; the callback gets its address as user data.
    struct Outcome {
      bool done = false;
      std::optional<Json> value;
    } outcome;
    // The body is called as a function body; -1 means a NUL-terminated string.
    webkit_web_view_call_async_javascript_function(
        w->web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          // Set before any check, so a failed script also ends the wait, with value left empty.
          out->done = true;
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), result, &error);
          if (!value) {
            ADD_FAILURE() << "script failed: " << (error ? error->message : "?");
            if (error) g_error_free(error);
            return;
          }
          // A body without a return yields undefined, which becomes JSON null.
          if (jsc_value_is_undefined(value)) {
            out->value = Json(nullptr);
          } else {
            char* text = jsc_value_to_json(value, 0);
            // A null text from jsc_value_to_json is parsed as "null".
            out->value = Json::parse(text ? text : "null", nullptr, false);
            g_free(text);
          }
          g_object_unref(value);
        },
        &outcome);
    if (!loop().run_until([&] { return outcome.done; }, timeout)) {
      ADD_FAILURE() << "script timed out";
      // The callback still holds `outcome`: wait it out rather than leave it dangling.
      loop().run_until([&] { return outcome.done; }, 30s);
    }
    // Empty after a failed or timed-out script.
    return outcome.value;
  }

  // Waits until the window's page has run its script.
  bool ready(std::string_view label = "main") {
    // Each check runs js, which runs the loop itself, so one check can take up to js's 10s; the
    // whole wait stops at 15s.
    return loop().run_until(
        [&] {
          auto w = window(label);
          // No script before the window has a page, so early polls do not become failed-script
          // test failures.
          if (!w || !w->gtk_page()) return false;
          auto r = js(label, "return window.ready === true");
          return r && *r == Json(true);
        },
        15s);
  }

  // A call as the page makes it: the parsed {"ok"} or {"err"} reply.
  Json call(std::string_view label, std::string_view command, const Json& args = Json::object()) {
    // Command and args go in as JSON text, so quotes in them are escaped; e.g. call("main",
    // "plugin:app|version") runs return await window.call("plugin:app|version", {}).
    std::string body = "return await window.call(" + shell::to_json_text(Json(command)) + ", " +
                       shell::to_json_text(args) + ")";
    // A failed or timed-out call gives JSON null.
    return js(label, body).value_or(Json(nullptr));
  }

  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    return loop().run_until(done, timeout);
  }
};

}  // namespace gtk_test
