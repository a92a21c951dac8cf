#pragma once
// The application: a builder with hooks, plugins, managed state and the
// command handler; the running application's handle; start-up and exit.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/access.hpp"
#include "shell/assets.hpp"
#include "shell/event.hpp"
#include "shell/ipc.hpp"
#include "shell/main_loop.hpp"
#include "shell/resources.hpp"
#include "shell/result.hpp"
#include "shell/state.hpp"
#include "shell/window.hpp"

namespace shell {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The platform's name as pages see it (OS information, page data).
inline constexpr std::string_view kPlatformName = "linux";

// What the program hands the shell at start-up; read-only afterwards.
struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;  // the installed program's package (the updater's)
  std::vector<WindowOptions> windows;
  SecurityPolicy security;
  std::map<std::string, Json> plugin_config;  // plugin name → its settings
  AssetTable assets;
  std::optional<Image> default_window_icon;
  ResolvedCapability capability;
};

struct MenuEvent {
  std::string id;
};

struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class ButtonState { up, down };
  Kind kind = Kind::click;
  std::string id;
  Button button = Button::left;
  ButtonState state = ButtonState::up;
};
std::string_view button_name(TrayEvent::Button button);        // "Left", "Right", "Middle"
std::string_view button_state_name(TrayEvent::ButtonState s);  // "Up", "Down"

struct RunEvent {
  enum class Kind { ready, exit };
  Kind kind;
  int exit_code = 0;
};

class AppHandle;

// Hooks run on the main thread, each plugin's in registration order.
struct Plugin {
  std::string name;
  std::function<Status(AppHandle&)> setup;
  std::function<void(AppHandle&, const std::shared_ptr<Window>&)> on_window_ready;
  std::function<void(AppHandle&, const std::shared_ptr<Window>&, const WindowEvent&)>
      on_window_event;
  std::function<void(AppHandle&, const RunEvent&)> on_run_event;
  // Takes "plugin:<name>|<command>" calls; false leaves them not found.
  std::function<bool(Invoke&)> invoke;
  // "plugin:resources|close": releases `rid` when this plugin holds it for
  // `owner`; true when it did.
  std::function<bool(const ResourceOwner&, std::uint64_t)> close_resource;
};

using MenuHook = std::function<void(AppHandle&, const MenuEvent&)>;
using TrayHook = std::function<void(AppHandle&, const TrayEvent&)>;
// Runs after the plugins' window hooks. A close request it prevents is the
// program's: the window's pages do not hear of it.
using WindowHook =
    std::function<void(AppHandle&, const std::shared_ptr<Window>&, const WindowEvent&)>;
using SetupHook = std::function<Status(AppHandle&)>;
using RunCallback = std::function<void(AppHandle&, const RunEvent&)>;

namespace detail {
struct AppCore;
}

// A cheap, copyable handle to the application; usable from any thread
// (window operations themselves belong on the main thread).
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  const Context& context() const;
  MainLoop& main_loop() const;
  EventBus& events() const;

  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  // Creates a window; the label must be unused. Runs the window-ready hooks.
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) const;

  void emit(std::string_view event, const Json& payload) const;
  void emit_to(std::string_view window, std::string_view event, const Json& payload) const;

  template <class T>
  std::shared_ptr<T> state() const {
    return states().get<T>();
  }
  template <class T>
  Status manage(std::shared_ptr<T> state) const {
    return states().manage(std::move(state));
  }
  StateRegistry& states() const;

  // Registers a plugin on the running application and runs its setup.
  Status register_plugin(Plugin plugin) const;

  // Menu and tray clicks, from the plugins that own menus and tray icons.
  void menu_event(const MenuEvent& event) const;
  void tray_event(const TrayEvent& event) const;

  // Ends the event loop; run() then returns the code.
  void exit(int code) const;

  // Whether a notification area shows the tray icons (kTrayHostEvent tells
  // of changes).
  TrayHost tray_host() const;

  const std::shared_ptr<detail::AppCore>& core() const { return core_; }

 private:
  std::shared_ptr<detail::AppCore> core_;
};

class App {
 public:
  explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  AppHandle handle() const { return AppHandle(core_); }

  // Opens the configured windows (window-ready hooks run as each is
  // created), runs the setup hook, then the ready run-event.
  Status start(const RunCallback& callback = {});
  // The exit run-event: plugins in registration order, then the callback.
  void finish(const RunCallback& callback = {});
  // start(), the main loop until exit(), finish(); returns the exit code.
  // A failed start ends with exit code 1 and the reason on standard error.
  int run(const RunCallback& callback);

 private:
  std::shared_ptr<detail::AppCore> core_;
};

class Builder {
 public:
  Builder& on_menu_event(MenuHook hook);
  Builder& on_tray_event(TrayHook hook);
  Builder& on_window_event(WindowHook hook);
  Builder& setup(SetupHook hook);
  Builder& plugin(Plugin plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    if (auto done = states_->manage(std::move(state)); !done && !failure_) failure_ = done.error();
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler);

  // Runs each plugin's setup in registration order. Fails on a state
  // managed twice, a plugin name used twice or a failed plugin setup.
  Result<App> build(Context context, std::shared_ptr<Backend> backend);

 private:
  MenuHook menu_hook_;
  TrayHook tray_hook_;
  WindowHook window_hook_;
  SetupHook setup_hook_;
  std::vector<Plugin> plugins_;
  std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
  InvokeHandler invoke_handler_;
  std::optional<std::string> failure_;
};

}  // namespace shell
