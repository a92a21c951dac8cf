// The program's commands as a page calls them: JSON in, JSON out, through the
// shell's dispatcher on a headless application.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "commands/managed_state.hpp"
#include "context/build_settings.hpp"
#include "lib.hpp"
#include "support/log_capture.hpp"
#include "unit/mdns_client/fake_browser.hpp"
#include "unit/shell/shell_fixture.hpp"

namespace zf {
namespace {

using shell::Json;
using shell_test::err;
using shell_test::ok;

// Holds the state objects the commands reach through the builder's managed state: a fake mDNS
// world that a test steers (create_error, created), the service registry, the generation counter
// starting at 0 and the scan range. events records each "scan-range-changed" as name, space and
// payload dump.
struct Program {
  std::shared_ptr<test::FakeBrowserWorld> world = std::make_shared<test::FakeBrowserWorld>();
  service::SharedRegistry registry = std::make_shared<service::ServiceRegistry>();
  commands::Generation generation = std::make_shared<commands::GenerationCounter>(0);
  commands::SharedScanRange range = std::make_shared<commands::ScanRange>();
  std::optional<shell_test::TestApp> app;
  std::vector<std::string> events;

  // with_states false leaves every state unmanaged so a command's lookup fails by name.
  explicit Program(shell::Context context = shell_test::test_context(), bool with_states = true) {
    shell::Builder builder;
    if (with_states) {
      builder.manage(std::make_shared<commands::DiscoveryClient>(
          mdns::MdnsClient(registry, test::fake_factory(world))));
      builder.manage(registry).manage(generation).manage(range);
    }
    builder.invoke_handler(invoke_handler);
    app.emplace(std::move(builder), std::move(context));
    // The listener captures this, so a Program must stay where it was built while the app can emit
    // events.
    app->handle().events().listen("scan-range-changed", [this](const shell::Event& e) {
      events.push_back(e.name + " " + e.payload.dump());
    });
  }
  Json call(std::string_view command, const Json& args = Json::object()) {
    return app->call(command, args);
  }
  bool wait_for(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return app->wait_for(done, limit);
  }
  // For commands that finish on another thread; tests compare the final reply.
  Json call_async(std::string_view command, const Json& args = Json::object()) {
    return app->call_async(command, args);
  }
};

// A wrong case or a trailing space is reported as not found; with no range set, get_scan_range
// returns null.
TEST(Commands, NamesAreMatchedExactly) {
  Program p;
  EXPECT_EQ(p.call("Get_scan_range"), err("command `Get_scan_range` not found"));
  EXPECT_EQ(p.call("get_scan_range "), err("command `get_scan_range ` not found"));
  EXPECT_EQ(p.call("get_scan_range"), ok(nullptr));
}

TEST(Commands, StatesThatWereNeverManagedAreNamed) {
  Program p(shell_test::test_context(), false);
  EXPECT_EQ(p.call("get_scan_range"),
            err("state not managed for parameter `range` of command `get_scan_range`"));
}

// A closed window is gone from the handle, so window("about") yields nullptr; a missing label is
// an argument error, not a lookup error.
TEST(Commands, CloseWindowFindsTheWindowByLabel) {
  Program p;
  shell::WindowOptions about;
  about.label = "about";
  ASSERT_TRUE(p.app->handle().create_window(about));
  EXPECT_EQ(p.call("close_window", {{"label", "nope"}}), err("Window 'nope' not found"));
  EXPECT_EQ(p.call("close_window", {{"label", "about"}}), ok(nullptr));
  EXPECT_EQ(p.app->handle().window("about"), nullptr);
  EXPECT_EQ(p.call("close_window"),
            err("invalid args `label` for command `close_window`: missing required key"));
}

TEST(Commands, SetDockVisibleNeedsItsFlagAndDoesNothing) {
  Program p;
  EXPECT_EQ(p.call("set_dock_visible", {{"visible", true}}), ok(nullptr));
  EXPECT_EQ(p.call("set_dock_visible", {{"visible", false}}), ok(nullptr));
  EXPECT_EQ(p.call("set_dock_visible"),
            err("invalid args `visible` for command `set_dock_visible`: missing required key"));
}

// The channel comes from the host of the first endpoint only: with an unstable and a stable
// endpoint the answer is "unstable". Port and path are ignored, and an unknown host comes back
// lowercased. An empty list, a non-string entry, a plain string in place of a list, no endpoints
// key, unparsable text or no updater config all give "".
TEST(Commands, UpdateChannelComesFromTheEndpointHost) {
  std::string stable(build_settings::kHostStable), testing(build_settings::kHostTesting),
      unstable(build_settings::kHostUnstable);
  struct Case {
    Json updater;
    std::string want;
  } cases[] = {
      {{{"endpoints", {"https://" + stable + "/zelto/latest.json"}}}, "stable"},
      {{{"endpoints", {"https://" + stable + ":8443/other/path"}}}, "stable"},
      {{{"endpoints", {"https://" + testing + "/x"}}}, "testing"},
      {{{"endpoints", {"https://" + unstable + "/x", "https://" + stable}}}, "unstable"},
      {{{"endpoints", {"https://Elsewhere.Example/x"}}}, "elsewhere.example"},
      {{{"endpoints", Json::array()}}, ""},
      {{{"endpoints", {42}}}, ""},
      {{{"endpoints", "https://" + stable}}, ""},
      {{{"pubkey", "k"}}, ""},
      {{{"endpoints", {"not a url"}}}, ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    auto context = shell_test::test_context();
    // A null updater leaves plugin_config without an "updater" key at all.
    if (!c.updater.is_null()) context.plugin_config["updater"] = c.updater;
    Program p(std::move(context));
    EXPECT_EQ(p.call("get_update_channel"), ok(c.want)) << c.updater;
  }
}

// Wrong types and a half-given range fail before anything changes, so they emit no event. Each of
// the three successful calls emits one event with a null payload, even when it sets a range;
// calling with no arguments clears it like explicit nulls.
TEST(Commands, ScanRangeIsSetClearedAndAnnounced) {
  Program p;
  EXPECT_EQ(p.call("set_scan_range", {{"from", 10}}),
            err("invalid args `from` for command `set_scan_range`: expected a string, found a "
                "number"));
  EXPECT_EQ(p.call("set_scan_range", {{"from", "10.0.0.1"}}),
            err("a range needs both a start and an end address"));
  EXPECT_TRUE(p.events.empty());
  // Addresses from the reserved documentation range: off every local subnet.
  EXPECT_EQ(p.call("set_scan_range", {{"from", "198.51.100.1"}, {"to", "198.51.100.20"}}),
            ok(nullptr));
  EXPECT_EQ(p.call("get_scan_range"), ok(Json::array({"198.51.100.1", "198.51.100.20"})));
  EXPECT_EQ(p.call("set_scan_range", {{"from", nullptr}, {"to", nullptr}}), ok(nullptr));
  EXPECT_EQ(p.call("get_scan_range"), ok(nullptr));
  EXPECT_EQ(p.call("set_scan_range"), ok(nullptr));
  EXPECT_EQ(p.events, (std::vector<std::string>(3, "scan-range-changed null")));
}

// To the kernel an adapter name is bytes, not necessarily UTF-8; the list
// still comes back, with the bytes the reply cannot carry replaced.
TEST(Commands, ListInterfacesTakesAnAdapterNameThatIsNotUtf8) {
  // Creating a network namespace and a veth pair needs root, so other users skip.
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  Json reply;
  std::string text;
  std::string failure;
  // Only this thread enters the new namespace, which goes when the thread ends.
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      failure = "unshare failed";
      return;
    }
    const char* setup =
        "N=\"$(printf 'zf\\377')\" && ip link add name \"$N\" type veth peer name zfpeer && "
        "ip link set dev zfpeer up && ip link set dev \"$N\" up && "
        "ip addr add 10.77.0.1/24 dev \"$N\"";
    if (std::system(setup) != 0) {
      failure = "could not create the adapter";
      return;
    }
    Program p;
    // The adapter counts once its carrier is up.
    for (int i = 0; i < 100; ++i) {
      text = p.app->page()->call_text(R"({"cmd":"list_interfaces"})");
      reply = Json::parse(text);
      if (!reply.contains("ok") || !reply["ok"].empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }).join();
  ASSERT_EQ(failure, "");
  // The keys come in the record's field order, the bad byte as U+FFFD.
  EXPECT_EQ(text, R"({"ok":[{"name":"zf\ufffd","address":"10.77.0.1","netmask":"255.255.255.0",)"
                  R"("range_start":"10.77.0.1","range_end":"10.77.0.254"}]})");
  EXPECT_EQ(reply, ok(Json::array({{{"name", "zf\xEF\xBF\xBD"},
                                    {"address", "10.77.0.1"},
                                    {"netmask", "255.255.255.0"},
                                    {"range_start", "10.77.0.1"},
                                    {"range_end", "10.77.0.254"}}})));
}

// Each reset or refresh bumps the counter and returns the new value; a refresh whose browser
// cannot be created reports the daemon error and leaves it at 3.
TEST(Commands, ResetAndRefreshReturnConsecutiveGenerations) {
  Program p;
  EXPECT_EQ(p.call_async("reset_discovery"), ok(1));
  EXPECT_EQ(p.call_async("refresh_devices"), ok(2));
  EXPECT_EQ(p.call_async("refresh_devices"), ok(3));
  p.world->create_error = "Daemon not running";
  auto failed = p.call_async("refresh_devices");
  ASSERT_TRUE(failed.contains("err")) << failed;
  EXPECT_NE(failed["err"].get<std::string>().find("Daemon not running"), std::string::npos);
  EXPECT_EQ(p.generation->load(), 3u);
}

// The id is the label plus the service suffix, with one address and port 8080.
service::ServiceRecord device(const std::string& label, const std::string& address) {
  service::ServiceRecord r(label + "._vyr._tcp.local.", label, std::string(service::kServiceType));
  r.addresses.push_back(asio::ip::make_address(address));
  r.port = 8080;
  return r;
}

TEST(Commands, WatchSendsChangesHeartbeatsAndEndsWithTheChannel) {
  Program p;
  test::LogCapture log;
  auto page = p.app->page();
  // The channel argument {"__channel__": 5} is the id that page->messages(5) reads back.
  auto watch = page->start_call("watch_devices", {{"onEvent", {{"__channel__", 5}}}});
  auto messages = [&] { return page->messages(5); };

  // The first tick logs the count; 20 quiet ticks later comes a heartbeat.
  ASSERT_TRUE(p.wait_for([&] { return !messages().empty(); }, std::chrono::seconds(8)));
  EXPECT_EQ(messages()[0], Json::parse(R"({"type":"heartbeat","generation":0})"));
  EXPECT_EQ(log.lines().front().message, "Watch: 0 discovered, no range set (generation 0)");
  // One browser was created for the watch.
  EXPECT_EQ(p.world->created.load(), 1);

  auto a = device("a", "10.0.0.7");
  ASSERT_TRUE(p.registry->add(a));
  ASSERT_TRUE(p.wait_for([&] { return messages().size() == 2; }));
  std::string record;
  service::write_service_record_json(a, record);
  // Sent as written: the keys keep their order on the way to the page.
  auto deliveries = page->deliveries();
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[1].text, R"({"type":"upsert","generation":0,"service":)" + record + "}");

