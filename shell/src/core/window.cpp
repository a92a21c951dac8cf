/*
 * Each Window keeps its event handlers by id. dispatch_event copies them under the lock and calls
 * them outside it, so a handler may add or remove handlers. request_close sends a close request to
 * the handlers and closes unless one prevented it. The file also tracks the tray host and builds
 * WindowOptions from JSON with an OptionReader.
 */
#include "shell/window.hpp"

#include "shell/options.hpp"

namespace shell {

std::uint64_t Window::on_event(EventHandler handler) {
  std::lock_guard guard(handlers_lock_);
  std::uint64_t id = next_handler_++;
  handlers_.emplace_back(id, std::move(handler));
  return id;
}

void Window::off_event(std::uint64_t id) {
  std::lock_guard guard(handlers_lock_);
  std::erase_if(handlers_, [id](const auto& h) { return h.first == id; });
}

void Window::dispatch_event(const WindowEvent& event) {
  std::vector<std::pair<std::uint64_t, EventHandler>> handlers;
  {
    std::lock_guard guard(handlers_lock_);
    handlers = handlers_;
  }
  // A handler removed while this runs still gets the current event, because the copy was taken
  // before the loop.
  for (const auto& [id, handler] : handlers) handler(event);
}

void Window::request_close() {
  CloseRequest request;
  dispatch_event(WindowEvent::close_request(request));
  // The result of close is dropped here, so a failed close goes unreported to the requester.
  if (!request.prevented()) (void)close();
}

std::string_view tray_host_name(TrayHost host) {
  switch (host) {
    case TrayHost::shown:
      return "shown";
    case TrayHost::none:
      return "none";
    case TrayHost::unknown:
      break;
  }
  return "unknown";
}

void Backend::set_tray_host(TrayHost host) {
  // exchange stores the new value and returns the old one, so on_tray_host fires only on a real
  // change, and setting the same host twice calls it once.
  if (tray_host_.exchange(host) == host) return;
  if (on_tray_host) on_tray_host(host);
}

Result<WindowOptions> window_options_from_json(const Json& options) {
  if (!options.is_object()) return fail("invalid window options: expected an object");
  WindowOptions o;
  OptionReader r(options, "invalid window option ", ": expected ");
  // The label must be present and non-null. Its type is checked by text below like any other
  // option.
  if (!r.find("label")) return fail("invalid window options: missing `label`");
  o.label = r.text("label").value_or(o.label);
  o.url = r.text("url").value_or(o.url);
  o.title = r.text("title").value_or(o.title);
  o.width = r.number("width").value_or(o.width);
  o.height = r.number("height").value_or(o.height);
  // These stay unset when absent, unlike width and height, which keep their defaults.
  o.min_width = r.number("minWidth");
  o.min_height = r.number("minHeight");
  o.max_width = r.number("maxWidth");
  o.max_height = r.number("maxHeight");
  o.x = r.number("x");
  o.y = r.number("y");
  static constexpr std::pair<const char*, bool WindowOptions::*> flags[] = {
      {"center", &WindowOptions::center},
      {"resizable", &WindowOptions::resizable},
      {"maximizable", &WindowOptions::maximizable},
      {"minimizable", &WindowOptions::minimizable},
      {"closable", &WindowOptions::closable},
      {"visible", &WindowOptions::visible},
      {"focus", &WindowOptions::focus},
      {"decorations", &WindowOptions::decorations},
      {"maximized", &WindowOptions::maximized},
      {"fullscreen", &WindowOptions::fullscreen},
      {"alwaysOnTop", &WindowOptions::always_on_top},
      {"skipTaskbar", &WindowOptions::skip_taskbar},
  };
  // Each flag keeps its WindowOptions default when the key is missing or null.
  for (const auto& [key, member] : flags) o.*member = r.flag(key).value_or(o.*member);
  // Type errors are reported first, and only the first bad key is named, before the pairing and
  // size checks.
  if (!r.ok()) return fail(r.error());
  if (o.x.has_value() != o.y.has_value())
    return fail("invalid window options: `x` and `y` go together");
  // The check runs after defaults were applied, so a width of 0 or a negative height fails, while
  // an absent size falls back to the defaults.
  if (o.width <= 0 || o.height <= 0)
    return fail("invalid window options: the size must be positive");
  return o;
}

}  // namespace shell
