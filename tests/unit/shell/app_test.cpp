// The application: hooks and plugins in order, windows, the shell's own
// window, web-view and app commands.
#include <gtest/gtest.h>

#include <thread>

#include "shell/origin.hpp"
#include "shell_fixture.hpp"

namespace shell_test {
namespace {

using Log = std::shared_ptr<std::vector<std::string>>;

// Names a run event as ready or as exit with its code, the form the log assertions expect.
std::string run_kind(const shell::RunEvent& e) {
  return e.kind == shell::RunEvent::Kind::ready ? "ready" : "exit " + std::to_string(e.exit_code);
}

// A plugin whose hooks each append a line prefixed with its name to the shared log, so the order
// in which the app calls hooks can be read back. The ready hook also records whether the handle
// can already find the window, and the window-event hook logs only moves.
shell::Plugin recording_plugin(std::string name, Log log) {
  shell::Plugin p;
  p.name = name;
  p.setup = [=](shell::AppHandle&) -> shell::Status {
    log->push_back(name + " setup");
    return {};
  };
  p.on_window_ready = [=](shell::AppHandle& app, const std::shared_ptr<shell::Window>& w) {
    log->push_back(name + " ready " + w->label() + (app.window(w->label()) ? " found" : ""));
  };
  p.on_window_event = [=](shell::AppHandle&, const std::shared_ptr<shell::Window>& w,
                          const shell::WindowEvent& e) {
    if (e.kind == shell::WindowEvent::Kind::moved) log->push_back(name + " moved " + w->label());
  };
  p.on_run_event = [=](shell::AppHandle&, const shell::RunEvent& e) {
    log->push_back(name + " run " + run_kind(e));
  };
  return p;
}

// Plugin setup runs inside build, in registration order. Everything else waits for run: the main
// window is announced to each plugin, then the Builder's setup hook sees it, and each run event
// goes to the plugins in order and last to the run callback.
TEST(App, HooksRunInRegistrationOrder) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto backend = std::make_shared<shell::headless::Backend>();
  shell::Builder b;
  b.plugin(recording_plugin("first", log))
      .plugin(recording_plugin("second", log))
      .setup([=](shell::AppHandle& app) -> shell::Status {
        log->push_back(std::string("setup hook") + (app.window("main") ? " after main" : ""));
        return {};
      });
  auto app = b.build(test_context(), backend);
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(*log, (std::vector<std::string>{"first setup", "second setup"}));
  log->clear();

  // The loop runs until a job asks to exit; a window moves meanwhile.
  backend->loop().post([&] {
    (void)backend->window("main")->set_outer_position({5, 6});
    app->handle().exit(3);
  });
  int code = app->run([=](shell::AppHandle&, const shell::RunEvent& e) {
    log->push_back("callback " + run_kind(e));
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(*log,
            (std::vector<std::string>{
                "first ready main found", "second ready main found", "setup hook after main",
                "first run ready", "second run ready", "callback ready", "first moved main",
                "second moved main", "first run exit 3", "second run exit 3", "callback exit 3"}));
}

// build fails with a message naming the plugin when its setup fails, or when two plugins share a
// name.
TEST(App, BuildFailures) {
  auto failing = [] {
    shell::Plugin p;
    p.name = "bad";
    p.setup = [](shell::AppHandle&) -> shell::Status { return shell::fail("nope"); };
    return p;
  };
  auto backend = std::make_shared<shell::headless::Backend>();
  {
    shell::Builder b;
    b.plugin(failing());
    auto app = b.build(test_context(), backend);
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), "plugin `bad` failed to set up: nope");
  }
  {
    shell::Builder b;
    shell::Plugin twice;
    twice.name = "twice";
    b.plugin(twice).plugin(twice);
    auto app = b.build(test_context(), backend);
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), "plugin `twice` is already registered");
  }
}

TEST(App, AFailedStartSaysWhy) {
  // A configured window that can't be created, and a setup hook that fails:
  // the run ends with 1 and the reason on standard error.
  shell::Context context = test_context();
  // A space makes the label invalid, yet build still succeeds, because windows are created only
  // once run starts.
  context.windows.front().label = "bad label";
  {
    auto app =
        shell::Builder().build(std::move(context), std::make_shared<shell::headless::Backend>());
    ASSERT_TRUE(app) << app.error();
    testing::internal::CaptureStderr();
    EXPECT_EQ(app->run({}), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "failed to create window `bad label`: invalid window label `bad label`"),
              std::string::npos);
  }
  {
    shell::Builder b;
    b.setup([](shell::AppHandle&) -> shell::Status { return shell::fail("nope"); });
    auto app = b.build(test_context(), std::make_shared<shell::headless::Backend>());
    ASSERT_TRUE(app) << app.error();
    testing::internal::CaptureStderr();
    EXPECT_EQ(app->run({}), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("setup failed: nope"), std::string::npos);
  }
}