  // A refresh moves the generation on: the record comes again, no removal.
  EXPECT_EQ(p.call_async("refresh_devices"), ok(1));
  ASSERT_TRUE(p.registry->add(a));
  ASSERT_TRUE(p.wait_for([&] { return messages().size() == 3; }));
  EXPECT_EQ(messages()[2]["type"], "upsert");
  EXPECT_EQ(messages()[2]["generation"], 1);

  ASSERT_TRUE(p.registry->remove(a.id));
  ASSERT_TRUE(p.wait_for([&] { return messages().size() == 4; }));
  EXPECT_EQ(messages()[3],
            Json::parse(R"({"type":"removed","generation":1,"id":"a._vyr._tcp.local."})"));

  // Once the page is gone the next send fails and the call ends with null.
  page->unload();
  ASSERT_TRUE(p.registry->add(a));
  ASSERT_TRUE(p.wait_for([&] { return watch.ready(); }));
  EXPECT_EQ(watch.value(), ok(nullptr));
  EXPECT_EQ(log.lines().back().message, "Watch ended: channel closed while emitting");
}

// When the browser cannot start, the watch replies with the daemon's error and sends nothing on
// its channel.
TEST(Commands, WatchFailsWhenBrowsingCannotStart) {
  Program p;
  p.world->create_error = "Daemon not running";
  auto got = p.call_async("watch_devices", {{"onEvent", {{"__channel__", 1}}}});
  ASSERT_TRUE(got.contains("err")) << got;
  EXPECT_NE(got["err"].get<std::string>().find("Daemon not running"), std::string::npos);
  EXPECT_TRUE(p.app->page()->messages(1).empty());
}

}  // namespace
}  // namespace zf
