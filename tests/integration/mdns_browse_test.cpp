// MdnsClient over the Avahi browser against real responders in the lab:
// our side's avahi-daemon in the lan namespace, python3-zeroconf and
// avahi-daemon devices beside it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "mdns/client.hpp"
#include "platform/avahi_browser.hpp"
#include "support/in_lab.hpp"
#include "support/log_capture.hpp"
#include "support/scratch.hpp"

namespace zf::mdns {
namespace {

using namespace std::chrono_literals;
namespace lab = test::lab;
using Clock = std::chrono::steady_clock;

// Builds the record the client should make from a zeroconf responder's announcement: the id is the
// label plus "._vyr._tcp.local.", the hostname is host plus ".local.", with one address, port 8080
// and seven TXT pairs. The model defaults to "X1" so that the TXT-change test can expect "X1-2"
// afterwards.
service::ServiceRecord zeroconf_device(const std::string& label, const std::string& host,
                                       const char* address, const std::string& mac,
                                       const std::string& model = "X1") {
  service::ServiceRecord r(label + "._vyr._tcp.local.", label, "_vyr._tcp.local.");
  r.hostname = host + ".local.";
  r.addresses = {asio::ip::make_address(address)};
  r.port = 8080;
  // api_port agrees with the port at 8080, and if0_ipv4 repeats the address passed in, so each
  // device's TXT names its own address.
  r.txt_records = {{"api_port", "8080"},   {"device_id", "abc"},  {"model", model},
                   {"lifecycle", "ready"}, {"health", "healthy"}, {"if0_ipv4", address},
                   {"if0_mac", mac}};
  return r;
}

// The expected record for the avahi-daemon device at kDev2Address. It has the same fields and TXT
// keys as a zeroconf device, with its own values.
service::ServiceRecord bench_unit() {
  service::ServiceRecord r("Bench Unit._vyr._tcp.local.", "Bench Unit", "_vyr._tcp.local.");
  r.hostname = "bench-unit.local.";
  r.addresses = {asio::ip::make_address(lab::kDev2Address)};
  r.port = 8080;
  r.txt_records = {{"api_port", "8080"},
                   {"device_id", "def"},
                   {"model", "X2"},
                   {"lifecycle", "ready"},
                   {"health", "healthy"},
                   {"if0_ipv4", lab::kDev2Address},
                   {"if0_mac", "02:00:00:00:01:12"}};
  return r;
}

// Searches one snapshot of the registry by id and returns a copy, or nullopt when no record has
// that id. Comparisons then run on a fixed view while the browser keeps writing.
std::optional<service::ServiceRecord> find(const service::ServiceRegistry& registry,
                                           const std::string& id) {
  auto records = registry.snapshot();
  for (auto& r : *records)
    if (r.id == id) return r;
  return std::nullopt;
}

// Gives a record's JSON form for failure messages, or "no record" when the lookup found nothing.
std::string describe(const std::optional<service::ServiceRecord>& r) {
  if (!r) return "no record";
  std::string out;
  service::write_service_record_json(*r, out);
  return out;
}

// Elapsed steady-clock seconds, used only in the printed timing lines; no assertion depends on
// them.
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Each test gets a fresh registry and a client that browses through the Avahi browser factory; env
// and the namespaces come from the lab fixture.
struct MdnsLab : lab::InLab {
  service::SharedRegistry registry = std::make_shared<service::ServiceRegistry>();
  MdnsClient client{registry, &platform::create_avahi_browser};
};

TEST_F(MdnsLab, ZeroconfAndAvahiDevicesBecomeExactRecords) {
  const auto lab_sensor =
      zeroconf_device("Lab Sensor", "lab-sensor", lab::kDev1Address, "02:00:00:00:01:11");
  const auto bench = bench_unit();
  test::LogCapture logs;
  auto begin = Clock::now();
  ASSERT_TRUE(client.start_discovery());

  // Both records must equal the expected ones field for field at the same moment. The wait polls
  // for up to 30 seconds, and the EXPECTs after it repeat each comparison so a timeout shows which
  // record differs.
  EXPECT_TRUE(lab::wait_until(
      [&] {
        return find(*registry, lab_sensor.id) == lab_sensor && find(*registry, bench.id) == bench;
      },
      30s));
  std::printf("[ timing ] both devices resolved %.3f s after start\n", seconds_since(begin));
  EXPECT_EQ(find(*registry, lab_sensor.id), lab_sensor);
  EXPECT_EQ(find(*registry, bench.id), bench);
  // The off-link device is reachable by unicast only.
  EXPECT_EQ(registry->snapshot()->size(), 2u);

  auto stop = Clock::now();
  // The log capture began before the start, so neither browsing nor stopping may have logged a
  // warning or an error.
  ASSERT_TRUE(client.stop_discovery());
  std::printf("[ timing ] stop_discovery took %.3f s\n", seconds_since(stop));
  EXPECT_TRUE(logs.at(log::Level::Warn).empty());
  EXPECT_TRUE(logs.at(log::Level::Error).empty());
}

TEST_F(MdnsLab, RestartAfterStopFindsTheDevicesAgain) {
  ASSERT_TRUE(client.start_discovery());
  ASSERT_TRUE(lab::wait_until([&] { return registry->snapshot()->size() == 2; }, 30s));
  // The capture starts after the first discovery, so only the stop, the clear and the restart are
  // checked for warnings.
  test::LogCapture logs;
  ASSERT_TRUE(client.stop_discovery());
  // With the registry emptied, the second wait proves the devices are found again rather than left
  // over from the first run.
  ASSERT_TRUE(registry->clear());
  auto begin = Clock::now();
  ASSERT_TRUE(client.start_discovery());
  EXPECT_TRUE(lab::wait_until([&] { return registry->snapshot()->size() == 2; }, 30s));
  std::printf("[ timing ] devices back %.3f s after restart\n", seconds_since(begin));
  EXPECT_TRUE(logs.at(log::Level::Warn).empty());
}

TEST_F(MdnsLab, GoodbyeRemovesTheRecord) {
  const auto expected =
      zeroconf_device("Goodbye Sensor", "goodbye-sensor", lab::kSpareAddress, "02:00:00:00:01:13");
  // Discovery runs before the responder starts, so the device has to be picked up as it appears.
  ASSERT_TRUE(client.start_discovery());
  auto responder =
      lab::start_zeroconf_responder(env, env.ns_spare, lab::kSpareAddress, "Goodbye Sensor",
                                    "goodbye-sensor", "02:00:00:00:01:13");
  auto begin = Clock::now();
  ASSERT_TRUE(lab::wait_until([&] { return find(*registry, expected.id) == expected; }, 30s))
      << responder.output();
  std::printf("[ timing ] new responder resolved %.3f s after its start\n", seconds_since(begin));

  test::LogCapture logs;
  auto goodbye = Clock::now();
  // SIGTERM makes the responder leave; its record must be gone from the registry within 30
  // seconds.
  responder.stop(SIGTERM);
  EXPECT_TRUE(lab::wait_until([&] { return !find(*registry, expected.id); }, 30s));
  std::printf("[ timing ] record removed %.3f s after SIGTERM\n", seconds_since(goodbye));
  // Only the client's own lines: other tests' watches may still be running.
  // The line follows the removal on the browser's thread, so wait for it too.
  auto client_infos = [&] {
    std::vector<test::CapturedLine> infos;
    for (const auto& line : logs.at(log::Level::Info))
      if (line.target == mdns::kClientLogTarget) infos.push_back(line);
    return infos;
  };
  EXPECT_TRUE(lab::wait_until([&] { return !client_infos().empty(); }, 30s));
  auto infos = client_infos();
  // The removal must be logged exactly once under the client's target.
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].message, "Service removed by mDNS: Goodbye Sensor._vyr._tcp.local.");
  // The other devices stay.
  EXPECT_TRUE(lab::wait_until([&] { return registry->snapshot()->size() == 2; }, 30s));
}

