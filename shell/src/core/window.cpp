#include "shell/window.hpp"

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
  for (const auto& [id, handler] : handlers) handler(event);
}

namespace {

struct OptionReader {
  const Json& options;
  std::string error;

  bool ok() const { return error.empty(); }
  void problem(std::string_view key, std::string_view expected) {
    if (error.empty())
      error = "invalid window option `" + std::string(key) + "`: expected " + std::string(expected);
  }
  const Json* find(std::string_view key) {
    auto it = options.find(key);
    return it == options.end() || it->is_null() ? nullptr : &*it;
  }
  void text(std::string_view key, std::string& out) {
    if (const Json* v = find(key)) {
      if (v->is_string())
        out = v->get<std::string>();
      else
        problem(key, "a string");
    }
  }
  void flag(std::string_view key, bool& out) {
    if (const Json* v = find(key)) {
      if (v->is_boolean())
        out = v->get<bool>();
      else
        problem(key, "a boolean");
    }
  }
  void number(std::string_view key, double& out) {
    std::optional<double> value;
    number(key, value);
    if (value) out = *value;
  }
  void number(std::string_view key, std::optional<double>& out) {
    if (const Json* v = find(key)) {
      if (v->is_number())
        out = v->get<double>();
      else
        problem(key, "a number");
    }
  }
};

}  // namespace

Result<WindowOptions> window_options_from_json(const Json& options) {
  if (!options.is_object()) return fail("invalid window options: expected an object");
  WindowOptions o;
  OptionReader r{options, {}};
  if (!r.find("label")) return fail("invalid window options: missing `label`");
  r.text("label", o.label);
  r.text("url", o.url);
  r.text("title", o.title);
  r.number("width", o.width);
  r.number("height", o.height);
  r.number("minWidth", o.min_width);
  r.number("minHeight", o.min_height);
  r.number("maxWidth", o.max_width);
  r.number("maxHeight", o.max_height);
  r.number("x", o.x);
  r.number("y", o.y);
  r.flag("center", o.center);
  r.flag("resizable", o.resizable);
  r.flag("maximizable", o.maximizable);
  r.flag("minimizable", o.minimizable);
  r.flag("closable", o.closable);
  r.flag("visible", o.visible);
  r.flag("focus", o.focus);
  r.flag("decorations", o.decorations);
  r.flag("maximized", o.maximized);
  r.flag("fullscreen", o.fullscreen);
  r.flag("alwaysOnTop", o.always_on_top);
  r.flag("skipTaskbar", o.skip_taskbar);
  if (!r.ok()) return fail(r.error);
  if (o.x.has_value() != o.y.has_value())
    return fail("invalid window options: `x` and `y` go together");
  if (o.width <= 0 || o.height <= 0)
    return fail("invalid window options: the size must be positive");
  return o;
}

}  // namespace shell
