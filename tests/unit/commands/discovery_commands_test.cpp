// reset_discovery, refresh_devices and the scan-range commands against a
// fake mDNS browser and a fed list of local ranges.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commands/refresh_devices.hpp"
#include "commands/reset_discovery.hpp"
#include "commands/scan_range.hpp"
#include "support/log_capture.hpp"
#include "unit/mdns_client/fake_browser.hpp"

namespace zf::commands {
namespace {

// Packs octets high byte first, as the Ipv4Range bounds are held: ip(10, 0, 3, 255) is 0x0A0003FF.
constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

service::ServiceRecord device(const std::string& label) {
  service::ServiceRecord r(label + "._vyr._tcp.local.", label, std::string(service::kServiceType));
  r.addresses.push_back(asio::ip::make_address("10.0.0.7"));
  r.port = 8080;
  return r;
}

// Each test builds its own fixture: a registry, a discovery client whose browsers come from the
// fake world, a generation counter at 0 and a scan range, so no test shares browsers or counts.
// sweeps records each requested sweep with its ranges and generation instead of probing; local
// stands in for the host's on-link ranges.
struct Discovery {
  std::shared_ptr<test::FakeBrowserWorld> world = std::make_shared<test::FakeBrowserWorld>();
  service::SharedRegistry registry = std::make_shared<service::ServiceRegistry>();
  SharedClient client =
      std::make_shared<DiscoveryClient>(mdns::MdnsClient(registry, test::fake_factory(world)));
  Generation generation = std::make_shared<GenerationCounter>(0);
  ScanRange range;
  std::vector<std::pair<std::vector<network::Ipv4Range>, std::uint64_t>> sweeps;
  std::vector<network::Ipv4Range> local;

  // The sweep callback only records its arguments and the local-ranges callback returns local, so
  // tests set local and range before calling.
  Result<std::uint64_t> refresh() {
    return refresh_devices(
        *client, *registry, *generation, range,
        [this](std::vector<network::Ipv4Range> parts, std::uint64_t g) {
          sweeps.emplace_back(std::move(parts), g);
        },
        [this] { return local; });
  }
};

// Message texts of the captured lines, in logged order.
std::vector<std::string> messages(const test::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines()) out.push_back(l.message);
  return out;
}

// A reset empties the registry, starts a browser and returns the new generation: 0 becomes 1, then
// 2, each reset creating one browser in the fake world.
TEST(ResetDiscovery, FromIdleStartsBrowsingAndCountsUp) {
  Discovery d;
  ASSERT_TRUE(d.registry->add(device("a")));
  auto first = reset_discovery(*d.client, *d.registry, *d.generation);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  EXPECT_TRUE(d.registry->snapshot()->empty());
  EXPECT_TRUE((*d.client->lock())->running->load());
  EXPECT_EQ(*reset_discovery(*d.client, *d.registry, *d.generation), 2u);
  EXPECT_EQ(d.world->created.load(), 2);
}

// When the browser factory fails, the registry is still cleared, but the error comes back and is
// logged once at error level under the reset command's target with a fixed prefix, and the
// generation stays 0.
TEST(ResetDiscovery, StartFailureIsLoggedAndLeavesTheGenerationAlone) {
  Discovery d;
  ASSERT_TRUE(d.registry->add(device("a")));
  d.world->create_error = "Daemon not running";
  test::LogCapture log;
  auto got = reset_discovery(*d.client, *d.registry, *d.generation);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("Daemon not running"), std::string::npos);
  EXPECT_EQ(d.generation->load(), 0u);
  EXPECT_TRUE(d.registry->snapshot()->empty());
  auto errors = log.at(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "reset_discovery: start_discovery failed: " + got.error());
  EXPECT_EQ(errors[0].target, "zelto_finder_lib::commands::reset_discovery");
}

