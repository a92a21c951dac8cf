// The store commands as pages call them, on a headless application.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "plugins/store.hpp"
#include "support/config_home.hpp"
#include "support/store_app.hpp"

namespace shell::store {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using zf::test::err;
using zf::test::ok;
namespace fs = std::filesystem;

class StorePluginTest : public ::testing::Test {
 protected:
  // The file that the page-level "settings.json" resolves to, inside the scratch config home.
  fs::path settings() const { return home.app_dir() / "settings.json"; }
  Json load(std::string_view label = "main") {
    return app.call("plugin:store|load", {{"path", "settings.json"}}, label);
  }
  // Loads the store and returns its resource id. If the reply is not ok, the failure is recorded
  // and 0 is returned so the test can go on.
  std::uint64_t rid(std::string_view label = "main") {
    const Json reply = load(label);
    EXPECT_TRUE(reply.contains("ok") && reply["ok"].is_number_unsigned()) << reply.dump();
    return reply.value("ok", Json(0)).get<std::uint64_t>();
  }
  Json get(std::uint64_t id, const std::string& key, std::string_view label = "main") {
    return app.call("plugin:store|get", {{"rid", id}, {"key", key}}, label);
  }
  Json set(std::uint64_t id, const std::string& key, const Json& value,
           std::string_view label = "main") {
    return app.call("plugin:store|set", {{"rid", id}, {"key", key}, {"value", value}}, label);
  }
  Json file() const { return Json::parse(zf::test::file_text(settings())); }

