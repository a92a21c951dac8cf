// The dispatcher as a page reaches it: JSON in, JSON out.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <thread>

#include "shell_fixture.hpp"

namespace shell_test {
namespace {

// Managed state for needs_state and async_args; 7 is the value needs_state answers with when a
// Counter is managed.
struct Counter {
  int value = 7;
};

// Each slow_async body polls this flag. It is global and outlives each TestApp, so the test that
// uses it resets it before starting calls.
std::atomic<bool> release_slow{false};

// Each branch hands its body to run_sync or run_async and returns their result. "no_answer" claims
// the call without ever answering it, and any other name returns false, which the dispatcher
// reports as "command not found".
bool handler(shell::Invoke& call) {
  const std::string& name = call.command();
  if (name == "greet")
    return shell::run_sync(call, [](shell::Invoke& c) -> shell::Result<Json> {
      auto who = c.arg<std::string>("name");
      if (!who) return shell::fail(who.error());
      return Json("hello " + *who);
    });
  if (name == "count")
    return shell::run_sync(call, [](shell::Invoke& c) -> shell::Result<std::uint32_t> {
      // The argument Result is returned as it is, so an argument error becomes the call's error
      // unchanged.
      return c.arg<std::uint32_t>("n");
    });
  if (name == "set_range")
    return shell::run_sync(call, [](shell::Invoke& c) -> shell::Result<Json> {
      // optional_arg has two levels: the outer Result fails on a wrong type, and the inner
      // optional is empty when the key is missing or null.
      auto from = c.optional_arg<std::string>("from");
      if (!from) return shell::fail(from.error());
      auto to = c.optional_arg<std::string>("to");
      if (!to) return shell::fail(to.error());
      // Answers a two-element array [from, to], with null in place of any absent value.
      return Json{from->has_value() ? Json(**from) : Json(nullptr),
                  to->has_value() ? Json(**to) : Json(nullptr)};
    });
  if (name == "watch")
    return shell::run_sync(call, [](shell::Invoke& c) -> shell::Status {
      auto channel = c.arg<shell::Channel>("onEvent");
      if (!channel) return shell::fail(channel.error());
      // The channel is only parsed and never used; this command exists to test channel argument
      // checks.
      return {};
    });
  if (name == "needs_state")
    return shell::run_sync(call, [](shell::Invoke& c) -> shell::Result<Json> {
      auto counter = c.state<Counter>("counter");
      if (!counter) return shell::fail(counter.error());
      return Json((*counter)->value);
    });
  if (name == "where")
    return shell::run_sync(call, [](shell::Invoke& c) -> shell::Result<bool> {
      // Answers whether the body is running on the main loop's thread.
      return c.app().main_loop().is_main_thread();
    });
  if (name == "slow_async")
    return shell::run_async(call, [](shell::Invoke& c) -> asio::awaitable<shell::Result<bool>> {
      // Recorded before the first co_await, so it shows which thread the body started on.
      bool off_main = !c.app().main_loop().is_main_thread();
      asio::steady_timer timer(co_await asio::this_coro::executor);
      // Waits by suspending on a 2 ms timer rather than blocking, so two slow_async bodies can
      // wait side by side while the test releases them.
      while (!release_slow) {
        timer.expires_after(std::chrono::milliseconds(2));
        co_await timer.async_wait(asio::use_awaitable);
      }
      co_return off_main;
    });
  if (name == "async_args")
    return shell::run_async(call, [](shell::Invoke& c) -> shell::Result<Json> {
      // Arguments and state are read inside the async body, so their errors reach the page as the
      // call's answer.
      auto label = c.arg<std::string>("label");
      if (!label) return shell::fail(label.error());
      auto counter = c.state<Counter>("counter");
      if (!counter) return shell::fail(counter.error());
      return Json(*label);
    });
  if (name == "throws")
    return shell::run_sync(
        call, [](shell::Invoke&) -> shell::Status { throw std::runtime_error("boom"); });
  // Claims the call but never answers it, which leaves the dispatcher to supply the "ended without
  // an answer" error.
  if (name == "no_answer") return true;
  return false;
}

// Counts every time the plugin's invoke runs, so a test can show that a call was refused before
// the plugin ever saw it.
struct PluginCalls {
  int count = 0;
};

shell::Plugin test_plugin(std::shared_ptr<PluginCalls> calls) {
  shell::Plugin plugin;
  plugin.name = "test";
  // Answers only plugin:test|echo, echoing its arguments back; any other command that reaches it
  // is counted and then declined.
  plugin.invoke = [calls](shell::Invoke& call) {
    ++calls->count;
    if (call.command() != "plugin:test|echo") return false;
    return shell::run_sync(call, [](shell::Invoke& c) -> shell::Result<Json> { return c.args(); });
  };
  return plugin;
}

// with_state decides whether a Counter is managed, so one handler can show both the missing-state
// error and the success case.
shell::Builder builder(bool with_state = false,
                       std::shared_ptr<PluginCalls> calls = std::make_shared<PluginCalls>()) {
  shell::Builder b;
  b.invoke_handler(handler).plugin(test_plugin(calls));
  if (with_state) b.manage(std::make_shared<Counter>());
  return b;
}

TEST(Dispatch, NamesAreComparedExactly) {
  TestApp app(builder());
  EXPECT_EQ(app.call("greet", {{"name", "you"}}), ok("hello you"));
  // Case, added or missing characters, surrounding spaces and the empty name all miss, because
  // names must match exactly.
  for (const char* name : {"Greet", "GREET", "greet ", " greet", "gree", "greets", ""}) {
    EXPECT_EQ(app.call(name, {{"name", "you"}}),
              err(std::string("command `") + name + "` not found"))
        << name;
  }
}

TEST(Dispatch, PluginCommandsGoToTheirPlugin) {
  auto calls = std::make_shared<PluginCalls>();
  TestApp app(builder(false, calls));
  EXPECT_EQ(app.call("plugin:test|echo", {{"a", 1}}), ok({{"a", 1}}));
  // Granted, but the plugin does not take it.
  EXPECT_EQ(app.call("plugin:test|other"), err("command `plugin:test|other` not found"));
  // Both calls reached the plugin, even though it declined the second one.
  EXPECT_EQ(calls->count, 2);
}

TEST(Dispatch, AccessControlDecidesBeforeDispatch) {
  auto calls = std::make_shared<PluginCalls>();
  TestApp app(builder(false, calls));
  shell::WindowOptions options;
  options.label = "stranger";
  // This window's label is one the access rules refuse for the test plugin.
  ASSERT_TRUE(app.handle().create_window(options));
  Json refused = app.call("plugin:test|echo", Json::object(), "stranger");
  ASSERT_TRUE(refused.contains("err")) << refused;
  // A count of 0 shows the refusal happened before the plugin's invoke ran.
  EXPECT_EQ(calls->count, 0);
  // Ungranted plugin commands are refused for the main window too.
  EXPECT_TRUE(app.call("plugin:test|Echo").contains("err"));
  EXPECT_EQ(calls->count, 0);
  // The program's own commands pass from every window.
  EXPECT_EQ(app.call("greet", {{"name", "x"}}, "stranger"), ok("hello x"));
}

struct ArgCase {
  const char* command;
  Json args;
  std::string error;
};

TEST(Dispatch, ArgumentErrorsNameTheCommandAndTheKey) {
  TestApp app(builder());
  // Each error names both the key and the command. For count's unsigned 32-bit n, -1 and
  // 4294967296 are out of range. A channel must be an object holding only a non-negative
  // __channel__; a negative id or an extra key is reported as "found an object".
  const ArgCase cases[] = {
      {"greet", Json::object(), "invalid args `name` for command `greet`: missing required key"},
      {"greet",
       {{"name", 5}},
       "invalid args `name` for command `greet`: expected a string, found a number"},
      {"greet",
       {{"name", nullptr}},
       "invalid args `name` for command `greet`: expected a string, found null"},
      {"greet",
       {{"name", {1, 2}}},
       "invalid args `name` for command `greet`: expected a string, found an array"},
      {"greet", Json::array({1}),
       "invalid args `name` for command `greet`: the arguments are not an object"},
      {"count", {{"n", -1}}, "invalid args `n` for command `count`: -1 is out of range"},
      {"count",
       {{"n", 4294967296ull}},
       "invalid args `n` for command `count`: 4294967296 is out of range"},
      {"count",
       {{"n", 1.5}},
       "invalid args `n` for command `count`: expected a non-negative integer, found a number"},
      {"count",
       {{"n", "1"}},
       "invalid args `n` for command `count`: expected a non-negative integer, found a string"},
      {"set_range",
       {{"from", 5}},
       "invalid args `from` for command `set_range`: expected a string, found a number"},
      {"set_range",
       {{"from", "a"}, {"to", true}},
       "invalid args `to` for command `set_range`: expected a string, found a boolean"},
      {"watch",
       {{"onEvent", 5}},
       "invalid args `onEvent` for command `watch`: expected a channel, found a number"},
      {"watch",
       {{"onEvent", {{"__channel__", -1}}}},
       "invalid args `onEvent` for command `watch`: expected a channel, found an object"},
      {"watch",
       {{"onEvent", {{"id", 1}}}},
       "invalid args `onEvent` for command `watch`: expected a channel, found an object"},
      {"watch",
       {{"onEvent", {{"__channel__", 1}, {"id", 1}}}},
       "invalid args `onEvent` for command `watch`: expected a channel, found an object"},
  };
  for (const ArgCase& c : cases)
    EXPECT_EQ(app.call(c.command, c.args), err(c.error)) << c.command << " " << c.args;
  // 4294967295 (2^32 − 1) is the largest n accepted, one below the 4294967296 refused above.
  EXPECT_EQ(app.call("count", {{"n", 4294967295ull}}), ok(4294967295ull));
  EXPECT_EQ(app.call("watch", {{"onEvent", {{"__channel__", 3}}}}), ok(nullptr));
}

TEST(Dispatch, OptionalArgumentsTreatMissingAndNullAlike) {
  TestApp app(builder());
  auto page = app.page();
  // A null "from" and a missing one both answer null.
  EXPECT_EQ(app.call("set_range", {{"from", nullptr}, {"to", "b"}}), ok({nullptr, "b"}));
  EXPECT_EQ(app.call("set_range", Json::object()), ok({nullptr, nullptr}));
  // No argument object at all, or a null one, is the empty object.
  EXPECT_EQ(Json::parse(page->call_text(R"({"cmd":"set_range"})")), ok({nullptr, nullptr}));
  EXPECT_EQ(Json::parse(page->call_text(R"({"cmd":"set_range","args":null})")),
            ok({nullptr, nullptr}));
}

TEST(Dispatch, MalformedMessagesAreRejected) {
  TestApp app(builder());
  auto page = app.page();
  // Each error is reported before any command lookup, and none of these messages reach the
  // handler.
  EXPECT_EQ(Json::parse(page->call_text("not json")), err("invalid IPC message: not JSON"));
  EXPECT_EQ(Json::parse(page->call_text("[1]")), err("invalid IPC message: expected an object"));
  EXPECT_EQ(Json::parse(page->call_text(R"({"cmd":5})")),
            err("invalid IPC message: `cmd` must be a string"));
  // Copying or answering a value this deep would exhaust the stack; brackets
  // inside strings are not nesting.
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  // 50000 nested arrays pass the 256-level bound by far, so the whole message is refused.
  EXPECT_EQ(
      Json::parse(page->call_text(R"({"cmd":"greet","args":{"name":"x","more":)" + deep + "}}")),
      err("invalid IPC message: nested deeper than 256 levels"));
  // The same 50000 brackets inside a string are plain text, and greet echoes them back.
  EXPECT_EQ(Json::parse(page->call_text(R"({"cmd":"greet","args":{"name":")" +
                                        std::string(50000, '[') + R"("}})")),
            ok("hello " + std::string(50000, '[')));
}

