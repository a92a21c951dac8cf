#pragma once
// The program: start-up, the command handler with its small commands, and
// the menu, tray and single-instance hooks.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "util/result.hpp"

namespace zf {

inline constexpr std::string_view kLibLogTarget = "zelto_finder_lib";
inline constexpr std::string_view kMainWindowLabel = "main";

// ---- start-up ----

// Makes the desktop backend (GTK in the program, headless in tests).
using BackendFactory = std::function<std::shared_ptr<shell::Backend>()>;

// The library entry: the program's own runtime, then the start-up body.
// Returns the process exit status.
int run(const BackendFactory& make_backend);

// Assembles the application (hooks, plugins, managed states, handler) on
// `backend` and runs it until it exits; the exit code.
int app_main_body(std::shared_ptr<shell::Backend> backend);

// The builder with everything but the context, for start-up and tests.
shell::Builder make_builder();

// ---- commands ----

// Takes the program's nine commands; every other name is left to the shell.
bool invoke_handler(shell::Invoke& call);

Status close_window(const shell::AppHandle& app, const std::string& label);
void set_dock_visible(bool visible, const shell::AppHandle& app);
std::string get_update_channel(const shell::AppHandle& app);

// ---- hooks ----

void on_menu_event_handler(const shell::AppHandle& app, const shell::MenuEvent& event);
void on_tray_icon_event_handler(const shell::AppHandle& app, const shell::TrayEvent& event);
// The main window is never lost to a close request: without a notification
// area to come back by it quits, before its page listens it hides.
void on_window_event_handler(const shell::AppHandle& app,
                             const std::shared_ptr<shell::Window>& window,
                             const shell::WindowEvent& event);
Status setup_app(shell::AppHandle& app);
void on_second_instance(const shell::AppHandle& app, const std::vector<std::string>& arguments,
                        const std::string& working_directory);
void show_main_window(const shell::AppHandle& app);

}  // namespace zf
