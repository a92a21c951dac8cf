#pragma once
// Windows behind an abstract interface: the GTK backend and the headless
// test backend implement it. Every call is made on the main thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "shell/channel.hpp"
#include "shell/result.hpp"

namespace shell {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
  std::optional<std::string> name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_area_position;  // the area less docked bars
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};

// Options of a window at creation; sizes and positions in logical pixels.
struct WindowOptions {
  std::string label;
  std::string url = "index.html";
  bool create = true;  // for configured windows: open when the application starts
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

// Reads the page-side options object (camelCase keys).
Result<WindowOptions> window_options_from_json(const Json& options);

// A close request the user made; a listener may keep the window open.
class CloseRequest {
 public:
  void prevent() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

struct WindowEvent {
  enum class Kind { moved, resized, focused, close_requested, destroyed };
  Kind kind = Kind::moved;
  PhysicalPosition position;      // moved: the new outer position
  PhysicalSize size;              // resized: the new inner size
  bool focused = false;           // focused: gained (true) or lost (false)
  CloseRequest* close = nullptr;  // close_requested only; valid during dispatch

  static WindowEvent moved(PhysicalPosition p) { return {Kind::moved, p, {}, false, nullptr}; }
  static WindowEvent resized(PhysicalSize s) { return {Kind::resized, {}, s, false, nullptr}; }
  static WindowEvent focus(bool gained) { return {Kind::focused, {}, {}, gained, nullptr}; }
  static WindowEvent close_request(CloseRequest& request) {
    return {Kind::close_requested, {}, {}, false, &request};
  }
  static WindowEvent destroyed() { return {Kind::destroyed, {}, {}, false, nullptr}; }
};

class Window {
 public:
  using EventHandler = std::function<void(const WindowEvent&)>;

  explicit Window(std::string label) : label_(std::move(label)) {}
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }

  virtual Status show() = 0;
  virtual Status hide() = 0;
  // Closes at once (no close request); the window reports destroyed.
  virtual Status close() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status maximize() = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_fullscreen() const = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_focused() const = 0;
  virtual Result<std::string> title() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<PhysicalPosition> inner_position() const = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  virtual Status set_inner_size(PhysicalSize size) = 0;
  virtual Status set_outer_position(PhysicalPosition position) = 0;
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
  virtual Result<std::vector<Monitor>> available_monitors() const = 0;

  // The page currently loaded, if any.
  virtual std::shared_ptr<Page> page() const = 0;

  // Subscribers run on the main thread in subscription order.
  std::uint64_t on_event(EventHandler handler);
  void off_event(std::uint64_t id);

 protected:
  // Backends report events through here.
  void dispatch_event(const WindowEvent& event);
  // What a close button does: subscribers get a close request, then the
  // window closes unless one of them prevented it.
  void request_close();

 private:
  std::string label_;
  std::mutex handlers_lock_;
  std::vector<std::pair<std::uint64_t, EventHandler>> handlers_;
  std::uint64_t next_handler_ = 1;
};

// What a backend window calls back into: the IPC bridge and asset serving.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // A message a page posted; `reply` receives the reply's JSON text, always
  // on the main thread, exactly once.
  virtual void ipc(const std::shared_ptr<Page>& page, std::string_view message,
                   std::function<void(std::string)> reply) = 0;
  // A request to the app origin; the path without query or fragment.
  virtual Result<ServedAsset> serve(std::string_view path) const = 0;
};

// Whether a notification area shows the application's tray icons: `shown`
// when one shows any of them, `none` when there are icons and it is known
// that nothing shows them, `unknown` before that (no icon, or no answer yet).
enum class TrayHost { unknown, shown, none };
std::string_view tray_host_name(TrayHost host);  // "unknown", "shown", "none"

class MainLoop;
struct Plugin;
class Backend {
 public:
  virtual ~Backend() = default;

  TrayHost tray_host() const { return tray_host_.load(); }
  // Backends report what their tray icons' host does, on the main thread;
  // a change reaches `on_tray_host`, which the application sets.
  void set_tray_host(TrayHost host);
  std::function<void(TrayHost)> on_tray_host;

  virtual MainLoop& main_loop() = 0;
  // The backend's own plugin namespaces (menus, tray, images, ...); the
  // builder registers them before the program's plugins. None by default.
  virtual std::vector<Plugin> builtin_plugins();
  // Creates the window as the options say, hidden, and starts loading its
  // URL. The shell runs the window-ready hooks, then shows and focuses it as
  // the options say.
  virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& options,
                                                        std::shared_ptr<WindowHost> host) = 0;

 private:
  std::atomic<TrayHost> tray_host_{TrayHost::unknown};
};

}  // namespace shell