// Nothing else starts browsing again after a failed reset (a running watch
// does not), so browsing waits for the daemon, as after losing it.
TEST(ResetDiscovery, AFailedStartLeavesBrowsingWaitingForTheDaemon) {
  // The first reset succeeds at generation 1; the second fails to start, so the generation stays 1
  // while the client still reports running, with one browser created waiting.
  Discovery d;
  ASSERT_TRUE(*reset_discovery(*d.client, *d.registry, *d.generation));
  d.world->create_error = "Daemon not running";
  ASSERT_FALSE(reset_discovery(*d.client, *d.registry, *d.generation));
  EXPECT_EQ(d.generation->load(), 1u);
  EXPECT_TRUE((*d.client->lock())->running->load());
  EXPECT_EQ(d.world->created_waiting.load(), 1);

  // The daemon is back: what the waiting browser reports reaches the list.
  mdns::ResolvedService back;
  back.fullname = "Back._vyr._tcp.local.";
  back.addresses = {{asio::ip::make_address("10.0.0.7"), 2}};
  // The resolved service reaches the registry asynchronously, so the loop polls every 5 ms for up
  // to 3 seconds before asserting.
  d.world->stream(1)->send(mdns::ServiceResolved{back});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (d.registry->snapshot()->empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(d.registry->snapshot()->size(), 1u);

  // The next reset stops the waiting browser and starts afresh.
  d.world->create_error.reset();
  EXPECT_EQ(*reset_discovery(*d.client, *d.registry, *d.generation), 2u);
  // By now three browsers were created in all, one of them waiting, and two shutdown requests were
  // made across the two later resets.
  EXPECT_EQ(d.world->shutdown_requests.load(), 2);
  EXPECT_EQ(d.world->created.load(), 3);
  EXPECT_EQ(d.world->created_waiting.load(), 1);
}

// A poisoned client lock fails with the bare poison text; a poisoned registry lock adds the
// services-lock prefix and leaves the generation at 0.
TEST(ResetDiscovery, PoisonedStatesFailWithTheirTexts) {
  Discovery d;
  d.client->poison();
  EXPECT_EQ(reset_discovery(*d.client, *d.registry, *d.generation).error(),
            "poisoned lock: another task failed inside");
  Discovery e;
  e.registry->poison();
  EXPECT_EQ(reset_discovery(*e.client, *e.registry, *e.generation).error(),
            "Failed to acquire services lock: poisoned lock: another task failed inside");
  EXPECT_EQ(e.generation->load(), 0u);
}

// Every case returns generation 1 and logs "Refreshing devices" first. With no range nothing is
// swept; a range inside a local subnet has nothing off-link. For 192.168.1.0..255 against local
// .1...254, only .0 and .255 are swept, each as a one-address range.
TEST(RefreshDevices, SweepsOnlyTheOffLinkPartsOfTheRange) {
  struct Case {
    std::optional<network::Ipv4Range> range;
    std::vector<network::Ipv4Range> local;
    std::string last_line;
    std::vector<network::Ipv4Range> swept;
  } cases[] = {
      {std::nullopt, {}, "No range chosen; multicast only", {}},
      {network::Ipv4Range{ip(192, 168, 1, 10), ip(192, 168, 1, 20)},
       {{ip(192, 168, 1, 1), ip(192, 168, 1, 254)}},
       "Range 192.168.1.10..=192.168.1.20 is on a local subnet; multicast covers it",
       {}},
      {network::Ipv4Range{ip(192, 168, 1, 0), ip(192, 168, 1, 255)},
       {{ip(192, 168, 1, 1), ip(192, 168, 1, 254)}},
       "Refreshing devices",
       {{ip(192, 168, 1, 0), ip(192, 168, 1, 0)}, {ip(192, 168, 1, 255), ip(192, 168, 1, 255)}}},
  };
  for (const auto& c : cases) {
    Discovery d;
    **d.range.lock() = c.range;
    d.local = c.local;
    test::LogCapture log;
    auto got = d.refresh();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 1u);
    auto lines = messages(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Refreshing devices");
    EXPECT_EQ(lines.back(), c.last_line);
    if (c.swept.empty()) {
      EXPECT_TRUE(d.sweeps.empty());
    } else {
      ASSERT_EQ(d.sweeps.size(), 1u);
      EXPECT_EQ(d.sweeps[0].first, c.swept);
      // The sweep carries the generation the refresh reset to, 1 here.
      EXPECT_EQ(d.sweeps[0].second, 1u);
    }
  }
}

// The reset comes before the range is read: the generation has moved to 1 although the poisoned
// range fails the refresh, and nothing is swept.
TEST(RefreshDevices, PoisonedRangeFailsAfterTheReset) {
  Discovery d;
  d.range.poison();
  EXPECT_EQ(d.refresh().error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(d.generation->load(), 1u);
  EXPECT_TRUE(d.sweeps.empty());
}

// A range accepted while a large local interface existed, swept once it is
// gone: the refresh never sweeps more than a scan range may hold.
TEST(RefreshDevices, NeverSweepsMoreThanOneScanAllows) {
  // With no local ranges every address is off-link, so the whole range counts against the limit of
  // 1024 (four /24s); one address more is refused, as is a full /16.
  struct Case {
    network::Ipv4Range range;
    bool swept;
  } cases[] = {
      {{ip(10, 0, 0, 0), ip(10, 0, 3, 255)}, true},     // 1,024: the most a scan takes
      {{ip(10, 0, 0, 0), ip(10, 0, 4, 0)}, false},      // 1,025
      {{ip(10, 0, 0, 0), ip(10, 0, 255, 255)}, false},  // 65,536: its /16 went away
  };
  for (const auto& c : cases) {
    Discovery d;
    **d.range.lock() = c.range;
    test::LogCapture log;
    auto got = d.refresh();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 1u);
    EXPECT_EQ(d.sweeps.size(), c.swept ? 1u : 0u);
    auto warnings = log.at(log::Level::Warn);
    if (c.swept) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].target, "zelto_finder_lib::commands::refresh_devices");
    // The warning's count is end - start + 1 taken in 64 bits, so 10.0.0.0..10.0.255.255 gives
    // 65536.
    EXPECT_EQ(warnings[0].message,
              fmt::format("Range {}..={} now needs {} addresses swept, more than the 1024 one "
                          "scan allows; not sweeping",
                          network::dotted(c.range.start), network::dotted(c.range.end),
                          std::uint64_t{c.range.end} - c.range.start + 1));
  }
}

