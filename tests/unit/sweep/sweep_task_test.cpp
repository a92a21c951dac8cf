/*
 * Exercises sweep_task against FakeNetwork. It announces scan-started, emits one scan-progress per
 * finished probe, records answering devices in the shared registry, logs under kTarget, and ends
 * with scan-finished and the device count. The fixture's run collects each emitted event as "name
 * payload" text, lets a test hook on_event or make every emit fail, and drives the task to its
 * end. Once the shared generation no longer matches the sweep's own, the task logs that it was
 * superseded and emits nothing more.
 */
#include "mdns/unicast/sweep_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_network.hpp"
#include "support/log_capture.hpp"

namespace zf::mdns::unicast {
namespace {

using test::device_at;
using test::FakeNetwork;
using test::ip;
using ::testing::ElementsAre;

constexpr const char* kTarget = "zelto_finder_lib::commands::refresh_devices";

std::uint32_t n(const char* dotted) {
  return ip(dotted).to_uint();
}

class SweepTask : public ::testing::Test {
 protected:
  // Clears the probes a sweep that ended early left pending, so their handlers do not outlive the
  // io_context they post to.
  ~SweepTask() override { net.forget_outstanding(); }

  void run(std::vector<network::Ipv4Range> ranges, std::uint64_t own_generation = 0) {
    Emit emit = [this](std::string_view event, const nlohmann::json& payload) -> Status {
      events.push_back(std::string(event) + " " + payload.dump());
      if (on_event) on_event(event, payload);
      if (emit_fails) return fail("window gone");
      return ok();
    };
    net.drive(context, sweep_task(emit, std::move(ranges), registry, generation, own_generation,
                                  net.probe()));
  }

  std::vector<std::string> info_lines() const {
    std::vector<std::string> out;
    for (const auto& line : logs.lines()) {
      // Every captured log line, at any level, must carry kTarget; only Info messages are
      // returned, in order.
      EXPECT_EQ(line.target, kTarget);
      if (line.level == log::Level::Info) out.push_back(line.message);
    }
    return out;
  }

  std::vector<std::string> registered_addresses() const {
    std::vector<std::string> out;
    // Addresses are flattened and sorted so the check does not depend on the registry's order.
    const auto records = registry->snapshot().value();
    for (const auto& record : records)
      for (const auto& a : record.addresses) out.push_back(a.to_string());
    std::sort(out.begin(), out.end());
    return out;
  }

