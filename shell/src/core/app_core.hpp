#pragma once
// The application's shared internals behind AppHandle and App.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell::detail {

struct AppCore : WindowHost, std::enable_shared_from_this<AppCore> {
  Context context;
  std::shared_ptr<Backend> backend;
  std::shared_ptr<StateRegistry> states;
  EventBus events;
  MenuHook menu_hook;
  TrayHook tray_hook;
  WindowHook window_hook;
  SetupHook setup_hook;
  InvokeHandler invoke_handler;
  std::atomic<int> exit_code{0};

  mutable std::mutex plugins_lock;
  std::vector<std::shared_ptr<const Plugin>> plugins;

  mutable std::mutex windows_lock;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;

  AppHandle handle() { return AppHandle(shared_from_this()); }
  std::vector<std::shared_ptr<const Plugin>> plugin_snapshot() const;
  Status add_plugin(Plugin plugin);

  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options);
  std::shared_ptr<Window> find_window(std::string_view label) const;
  void window_event(const std::shared_ptr<Window>& window, const WindowEvent& event);
  void run_event(const RunEvent& event, const RunCallback& callback);
  void on_main(std::function<void()> job);

  // The dispatcher: plugin commands to their plugin, the rest to the
  // program's handler; not handled → the shell's not-found error.
  void dispatch(Invoke& call);

  void ipc(const std::shared_ptr<Page>& page, std::string_view message,
           std::function<void(std::string)> reply) override;
  Result<ServedAsset> serve(std::string_view path) const override;
};

// The shell's own plugin namespaces (event, window, webview, app); false
// when the command is not one of theirs.
bool invoke_core_command(AppCore& app, std::string_view plugin, std::string_view command,
                         Invoke& call);

}  // namespace shell::detail
