/*
 * Carries the main window's geometry across runs in a settings store. Setup registers a shared
 * cache. When the main window is ready, its listener is subscribed, the stored state is fitted to
 * a monitor and applied, and a fresh capture seeds the cache. Move and resize events keep the
 * cache, and focus loss or exit writes it back. Every hook reaches the cache, windows and store
 * through a context built from the application handle.
 */
#include "window_state.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "shell/json.hpp"
#include "util/log.hpp"

namespace zf::window_state {
namespace {

// Type names quoted in errors for a value that is neither object nor array, and for an array of
// the wrong length.
constexpr std::string_view kExpected = "struct WindowState";
constexpr std::string_view kExpectedArray = "struct WindowState with 5 elements";

// Reading order of the five fields, also the array form's element order.
constexpr std::array<std::string_view, 5> kFields = {"x", "y", "width", "height", "maximized"};

std::string type_error(std::string_view field, const shell::Json& found,
                       std::string_view expected) {
  return fmt::format("invalid type for field `{}`: {}, expected {}", field, shell::json_kind(found),
                     expected);
}

// Fills the field at `index` of kFields from `value`.
Status read_field(WindowState& state, std::size_t index, const shell::Json& value) {
  const std::string_view field = kFields[index];
  // Index 4 is maximized; indices 0 to 3 map in order onto the four numbers below, matching
  // kFields.
  if (index == 4) {
    if (!value.is_boolean()) return fail(type_error(field, value, "a boolean"));
    state.maximized = value.get<bool>();
    return ok();
  }
  if (!value.is_number()) return fail(type_error(field, value, "a number"));
  double* const numbers[] = {&state.x, &state.y, &state.width, &state.height};
  *numbers[index] = value.get<double>();
  return ok();
}

// Type errors win over absence. Present fields are read first, in kFields order, and then the
// first missing one is reported, so {"x": "1"} fails on x's type, not on the missing y. Keys
// outside kFields are never looked at.
Result<WindowState> read_object(const shell::Json& value) {
  WindowState state;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const auto found = value.find(kFields[i]);
    if (found == value.end()) continue;
    if (auto read = read_field(state, i, *found); !read) return fail(read.error());
  }
  for (const std::string_view field : kFields)
    if (!value.contains(field)) return fail(fmt::format("missing field `{}`", field));
  return state;
}

// Only exactly five elements are accepted, each read by position with the object form's type
// rules.
Result<WindowState> read_array(const shell::Json& value) {
  if (value.size() != kFields.size())
    return fail(fmt::format("invalid length {}, expected {}", value.size(), kExpectedArray));
  WindowState state;
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (auto read = read_field(state, i, value[i]); !read) return fail(read.error());
  return state;
}

// Whether the saved rectangle and the work area share an inner point.
bool overlaps(const WindowState& state, const shell::Monitor& monitor) {
  const double mx = monitor.work_area_position.x;
  const double my = monitor.work_area_position.y;
  const double mw = monitor.work_area_size.width;
  const double mh = monitor.work_area_size.height;
  // The comparisons are strict, so a rectangle that only touches the edge does not overlap: x 1920
  // fails against a work area starting at 0 with width 1920.
  return state.x + state.width > mx && state.x < mx + mw && state.y + state.height > my &&
         state.y < my + mh;
}

// Only shrinks the size; the position stays, so a clamped window can still extend past the work
// area.
void clamp_size(WindowState& state, const shell::Monitor& monitor) {
  state.width = std::min(state.width, static_cast<double>(monitor.work_area_size.width));
  state.height = std::min(state.height, static_cast<double>(monitor.work_area_size.height));
}

template <class Int>
Int saturating_round(double value) {
  constexpr Int lowest = std::numeric_limits<Int>::min();
  constexpr Int highest = std::numeric_limits<Int>::max();
  // NaN maps to 0, and values beyond the type saturate. For example, -2.5 rounds to -3, which
  // becomes 0 as uint32.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  if (rounded <= static_cast<double>(lowest)) return lowest;
  if (rounded >= static_cast<double>(highest)) return highest;
  return static_cast<Int>(rounded);
}

}  // namespace