// A plugin registered through the handle after start serves commands under its name at once.
// Before that the command is unknown, and registering the same name again is refused.
TEST(App, PluginsRegisteredWhileRunning) {
  TestApp app{shell::Builder()};
  shell::Plugin late;
  late.name = "test";
  late.invoke = [](shell::Invoke& call) {
    return shell::run_sync(call,
                           [](shell::Invoke&) -> shell::Result<Json> { return Json("late"); });
  };
  EXPECT_EQ(app.call("plugin:test|echo"), err("command `plugin:test|echo` not found"));
  ASSERT_TRUE(app.handle().register_plugin(late));
  EXPECT_EQ(app.call("plugin:test|echo"), ok("late"));
  EXPECT_FALSE(app.handle().register_plugin(late));
}

// A menu event raised on another thread is not handled there. It waits in the loop until
// run_pending, then runs on the test's thread. The tray event raised on this thread is handled
// without another run_pending.
TEST(App, MenuAndTrayHooksRunOnTheMainThread) {
  std::vector<std::string> seen;
  std::thread::id main = std::this_thread::get_id();
  shell::Builder b;
  b.on_menu_event([&](shell::AppHandle&, const shell::MenuEvent& e) {
     seen.push_back("menu " + e.id + (std::this_thread::get_id() == main ? " main" : ""));
   }).on_tray_event([&](shell::AppHandle&, const shell::TrayEvent& e) {
    seen.push_back(std::string("tray ") + std::string(shell::button_name(e.button)) + " " +
                   std::string(shell::button_state_name(e.state)));
  });
  TestApp app(std::move(b));
  std::thread([&] { app.handle().menu_event({"quit"}); }).join();
  EXPECT_TRUE(seen.empty());  // queued for the main thread
  app.loop().run_pending();
  app.handle().tray_event({shell::TrayEvent::Kind::click, "main", shell::TrayEvent::Button::right,
                           shell::TrayEvent::ButtonState::down});
  EXPECT_EQ(seen, (std::vector<std::string>{"menu quit main", "tray Right Down"}));
}

// With create set to false the configured main window is not opened, so the app has no windows at
// all.
TEST(App, ConfiguredWindowsOpenOnlyWhenMarkedToCreate) {
  shell::Context context = test_context();
  context.windows.front().create = false;
  TestApp app(shell::Builder(), std::move(context));
  EXPECT_EQ(app.handle().window("main"), nullptr);
  EXPECT_TRUE(app.handle().windows().empty());
}

