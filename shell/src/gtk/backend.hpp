#pragma once
// The GTK 3 + WebKitGTK backend: the main loop, one web context for every
// window (the app scheme, the data folders, the shared cookie jar) and the
// windows themselves.
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "gtk/builtins.hpp"
#include "gtk/cookies.hpp"
#include "gtk/loop.hpp"
#include "gtk/signals.hpp"
#include "gtk/window.hpp"
#include "shell/gtk.hpp"

namespace shell::gtk {

class GtkBackend : public shell::Backend {
 public:
  explicit GtkBackend(const BackendOptions& options);
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  MainLoop& main_loop() override { return loop_; }
  Loop& loop() { return loop_; }
  Result<std::shared_ptr<shell::Window>> create_window(const WindowOptions& options,
                                                       std::shared_ptr<WindowHost> host) override;
  std::vector<Plugin> builtin_plugins() override;

  WebKitWebContext* web_context() const { return context_; }
  WebKitSettings* settings() const { return settings_; }
  bool automation() const { return automation_; }
  // The state of the built-in commands, once builtin_plugins() has run.
  const std::shared_ptr<Builtins>& builtins() const { return builtins_; }

  // The open window that shows this web view, or null.
  std::shared_ptr<WebWindow> window_of(WebKitWebView* view) const;
  // The most recently created open window with that label, or null.
  std::shared_ptr<WebWindow> window(std::string_view label) const;
  std::vector<std::shared_ptr<WebWindow>> windows() const;

  Json cookie_snapshot() const { return cookies_.snapshot(now_ms()); }
  // A page of `from` changed a cookie: every page sees it from now on.
  void cookie_changed(const std::string& text, const WebWindow& from);

 private:
#ifdef ZF_E2E
  void start_automation();
#endif

  Loop loop_;
  std::optional<ExitSignals> exit_signals_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  bool automation_ = false;
  CookieJar cookies_;
  std::vector<std::weak_ptr<WebWindow>> windows_;
  std::shared_ptr<Builtins> builtins_;
};

}  // namespace shell::gtk
