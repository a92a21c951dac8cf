// The program's menu, tray and single-instance hooks on a headless
// application: what reaches the pages, the log and the main window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib.hpp"
#include "plugins/single_instance.hpp"
#include "support/log_capture.hpp"
#include "support/scratch.hpp"
#include "unit/shell/shell_fixture.hpp"

namespace zf {
namespace {

using shell::Json;
using shell_test::TestApp;

class Hooks : public ::testing::Test {
 protected:
  // Adds an "about" window next to the app's main window, so the relay tests have two page
  // targets, and records the payload of each native "menu-item-click" event in `native`.
  Hooks() {
    shell::WindowOptions about;
    about.label = "about";
    about.url = "#/about";
    EXPECT_TRUE(app.handle().create_window(about));
    app.handle().events().listen("menu-item-click",
                                 [this](const shell::Event& e) { native.push_back(e.payload); });
  }

  // A page's listener on `label`; what it got comes back through `payloads`.
  void listen(std::string_view label) {
    // Calls the page-facing listen command as if sent from page `label`, with handler channel 1;
    // payloads() reads back what arrived on that same channel.
    Json id = app.call("plugin:event|listen",
                       {{"event", "menu-item-click"}, {"handler", {{"__channel__", 1}}}}, label);
    EXPECT_TRUE(id.contains("ok")) << id;
  }
  std::vector<Json> payloads(std::string_view label) {
    std::vector<Json> out;
    // Each message delivered on channel 1 carries the event payload under "payload", for a menu
    // click the bare item id string.
    for (const Json& message : app.page(label)->messages(1)) out.push_back(message["payload"]);
    return out;
  }
  std::vector<std::string> messages(log::Level level) const {
    std::vector<std::string> out;
    // Every captured line at this level must come from the library's log target; an empty level
    // yields an empty list and checks nothing.
    for (const auto& line : log.at(level)) {
      EXPECT_EQ(line.target, kLibLogTarget);
      out.push_back(line.message);
    }
    return out;
  }

