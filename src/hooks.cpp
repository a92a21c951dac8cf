// Menu, tray and single-instance hooks, and bringing the main window back.
#include "lib.hpp"
#include "plugins/single_instance.hpp"
#include "util/log.hpp"

namespace zf {

void on_menu_event_handler(const shell::AppHandle& app, const shell::MenuEvent& event) {
  log::info(kLibLogTarget, "Menu item clicked: {}", event.id);
  // The quit item exits before anything is forwarded. Other items reach the page as a
  // menu-item-click event, but only while the main window exists.
  if (event.id == "quit") {
    app.exit(0);
    return;
  }
  if (app.window(kMainWindowLabel)) app.emit("menu-item-click", event.id);
}

void on_tray_icon_event_handler(const shell::AppHandle&, const shell::TrayEvent& event) {
  // Only clicks are logged; every other tray event is ignored.
  if (event.kind != shell::TrayEvent::Kind::click) return;
  log::info(kLibLogTarget, "Tray clicked: button={}, state={}", shell::button_name(event.button),
            shell::button_state_name(event.state));
}

void on_window_event_handler(const shell::AppHandle& app,
                             const std::shared_ptr<shell::Window>& window,
                             const shell::WindowEvent& event) {
  // Acts only on a close request for the main window that can still be prevented; other windows
  // close normally.
  if (event.kind != shell::WindowEvent::Kind::close_requested || !event.close ||
      window->label() != kMainWindowLabel)
    return;
  if (app.tray_host() == shell::TrayHost::none) {
    // Hidden, it could only come back through a second launch.
    log::info(kLibLogTarget, "The main window was closed and no tray icon is shown: quitting");
    event.close->prevent();
    app.exit(0);
    return;
  }
  // Once its page listens, the page hides it; until then this does.
  if (app.events().window_listens(kMainWindowLabel, shell::kWindowCloseRequestedEvent)) return;
  event.close->prevent();
  if (auto hidden = window->hide(); !hidden)
    log::warn(kLibLogTarget, "Failed to hide the main window: {}", hidden.error());
  // Hiding the window also hides the dock icon, and show_main_window turns it back on.
  set_dock_visible(false, app);
}

Status setup_app(shell::AppHandle& app) {
  // Only a report that no tray host exists gets logged; any other host name passes silently.
  app.events().listen(std::string(shell::kTrayHostEvent), [](const shell::Event& event) {
    if (event.payload == std::string(shell::tray_host_name(shell::TrayHost::none)))
      log::warn(kLibLogTarget,
                "No notification area shows the tray icon: closing the main window quits");
  });
  // Without the registration the program just runs without enforcement.
  (void)app.register_plugin(shell::single_instance::plugin(
      [](shell::AppHandle& handle, std::vector<std::string> args, std::string cwd) {
        on_second_instance(handle, args, cwd);
      }));
  return ok();
}

// A second launch brings the existing main window forward, and its arguments and working directory
// are ignored.
void on_second_instance(const shell::AppHandle& app, const std::vector<std::string>&,
                        const std::string&) {
  show_main_window(app);
}

void show_main_window(const shell::AppHandle& app) {
  // The dock is shown before the window is looked up, so it turns on even when no main window
  // exists.
  set_dock_visible(true, app);
  auto window = app.window(kMainWindowLabel);
  if (!window) {
    log::warn(kLibLogTarget, "Asked to show the main window, but there is none");
    return;
  }
  log::info(kLibLogTarget, "Showing the main window");
  // Each step logs its own failure and carries on, so a failed show still goes on to try
  // unminimizing and focusing.
  if (auto shown = window->show(); !shown)
    log::warn(kLibLogTarget, "Failed to show the main window: {}", shown.error());
  // Unminimizing is attempted only when the minimized state could be read and is true.
  if (auto minimized = window->is_minimized(); minimized && *minimized) {
    if (auto restored = window->unminimize(); !restored)
      log::warn(kLibLogTarget, "Failed to unminimize the main window: {}", restored.error());
  }
  if (auto focused = window->set_focus(); !focused)
    log::warn(kLibLogTarget, "Failed to focus the main window: {}", focused.error());
}

}  // namespace zf
