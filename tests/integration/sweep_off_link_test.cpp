// The unicast sweep against the lab's off-link ranges: a real device behind a
// router, addresses that refuse at once and addresses that never answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mdns/unicast/sweep_task.hpp"
#include "shell/runtime.hpp"
#include "support/in_lab.hpp"
#include "support/log_capture.hpp"

namespace zf::mdns::unicast {
namespace {

namespace lab = test::lab;
using std::chrono::milliseconds;

// Turns a dotted address into the host-order number the ranges' bounds are given in; asio throws
// on a malformed string.
std::uint32_t n(const char* dotted) {
  return asio::ip::make_address_v4(dotted).to_uint();
}

// Runs one sweep task on a pool of its own and keeps what it emits.
class SweepInLab : public lab::InLab {
 protected:
  struct Emitted {
    std::string event;
    nlohmann::json payload;
    std::size_t registered;  // registry size when it was emitted
  };

  // The shared generation is set to the task's own before spawning, so the sweep starts current;
  // raising it later from elsewhere supersedes it.
  void start(std::vector<network::Ipv4Range> ranges, std::uint64_t own_generation) {
    *generation = own_generation;
    Emit emit = [this](std::string_view event, const nlohmann::json& payload) -> Status {
      std::lock_guard lock(mutex_);
      // The registry size at each emit lets a test find when the first device was recorded.
      emitted_.push_back({std::string(event), payload, registry->snapshot().value().size()});
      if (on_emit) on_emit(emitted_.back());
      return ok();
    };
    runtime_.spawn(sweep_task(emit, std::move(ranges), registry, generation, own_generation));
  }

  bool wait_for_log(const std::string& message, milliseconds deadline) {
    return lab::wait_until(
        [&] {
          for (const auto& l : logs.lines())
            if (l.message == message) return true;
          return false;
        },
        deadline);
  }

  std::vector<Emitted> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

  test::LogCapture logs;
  service::SharedRegistry registry = std::make_shared<service::ServiceRegistry>();
  Generation generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The mutex is not recursive, so this must not call emitted().
  std::function<void(const Emitted&)> on_emit;  // called under the emit lock

 private:
  std::mutex mutex_;
  std::vector<Emitted> emitted_;
  // Declared last so it is destroyed first, before the mutex, list and registry the emit callback
  // touches.
  shell::Runtime runtime_{2};
};

TEST_F(SweepInLab, FindsTheFarSensorAndRetriesTheRest) {
  start({{n(lab::kRefusedFirst), n(lab::kRefusedLast)}}, 3);
  const std::string range = "[(10.98.5.0, 10.98.5.255)]";
  ASSERT_TRUE(wait_for_log("Sweep of " + range + " found 1 device(s)", milliseconds(30000)));

  const auto events = emitted();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().event, "scan-started");
  EXPECT_TRUE(events.front().payload.is_null());
  EXPECT_EQ(events.back().event, "scan-finished");
  // The finished payload is the number of devices found.
  EXPECT_EQ(events.back().payload.dump(), "1");

  // 256 probes, then 255 again for the addresses that gave nothing.
  std::vector<Emitted> progress(events.begin() + 1, events.end() - 1);
  ASSERT_EQ(progress.size(), 511u);
  for (std::size_t i = 0; i < progress.size(); ++i) {
    ASSERT_EQ(progress[i].event, "scan-progress");
    EXPECT_EQ(progress[i].payload["done"], i + 1);
  }
  EXPECT_EQ(progress.back().payload.dump(), R"({"done":511,"total":511})");
  // Recorded during the first pass.
  std::size_t first_seen = 0;
  while (first_seen < progress.size() && progress[first_seen].registered == 0) ++first_seen;
  EXPECT_LT(first_seen, 256u);

  const auto records = registry->snapshot().value();
  ASSERT_EQ(records.size(), 1u);
  const auto& far = records.front();
  EXPECT_EQ(far.id, "Far Sensor._vyr._tcp.local.");
  EXPECT_EQ(far.name, "Far Sensor");
  EXPECT_EQ(far.hostname, "far-sensor.local");
  EXPECT_EQ(far.port, 8080);
  EXPECT_EQ(far.addresses,
            std::vector<asio::ip::address>{asio::ip::make_address(lab::kFarDeviceAddress)});
  EXPECT_EQ(far.txt_records.at("if0_mac"), "02:00:00:00:05:07");

  const auto infos = logs.at(log::Level::Info);
  ASSERT_FALSE(infos.empty());
  EXPECT_EQ(infos.front().message,
            "Sweeping " + range + " by unicast; no local interface reaches them");
}

TEST_F(SweepInLab, GenerationChangeStopsARunningSweep) {
  // Nothing answers here, so without the change this runs for about 6 s.
  on_emit = [this](const Emitted& e) {
    // Raising the generation from inside the third progress emit makes it 42 while the task still
    // holds 41, so the task stops after exactly three progress events.
    if (e.event == "scan-progress" && e.payload["done"] == 3) ++*generation;
  };
  start({{n(lab::kSilentFirst), n("10.98.9.255")}}, 41);
  ASSERT_TRUE(
      wait_for_log("Sweep of generation 41 superseded; dropping its results", milliseconds(30000)));

  const auto events = emitted();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].event, "scan-started");
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(events[i].event, "scan-progress");
    // The total stays 1024 even though the sweep stopped after three.
    EXPECT_EQ(events[i].payload.dump(), R"({"done":)" + std::to_string(i) + R"(,"total":1024})");
  }
  // A superseded sweep must log no "found N device(s)" summary.
  for (const auto& l : logs.lines())
    EXPECT_EQ(l.message.find("device(s)"), std::string::npos) << l.message;
}

}  // namespace
}  // namespace zf::mdns::unicast