  test::LogCapture logs;
  asio::io_context context;
  FakeNetwork net;
  service::SharedRegistry registry = std::make_shared<service::ServiceRegistry>();
  Generation generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::vector<std::string> events;
  std::function<void(std::string_view, const nlohmann::json&)> on_event;
  bool emit_fails = false;
};

TEST(ScanProgressJson, IsCompactWithDoneFirst) {
  // Keys come out with done before total and no spaces, and the largest 32-bit done value is
  // printed in full.
  EXPECT_EQ(nlohmann::json(ScanProgress{1, 8}).dump(), R"({"done":1,"total":8})");
  EXPECT_EQ(nlohmann::json(ScanProgress{4294967295u, 0}).dump(),
            R"({"done":4294967295,"total":0})");
}

TEST_F(SweepTask, WorkedExampleEmitsEveryStepAndRecordsTheDevices) {
  net.answer_at({"10.0.0.2", "10.0.0.4"});
  // Four targets give a total of 8, two passes each. Each answer drops that address's retry, so
  // the total falls to 7 at done 2 and to 6 at done 4. The two retries then finish 5/6 and 6/6.
  run({{n("10.0.0.1"), n("10.0.0.4")}});

  EXPECT_THAT(
      events,
      ElementsAre("scan-started null", R"(scan-progress {"done":1,"total":8})",
                  R"(scan-progress {"done":2,"total":7})", R"(scan-progress {"done":3,"total":7})",
                  R"(scan-progress {"done":4,"total":6})", R"(scan-progress {"done":5,"total":6})",
                  R"(scan-progress {"done":6,"total":6})", "scan-finished 2"));
  EXPECT_THAT(
      info_lines(),
      ElementsAre("Sweeping [(10.0.0.1, 10.0.0.4)] by unicast; no local interface reaches them",
                  "Sweep of [(10.0.0.1, 10.0.0.4)] found 2 device(s)"));
  EXPECT_THAT(registered_addresses(), ElementsAre("10.0.0.2", "10.0.0.4"));
}

TEST_F(SweepTask, RangeListNamesEveryRange) {
  // The ranges hold 1 + 256 = 257 addresses and none answer, so each is probed twice: 514 probes.
  run({{n("10.0.2.0"), n("10.0.2.0")}, {n("10.0.2.255"), n("10.0.3.254")}});
  EXPECT_THAT(info_lines(), ElementsAre("Sweeping [(10.0.2.0, 10.0.2.0), (10.0.2.255, 10.0.3.254)] "
                                        "by unicast; no local interface reaches them",
                                        "Sweep of [(10.0.2.0, 10.0.2.0), (10.0.2.255, 10.0.3.254)] "
                                        "found 0 device(s)"));
  EXPECT_EQ(net.started().size(), 2u * 257u);
  EXPECT_EQ(events.back(), "scan-finished 0");
}

TEST_F(SweepTask, GenerationMovedDuringTheFirstPassEndsQuietly) {
  net.answer_at({"10.0.0.3"});
  *generation = 7;
  net.before_finish = [this](std::size_t finished) {
    if (finished == 2) *generation = 8;
  };
  run({{n("10.0.0.1"), n("10.0.0.6")}}, 7);

  EXPECT_THAT(events, ElementsAre("scan-started null", R"(scan-progress {"done":1,"total":12})",
                                  R"(scan-progress {"done":2,"total":12})"));
  EXPECT_THAT(
      info_lines(),
      ElementsAre("Sweeping [(10.0.0.1, 10.0.0.6)] by unicast; no local interface reaches them",
                  "Sweep of generation 7 superseded; dropping its results"));
  EXPECT_TRUE(registry->snapshot().value().empty());
}

TEST_F(SweepTask, GenerationMovedBeforeTheStartStillAnnouncesIt) {
  *generation = 4;
  net.answer_at({"10.0.0.1"});
  // With the generation already ahead, scan-started is still emitted, but the first finished probe
  // ends the sweep before any progress.
  run({{n("10.0.0.1"), n("10.0.0.3")}}, 3);

  EXPECT_THAT(events, ElementsAre("scan-started null"));
  EXPECT_THAT(
      info_lines(),
      ElementsAre("Sweeping [(10.0.0.1, 10.0.0.3)] by unicast; no local interface reaches them",
                  "Sweep of generation 3 superseded; dropping its results"));
}

TEST_F(SweepTask, GenerationMovedAfterTheLastProbeIsStillSuperseded) {
  net.answer_at({"10.0.0.1"});
  on_event = [this](std::string_view event, const nlohmann::json& payload) {
    // Moves the generation during the final progress event, so the superseded log replaces
    // scan-finished.
    if (event == "scan-progress" && payload["done"] == payload["total"]) *generation = 1;
  };
  run({{n("10.0.0.1"), n("10.0.0.2")}});

  EXPECT_EQ(events.back(), R"(scan-progress {"done":3,"total":3})");
  EXPECT_EQ(info_lines().back(), "Sweep of generation 0 superseded; dropping its results");
  // What was found before the change stays.
  EXPECT_THAT(registered_addresses(), ElementsAre("10.0.0.1"));
}

TEST_F(SweepTask, RefusedRecordsStillCount) {
  // A poisoned registry refuses each insert, and each refusal is logged as a warning, yet the
  // count still includes both devices.
  registry->poison();
  net.answer_at({"10.0.0.2", "10.0.0.4"});
  run({{n("10.0.0.1"), n("10.0.0.4")}});

  EXPECT_EQ(events.back(), "scan-finished 2");
  const auto warnings = logs.at(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 2u);
  for (const auto& w : warnings)
    EXPECT_EQ(w.message,
              "Failed to record swept service: Failed to acquire services lock: poisoned lock: "
              "another task failed inside");
}

TEST_F(SweepTask, FailedEmitsDoNotStopTheSweep) {
  emit_fails = true;
  net.answer_at({"10.0.0.1"});
  run({{n("10.0.0.1"), n("10.0.0.2")}});
  // One start, three progress events (two targets, one answer: 4 − 1) and one finish are all
  // emitted despite the failures.
  EXPECT_EQ(events.size(), 1u + 3u + 1u);
  EXPECT_EQ(events.back(), "scan-finished 1");
  EXPECT_TRUE(logs.at(log::Level::Warn).empty());
}

TEST_F(SweepTask, OneDeviceAtTwoAddressesCountsTwiceAndKeepsTheLaterAnswer) {
  // Both addresses answer with the same label, hence the same id: the count is 2, but the registry
  // keeps one record, holding the later address.
  net.answer = [](asio::ip::address_v4 target, int) -> std::optional<service::ServiceRecord> {
    return device_at(target, "Twin");
  };
  run({{n("10.0.0.1"), n("10.0.0.2")}});

  EXPECT_EQ(events.back(), "scan-finished 2");
  EXPECT_THAT(registered_addresses(), ElementsAre("10.0.0.2"));
}

}  // namespace
}  // namespace zf::mdns::unicast
