#pragma once
// Remembers the main window's geometry from one run to the next: restored
// (fitted to a monitor) when the window is created, followed in a cache
// while it lives, written to the settings store on focus loss and at exit.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "plugins/store.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"
#include "util/poison.hpp"
#include "util/result.hpp"

namespace zf::window_state {

inline constexpr std::string_view kTarget = "zelto_finder_lib::window_state";
inline constexpr std::string_view kPluginName = "window-state";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kStoreFile = "settings.json";
inline constexpr std::string_view kStoreKey = "window.main";

// Outer position and inner size in physical pixels.
struct WindowState {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool maximized = false;
  bool operator==(const WindowState&) const = default;
};

// The main window's last known normal geometry and maximized flag; empty
// until the main window gives a capture.
struct WindowStateCache {
  Poisonable<std::optional<WindowState>> state;
};

// The written form: keys ascending (height, maximized, width, x, y), the
// numbers as floating point.
shell::Json window_state_to_value(const WindowState& state);
// An object with the five keys (others ignored) or an array of five in the
// order x, y, width, height, maximized.
Result<WindowState> window_state_from_value(const shell::Json& value);
// The same from a stored value's JSON text, read with the shell's bounded
// reader.
Result<WindowState> window_state_from_text(std::string_view text);

// Nearest whole number, halves away from zero, saturating.
std::uint32_t to_physical_length(double value);
std::int32_t to_physical_coordinate(double value);

// What the hooks reach through the application.
struct WindowStateContext {
  std::shared_ptr<WindowStateCache> cache;
  std::function<std::shared_ptr<shell::Window>(std::string_view label)> find_window;
  std::function<Result<std::shared_ptr<shell::store::Store>>()> open_store;
};

// None when the window is minimized, fullscreen or has no area.
Result<std::optional<WindowState>> capture_window_state(const shell::Window& window);
// The main window's listener: Moved and Resized keep the cache, focus loss saves.
void on_main_window_event(const WindowStateContext& context, const shell::Window& window,
                          const shell::WindowEvent& event);
void save_window_state(const WindowStateContext& context);
void restore_window_state(const WindowStateContext& context, shell::Window& window);
// Replaces the cache with a fresh capture.
void seed_window_state(const WindowStateContext& context, const shell::Window& window);

// The same, reached through the running application: its managed cache,
// its windows and the shared store "settings.json".
WindowStateContext window_state_context(const shell::AppHandle& app);
void save_window_state(const shell::AppHandle& app);
void restore_window_state(const shell::AppHandle& app, shell::Window& window);
void seed_window_state(const shell::AppHandle& app, const shell::Window& window);

// The plugin "window-state" and its hooks.
shell::Plugin window_state_plugin();
shell::Status window_state_setup(shell::AppHandle& app);
// For the window "main": subscribes the listener, restores, seeds.
void window_state_on_window_ready(shell::AppHandle& app,
                                  const std::shared_ptr<shell::Window>& window);
// Saves at the exit run-event.
void window_state_on_event(shell::AppHandle& app, const shell::RunEvent& event);

}  // namespace zf::window_state