// A page creates a second window through the webview command, then queries and drives it by label
// through window commands. Creating the same label twice fails.
TEST(App, PagesCreateAndDriveWindows) {
  auto log = std::make_shared<std::vector<std::string>>();
  shell::Builder b;
  b.plugin(recording_plugin("p", log));
  TestApp app(std::move(b));
  EXPECT_EQ(app.call("plugin:window|get_all_windows"), ok({"main"}));
  Json options = {{"label", "about"}, {"url", "#/about"},   {"title", "About"},
                  {"width", 400},     {"height", 238},      {"x", 10},
                  {"y", 20},          {"resizable", false}, {"minimizable", false}};
  EXPECT_EQ(app.call("plugin:webview|create_webview_window", {{"options", options}}), ok(nullptr));
  EXPECT_EQ(app.call("plugin:webview|create_webview_window", {{"options", options}}),
            err("a window labelled `about` already exists"));
  EXPECT_EQ(app.call("plugin:window|get_all_windows"), ok({"about", "main"}));
  EXPECT_EQ(log->back(), "p ready about found");

  auto about = app.window("about");
  // The relative url is resolved against the app origin, and the page is marked as showing the
  // app's own content.
  EXPECT_EQ(about->headless_page()->url(), "zelto://localhost/#/about");
  EXPECT_TRUE(about->headless_page()->own_content());
  EXPECT_FALSE(about->options().resizable);
  EXPECT_EQ(*about->is_visible(), true);
  EXPECT_EQ(app.call("plugin:window|outer_position", {{"label", "about"}}),
            ok({{"x", 10}, {"y", 20}}));
  // The outer size is 4 wider and 32 taller than the requested 400 by 238, giving 404 by 270.
  EXPECT_EQ(app.call("plugin:window|outer_size", {{"label", "about"}}),
            ok({{"width", 404}, {"height", 270}}));
  EXPECT_EQ(app.call("plugin:window|scale_factor", {{"label", "about"}}), ok(1.0));
  EXPECT_EQ(app.call("plugin:window|is_minimized", {{"label", "about"}}), ok(false));
  EXPECT_EQ(app.call("plugin:window|hide", {{"label", "about"}}), ok(nullptr));
  EXPECT_EQ(*about->is_visible(), false);
  EXPECT_EQ(app.call("plugin:window|show", {{"label", "about"}}), ok(nullptr));
  EXPECT_EQ(*about->is_visible(), true);
  Json monitor = {
      {"name", "headless-1"},
      {"position", {{"x", 0}, {"y", 0}}},
      {"size", {{"width", 1920}, {"height", 1080}}},
      {"workArea",
       {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1040}}}}},
      {"scaleFactor", 1.0}};
  EXPECT_EQ(app.call("plugin:window|available_monitors", {{"label", "about"}}),
            ok(Json::array({monitor})));
  EXPECT_EQ(app.call("plugin:window|close", {{"label", "about"}}, "about"), ok(nullptr));
  // After close the label is gone from the list, and commands naming it fail with not found.
  EXPECT_EQ(app.call("plugin:window|get_all_windows"), ok({"main"}));
  EXPECT_EQ(app.call("plugin:window|show", {{"label", "about"}}), err("window `about` not found"));
  // A missing required argument is reported with the key and the command.
  EXPECT_EQ(app.call("plugin:window|show"),
            err("invalid args `label` for command `plugin:window|show`: missing required key"));
}

// Each bad options object gives the message shown, naming the offending key and the kind it
// expected. x without y and a zero width are rejected as whole-object errors.
TEST(App, WindowOptionsAreChecked) {
  TestApp app{shell::Builder()};
  struct Case {
    Json options;
    std::string error;
  };
  const Case cases[] = {
      {{{"url", "#/x"}}, "invalid window options: missing `label`"},
      {{{"label", "bad label"}}, "invalid window label `bad label`"},
      {{{"label", "x"}, {"width", "wide"}}, "invalid window option `width`: expected a number"},
      {{{"label", "x"}, {"resizable", 1}}, "invalid window option `resizable`: expected a boolean"},
      {{{"label", "x"}, {"skipTaskbar", "no"}, {"title", 7}},
       "invalid window option `title`: expected a string"},
      {{{"label", "x"}, {"title", nullptr}, {"maxHeight", true}},
       "invalid window option `maxHeight`: expected a number"},
      {{{"label", "x"}, {"x", 5}}, "invalid window options: `x` and `y` go together"},
      {{{"label", "x"}, {"width", 0}}, "invalid window options: the size must be positive"},
      {Json::array(), "invalid window options: expected an object"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app.call("plugin:webview|create_webview_window", {{"options", c.options}}),
              err(c.error))
        << c.options;
  EXPECT_EQ(app.call("plugin:app|version"), ok("1.0.4"));
}

// Relative paths, with or without a leading slash, go under the app origin, while absolute URLs
// pass through. is_app_url ignores case but needs the app scheme and the host to be exactly
// localhost, not a longer name that starts with it.
TEST(Origin, AppUrls) {
  EXPECT_EQ(shell::resolve_app_url("index.html"), "zelto://localhost/index.html");
  EXPECT_EQ(shell::resolve_app_url("/index.html#/scan"), "zelto://localhost/index.html#/scan");
  EXPECT_EQ(shell::resolve_app_url("https://example.com/x"), "https://example.com/x");
  EXPECT_TRUE(shell::is_app_url("zelto://localhost"));
  EXPECT_TRUE(shell::is_app_url("ZELTO://LOCALHOST/#/about"));
  EXPECT_FALSE(shell::is_app_url("zelto://localhost.example.com/"));
  EXPECT_FALSE(shell::is_app_url("https://localhost/"));
}

}  // namespace
}  // namespace shell_test