TEST_F(MdnsLab, TxtChangeReachesTheRecord) {
  ASSERT_TRUE(client.start_discovery());
  auto responder =
      lab::start_zeroconf_responder(env, env.ns_spare, lab::kSpareAddress, "Changing Sensor",
                                    "changing-sensor", "02:00:00:00:01:13");
  const auto before = zeroconf_device("Changing Sensor", "changing-sensor", lab::kSpareAddress,
                                      "02:00:00:00:01:13");
  // The first TXT has to be seen first, so that "after" can only match through an update of an
  // existing record.
  ASSERT_TRUE(lab::wait_until([&] { return find(*registry, before.id) == before; }, 30s));

  const auto after = zeroconf_device("Changing Sensor", "changing-sensor", lab::kSpareAddress,
                                     "02:00:00:00:01:13", "X1-2");
  // A cache-flush record only flushes copies older than one second (RFC 6762
  // 10.2), so change the TXT well after the responder's last announcement.
  ASSERT_TRUE(responder.wait_for_output("registered after", 30s));
  std::this_thread::sleep_for(1500ms);
  auto change = Clock::now();
  ::kill(responder.pid(), SIGUSR1);
  EXPECT_TRUE(lab::wait_until([&] { return find(*registry, after.id) == after; }, 30s))
      << responder.output() << describe(find(*registry, after.id));
  std::printf("[ timing ] TXT change seen %.3f s after it was announced\n", seconds_since(change));
}

// libdbus reads the system bus address once per process, so each case runs
// in a fresh child (a death test re-executes the binary) with its own bus.
void expect_no_daemon(const std::string& bus_address) {
  // The threadsafe style re-executes the binary for the child, which gives it a fresh libdbus that
  // reads the address set below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Sets the bus address for this scope only; the child process inherits it.
  test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", bus_address);
  // The child exits with 0 only when both browser creation and start fail with the exact messages,
  // the client is not running and nothing was logged. stderr must also contain the browser's
  // message.
  EXPECT_EXIT(
      {
        test::LogCapture logs;  // nothing was there, so nothing is lost
        auto browser = platform::create_avahi_browser();
        auto registry = std::make_shared<service::ServiceRegistry>();
        MdnsClient client(registry, &platform::create_avahi_browser);
        auto started = client.start_discovery();
        std::fprintf(stderr, "browser: %s\nclient: %s\n",
                     browser ? "created" : browser.error().c_str(),
                     started ? "started" : started.error().c_str());
        bool ok = !browser && browser.error() == "Daemon not running" && !started &&
                  started.error() == "Failed to create mDNS browser: Daemon not running" &&
                  !client.running->load() && logs.lines().empty();
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "browser: Daemon not running");
}

TEST_F(MdnsLab, WithoutADaemonCreatingTheBrowserFails) {
  // The lab's bare bus must give the same "Daemon not running" outcome that expect_no_daemon
  // checks.
  expect_no_daemon(env.bare_bus);
}

TEST_F(MdnsLab, WithoutASystemBusCreatingTheBrowserFails) {
  // A socket path that does not exist under the lab state directory: having no bus at all must
  // fail the same way as having a bus without the daemon.
  expect_no_daemon("unix:path=" + env.state + "/no_such_socket");
}

}  // namespace
}  // namespace zf::mdns