// A probe of an old sweep that finishes while a reset runs must not put its
// device into the new generation's list. A reset whose start fails stops
// exactly between the clear and the generation's move, where the old sweep
// still sees its own generation: its device is dropped there too.
TEST(ResetDiscovery, AnOldSweepsDeviceNeverReachesTheNextGeneration) {
  // A one-address range with no local ranges is swept under generation 1, which old_sweep keeps.
  Discovery d;
  **d.range.lock() = network::Ipv4Range{ip(10, 0, 0, 7), ip(10, 0, 0, 7)};
  ASSERT_EQ(*d.refresh(), 1u);
  ASSERT_EQ(d.sweeps.size(), 1u);
  const std::uint64_t old_sweep = d.sweeps[0].second;
  std::uint32_t found = 0;
  // Feeds one found device to the sweep handler as a probe tagged with generation own would; found
  // counts only devices it accepted.
  auto swept = [&](const std::string& label, std::uint64_t own) {
    mdns::unicast::on_sweep_item(
        mdns::unicast::SweepItem{mdns::unicast::SweepItem::Found{device(label)}}, found,
        *d.registry, {}, own);
  };
  swept("before", old_sweep);
  EXPECT_EQ(d.registry->snapshot()->size(), 1u);
  EXPECT_EQ(found, 1u);

  d.world->create_error = "Daemon not running";
  ASSERT_FALSE(reset_discovery(*d.client, *d.registry, *d.generation));
  // The failed reset cleared the registry yet left the generation at 1, so a device tagged 1
  // matches the current generation and must still be dropped.
  ASSERT_EQ(d.generation->load(), old_sweep);  // the window: cleared, not yet moved on
  swept("during", old_sweep);
  EXPECT_TRUE(d.registry->snapshot()->empty());

  d.world->create_error.reset();
  // The successful reset moves to 2; a device tagged 1 is refused and not counted, while one
  // tagged 2 is added and counted.
  ASSERT_EQ(*reset_discovery(*d.client, *d.registry, *d.generation), old_sweep + 1);
  swept("after", old_sweep);
  EXPECT_TRUE(d.registry->snapshot()->empty());
  EXPECT_EQ(found, 1u);  // dropped devices are not counted either

  swept("new", old_sweep + 1);
  ASSERT_EQ(d.registry->snapshot()->size(), 1u);
  EXPECT_EQ(d.registry->snapshot()->front().name, "new");
  EXPECT_EQ(found, 2u);
}

