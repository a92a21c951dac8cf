// Windows on a real display with a window manager: geometry and its events,
// focus, maximize, close requests and the options a window is created with.
#include <mutex>
#include <vector>

#include "gtk_fixture.hpp"

namespace gtk_test {
namespace {

using shell::PhysicalPosition;
using shell::PhysicalSize;
using shell::WindowEvent;

// Records a window's events as they are dispatched.
struct Recorder {
  // Declared before window and subscription, so the vector exists before on_event registers the
  // callback that appends to it.
  std::vector<WindowEvent> events;
  shell::Window& window;
  std::uint64_t subscription;
  explicit Recorder(shell::Window& w)
      : window(w),
        subscription(w.on_event([this](const WindowEvent& e) { events.push_back(e); })) {}
  // Unsubscribes so the callback, which captures this, cannot run after the Recorder is gone. A
  // Recorder must therefore not outlive its window.
  ~Recorder() { window.off_event(subscription); }
  // Events arrive only while the main loop dispatches, so callers check has() inside run_until
  // rather than once.
  bool has(WindowEvent::Kind kind, const std::function<bool(const WindowEvent&)>& match) const {
    for (const auto& e : events)
      if (e.kind == kind && match(e)) return true;
    return false;
  }
};

// Waits until GTK has mapped the window. The window lookup may return null until the window
// exists, hence the null check.
bool shown(GtkApp& app, const std::string& label = "main") {
  return app.run_until([&] {
    auto w = app.window(label);
    return w && gtk_widget_get_mapped(GTK_WIDGET(w->gtk_window()));
  });
}

// The window manager applies moves and resizes asynchronously. Each step waits for an event
// carrying the exact requested value, then confirms that the getter agrees.
TEST(GtkWindow, MovingAndResizingReportTheNewGeometry) {
  ZF_NEED_DISPLAY();
  GtkApp app;
  ASSERT_TRUE(shown(app));
  auto window = app.window();
  Recorder recorder(*window);

  ASSERT_TRUE(window->set_outer_position({150, 120}));
  EXPECT_TRUE(app.run_until([&] {
    return recorder.has(WindowEvent::Kind::moved, [](const WindowEvent& e) {
      return e.position == PhysicalPosition{150, 120};
    });
  }));
  EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{150, 120}));

  ASSERT_TRUE(window->set_inner_size({500, 300}));
  EXPECT_TRUE(app.run_until([&] {
    return recorder.has(WindowEvent::Kind::resized, [](const WindowEvent& e) {
      return e.size == PhysicalSize{500, 300};
    });
  }));
  EXPECT_EQ(window->inner_size().value(), (PhysicalSize{500, 300}));
  // The frame the window manager adds lies around the inner area.
  auto outer = window->outer_size().value();
  auto inner_at = window->inner_position().value();
  // Width is only required to be at least the inner width, since side borders may be zero wide.
  // Height and y must be strictly greater, since the frame adds space above the inner area.
  EXPECT_GE(outer.width, 500u);
  EXPECT_GT(outer.height, 300u);
  EXPECT_GE(inner_at.x, 150);
  EXPECT_GT(inner_at.y, 120);
}

// The requested inner size of 320x200 is below the 500x300 minimum, so the size that finally
// settles must be the minimum itself.
TEST(GtkWindow, TheMinimumSizeHolds) {
  ZF_NEED_DISPLAY();
  GtkApp app;
  auto created = app.handle().create_window(shell::window_options_from_json({{"label", "scan"},
                                                                             {"width", 600},
                                                                             {"height", 400},
                                                                             {"minWidth", 500},
                                                                             {"minHeight", 300}})
                                                .value());
  ASSERT_TRUE(created);
  ASSERT_TRUE(shown(app, "scan"));
  ASSERT_TRUE((*created)->set_inner_size({320, 200}));
  EXPECT_TRUE(app.run_until([&] {
    return (*created)->inner_size().value() == PhysicalSize{500, 300};
  }));
}