TEST(Dispatch, StateNotManagedNamesTheParameterAndTheCommand) {
  // The error names the state parameter "counter" and the command that asked for it.
  TestApp without(builder(false));
  EXPECT_EQ(without.call("needs_state"),
            err("state not managed for parameter `counter` of command `needs_state`"));
  TestApp with(builder(true));
  EXPECT_EQ(with.call("needs_state"), ok(7));
}

TEST(Dispatch, OneStatePerType) {
  // A second Counter is managed on top of the one builder(true) already added.
  shell::Builder b = builder(true);
  b.manage(std::make_shared<Counter>());
  // Calls build directly instead of going through TestApp, so the failure can be checked as a
  // value.
  auto built = b.build(test_context(), std::make_shared<shell::headless::Backend>());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(),
            "state of type `shell_test::(anonymous namespace)::Counter` is already managed");
}

TEST(Dispatch, SynchronousCommandsRunOnTheMainThread) {
  TestApp app(builder());
  EXPECT_EQ(app.call("where"), ok(true));
}

TEST(Dispatch, AsynchronousCommandsRunOnTheRuntimeAndAnswerLater) {
  TestApp app(builder());
  // Reset because the flag is global and may have been left set by an earlier run.
  release_slow = false;
  // start_call returns a pending handle rather than waiting for the answer.
  auto first = app.page()->start_call("slow_async");
  auto second = app.page()->start_call("slow_async");
  // The dispatcher returned; both bodies are still running.
  EXPECT_TRUE(app.call("where").contains("ok"));
  EXPECT_FALSE(first.ready());
  EXPECT_FALSE(second.ready());
  release_slow = true;
  // ASSERT here, so that if run_until returns false the test stops before reading values that are
  // not ready.
  ASSERT_TRUE(app.loop().run_until([&] { return first.ready() && second.ready(); }));
  EXPECT_EQ(first.value(), ok(true));
  EXPECT_EQ(second.value(), ok(true));
}

TEST(Dispatch, AsynchronousCommandsExtractTheirArgumentsInTheTask) {
  TestApp app(builder(false));
  // Arguments are checked before state: a missing label gives the argument error first, and only a
  // present label reaches the state error.
  EXPECT_EQ(app.call("async_args"),
            err("invalid args `label` for command `async_args`: missing required key"));
  EXPECT_EQ(app.call("async_args", {{"label", "x"}}),
            err("state not managed for parameter `counter` of command `async_args`"));
  TestApp with(builder(true));
  EXPECT_EQ(with.call("async_args", {{"label", "x"}}), ok("x"));
}

TEST(Dispatch, EveryCallIsAnsweredOnce) {
  TestApp app(builder());
  // The text of an exception thrown by a body becomes the call's error.
  EXPECT_EQ(app.call("throws"), err("boom"));
  EXPECT_EQ(app.call("no_answer"), err("command `no_answer` ended without an answer"));
}

}  // namespace
}  // namespace shell_test