// Watches are woken by what changes; a reset wakes them only once the
// generation has moved, so none acts on the old generation's empty list,
// or once its restart has failed and that empty list is what stays.
TEST(ResetDiscovery, WakesWatchesAfterTheGenerationMoved) {
  // The subscriber records the generation at each wake-up: the two successful resets wake it at
  // the already moved values 1 and 2, and the failed third reset wakes it once more at the unmoved
  // 2.
  Discovery d;
  std::vector<std::uint64_t> woken_at;
  auto token = d.registry->changes().subscribe([&] { woken_at.push_back(d.generation->load()); });
  ASSERT_TRUE(reset_discovery(*d.client, *d.registry, *d.generation));
  ASSERT_TRUE(reset_discovery(*d.client, *d.registry, *d.generation));
  EXPECT_EQ(woken_at, (std::vector<std::uint64_t>{1, 2}));
  d.world->create_error = "Daemon not running";
  ASSERT_FALSE(reset_discovery(*d.client, *d.registry, *d.generation));
  EXPECT_EQ(woken_at, (std::vector<std::uint64_t>{1, 2, 2}));
}

// Records each emitted event as its name, a space and the payload's JSON, and always reports
// success.
struct Emitted {
  std::vector<std::string> events;
  Emit emit() {
    return [this](std::string_view event, const nlohmann::json& payload) {
      events.push_back(std::string(event) + " " + payload.dump());
      return ok();
    };
  }
};

// A start with a leading space is accepted, and get_scan_range returns the stored pair as a JSON
// array. A half range is refused with no log line and no event, leaving the stored range as it
// was; both absent clears it to null. Only the two stored changes log and emit, each with a null
// payload.
TEST(SetScanRange, StoresLogsAndEmitsOrRefusesWithoutTrace) {
  ScanRange range;
  Emitted emitted;
  LocalRanges none = [] { return std::vector<network::Ipv4Range>{}; };
  test::LogCapture log;

  ASSERT_TRUE(set_scan_range(" 10.0.0.1", "10.0.0.20", emitted.emit(), range, none));
  EXPECT_EQ(get_scan_range(range)->dump(), R"(["10.0.0.1","10.0.0.20"])");

  auto refused = set_scan_range("10.0.0.9", std::nullopt, emitted.emit(), range, none);
  EXPECT_EQ(refused.error(), "a range needs both a start and an end address");
  EXPECT_EQ(get_scan_range(range)->dump(), R"(["10.0.0.1","10.0.0.20"])");

  ASSERT_TRUE(set_scan_range(std::nullopt, std::nullopt, emitted.emit(), range, none));
  EXPECT_TRUE(get_scan_range(range)->is_null());

  EXPECT_EQ(messages(log), (std::vector<std::string>{"Discovery range set to 10.0.0.1..=10.0.0.20",
                                                     "Discovery range cleared; local links only"}));
  EXPECT_EQ(emitted.events,
            (std::vector<std::string>{"scan-range-changed null", "scan-range-changed null"}));
}

// The change subscription fires once per stored change, a clear included, and not for the reversed
// range that is refused.
TEST(SetScanRange, WakesWatchesOnlyWhenItStores) {
  ScanRange range;
  int rung = 0;
  auto token = range.changes.subscribe([&] { ++rung; });
  Emitted emitted;
  LocalRanges none = [] { return std::vector<network::Ipv4Range>{}; };
  ASSERT_TRUE(set_scan_range("10.0.0.1", "10.0.0.2", emitted.emit(), range, none));
  EXPECT_EQ(rung, 1);
  ASSERT_FALSE(set_scan_range("10.0.0.2", "10.0.0.1", emitted.emit(), range, none));
  EXPECT_EQ(rung, 1);
  ASSERT_TRUE(set_scan_range(std::nullopt, std::nullopt, emitted.emit(), range, none));
  EXPECT_EQ(rung, 2);
}

// With a poisoned lock, setting and reading the range both fail with the poison text; one log line
// is still written, but no event goes out.
TEST(SetScanRange, PoisonedLockStillLogsButChangesAndEmitsNothing) {
  ScanRange range;
  range.poison();
  Emitted emitted;
  test::LogCapture log;
  auto got = set_scan_range("10.0.0.1", "10.0.0.2", emitted.emit(), range,
                            [] { return std::vector<network::Ipv4Range>{}; });
  EXPECT_EQ(got.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(get_scan_range(range).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(emitted.events.empty());
}

}  // namespace
}  // namespace zf::commands