// The main window must hold focus before its Recorder starts. That way the focus-lost event
// recorded later comes from opening the second window.
TEST(GtkWindow, FocusMovesBetweenWindowsWithEvents) {
  ZF_NEED_DISPLAY();
  GtkApp app;
  ASSERT_TRUE(shown(app));
  auto main = app.window();
  ASSERT_TRUE(app.run_until([&] { return main->is_focused().value_or(false); }));
  Recorder main_events(*main);
  auto second = app.handle().create_window(
      shell::window_options_from_json({{"label", "scan"}, {"width", 300}, {"height", 200}})
          .value());
  ASSERT_TRUE(second);
  ASSERT_TRUE(shown(app, "scan"));
  Recorder second_events(**second);
  ASSERT_TRUE(app.run_until([&] { return (*second)->is_focused().value_or(false); }));
  // Builds a matcher for a focus event that either gained or lost focus.
  auto focus = [](bool gained) {
    return [gained](const WindowEvent& e) { return e.focused == gained; };
  };
  EXPECT_TRUE(
      app.run_until([&] { return main_events.has(WindowEvent::Kind::focused, focus(false)); }));

  // Moving focus back must produce two events: main gains focus and the second window loses it.
  ASSERT_TRUE(main->set_focus());
  EXPECT_TRUE(app.run_until([&] {
    return main_events.has(WindowEvent::Kind::focused, focus(true)) &&
           second_events.has(WindowEvent::Kind::focused, focus(false));
  }));
  EXPECT_TRUE(main->is_focused().value());
  EXPECT_FALSE((*second)->is_focused().value());
}

// The test display is expected to have one 1280x1024 monitor at scale 1. The current monitor must
// report the same work area as the only monitor.
TEST(GtkWindow, MaximizeFillsTheWorkArea) {
  ZF_NEED_DISPLAY();
  GtkApp app;
  ASSERT_TRUE(shown(app));
  auto window = app.window();
  auto monitors = window->available_monitors().value();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].size, (PhysicalSize{1280, 1024}));
  EXPECT_EQ(monitors[0].scale_factor, 1.0);
  auto current = window->current_monitor().value();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->work_area_size, monitors[0].work_area_size);

  Recorder recorder(*window);
  ASSERT_FALSE(window->is_maximized().value());
  ASSERT_TRUE(window->maximize());
  ASSERT_TRUE(app.run_until([&] { return window->is_maximized().value_or(false); }));
  auto work = monitors[0].work_area_size;
  EXPECT_TRUE(app.run_until([&] {
    return recorder.has(WindowEvent::Kind::resized, [&](const WindowEvent& e) {
      // The width must equal the work area's width exactly. The height only has to exceed half of
      // it.
      return e.size.width == work.width && e.size.height > work.height / 2;
    });
  }));
}

// Minimizing goes through GTK directly, while unminimize, hide and show go through the window.
// Visibility is read right after hide and show without waiting, so it changes at once.
TEST(GtkWindow, MinimizeHideAndShow) {
  ZF_NEED_DISPLAY();
  GtkApp app;
  ASSERT_TRUE(shown(app));
  auto window = app.window();
  EXPECT_TRUE(window->is_visible().value());
  gtk_window_iconify(window->gtk_window());
  ASSERT_TRUE(app.run_until([&] { return window->is_minimized().value_or(false); }));
  ASSERT_TRUE(window->unminimize());
  ASSERT_TRUE(app.run_until([&] { return !window->is_minimized().value_or(true); }));
  ASSERT_TRUE(window->hide());
  EXPECT_FALSE(window->is_visible().value());
  ASSERT_TRUE(window->show());
  EXPECT_TRUE(window->is_visible().value());
  EXPECT_EQ(window->title().value(), "Shell test");
}