  // Declared before `app`, so members are built in this order and capture is in place before the
  // app and its hooks can log, and it is destroyed after the app.
  test::LogCapture log;
  TestApp app{shell::Builder()};
  std::vector<Json> native;
};

// All five ids, "Quit" included, are expected in click order at both pages and at the native
// listener, with one info line per click.
TEST_F(Hooks, EveryItemButQuitIsRelayedToEveryTarget) {
  listen("main");
  listen("about");
  const std::vector<std::string> ids = {"show", "about", "check-for-update", "scan", "Quit"};
  for (const auto& id : ids) on_menu_event_handler(app.handle(), shell::MenuEvent{id});
  // Built from the id strings, so each expected payload is a plain JSON string such as "scan".
  const std::vector<Json> expected(ids.begin(), ids.end());
  EXPECT_EQ(payloads("main"), expected);
  EXPECT_EQ(payloads("about"), expected);
  EXPECT_EQ(native, expected);
  std::vector<std::string> lines;
  for (const auto& id : ids) lines.push_back("Menu item clicked: " + id);
  EXPECT_EQ(messages(log::Level::Info), lines);
}

TEST_F(Hooks, WithoutAMainWindowAClickIsOnlyLogged) {
  listen("about");
  ASSERT_TRUE(app.window("main")->close());
  // Draining the loop lets the close take effect, so the handle no longer finds "main".
  app.loop().run_pending();
  ASSERT_EQ(app.handle().window("main"), nullptr);
  on_menu_event_handler(app.handle(), shell::MenuEvent{"about"});
  // With no main window the click reaches no page, not even "about", which is listening.
  EXPECT_TRUE(payloads("about").empty());
  EXPECT_TRUE(native.empty());
  EXPECT_EQ(messages(log::Level::Info), std::vector<std::string>{"Menu item clicked: about"});
}

TEST_F(Hooks, TrayClicksAreLoggedAndNothingElse) {
  using Tray = shell::TrayEvent;
  // Eight events go in but only the four single clicks produce a log line; double click, enter,
  // move and leave are silent, and button and state are written capitalised.
  const std::vector<Tray> events = {
      {Tray::Kind::click, "main", Tray::Button::right, Tray::ButtonState::down},
      {Tray::Kind::click, "main", Tray::Button::right, Tray::ButtonState::up},
      {Tray::Kind::double_click, "main", Tray::Button::left, Tray::ButtonState::up},
      {Tray::Kind::enter, "main"},
      {Tray::Kind::move, "main"},
      {Tray::Kind::leave, "main"},
      {Tray::Kind::click, "main", Tray::Button::middle, Tray::ButtonState::up},
      {Tray::Kind::click, "main", Tray::Button::left, Tray::ButtonState::down},
  };
  for (const auto& event : events) on_tray_icon_event_handler(app.handle(), event);
  EXPECT_EQ(messages(log::Level::Info),
            (std::vector<std::string>{
                "Tray clicked: button=Right, state=Down", "Tray clicked: button=Right, state=Up",
                "Tray clicked: button=Middle, state=Up", "Tray clicked: button=Left, state=Down"}));
  EXPECT_TRUE(native.empty());
  // The tray handler leaves the main window as it was, still visible.
  EXPECT_TRUE(app.window("main")->is_visible().value_or(false));
}

TEST_F(Hooks, ASecondLaunchBringsBackAHiddenMinimizedMainWindow) {
  auto main = app.window("main");
  // Hidden and minimized, then the loop is drained so both states hold before the second launch
  // arrives.
  ASSERT_TRUE(main->hide());
  main->minimize();
  app.loop().run_pending();
  ASSERT_TRUE(main->is_minimized().value_or(false));

  // The second launch's arguments and working directory are arbitrary here; only the window state
  // and the log line are checked.
  on_second_instance(app.handle(), {"/usr/bin/zelto-finder", "--anything"}, "/elsewhere");
  EXPECT_TRUE(main->is_visible().value_or(false));
  // Each value_or default is the value that fails the check, so an unknown state counts as a
  // failure.
  EXPECT_FALSE(main->is_minimized().value_or(true));
  EXPECT_TRUE(main->is_focused().value_or(false));
  EXPECT_EQ(messages(log::Level::Info), std::vector<std::string>{"Showing the main window"});
  EXPECT_TRUE(messages(log::Level::Warn).empty());
}

TEST_F(Hooks, WithoutAMainWindowShowingIsAWarning) {
  ASSERT_TRUE(app.window("main")->close());
  app.loop().run_pending();
  show_main_window(app.handle());
  EXPECT_EQ(messages(log::Level::Warn),
            std::vector<std::string>{"Asked to show the main window, but there is none"});
}

// Two apps share one identifier and a runtime directory in a fresh temporary directory, so the
// second launch's single-instance plugin finds the first one.
TEST(HooksSetup, ASecondLaunchReachesTheRunningInstancesMainWindow) {
  zf::test::TempDir runtime;
  zf::test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
  auto context = shell_test::test_context();
  context.identifier = "com.zelto.finder.hooks-test";

  TestApp first(shell::Builder(), context);
  auto handle = first.handle();
  ASSERT_TRUE(setup_app(handle));
  auto main = first.window("main");
  ASSERT_TRUE(main->hide());
  first.loop().run_pending();

  // The second launch hands over and ends with 0.
  TestApp second(shell::Builder(), context);
  // Stays -1 unless the plugin calls the exit callback.
  int exit_code = -1;
  ASSERT_TRUE(second.handle().register_plugin(
      shell::single_instance::plugin({}, [&](int code) { exit_code = code; })));
  EXPECT_EQ(exit_code, 0);
  // The first instance must run its loop to handle the handover; run_until returns true once the
  // main window is visible.
  EXPECT_TRUE(first.loop().run_until([&] { return main->is_visible().value_or(false); }));
}

}  // namespace
}  // namespace zf