shell::Json window_state_to_value(const WindowState& state) {
  // The object keeps its keys sorted, which gives the ascending order.
  return shell::Json{{"x", state.x},
                     {"y", state.y},
                     {"width", state.width},
                     {"height", state.height},
                     {"maximized", state.maximized}};
}

Result<WindowState> window_state_from_value(const shell::Json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  return fail(fmt::format("invalid type: {}, expected {}", shell::json_kind(value), kExpected));
}

Result<WindowState> window_state_from_text(std::string_view text) {
  auto value = shell::parse_json(text);
  if (!value) return fail(value.error());
  return window_state_from_value(*value);
}

std::uint32_t to_physical_length(double value) {
  return saturating_round<std::uint32_t>(value);
}

std::int32_t to_physical_coordinate(double value) {
  return saturating_round<std::int32_t>(value);
}

Result<std::optional<WindowState>> capture_window_state(const shell::Window& window) {
  // Minimized and fullscreen windows give nothing before position or size is queried; any failed
  // query becomes the error.
  auto minimized = window.is_minimized();
  if (!minimized) return fail(minimized.error());
  if (*minimized) return std::nullopt;
  auto fullscreen = window.is_fullscreen();
  if (!fullscreen) return fail(fullscreen.error());
  if (*fullscreen) return std::nullopt;
  auto position = window.outer_position();
  if (!position) return fail(position.error());
  auto size = window.inner_size();
  if (!size) return fail(size.error());
  // A window with zero width or height gives nothing, so such sizes never reach the cache.
  if (size->width == 0 || size->height == 0) return std::nullopt;
  auto maximized = window.is_maximized();
  if (!maximized) return fail(maximized.error());
  return WindowState{static_cast<double>(position->x), static_cast<double>(position->y),
                     static_cast<double>(size->width), static_cast<double>(size->height),
                     *maximized};
}

void on_main_window_event(const WindowStateContext& context, const shell::Window& window,
                          const shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  if (!context.cache) return;
  if (event.kind == Kind::focused) {
    if (!event.focused) save_window_state(context);
    return;
  }
  if (event.kind != Kind::moved && event.kind != Kind::resized) return;

  auto capture = capture_window_state(window);
  // Failed or empty captures and a poisoned cache lock leave the cache as it is.
  if (!capture || !*capture) return;
  auto cache = context.cache->state.lock();
  if (!cache) return;
  std::optional<WindowState>& cached = **cache;
  const WindowState& now = **capture;
  // The first capture is taken whole. While maximized, only the flag is set, so the last normal
  // geometry stays. A resize replaces everything, and a move replaces it only when the size
  // matches the cached one.
  if (!cached) {
    cached = now;
  } else if (now.maximized) {
    // Keep the normal geometry to come back to.
    cached->maximized = true;
  } else if (event.kind == Kind::resized) {
    cached = now;
  } else if (now.width == cached->width && now.height == cached->height) {
    cached = now;
  }
  // A move that also changed the size is left to the Resized that follows.
}

void save_window_state(const WindowStateContext& context) {
  if (!context.cache) return;
  auto cache = context.cache->state.lock();
  // Nothing is written until a capture has filled the cache. The guard is held until return, so
  // the store write happens under the cache lock.
  if (!cache || !**cache) return;
  WindowState state = ***cache;
  // Without find_window or a main window, or when the fullscreen query fails, the cached flag is
  // written unchanged.
  if (auto main = context.find_window ? context.find_window(kMainWindow) : nullptr) {
    // A fullscreen window comes back in its normal geometry, not maximized.
    if (auto fullscreen = main->is_fullscreen(); fullscreen && *fullscreen) state.maximized = false;
  }
  auto store = context.open_store();
  if (!store) {
    log::warn(kTarget, "Failed to save window state: {}", store.error());
    return;
  }
  (*store)->set(std::string(kStoreKey), window_state_to_value(state));
  // Only opening and saving the store are checked and logged.
  if (auto saved = (*store)->save(); !saved)
    log::warn(kTarget, "Failed to save window state: {}", saved.error());
}

