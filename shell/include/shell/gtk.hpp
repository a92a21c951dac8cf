#pragma once
// The desktop backend: GTK 3 windows holding WebKitGTK web views.
//
//   auto backend = shell::gtk::make_backend({.identifier = "com.zelto.finder"});
//   if (!backend) { ... }                      // no display
//   auto app = builder.build(std::move(context), *backend);
//   return app->run(callback);                 // App::run drives the GTK loop
//
// Call make_backend once, on the thread that then runs the application. The
// backend brings the shell's menu, tray, image, resource and app-icon
// commands with it (Backend::builtin_plugins). It reads no command line.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "shell/window.hpp"

namespace shell::gtk {

struct BackendOptions {
  // Names the web view's data folder ($XDG_STATE_HOME/<identifier>/webview,
  // local storage) and cache ($XDG_CACHE_HOME/<identifier>/webview). Empty:
  // nothing is written to disk.
  std::string identifier;
  // When set, SIGTERM, SIGINT and SIGHUP end the main loop as a quit does
  // (exit code 0, the exit hooks run); this runs first, on the main thread,
  // with the signal's name. A second signal during the exit ends the process.
  std::function<void(std::string_view signal)> on_exit_signal;
};

// Initialises GTK (fails when no display can be opened) and the web context.
Result<std::shared_ptr<Backend>> make_backend(const BackendOptions& options = {});

}  // namespace shell::gtk
