// The IPC bridge on a real web view: calls and replies, channels, events and
// the end of a page.
#include <atomic>
#include <thread>

#include "gtk_fixture.hpp"

namespace gtk_test {
namespace {

// Builds a handler for the test commands. sends_failed, when given, counts channel sends that
// returned false. kept, when given, receives a copy of the "stream" channel so a test can send on
// it after the call.
shell::Builder test_commands(std::atomic<int>* sends_failed = nullptr,
                             std::shared_ptr<std::optional<shell::Channel>> kept = nullptr) {
  shell::Builder builder;
  builder.invoke_handler([sends_failed, kept](shell::Invoke& call) {
    if (call.command() == "echo")
      return shell::run_sync(call,
                             [](shell::Invoke& c) -> shell::Result<Json> { return c.args(); });
    if (call.command() == "refuse")
      return shell::run_sync(call, [](shell::Invoke&) -> shell::Result<Json> {
        // Quotes and non-ASCII letters check that error text reaches the page intact through JSON
        // escaping.
        return shell::fail("refused: \"quoted\" and ünïcode");
      });
    // The sleep on a worker thread makes the reply arrive after the handler has already returned.
    if (call.command() == "later")  // answered from a worker thread
      return shell::run_async(call, [](shell::Invoke& c) -> shell::Result<Json> {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return c.args();
      });
    if (call.command() == "stream")  // count messages, sent from a worker thread
      return shell::run_async(call, [sends_failed, kept](shell::Invoke& c) -> shell::Result<Json> {
        // A missing or mistyped argument becomes an err reply carrying the extraction error.
        auto channel = c.arg<shell::Channel>("onEvent");
        if (!channel) return shell::fail(channel.error());
        auto count = c.arg<int>("count");
        if (!count) return shell::fail(count.error());
        for (int i = 0; i < *count; ++i)
          if (!channel->send(Json{{"n", i}}) && sends_failed) ++*sends_failed;
        // The channel is stored only after all messages have been sent, so waiting on kept also
        // means sending is done.
        if (kept) *kept = *channel;
        return Json(nullptr);
      });
    if (call.command() == "trickle")  // count messages, 2 ms apart
      return shell::run_async(call, [](shell::Invoke& c) -> shell::Result<Json> {
        auto channel = c.arg<shell::Channel>("onEvent");
        if (!channel) return shell::fail(channel.error());
        auto count = c.arg<int>("count");
        if (!count) return shell::fail(count.error());
        for (int i = 0; i < *count; ++i) {
          (void)channel->send(Json{{"n", i}});
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return Json(nullptr);
      });
    // Returning false marks the command as not handled. The shell then answers "command `nope` not
    // found", as checked in the test cases.
    return false;
  });
  return builder;
}

// Waits until the page has `count` messages of `channel`, then checks that
// they are {"n": 0}, {"n": 1}, ... at their own indexes.
void expect_messages_in_order(GtkApp& app, int channel, int count) {
  // window.received[channel] is the page's list of [index, message] pairs for that channel, as the
  // check below reads it.
  const std::string list = "window.received[" + std::to_string(channel) + "]";
  ASSERT_TRUE(app.run_until([&] {
    // The "|| []" lets the poll run before the page has seen any message on this channel.
    auto n = app.js("main", "return (" + list + " || []).length");
    return n && *n == Json(count);
  }));
  auto received = app.js("main", "return " + list);
  ASSERT_TRUE(received);
  // Each element must be [i, {"n": i}], which checks both the index given to the page and the
  // order of payloads.
  for (int i = 0; i < count; ++i) EXPECT_EQ((*received)[i], Json({i, {{"n", i}}})) << i;
}

TEST(GtkBridge, CallsAreAnsweredWithOkOrErr) {
  ZF_NEED_DISPLAY();
  GtkApp app(test_commands());
  ASSERT_TRUE(app.ready());
  struct Case {
    const char* command;
    Json args;
    Json reply;
  } cases[] = {
      {"echo", {{"text", "héllo"}, {"n", 3}}, {{"ok", {{"text", "héllo"}, {"n", 3}}}}},
      {"later", {{"x", 1}}, {{"ok", {{"x", 1}}}}},
      {"refuse", Json::object(), {{"err", "refused: \"quoted\" and ünïcode"}}},
      {"nope", Json::object(), {{"err", "command `nope` not found"}}},
      {"plugin:app|version", Json::object(), {{"ok", "1.0.4"}}},
  };
  // The cases cover a synchronous reply, a reply from a worker thread, a command error, an unknown
  // command and the built-in version command.
  for (const Case& c : cases) EXPECT_EQ(app.call("main", c.command, c.args), c.reply) << c.command;
}

TEST(GtkBridge, MalformedMessagesGetTheShellsError) {
  ZF_NEED_DISPLAY();
  GtkApp app(test_commands());
  ASSERT_TRUE(app.ready());
  struct Case {
    const char* posted;  // a JavaScript expression
    const char* error;
  } cases[] = {
      {"'not json'", "invalid IPC message: not JSON"},
      {"'[1]'", "invalid IPC message: expected an object"},
      {"JSON.stringify({args: {}})", "invalid IPC message: `cmd` must be a string"},
      {"({cmd: 'echo'})", "invalid IPC message: expected a JSON text"},
  };
  for (const Case& c : cases) {
    // Posts straight to the WebKit message handler, bypassing the page-side helper. The last case
    // posts an object rather than a string, hence "expected a JSON text".
    auto reply = app.js("main", std::string("return JSON.parse(await "
                                            "window.webkit.messageHandlers.zfShell.postMessage(") +
                                    c.posted + "))");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Json({{"err", c.error}})) << c.posted;
  }
}

TEST(GtkBridge, PagesKnowTheirWindowAndPlatform) {
  ZF_NEED_DISPLAY();
  GtkApp app(test_commands());
  ASSERT_TRUE(app.ready());
  // Opens a second window labelled "about" with a relative URL. Each page below must report its
  // own label.
  ASSERT_TRUE(app.handle().create_window(
      shell::window_options_from_json({{"label", "about"}, {"url", "#/about"}}).value()));
  ASSERT_TRUE(app.ready("about"));
  for (const char* label : {"main", "about"})
    EXPECT_EQ(app.js(label, "return [window.__zfShell.label, window.__zfShell.os.platform]"),
              Json({label, "linux"}));
  EXPECT_TRUE(app.window("main")->page()->own_content());
}

TEST(GtkBridge, AChannelDeliversItsMessagesInOrder) {
  ZF_NEED_DISPLAY();
  std::atomic<int> failed{0};
  GtkApp app(test_commands(&failed));
  ASSERT_TRUE(app.ready());
  // Sent from a worker thread while the page's call is still outstanding.
  EXPECT_EQ(app.call("main", "stream", {{"onEvent", {{"__channel__", 7}}}, {"count", 100}}),
            Json({{"ok", nullptr}}));
  // All 100 messages, sent while the call was still outstanding, must arrive in index order with
  // none failing to send.
  expect_messages_in_order(app, 7, 100);
  EXPECT_EQ(failed.load(), 0);
}

// A page still busy with one delivery gets what came meanwhile in the next
// one, instead of one delivery per message waiting behind it.
TEST(GtkBridge, ABusyPageGetsWhatCameMeanwhileInOneDelivery) {
  ZF_NEED_DISPLAY();
  GtkApp app(test_commands());
  ASSERT_TRUE(app.ready());
  // Counts the scripts that brought messages; the first message keeps the
  // page busy for longer than the whole trickle takes, also on a busy machine
  // or under a sanitizer (400 ms was overrun there).
  ASSERT_TRUE(app.js("main", R"(
    const shell = window.__zfShell
    const inner = shell.onChannel
    let open = false
    window.deliveries = 0
    shell.onChannel = (id, index, message) => {
      if (!open) {
        open = true
        window.deliveries++
        queueMicrotask(() => { open = false })
      }
      if (index === 0) for (const end = performance.now() + 3000; performance.now() < end;);
      inner(id, index, message)
    }
    return true)"));
  // The first message spins the page for 3000 ms, far longer than the 100-message trickle. The
  // page script counts one delivery per run of onChannel calls before a microtask clears the flag.
  EXPECT_EQ(app.call("main", "trickle", {{"onEvent", {{"__channel__", 5}}}, {"count", 100}}),
            Json({{"ok", nullptr}}));
  expect_messages_in_order(app, 5, 100);
  auto deliveries = app.js("main", "return window.deliveries");
  ASSERT_TRUE(deliveries);
  // One delivery for the first message, then at most two more holding everything that piled up
  // meanwhile.
  EXPECT_LE(deliveries->get<int>(), 3);
}

TEST(GtkBridge, ChannelsFailOnceThePageIsGone) {
  ZF_NEED_DISPLAY();
  auto kept = std::make_shared<std::optional<shell::Channel>>();
  GtkApp app(test_commands(nullptr, kept));
  ASSERT_TRUE(app.ready());
  // A count of 1 sends once, then stores the channel in kept.
  app.call("main", "stream", {{"onEvent", {{"__channel__", 1}}}, {"count", 1}});
  ASSERT_TRUE(app.run_until([&] { return kept->has_value(); }));
  auto first_page = app.window()->page();
  // A channel sends successfully while its page lives.
  EXPECT_TRUE((*kept)->send("still here"));

  // A reload is a new page: the old one and its channels are gone.
  webkit_web_view_reload(app.window()->web_view());
  // Waits up to 10 s for the window to hold a different page object.
  ASSERT_TRUE(app.run_until([&] { return app.window()->page() != first_page; }, 10s));
  EXPECT_FALSE(first_page->alive());
  // Sending on a dead page's channel returns false rather than delivering or failing hard.
  EXPECT_FALSE((*kept)->send("after reload"));
  ASSERT_TRUE(app.ready());

  // A new stream call replaces kept with a channel of the second page. Because the call runs on a
  // worker, the test waits until kept points at that page.
  app.call("main", "stream", {{"onEvent", {{"__channel__", 2}}}, {"count", 1}});
  auto second_page = app.window()->page();
  ASSERT_TRUE(app.run_until([&] { return (*kept)->page() == second_page; }));
  // Closing the window ends its page, so that page's channel stops working too.
  ASSERT_TRUE(app.window()->close());
  EXPECT_FALSE(second_page->alive());
  EXPECT_FALSE((*kept)->send("after close"));
}

TEST(GtkBridge, EventsReachListeningPages) {
  ZF_NEED_DISPLAY();
  GtkApp app(test_commands());
  ASSERT_TRUE(app.ready());
  // Registers channel 3 as the listener for "scan-progress". The ok value is the listener id,
  // which is echoed in each delivered event.
  auto id = app.call("main", "plugin:event|listen",
                     {{"event", "scan-progress"}, {"handler", {{"__channel__", 3}}}});
  ASSERT_TRUE(id.contains("ok")) << id;
  // Only "scan-progress" events reach the listener, so "other" is ignored. The page's own emit
  // arrives as the second message, at index 1.
  app.handle().emit("scan-progress", {{"done", 1}, {"total", 4}});
  app.handle().emit("other", nullptr);
  // A page's own emit reaches it too.
  app.call("main", "plugin:event|emit", {{"event", "scan-progress"}, {"payload", 2}});
  ASSERT_TRUE(app.run_until([&] {
    auto n = app.js("main", "return (window.received[3] || []).length");
    return n && *n == Json(2);
  }));
  auto received = app.js("main", "return window.received[3]");
  Json listener = id["ok"];
  EXPECT_EQ(*received, Json({{0,
                              {{"event", "scan-progress"},
                               {"id", listener},
                               {"payload", {{"done", 1}, {"total", 4}}}}},
                             {1, {{"event", "scan-progress"}, {"id", listener}, {"payload", 2}}}}));
}

}  // namespace
}  // namespace gtk_test
