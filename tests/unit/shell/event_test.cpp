// Events between pages, windows and native listeners.
#include <gtest/gtest.h>

#include "shell_fixture.hpp"

namespace shell_test {
namespace {

// Each test starts with the main window, an "about" window at #/about, and two native "ping"
// listeners. One takes any target and records target-or-"*" plus the payload; the other listens
// only for "about".
struct Fixture : ::testing::Test {
  TestApp app{shell::Builder()};
  std::vector<std::string> native_any, native_about;

  void SetUp() override {
    shell::WindowOptions about;
    about.label = "about";
    about.url = "#/about";
    ASSERT_TRUE(app.handle().create_window(about));
    app.handle().events().listen("ping", [this](const shell::Event& e) {
      native_any.push_back(e.target.value_or("*") + ":" + e.payload.dump());
    });
    app.handle().events().listen(
        "ping", [this](const shell::Event& e) { native_about.push_back(e.payload.dump()); },
        "about");
  }

  // Registers a page listener from the window labelled `label`, with `channel` as its handler.
  // Returns the listener id, or 0 after the expectation above has failed.
  std::uint64_t listen(std::string_view label, std::string_view event, std::uint64_t channel) {
    Json id = app.call("plugin:event|listen",
                       {{"event", event}, {"handler", {{"__channel__", channel}}}}, label);
    EXPECT_TRUE(id.contains("ok")) << id;
    return id.value("ok", Json(0)).get<std::uint64_t>();
  }
  // The messages that window's page received on the given channel.
  std::vector<Json> received(std::string_view label, std::uint64_t channel) {
    return app.page(label)->messages(channel);
  }
};

TEST_F(Fixture, EmitReachesEveryListener) {
  auto main_id = listen("main", "ping", 1);
  auto about_id = listen("about", "ping", 1);
  listen("about", "other", 2);
  // A native emit with no target, followed by an emit from the about page.
  app.handle().emit("ping", 1);
  EXPECT_EQ(app.call("plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 2}}}}, "about"),
            ok(nullptr));
  // Each message carries the event name, the receiving listener's own id and the payload.
  EXPECT_EQ(received("main", 1),
            (std::vector<Json>{{{"event", "ping"}, {"id", main_id}, {"payload", 1}},
                               {{"event", "ping"}, {"id", main_id}, {"payload", {{"n", 2}}}}}));
  EXPECT_EQ(received("about", 1).size(), 2u);
  EXPECT_EQ(received("about", 1)[0]["id"], about_id);
  // The listener for "other" gets nothing from "ping".
  EXPECT_TRUE(received("about", 2).empty());
  // Both emits had no target, so the any-target listener records "*" both times.
  EXPECT_EQ(native_any, (std::vector<std::string>{"*:1", R"(*:{"n":2})"}));
  EXPECT_EQ(native_about, (std::vector<std::string>{"1", R"({"n":2})"}));
}

TEST_F(Fixture, APayloadNestedTooDeeplyNeverReachesAListener) {
  listen("main", "ping", 1);
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto emit = [&](std::size_t depth) {
    return Json::parse(app.page("about")->call_text(
        R"({"cmd":"plugin:event|emit","args":{"event":"ping","payload":)" + nested(depth) + "}}"));
  };
  // The payload alone is nested too deep, so the emit is refused and no listener, page or native,
  // is called.
  EXPECT_EQ(emit(50000), err("invalid IPC message: nested deeper than 256 levels"));
  EXPECT_TRUE(received("main", 1).empty());
  EXPECT_TRUE(native_any.empty());
  // The message, its arguments and 254 levels of payload are within the bound.
  EXPECT_EQ(emit(254), ok(nullptr));
  ASSERT_EQ(received("main", 1).size(), 1u);
  EXPECT_EQ(received("main", 1)[0]["payload"], Json::parse(nested(254)));
}

TEST_F(Fixture, EmitToReachesOneWindow) {
  listen("main", "ping", 1);
  listen("about", "ping", 1);
  // The native emit_to reaches only about's page, and the page-side emit_to below reaches only
  // main, with a null payload because none was given.
  app.handle().emit_to("about", "ping", "a");
  EXPECT_EQ(app.call("plugin:event|emit_to", {{"target", "main"}, {"event", "ping"}}, "about"),
            ok(nullptr));
  ASSERT_EQ(received("about", 1).size(), 1u);
  EXPECT_EQ(received("about", 1)[0]["payload"], "a");
  ASSERT_EQ(received("main", 1).size(), 1u);
  EXPECT_EQ(received("main", 1)[0]["payload"], nullptr);
  // The any-target listener records each target; the about-only listener got just the emit aimed
  // at about.
  EXPECT_EQ(native_any, (std::vector<std::string>{R"(about:"a")", "main:null"}));
  EXPECT_EQ(native_about, (std::vector<std::string>{R"("a")"}));
}

TEST_F(Fixture, UnlistenStopsOnlyTheCallersListener) {
  auto main_id = listen("main", "ping", 1);
  auto about_id = listen("about", "ping", 1);
  // A page can't remove another page's listener.
  EXPECT_EQ(app.call("plugin:event|unlisten", {{"event", "ping"}, {"eventId", main_id}}, "about"),
            ok(nullptr));
  // Removing its own listener does work, so after the emit only main's listener has received
  // anything.
  EXPECT_EQ(app.call("plugin:event|unlisten", {{"event", "ping"}, {"eventId", about_id}}, "about"),
            ok(nullptr));
  app.handle().emit("ping", 3);
  EXPECT_EQ(received("main", 1).size(), 1u);
  EXPECT_TRUE(received("about", 1).empty());
}

TEST_F(Fixture, PagesCannotSendShellEventsOrBadNames) {
  // Names starting "shell:" are refused when a page emits them.
  EXPECT_EQ(app.call("plugin:event|emit", {{"event", "shell:window-focus"}, {"payload", true}}),
            err("event `shell:window-focus` is reserved for the shell"));
  EXPECT_EQ(app.call("plugin:event|emit", {{"event", "bad name"}}),
            err("invalid event name `bad name`"));
  // The empty name is invalid for listen as well as emit.
  EXPECT_EQ(app.call("plugin:event|listen", {{"event", ""}, {"handler", {{"__channel__", 1}}}}),
            err("invalid event name ``"));
}

TEST_F(Fixture, ListenersOfAGonePageAreDropped) {
  listen("about", "ping", 1);
  listen("about", std::string(shell::kWindowCloseRequestedEvent), 2);
  auto about_page = app.page("about");
  // A reload drops every listener the old page registered, including its close-request one.
  app.window("about")->reload();
  EXPECT_FALSE(app.handle().events().window_listens("about", shell::kWindowCloseRequestedEvent));
  app.handle().emit("ping", 1);
  // The page object captured before the reload gets nothing further.
  EXPECT_TRUE(about_page->messages(1).empty());
  // Nothing listens any more, so the close request closes the window.
  app.window("about")->user_close();
  EXPECT_TRUE(app.window("about")->closed());
  // Once closed, the window can no longer be found through the handle.
  EXPECT_EQ(app.handle().window("about"), nullptr);
}

TEST_F(Fixture, ACloseRequestGoesToAListeningPage) {
  listen("main", std::string(shell::kWindowCloseRequestedEvent), 4);
  // A page listening for the close request keeps its window open and gets the event instead.
  app.window("main")->user_close();
  EXPECT_FALSE(app.window("main")->closed());
  ASSERT_EQ(received("main", 4).size(), 1u);
  EXPECT_EQ(received("main", 4)[0]["event"], "shell:window-close-requested");
  // The page's own close closes at once.
  EXPECT_EQ(app.call("plugin:window|close", {{"label", "main"}}), ok(nullptr));
  EXPECT_TRUE(app.window("main")->closed());
  // Without a listener a close request closes.
  app.window("about")->user_close();
  EXPECT_TRUE(app.window("about")->closed());
}

TEST_F(Fixture, WindowEventsReachTheWindowsOwnPages) {
  listen("main", "shell:window-focus", 1);
  listen("main", "shell:window-moved", 2);
  listen("about", "shell:window-moved", 2);
  // Losing focus and then regaining it gives two focus events, false then true.
  app.window("main")->lose_focus();
  ASSERT_TRUE(app.window("main")->set_focus());
  // The move is reported as {x, y} to main's own listener only; about's listener for the same
  // event stays empty.
  ASSERT_TRUE(app.window("main")->set_outer_position({-8, 40}));
  ASSERT_EQ(received("main", 1).size(), 2u);
  EXPECT_EQ(received("main", 1)[0]["payload"], false);
  EXPECT_EQ(received("main", 1)[1]["payload"], true);
  ASSERT_EQ(received("main", 2).size(), 1u);
  EXPECT_EQ(received("main", 2)[0]["payload"], (Json{{"x", -8}, {"y", 40}}));
  EXPECT_TRUE(received("about", 2).empty());
}

}  // namespace
}  // namespace shell_test
