/*
 * FakeWindow stands in for shell::Window, and each query answers from one of its public fields. A
 * method name placed in failing makes that query or operation return an error. The setters record
 * every requested size and position before checking failing, so a failed call is still logged, and
 * they change state only on success. maximize counts every call in the same way. Queries with no
 * check, such as inner_position, outer_size and primary_monitor, never fail.
 */
#pragma once
// A window whose answers the test sets, that can fail any query by name and
// records the geometry operations made on it.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/window.hpp"

namespace zf::window_state::test {

// The full monitor is 40 pixels taller than its work area, at the same origin, so work_area(0, 0,
// 1920, 1040) describes a 1920x1080 screen.
inline shell::Monitor work_area(std::int32_t x, std::int32_t y, std::uint32_t width,
                                std::uint32_t height) {
  shell::Monitor monitor;
  monitor.position = {x, y};
  monitor.size = {width, height + 40};  // the screen has a bar below its work area
  monitor.work_area_position = {x, y};
  monitor.work_area_size = {width, height};
  return monitor;
}

class FakeWindow : public shell::Window {
 public:
  explicit FakeWindow(std::string label = "main") : Window(std::move(label)) {}

  // The window's state.
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  // By default the window is 800x600 at (100, 50), inside the single 1920x1040 work area, which is
  // also the current monitor.
  shell::PhysicalPosition position{100, 50};
  shell::PhysicalSize size{800, 600};
  std::vector<shell::Monitor> monitors{work_area(0, 0, 1920, 1040)};
  // Setting this to nullopt models a window on no monitor; current_monitor then succeeds with an
  // empty value.
  std::optional<shell::Monitor> current = work_area(0, 0, 1920, 1040);
  // Queries and operations that fail, by method name.
  std::set<std::string> failing;

  // What was done to it.
  std::vector<shell::PhysicalSize> sizes_set;
  std::vector<shell::PhysicalPosition> positions_set;
  int maximize_calls = 0;

  shell::Status show() override { return {}; }
  shell::Status hide() override { return {}; }
  shell::Status close() override { return {}; }
  shell::Status unminimize() override { return {}; }
  shell::Status set_focus() override { return {}; }
  shell::Status maximize() override {
    ++maximize_calls;
    if (auto f = check("maximize"); !f) return f;
    maximized = true;
    return {};
  }
  shell::Result<bool> is_minimized() const override { return answer("is_minimized", minimized); }
  shell::Result<bool> is_maximized() const override { return answer("is_maximized", maximized); }
  shell::Result<bool> is_fullscreen() const override { return answer("is_fullscreen", fullscreen); }
  // These answers are fixed and never consult failing.
  shell::Result<bool> is_visible() const override { return true; }
  shell::Result<bool> is_focused() const override { return true; }
  shell::Result<std::string> title() const override { return std::string(); }
  shell::Result<double> scale_factor() const override { return 1.0; }
  shell::Result<shell::PhysicalPosition> outer_position() const override {
    return answer("outer_position", position);
  }
  // Inner position and outer size return the same fields as outer position and inner size, so the
  // fake has no frame.
  shell::Result<shell::PhysicalPosition> inner_position() const override { return position; }
  shell::Result<shell::PhysicalSize> inner_size() const override {
    return answer("inner_size", size);
  }
  shell::Result<shell::PhysicalSize> outer_size() const override { return size; }
  shell::Status set_inner_size(shell::PhysicalSize to) override {
    sizes_set.push_back(to);
    if (auto f = check("set_inner_size"); !f) return f;
    size = to;
    return {};
  }
  shell::Status set_outer_position(shell::PhysicalPosition to) override {
    positions_set.push_back(to);
    if (auto f = check("set_outer_position"); !f) return f;
    position = to;
    return {};
  }
  shell::Result<std::optional<shell::Monitor>> current_monitor() const override {
    return answer("current_monitor", current);
  }
  shell::Result<std::optional<shell::Monitor>> primary_monitor() const override { return current; }
  shell::Result<std::vector<shell::Monitor>> available_monitors() const override {
    return answer("available_monitors", monitors);
  }
  // No page is attached; callers always get nullptr.
  std::shared_ptr<shell::Page> page() const override { return nullptr; }

 private:
  // Returns the error "<name> failed" when name is in failing; otherwise returns success.
  shell::Status check(const std::string& name) const {
    if (failing.contains(name)) return shell::fail(name + " failed");
    return {};
  }
  template <class T>
  shell::Result<T> answer(const std::string& name, const T& value) const {
    if (auto f = check(name); !f) return shell::fail(f.error());
    return value;
  }
};

}  // namespace zf::window_state::test