  zf::test::ConfigHome home;  // before the app: the store folder follows it
  zf::test::StoreApp app;
};

// Replies follow the wire shape: get returns exists and value.
TEST_F(StorePluginTest, LoadGetSetAsTheWireSays) {
  const auto id = rid();
  EXPECT_EQ(get(id, "finder.sort"), ok({{"exists", false}, {"value", nullptr}}));
  EXPECT_EQ(set(id, "finder.sort", {{"field", "name"}, {"order", 1}}), ok(nullptr));
  EXPECT_EQ(get(id, "finder.sort"),
            ok({{"exists", true}, {"value", {{"field", "name"}, {"order", 1}}}}));
  // Setting null keeps the key with a null value, so exists stays true; it does not delete the
  // key.
  EXPECT_EQ(set(id, "finder.sort", nullptr), ok(nullptr));
  EXPECT_EQ(get(id, "finder.sort"), ok({{"exists", true}, {"value", nullptr}}));
  // Options are accepted and ignored.
  EXPECT_TRUE(
      app.call("plugin:store|load", {{"path", "settings.json"}, {"options", {{"autoSave", 5}}}})
          .contains("ok"));
}

// Each path would leave the config folder or name no plain file: a parent hop, an absolute path, a
// subfolder, "..", an empty name, or a hop hidden behind the folder's own name. Each is refused
// with the same message.
TEST_F(StorePluginTest, APageCannotNameAFileOutsideTheConfigFolder) {
  const fs::path outside = home.root() / "outside.json";
  const std::string paths[] = {"../outside.json",
                               outside.string(),
                               "sub/settings.json",
                               "..",
                               "",
                               "com.zelto.finder/../../outside.json"};
  for (const std::string& path : paths) {
    EXPECT_EQ(app.call("plugin:store|load", {{"path", path}}),
              err("invalid store path `" + path +
                  "`: only a file name inside the application's config folder is allowed"))
        << path;
  }
  // None of the refused loads created the file outside the folder.
  EXPECT_FALSE(fs::exists(outside));
}

// Every missing argument is named in the error, and so is an unknown resource id.
TEST_F(StorePluginTest, ArgumentsAreChecked) {
  EXPECT_EQ(app.call("plugin:store|load", Json::object()),
            err("invalid args `path` for command `plugin:store|load`: missing required key"));
  const auto id = rid();
  EXPECT_EQ(app.call("plugin:store|get", {{"rid", id}}),
            err("invalid args `key` for command `plugin:store|get`: missing required key"));
  EXPECT_EQ(app.call("plugin:store|set", {{"rid", id}, {"key", "k"}}),
            err("invalid args `value` for command `plugin:store|set`: missing required key"));
  EXPECT_EQ(get(id + 100, "k"), err("store resource " + std::to_string(id + 100) + " not found"));
}

// Every window and the native side share one store per file. Each page gets its own resource ids
// for it.
TEST_F(StorePluginTest, OneStoreForEveryWindowAndTheNativeSide) {
  const auto main_id = rid();
  ASSERT_EQ(set(main_id, "scan.savedRanges", Json::array()), ok(nullptr));

  app.open("about");
  const auto about_id = rid("about");
  EXPECT_EQ(get(about_id, "scan.savedRanges", "about"),
            ok({{"exists", true}, {"value", Json::array()}}));
  // A page's ids are its own.
  EXPECT_EQ(get(main_id, "scan.savedRanges", "about"),
            err("store resource " + std::to_string(main_id) + " not found"));

  // The native side opens the same file by app id and file name. Its save is visible to the page's
  // next get.
  auto native = open_app_store("com.zelto.finder", "settings.json");
  ASSERT_TRUE(native) << native.error();
  EXPECT_EQ((*native)->get("scan.savedRanges"), Json::array());
  (*native)->set("window.main", {{"x", 1.0}});
  ASSERT_TRUE((*native)->save());
  EXPECT_EQ(get(main_id, "window.main"), ok({{"exists", true}, {"value", {{"x", 1.0}}}}));

  const Json saved = file();
  EXPECT_EQ(saved["scan.savedRanges"], Json::array());
  EXPECT_EQ(saved["window.main"], Json({{"x", 1.0}}));
}

// Each page holds its own handle on the shared store. Closing one handle must not affect another
// page's.
TEST_F(StorePluginTest, ClosingTheResourceReleasesOnlyThatPagesHandle) {
  const auto main_id = rid();
  app.open("about");
  const auto about_id = rid("about");
  EXPECT_NE(main_id, about_id);
  // Another page's id is unknown to it: ignored.
  EXPECT_EQ(app.call("plugin:resources|close", {{"rid", main_id}}, "about"), ok(nullptr));
  EXPECT_EQ(get(main_id, "k"), ok({{"exists", false}, {"value", nullptr}}));

  // Closing a handle from its own page releases it, so later gets fail. A second close of the same
  // id is ignored rather than reported.
  EXPECT_EQ(app.call("plugin:resources|close", {{"rid", main_id}}), ok(nullptr));
  EXPECT_EQ(get(main_id, "k"), err("store resource " + std::to_string(main_id) + " not found"));
  EXPECT_EQ(get(about_id, "k", "about"), ok({{"exists", false}, {"value", nullptr}}));
  EXPECT_EQ(app.call("plugin:resources|close", {{"rid", main_id}}), ok(nullptr));  // again: ignored
}

// No save command is sent: the autosave alone must create the file. The loop polls every 5 ms for
// up to 3 seconds.
TEST_F(StorePluginTest, APageSetReachesTheFileWithoutASaveCommand) {
  const auto id = rid();
  ASSERT_EQ(set(id, "finder.bookmarks", Json::array({"a"})), ok(nullptr));
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (!fs::exists(settings()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::exists(settings()));
  EXPECT_EQ(file()["finder.bookmarks"], Json::array({"a"}));
}

TEST_F(StorePluginTest, ExitWritesWhatIsNotSavedYet) {
  const auto id = rid();
  // Three quick sets leave only the last value, 2, waiting to be written. Exit must write it.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(set(id, "n", i), ok(nullptr));
  app.exit();
  EXPECT_EQ(file()["n"], 2);
}

// The message is built as raw text and sent through call_text. That way the nesting limit is hit
// while the IPC message is parsed, before any store code runs.
TEST_F(StorePluginTest, AValueNestedTooDeeplyIsRefusedAndNothingIsWritten) {
  const auto id = rid();
  // Saved with indentation, 30,000 levels would make a file of 700 MB.
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');
  const std::string message = R"({"cmd":"plugin:store|set","args":{"rid":)" + std::to_string(id) +
                              R"(,"key":"k","value":)" + deep + "}}";
  EXPECT_EQ(Json::parse(app.window("main")->headless_page()->call_text(message)),
            err("invalid IPC message: nested deeper than 256 levels"));
  EXPECT_EQ(get(id, "k"), ok({{"exists", false}, {"value", nullptr}}));
  app.exit();
  // The refused value was never stored and nothing else was changed, so exit has nothing to write
  // and no file is created.
  EXPECT_FALSE(fs::exists(settings()));
}

TEST_F(StorePluginTest, ACorruptFileIsReportedToThePageAndKept) {
  zf::test::put_file(settings(), "{oops");
  const Json reply = load();
  ASSERT_TRUE(reply.contains("err")) << reply.dump();
  EXPECT_THAT(reply["err"].get<std::string>(), HasSubstr("is not valid JSON"));
  EXPECT_THAT(reply["err"].get<std::string>(), HasSubstr("moved aside"));
  // Exactly one file remains, the moved-aside copy with the original bytes; settings.json itself
  // is gone.
  const auto names = zf::test::file_names(home.app_dir());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(zf::test::file_text(home.app_dir() / *names.begin()), "{oops");
}

}  // namespace
}  // namespace shell::store
