// MdnsClient over the Avahi browser when the daemon misbehaves: our side's
// avahi-daemon restarts during browsing, and a flood of bogus services fills
// the link before a real device shows up.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mdns/client.hpp"
#include "platform/avahi_browser.hpp"
#include "support/in_lab.hpp"
#include "support/log_capture.hpp"

namespace zf::mdns {
namespace {

using namespace std::chrono_literals;
namespace lab = test::lab;
using Clock = std::chrono::steady_clock;

const std::string kLabSensor = "Lab Sensor._vyr._tcp.local.";
const std::string kBenchUnit = "Bench Unit._vyr._tcp.local.";

std::optional<service::ServiceRecord> find(const service::ServiceRegistry& registry,
                                           const std::string& id) {
  auto records = registry.snapshot();
  for (auto& r : *records)
    if (r.id == id) return r;
  return std::nullopt;
}

std::vector<std::string> ids(const service::ServiceRegistry& registry) {
  std::vector<std::string> out;
  auto records = registry.snapshot();
  for (auto& r : *records) out.push_back(r.id);
  std::sort(out.begin(), out.end());
  return out;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::vector<std::string> client_lines(const test::LogCapture& logs, log::Level level) {
  std::vector<std::string> out;
  for (const auto& line : logs.at(level))
    if (line.target == kClientLogTarget) out.push_back(line.message);
  return out;
}

long rss_kib() {
  auto status = lab::read_text("/proc/self/status");
  auto at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

struct DaemonLab : lab::InLab {
  void SetUp() override {
    lab::InLab::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(client.start_discovery());
    ASSERT_TRUE(lab::wait_until(
        [&] { return find(*registry, kLabSensor) && find(*registry, kBenchUnit); }, 15s));
  }
  void TearDown() override {
    if (daemon_limited) lan_daemon("stop");
    if (daemon_stopped) lan_daemon("start");  // the other tests need it as it was
  }

  bool lan_daemon(const std::string& what) {
    daemon_stopped = what == "stop";
    daemon_limited = false;
    return lab::lan_daemon(env, what);
  }
  // Our side's daemon again, serving each client at most `objects` objects.
  bool limited_daemon(int objects) {
    if (!lan_daemon("stop")) return false;
    daemon_stopped = false;
    daemon_limited = true;
    return lab::run_to_end(
        {env.netns_dir + "/lab.sh", "lan-daemon", "start", std::to_string(objects)});
  }

  lab::Process flood(int junk) {
    auto p = lab::start_in_namespace(env.ns_far1,
                                     {"/usr/bin/python3", env.netns_dir + "/mdns_flood.py",
                                      lab::kFar1Address, std::to_string(junk)},
                                     env.state + "/mdns-flood.log");
    EXPECT_TRUE(p.wait_for_output("announced", 30s)) << p.output();
    return p;
  }

  service::SharedRegistry registry = std::make_shared<service::ServiceRegistry>();
  MdnsClient client{registry, &platform::create_avahi_browser};
  bool daemon_stopped = false;
  bool daemon_limited = false;
};

TEST_F(DaemonLab, BrowsingOutlivesARestartOfTheDaemon) {
  auto leaving =
      lab::start_zeroconf_responder(env, env.ns_spare, lab::kSpareAddress, "Leaving Sensor",
                                    "leaving-sensor", "02:00:00:00:01:13");
  const std::string leaving_id = "Leaving Sensor._vyr._tcp.local.";
  ASSERT_TRUE(lab::wait_until([&] { return find(*registry, leaving_id).has_value(); }, 15s))
      << leaving.output();

  test::LogCapture logs;
  auto down = Clock::now();
  ASSERT_TRUE(lan_daemon("stop"));
  // What that daemon reported goes with it, each with the removal line.
  EXPECT_TRUE(lab::wait_until([&] { return registry->snapshot()->empty(); }, 5s))
      << testing::PrintToString(ids(*registry));
  std::printf("[ timing ] records dropped %.3f s after the daemon stopped\n", seconds_since(down));
  auto infos = client_lines(logs, log::Level::Info);
  for (const auto& id : {kLabSensor, kBenchUnit, leaving_id})
    EXPECT_NE(std::find(infos.begin(), infos.end(), "Service removed by mDNS: " + id), infos.end())
        << id;
  EXPECT_TRUE(client.running->load());

  // One device leaves while there is no daemon, another arrives after it is back.
  leaving.stop(SIGTERM);
  auto up = Clock::now();
  ASSERT_TRUE(lan_daemon("start"));
  auto arriving =
      lab::start_zeroconf_responder(env, env.ns_spare, lab::kSpareAddress, "Arriving Sensor",
                                    "arriving-sensor", "02:00:00:00:01:13");
  const std::string arriving_id = "Arriving Sensor._vyr._tcp.local.";
  const std::vector<std::string> expected{arriving_id, kBenchUnit, kLabSensor};
  EXPECT_TRUE(lab::wait_until([&] { return ids(*registry) == expected; }, 20s))
      << testing::PrintToString(ids(*registry)) << arriving.output();
  std::printf("[ timing ] browsing again, all devices back %.3f s after the daemon started\n",
              seconds_since(up));
  EXPECT_FALSE(find(*registry, leaving_id));

  // And again: the client that waited for the daemon follows it too.
  ASSERT_TRUE(lan_daemon("stop"));
  EXPECT_TRUE(lab::wait_until([&] { return registry->snapshot()->empty(); }, 5s));
  ASSERT_TRUE(lan_daemon("start"));
  EXPECT_TRUE(lab::wait_until([&] { return ids(*registry) == expected; }, 20s))
      << testing::PrintToString(ids(*registry));

  auto warns = client_lines(logs, log::Level::Warn);
  ASSERT_EQ(warns.size(), 2u);
  for (const auto& w : warns)
    EXPECT_TRUE(w.starts_with("mDNS daemon lost, waiting for it to return: ")) << w;
  EXPECT_TRUE(client.stop_discovery());
}

TEST_F(DaemonLab, StopWhileTheDaemonIsAwayIsQuick) {
  ASSERT_TRUE(lan_daemon("stop"));
  ASSERT_TRUE(lab::wait_until([&] { return registry->snapshot()->empty(); }, 5s));
  test::LogCapture logs;
  ASSERT_TRUE(client.stop_discovery());
  EXPECT_TRUE(client_lines(logs, log::Level::Warn).empty());
  EXPECT_FALSE(client.running->load());
}

// Avahi serves one client about 1,024 objects: a real device announced after
// thousands of bogus services must still be resolved, and its TXT changes
// still followed.
TEST_F(DaemonLab, ARealDeviceAnnouncedIntoAFloodIsSeen) {
  constexpr int kJunk = 3000;
  test::LogCapture logs;
  const long rss_before = rss_kib();
  auto flood = this->flood(kJunk);
  ASSERT_FALSE(HasFailure());
  std::printf("[ flood ] %s", flood.output().c_str());
  // Let the browser's thread take in the flood's announcements first.
  std::this_thread::sleep_for(2s);

  auto begin = Clock::now();
  auto real = lab::start_zeroconf_responder(env, env.ns_spare, lab::kSpareAddress, "Flooded Sensor",
                                            "flooded-sensor", "02:00:00:00:01:13");
  const std::string id = "Flooded Sensor._vyr._tcp.local.";
  // Deadlines here are generous: the daemon itself stalls for seconds at a
  // time with thousands of services in its cache (bench/announce_latency_flood.sh).
  ASSERT_TRUE(lab::wait_until([&] { return find(*registry, id).has_value(); }, 30s))
      << real.output();
  std::printf("[ timing ] real device resolved %.3f s after its responder started\n",
              seconds_since(begin));
  EXPECT_EQ(find(*registry, id)->txt_records.at("model"), "X1");

  ASSERT_TRUE(real.wait_for_output("registered after", 10s));
  std::this_thread::sleep_for(1500ms);  // past the cache-flush second (RFC 6762 10.2)
  ::kill(real.pid(), SIGUSR1);
  EXPECT_TRUE(lab::wait_until(
      [&] {
        auto r = find(*registry, id);
        return r && r->txt_records.at("model") == "X1-2";
      },
      30s));

  // The devices from before the flood stay, the bogus ones never resolve.
  EXPECT_TRUE(find(*registry, kLabSensor));
  EXPECT_TRUE(find(*registry, kBenchUnit));
  EXPECT_EQ(registry->snapshot()->size(), 3u);
  // The flood fills the resolvers a few at a time: one warning once it has.
  EXPECT_TRUE(lab::wait_until([&] { return !client_lines(logs, log::Level::Warn).empty(); }, 20s));

  auto gone = Clock::now();
  real.stop(SIGTERM);
  EXPECT_TRUE(lab::wait_until([&] { return !find(*registry, id); }, 30s));
  std::printf("[ timing ] real device removed %.3f s after SIGTERM\n", seconds_since(gone));
  std::printf("[ memory ] VmRSS %ld KiB before the flood, %ld KiB with it\n", rss_before,
              rss_kib());

  // The flood withdraws; what was there before it stays.
  flood.stop(SIGTERM);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(ids(*registry), (std::vector<std::string>{kBenchUnit, kLabSensor}));
  auto warns = client_lines(logs, log::Level::Warn);
  EXPECT_EQ(warns.size(), 1u) << testing::PrintToString(warns);
}

// The link already carries the flood when browsing starts: the daemon reports
// its whole cache at once, and a device that came after the flood, or was
// there before it, is still seen within seconds.
TEST_F(DaemonLab, ARealDeviceOnALinkFloodedBeforeBrowsingStartsIsSeen) {
  constexpr int kJunk = 3500;
  ASSERT_TRUE(client.stop_discovery());
  auto junk = flood(kJunk);
  ASSERT_FALSE(HasFailure());
  auto real = lab::start_zeroconf_responder(env, env.ns_spare, lab::kSpareAddress, "Flooded Sensor",
                                            "flooded-sensor", "02:00:00:00:01:13");
  ASSERT_TRUE(real.wait_for_output("registered after", 20s)) << real.output();
  std::this_thread::sleep_for(2s);  // in our side's daemon's cache by now

  auto late = std::make_shared<service::ServiceRegistry>();
  MdnsClient starting{late, &platform::create_avahi_browser};
  auto begin = Clock::now();
  ASSERT_TRUE(starting.start_discovery());
  const std::string id = "Flooded Sensor._vyr._tcp.local.";
  EXPECT_TRUE(lab::wait_until([&] { return find(*late, id).has_value(); }, 30s));
  std::printf("[ timing ] real device resolved %.3f s after browsing started on the flooded link\n",
              seconds_since(begin));
  EXPECT_TRUE(
      lab::wait_until([&] { return find(*late, kLabSensor) && find(*late, kBenchUnit); }, 30s))
      << testing::PrintToString(ids(*late));
  std::printf("[ timing ] the lab's two devices %.3f s after browsing started\n",
              seconds_since(begin));

  auto gone = Clock::now();
  real.stop(SIGTERM);
  EXPECT_TRUE(lab::wait_until([&] { return !find(*late, id); }, 30s));
  std::printf("[ timing ] real device removed %.3f s after SIGTERM\n", seconds_since(gone));
  EXPECT_TRUE(starting.stop_discovery());
}

// A daemon that serves a client fewer objects than the browser would open:
// what it refuses is asked for again on a timer of its own, as no browse
// event need come after (here the lab's two devices answer at once and then
// are quiet, with room for one resolver); and at the daemon's limit a device
// announced into a flood still gets a resolver.
TEST_F(DaemonLab, ResolversTheDaemonRefusesAreAskedForAgain) {
  ASSERT_TRUE(client.stop_discovery());
  ASSERT_TRUE(limited_daemon(2));  // the browser and one resolver
  auto own = std::make_shared<service::ServiceRegistry>();
  MdnsClient limited{own, &platform::create_avahi_browser};
  ASSERT_TRUE(limited.start_discovery());
  EXPECT_TRUE(
      lab::wait_until([&] { return find(*own, kLabSensor) && find(*own, kBenchUnit); }, 30s))
      << testing::PrintToString(ids(*own));

  auto junk = flood(20);
  ASSERT_FALSE(HasFailure());
  auto real = lab::start_zeroconf_responder(env, env.ns_spare, lab::kSpareAddress, "Refused Sensor",
                                            "refused-sensor", "02:00:00:00:01:13");
  const std::string id = "Refused Sensor._vyr._tcp.local.";
  EXPECT_TRUE(lab::wait_until([&] { return find(*own, id).has_value(); }, 30s)) << real.output();
  // What lost its resolver keeps its record.
  EXPECT_EQ(ids(*own), (std::vector<std::string>{kBenchUnit, kLabSensor, id}));
  EXPECT_TRUE(limited.stop_discovery());
}

}  // namespace
}  // namespace zf::mdns
