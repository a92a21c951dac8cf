// The plugin's hooks on a headless application: restore at creation,
// following moves, saving on focus loss and at exit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/config_home.hpp"
#include "support/log_capture.hpp"
#include "support/store_app.hpp"
#include "window_state.hpp"

namespace zf::window_state {
namespace {

using shell::Json;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Each test owns a ConfigHome and a LogCapture as members, so it can write settings.json into
// home.app_dir() before calling start().
class WindowStatePluginTest : public ::testing::Test {
 protected:
  fs::path settings() const { return home.app_dir() / "settings.json"; }
  // Yields nullopt both when settings.json is absent and when it lacks "window.main".
  // EXPECT_FALSE(stored()) therefore means nothing has been written for the main window.
  std::optional<Json> stored() const {
    if (!fs::exists(settings())) return std::nullopt;
    const Json file = Json::parse(zf::test::file_text(settings()));
    return file.contains("window.main") ? std::optional<Json>(file["window.main"]) : std::nullopt;
  }
  // window_state_plugin() is the only plugin. By the time the StoreApp exists, its main window
  // already shows any geometry restored from settings.json.
  std::unique_ptr<zf::test::StoreApp> start() {
    std::vector<shell::Plugin> plugins;
    plugins.push_back(window_state_plugin());
    return std::make_unique<zf::test::StoreApp>(std::move(plugins));
  }

  zf::test::ConfigHome home;
  zf::test::LogCapture log;
};

// With no settings file, nothing is written at start. The first focus loss writes the geometry the
// window was created with, 100,100 800x600, and logs nothing.
TEST_F(WindowStatePluginTest, FirstRunSavesTheConfiguredGeometryAtTheFirstFocusLoss) {
  auto app = start();
  auto main = app->window();
  EXPECT_FALSE(stored());
  main->lose_focus();
  EXPECT_EQ(stored(), window_state_to_value({100, 100, 800, 600, false}));
  EXPECT_THAT(log.lines(), IsEmpty());
}

// The file holds another key beside window.main, and the test adds a third through the store
// commands. The save at exit must keep both.
TEST_F(WindowStatePluginTest, GeometryIsRestoredFollowedAndSavedAtExitBesideThePagesKeys) {
  zf::test::put_file(
      settings(), R"({"finder.sort":{"field":"ip","order":1},)"
                  R"("window.main":{"x":-8,"y":-8,"width":1024,"height":700,"maximized":false}})");
  auto app = start();
  auto main = app->window();
  EXPECT_EQ(main->outer_position(), (PhysicalPosition{-8, -8}));
  EXPECT_EQ(main->inner_size(), (PhysicalSize{1024, 700}));
  EXPECT_EQ(main->is_maximized(), false);

  const Json id = app->call("plugin:store|load", {{"path", "settings.json"}});
  ASSERT_TRUE(id.contains("ok")) << id.dump();
  app->call("plugin:store|set", {{"rid", id["ok"]}, {"key", "finder.bookmarks"}, {"value", {1}}});

  // Moved and resized to 300,200 1100x720, then maximized. The 1920x1040 resize that follows only
  // marks the state maximized, so 1100x720 is what gets saved.
  ASSERT_TRUE(main->set_outer_position({300, 200}));
  ASSERT_TRUE(main->set_inner_size({1100, 720}));
  ASSERT_TRUE(main->maximize());
  ASSERT_TRUE(main->set_inner_size({1920, 1040}));  // the maximized size arrives as a resize
  app->exit();

  EXPECT_EQ(stored(), window_state_to_value({300, 200, 1100, 720, true}));
  const Json file = Json::parse(zf::test::file_text(settings()));
  EXPECT_EQ(file["finder.sort"], Json({{"field", "ip"}, {"order", 1}}));
  EXPECT_EQ(file["finder.bookmarks"], Json({1}));
}

TEST_F(WindowStatePluginTest, RestoredMaximizedWindowIsSeededWithWhatItReports) {
  // The five-element array form is accepted. The window comes up maximized, and the first focus
  // loss writes the same geometry back in object form.
  zf::test::put_file(settings(), R"({"window.main":[40, 30, 900, 650, true]})");
  auto app = start();
  auto main = app->window();
  EXPECT_EQ(main->is_maximized(), true);
  main->lose_focus();
  EXPECT_EQ(stored(), window_state_to_value({40, 30, 900, 650, true}));
}

// Moving and unfocusing another window neither writes settings.json nor changes the main window's
// cached state.
TEST_F(WindowStatePluginTest, OtherWindowsAreNotRemembered) {
  auto app = start();
  auto about = app->open("about");
  ASSERT_TRUE(about->set_outer_position({5, 5}));
  ASSERT_TRUE(about->set_focus());
  about->lose_focus();
  EXPECT_FALSE(stored());
  app->exit();  // the main window's seeded geometry, untouched by the other window
  EXPECT_EQ(stored(), window_state_to_value({100, 100, 800, 600, false}));
}

// A record without y is rejected as a whole: the window keeps 800x600 and exactly one warning
// names the missing field.
TEST_F(WindowStatePluginTest, UnreadableSettingsKeepTheConfiguredGeometry) {
  zf::test::put_file(settings(), R"({"window.main":{"x":1}})");
  auto app = start();
  EXPECT_EQ(app->window()->inner_size(), (PhysicalSize{800, 600}));
  const auto warnings = log.at(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "zelto_finder_lib::window_state");
  EXPECT_EQ(warnings[0].message, "Ignoring unreadable window state: missing field `y`");
}

}  // namespace
}  // namespace zf::window_state