void restore_window_state(const WindowStateContext& context, shell::Window& window) {
  auto store = context.open_store();
  if (!store) {
    log::warn(kTarget, "Ignoring unreadable settings: {}", store.error());
    return;
  }
  const auto value = (*store)->get(kStoreKey);
  if (!value) return;
  auto read = window_state_from_value(*value);
  if (!read) {
    log::warn(kTarget, "Ignoring unreadable window state: {}", read.error());
    return;
  }
  WindowState state = *read;

  bool restore_position = false;
  // The first monitor whose work area overlaps the saved rectangle wins and clamps the size. If
  // the monitor list cannot be read, the position is not restored.
  if (auto monitors = window.available_monitors(); monitors) {
    for (const auto& monitor : *monitors) {
      if (!overlaps(state, monitor)) continue;
      clamp_size(state, monitor);
      restore_position = true;
      break;
    }
  }
  if (!restore_position) {
    // Off every screen (a monitor that is gone): keep the size sensible and
    // let the system place the window.
    if (auto current = window.current_monitor(); current && *current) clamp_size(state, **current);
  }

  (void)window.set_inner_size({to_physical_length(state.width), to_physical_length(state.height)});
  // Setter failures are ignored. The size and position are applied before maximize, so the saved
  // normal geometry is in place first.
  if (restore_position)
    (void)window.set_outer_position(
        {to_physical_coordinate(state.x), to_physical_coordinate(state.y)});
  if (state.maximized) (void)window.maximize();
}

void seed_window_state(const WindowStateContext& context, const shell::Window& window) {
  if (!context.cache) return;
  auto capture = capture_window_state(window);
  // A failed or empty capture keeps whatever the cache held.
  if (!capture || !*capture) return;
  auto cache = context.cache->state.lock();
  if (!cache) return;
  **cache = **capture;
}

WindowStateContext window_state_context(const shell::AppHandle& app) {
  WindowStateContext context;
  context.cache = app.state<WindowStateCache>();
  // Weak: the main window's listener holds this context, and the
  // application holds the window.
  std::weak_ptr<shell::detail::AppCore> core = app.core();
  // Once the application is gone, the lookup gives null instead of a window.
  context.find_window = [core](std::string_view label) -> std::shared_ptr<shell::Window> {
    auto alive = core.lock();
    return alive ? shell::AppHandle(alive).window(label) : nullptr;
  };
  // The store is opened anew on each call, with the identifier copied when the context is built.
  context.open_store = [identifier = app.context().identifier] {
    return shell::store::open_app_store(identifier, kStoreFile);
  };
  return context;
}

void save_window_state(const shell::AppHandle& app) {
  save_window_state(window_state_context(app));
}

void restore_window_state(const shell::AppHandle& app, shell::Window& window) {
  restore_window_state(window_state_context(app), window);
}

void seed_window_state(const shell::AppHandle& app, const shell::Window& window) {
  seed_window_state(window_state_context(app), window);
}

shell::Plugin window_state_plugin() {
  shell::Plugin plugin;
  plugin.name = std::string(kPluginName);
  plugin.setup = window_state_setup;
  plugin.on_window_ready = window_state_on_window_ready;
  plugin.on_run_event = window_state_on_event;
  return plugin;
}

shell::Status window_state_setup(shell::AppHandle& app) {
  return app.manage(std::make_shared<WindowStateCache>());
}

void window_state_on_window_ready(shell::AppHandle& app,
                                  const std::shared_ptr<shell::Window>& window) {
  if (window->label() != kMainWindow) return;
  WindowStateContext context = window_state_context(app);
  // The listener holds the window only weakly, because the window holds the listener; events
  // arriving after the window is gone are dropped.
  std::weak_ptr<shell::Window> weak = window;
  window->on_event([context, weak](const shell::WindowEvent& event) {
    if (auto main = weak.lock()) on_main_window_event(context, *main, event);
  });
  // Seeding after restoring puts the restored geometry in the cache and replaces anything the
  // listener stored meanwhile.
  restore_window_state(context, *window);
  seed_window_state(context, *window);
}

void window_state_on_event(shell::AppHandle& app, const shell::RunEvent& event) {
  if (event.kind == shell::RunEvent::Kind::exit) save_window_state(app);
}

}  // namespace zf::window_state
