// Per-call channels: ordered delivery to one page, failure once it is gone.
#include <gtest/gtest.h>

#include <thread>

#include "shell_fixture.hpp"

namespace shell_test {
namespace {

// Keeps the channel that a "hold" call received, so the test can still send on it after that call
// has answered; the same object is handed to the app through manage.
struct Held {
  std::optional<shell::Channel> channel;
};

// Claims only "stream" and "hold"; for any other name it returns false and leaves the call
// unclaimed.
bool handler(shell::Invoke& call) {
  if (call.command() == "stream")
    return shell::run_async(call, [](shell::Invoke& c) -> shell::Result<Json> {
      auto channel = c.arg<shell::Channel>("onEvent");
      if (!channel) return shell::fail(channel.error());
      auto n = c.arg<int>("n");
      if (!n) return shell::fail(n.error());
      // Two threads share one channel; the order of hand-over is the index order.
      std::thread other([&] {
        for (int i = 0; i < *n; ++i) channel->send({{"from", "other"}, {"i", i}});
      });
      for (int i = 0; i < *n; ++i) channel->send({{"from", "task"}, {"i", i}});
      // The join has to come before the return, because the thread captures `channel` and `n` by
      // reference and all 2n sends must finish before the call answers.
      other.join();
      return Json(nullptr);
    });
  if (call.command() == "hold")
    return shell::run_sync(call, [](shell::Invoke& c) -> shell::Status {
      auto channel = c.arg<shell::Channel>("onEvent");
      if (!channel) return shell::fail(channel.error());
      auto held = c.state<Held>("held");
      if (!held) return shell::fail(held.error());
      (*held)->channel = *channel;
      return {};
    });
  return false;
}

shell::Builder builder(std::shared_ptr<Held> held) {
  shell::Builder b;
  b.invoke_handler(handler).manage(held);
  return b;
}

TEST(Channel, MessagesArriveInOrder) {
  TestApp app(builder(std::make_shared<Held>()));
  const int n = 400;
  // Id 9 comes from the page's {"__channel__": 9} marker, and every delivery below is expected on
  // that channel.
  EXPECT_EQ(app.call("stream", {{"onEvent", {{"__channel__", 9}}}, {"n", n}}), ok(nullptr));
  auto deliveries = app.page()->deliveries();
  ASSERT_EQ(deliveries.size(), 2u * n);
  int next_task = 0, next_other = 0;
  for (std::size_t i = 0; i < deliveries.size(); ++i) {
    EXPECT_EQ(deliveries[i].channel, 9u);
    // Indexes run 0, 1, 2 and so on across both senders in delivery order: the two threads
    // interleave, but they never share an index or skip one.
    EXPECT_EQ(deliveries[i].index, i);
    // Each sender's messages keep their own order.
    int& next = deliveries[i].message["from"] == "task" ? next_task : next_other;
    EXPECT_EQ(deliveries[i].message["i"], next++);
  }
}

TEST(Channel, SendFailsOnceThePageIsGone) {
  using Window = shell::headless::HeadlessWindow;
  struct Case {
    const char* what;
    std::function<void(TestApp&, Window&)> end_page;
  };
  const Case cases[] = {
      {"window closed by the page",
       [](TestApp& app, Window&) {
         EXPECT_EQ(app.call("plugin:window|close", {{"label", "main"}}), ok(nullptr));
       }},
      {"window closed by the user", [](TestApp&, Window& w) { w.user_close(); }},
      {"page reloaded", [](TestApp&, Window& w) { w.reload(); }},
  };
  for (const Case& c : cases) {
    auto held = std::make_shared<Held>();
    TestApp app(builder(held));
    auto page = app.page();
    ASSERT_EQ(app.call("hold", {{"onEvent", {{"__channel__", 1}}}}), ok(nullptr));
    // The copy is made while the page is still live, to show that the original and the copy stop
    // working together.
    shell::Channel copy = *held->channel;
    EXPECT_TRUE(held->channel->send(1)) << c.what;
    EXPECT_TRUE(copy.send(2)) << c.what;
    // Each case ends the page in its own way: a close from the page, a close from the user, or a
    // reload.
    c.end_page(app, *app.window());
    // After the page ends, send on either handle reports false, and nothing more reaches the old
    // page.
    EXPECT_FALSE(held->channel->send(3)) << c.what;
    EXPECT_FALSE(copy.send(4)) << c.what;
    auto deliveries = page->deliveries();
    ASSERT_EQ(deliveries.size(), 2u) << c.what;
    EXPECT_EQ(deliveries[1].index, 1u) << c.what;  // copies share the order
    EXPECT_EQ(deliveries[1].message, 2) << c.what;
  }
}

TEST(Channel, ScriptCallsThePageFunction) {
  // Key order is kept; non-ASCII text becomes escapes, astral as a pair.
  EXPECT_EQ(shell::channel_script(7, 2, "{\"z\":1,\"name\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\"}"),
            R"(window.__zfShell.onChannel(7, 2, {"z":1,"name":"caf\u00e9 \ud83d\ude00"}))");
  // Bytes that are not UTF-8 are replaced rather than breaking the call.
  EXPECT_EQ(shell::channel_script(1, 0, "\"\xff\xc3\""),
            R"(window.__zfShell.onChannel(1, 0, "\ufffd\ufffd"))");
}

TEST(Channel, TextIsDeliveredAsWritten) {
  TestApp app{shell::Builder{}};
  auto page = app.page();
  // Builds a channel directly from a page and an id, with no command call involved.
  shell::Channel channel(page, 3);
  EXPECT_TRUE(channel.send_text(R"({"type":"heartbeat","generation":0})"));
  EXPECT_TRUE(channel.send(Json{{"b", 1}, {"a", 2}}));
  auto deliveries = page->deliveries();
  ASSERT_EQ(deliveries.size(), 2u);
  // send_text puts its string into the delivery's text exactly as written, with no parsing.
  EXPECT_EQ(deliveries[0].text, R"({"type":"heartbeat","generation":0})");
  // Text and JSON sends share one index sequence, so the JSON message comes second with index 1.
  EXPECT_EQ(deliveries[1].index, 1u);
  EXPECT_EQ(deliveries[1].message, (Json{{"a", 2}, {"b", 1}}));
}

}  // namespace
}  // namespace shell_test
