// The program's commands in the test network, as a page calls them: a watch
// that sees the real devices, and a refresh whose range sweeps off-link.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "lib.hpp"
#include "platform/avahi_browser.hpp"
#include "support/in_lab.hpp"
#include "unit/shell/shell_fixture.hpp"

namespace zf {
namespace {

namespace lab = test::lab;
using shell::Json;

class CommandsInLab : public lab::InLab {
 protected:
  void SetUp() override {
    InLab::SetUp();
    if (HasFatalFailure()) return;
    shell::Builder builder;
    builder.manage(client);
    builder.manage(registry).manage(std::make_shared<commands::GenerationCounter>(0));
    builder.manage(std::make_shared<commands::ScanRange>());
    builder.invoke_handler(invoke_handler);
    app.emplace(std::move(builder));
    app->handle().events().listen("scan-started", [this](const shell::Event& e) { record(e); });
    app->handle().events().listen("scan-progress", [this](const shell::Event& e) { record(e); });
    app->handle().events().listen("scan-finished", [this](const shell::Event& e) { record(e); });
  }

  // Watches end at their next send once the page is gone; their browsing,
  // which outlives this test, stops now.
  void TearDown() override {
    if (daemon_stopped) (void)lab::lan_daemon(env, "start");  // the other tests need it
    if (!app) return;
    app->page()->unload();
    if (auto guard = client->lock(); guard && (*guard)->running->load())
      (void)(*guard)->stop_discovery();
  }

  bool lan_daemon(const std::string& what) {
    daemon_stopped = what == "stop";
    return lab::lan_daemon(env, what);
  }

  void record(const shell::Event& e) {
    std::lock_guard lock(mutex);
    events.push_back(e.name + " " + e.payload.dump());
  }
  std::vector<std::string> scan_events() {
    std::lock_guard lock(mutex);
    return events;
  }
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return app->wait_for(done, limit);
  }
  Json call_async(std::string_view command) { return app->call_async(command); }
  // Ids of the records upserted and not removed since the last generation.
  std::set<std::string> watched(std::uint64_t channel) {
    std::set<std::string> ids;
    for (const auto& m : app->page()->messages(channel)) {
      if (m["type"] == "upsert") ids.insert(m["service"]["id"].get<std::string>());
      if (m["type"] == "removed") ids.erase(m["id"].get<std::string>());
    }
    return ids;
  }

  service::SharedRegistry registry = std::make_shared<service::ServiceRegistry>();
  commands::SharedClient client = std::make_shared<commands::DiscoveryClient>(
      mdns::MdnsClient(registry, platform::create_avahi_browser));
  std::optional<shell_test::TestApp> app;
  std::mutex mutex;
  std::vector<std::string> events;
  bool daemon_stopped = false;
};

TEST_F(CommandsInLab, WatchSeesTheDevicesOnTheLink) {
  app->page()->start_call("watch_devices", {{"onEvent", {{"__channel__", 1}}}});
  std::set<std::string> want{"Lab Sensor._vyr._tcp.local.", "Bench Unit._vyr._tcp.local."};
  ASSERT_TRUE(wait_for([&] { return watched(1) == want; }, std::chrono::seconds(30)))
      << app->page()->messages(1).size();
  for (const auto& m : app->page()->messages(1)) {
    if (m["type"] != "upsert" || m["service"]["name"] != "Lab Sensor") continue;
    EXPECT_EQ(m["service"]["addresses"], Json::array({lab::kDev1Address}));
    EXPECT_EQ(m["service"]["port"], 8080);
    EXPECT_EQ(m["service"]["hostname"], "lab-sensor.local.");
  }
}

TEST_F(CommandsInLab, RefreshWithAnOffLinkRangeSweepsItAndReportsInOrder) {
  EXPECT_EQ(app->call("set_scan_range", {{"from", lab::kRefusedFirst}, {"to", lab::kRefusedLast}}),
            shell_test::ok(nullptr));
  app->page()->start_call("watch_devices", {{"onEvent", {{"__channel__", 2}}}});
  EXPECT_EQ(call_async("refresh_devices"), shell_test::ok(1));

  ASSERT_TRUE(wait_for(
      [&] {
        auto e = scan_events();
        return !e.empty() && e.back().starts_with("scan-finished");
      },
      std::chrono::seconds(30)));
  auto e = scan_events();
  EXPECT_EQ(e.front(), "scan-started null");
  EXPECT_EQ(e.back(), "scan-finished 1");
  // 256 addresses: one answers in the first pass, 255 are asked again.
  ASSERT_EQ(e.size(), 2u + 256u + 255u);
  for (std::size_t i = 1; i + 1 < e.size(); ++i) {
    auto progress = Json::parse(e[i].substr(e[i].find(' ') + 1));
    EXPECT_EQ(progress["done"], i) << e[i];
  }
  EXPECT_EQ(e[e.size() - 2], R"(scan-progress {"done":511,"total":511})");
  // Only the off-link device lies inside the range; the watch shows just it.
  std::set<std::string> want{"Far Sensor._vyr._tcp.local."};
  EXPECT_TRUE(wait_for([&] { return watched(2) == want; }, std::chrono::seconds(30)));
}

// The refresh fails while our side's daemon is away, but browsing waits for
// it: the devices come back with the daemon, without another refresh.
TEST_F(CommandsInLab, DevicesComeBackWithTheDaemonAfterARefreshDuringItsOutage) {
  app->page()->start_call("watch_devices", {{"onEvent", {{"__channel__", 3}}}});
  std::set<std::string> want{"Lab Sensor._vyr._tcp.local.", "Bench Unit._vyr._tcp.local."};
  ASSERT_TRUE(wait_for([&] { return watched(3) == want; }, std::chrono::seconds(30)));

  ASSERT_TRUE(lan_daemon("stop"));
  auto failed = call_async("refresh_devices");
  ASSERT_TRUE(failed.contains("err")) << failed;
  EXPECT_NE(failed["err"].get<std::string>().find("Daemon not running"), std::string::npos)
      << failed;
  EXPECT_TRUE(wait_for([&] { return watched(3).empty(); }, std::chrono::seconds(30)));

  ASSERT_TRUE(lan_daemon("start"));
  EXPECT_TRUE(wait_for([&] { return watched(3) == want; }, std::chrono::seconds(30)))
      << testing::PrintToString(watched(3));
}

}  // namespace
}  // namespace zf