// The page subscribes with channel 1. Messages for that channel collect in window.received[1],
// each as a pair whose second element holds the payload. Several resize events may arrive, so only
// the last one is compared with the requested size.
TEST(GtkWindow, PagesHearTheirWindowsEvents) {
  ZF_NEED_DISPLAY();
  GtkApp app;
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.call("main", "plugin:event|listen",
                       {{"event", "shell:window-resized"}, {"handler", {{"__channel__", 1}}}})
                  .contains("ok"));
  ASSERT_TRUE(app.window()->set_inner_size({420, 260}));
  EXPECT_TRUE(app.run_until([&] {
    auto got = app.js("main", "return (window.received[1] || []).map(m => m[1].payload)");
    return got && got->is_array() && !got->empty() &&
           got->back() == Json({{"width", 420}, {"height", 260}});
  }));
}

TEST(GtkWindow, ACloseRequestClosesUnlessAPageListens) {
  ZF_NEED_DISPLAY();
  GtkApp app;
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(
      app.handle().create_window(shell::window_options_from_json({{"label", "about"}}).value()));
  ASSERT_TRUE(app.ready("about"));

  // "main" listens and so decides; "about" does not and closes.
  ASSERT_TRUE(
      app.call("main", "plugin:event|listen",
               {{"event", "shell:window-close-requested"}, {"handler", {{"__channel__", 4}}}})
          .contains("ok"));
  // Both closes are requested through GTK, as a window manager's close button would do.
  gtk_window_close(app.window("main")->gtk_window());
  gtk_window_close(app.window("about")->gtk_window());
  EXPECT_TRUE(app.run_until([&] { return app.handle().window("about") == nullptr; }));
  ASSERT_TRUE(app.run_until([&] {
    auto n = app.js("main", "return (window.received[4] || []).length");
    return n && *n == Json(1);
  }));
  // The close-requested event reaches the listening page once, with a null payload, and the main
  // window stays open and visible.
  EXPECT_EQ(app.js("main", "return window.received[4][0][1].payload"), Json(nullptr));
  ASSERT_NE(app.handle().window("main"), nullptr);
  EXPECT_TRUE(app.window("main")->is_visible().value());

  // The page's own close goes through at once (and takes the page with it).
  EXPECT_EQ(
      app.js("main",
             "setTimeout(() => window.call('plugin:window|close', {label: 'main'}), 20); return 1"),
      Json(1));
  // Although "main" still listens, a close called from the page itself is not turned into a
  // request. The 20 ms timeout lets the js call return its 1 before the page goes away.
  EXPECT_TRUE(app.run_until([&] { return app.handle().window("main") == nullptr; }));
}

// The window is created by a page over IPC, and each option must show up on the new window.
// Position is compared at once, while the size is waited for.
TEST(GtkWindow, CreatedWithItsOptions) {
  ZF_NEED_DISPLAY();
  GtkApp app;
  ASSERT_TRUE(app.ready());
  auto reply = app.call("main", "plugin:webview|create_webview_window",
                        {{"options",
                          {{"label", "update"},
                           {"url", "index.html#/update?version=1.2.0"},
                           {"title", "Update"},
                           {"width", 400},
                           {"height", 200},
                           {"x", 40},
                           {"y", 60},
                           {"resizable", false}}}});
  ASSERT_EQ(reply, Json({{"ok", nullptr}}));
  ASSERT_TRUE(shown(app, "update"));
  ASSERT_TRUE(app.ready("update"));
  auto w = app.window("update");
  EXPECT_EQ(w->title().value(), "Update");
  EXPECT_TRUE(app.run_until([&] { return w->inner_size().value() == PhysicalSize{400, 200}; }));
  EXPECT_EQ(w->outer_position().value(), (PhysicalPosition{40, 60}));
  EXPECT_FALSE(gtk_window_get_resizable(w->gtk_window()));
  // Keys go to the page from the start.
  EXPECT_EQ(gtk_window_get_focus(w->gtk_window()), GTK_WIDGET(w->web_view()));
  // The hash part of the relative URL is kept when the page loads.
  EXPECT_EQ(app.js("update", "return location.hash"), Json("#/update?version=1.2.0"));
  // A second window with a label already in use is refused, and the error names that label.
  EXPECT_EQ(app.call("main", "plugin:webview|create_webview_window",
                     {{"options", {{"label", "update"}}}}),
            Json({{"err", "a window labelled `update` already exists"}}));
}

}  // namespace
}  // namespace gtk_test
