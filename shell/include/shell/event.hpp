#pragma once
// Events: named JSON payloads sent to every listener (emit) or to one
// window's pages (emit_to). Pages listen through a channel; native code
// through a callback.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/channel.hpp"
#include "shell/result.hpp"

namespace shell {

struct Event {
  std::string name;
  Json payload;
  std::optional<std::string> target;  // the window label for emit_to, none for emit
};

// Events of a window that the shell forwards to that window's pages.
inline constexpr std::string_view kWindowMovedEvent = "shell:window-moved";
inline constexpr std::string_view kWindowResizedEvent = "shell:window-resized";
inline constexpr std::string_view kWindowFocusEvent = "shell:window-focus";
inline constexpr std::string_view kWindowCloseRequestedEvent = "shell:window-close-requested";
// To native listeners and every page when the tray icons' host changes: the
// payload is tray_host_name() of the new state.
inline constexpr std::string_view kTrayHostEvent = "shell:tray-host";
inline constexpr std::string_view kShellEventPrefix = "shell:";

class EventBus {
 public:
  using Handler = std::function<void(const Event&)>;

  // A native listener; with `window` set it hears emit and emit_to(window)
  // only. Called on the emitting thread.
  std::uint64_t listen(std::string name, Handler handler,
                       std::optional<std::string> window = std::nullopt);
  // A page listener: each event arrives on the channel as
  // {"event": name, "id": listener id, "payload": payload}.
  std::uint64_t listen_page(std::string name, Channel handler);
  // Only a listener that `page` registered.
  bool unlisten_page(std::uint64_t id, const Page& page);

  void emit(std::string_view name, const Json& payload);
  void emit_to(std::string_view window, std::string_view name, const Json& payload);

  // Whether a live page of that window listens to `name`.
  bool window_listens(std::string_view window, std::string_view name) const;

 private:
  struct Listener {
    std::uint64_t id;
    std::string name;
    std::optional<Channel> channel;  // page listener
    Handler handler;                 // native listener
    std::optional<std::string> window;
  };
  void deliver(const Event& event);

  mutable std::mutex lock_;
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace shell
