// The device watch between its ticks: changes wake it early, but only whole
// quiet ticks count towards a heartbeat.
#include "commands/watch_devices.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "shell/runtime.hpp"
#include "support/log_capture.hpp"
#include "unit/mdns_client/fake_browser.hpp"

namespace zf::commands {
namespace {

using Clock = std::chrono::steady_clock;

service::ServiceRecord device(const std::string& label, const std::string& address) {
  service::ServiceRecord r(label + "._vyr._tcp.local.", label, std::string(service::kServiceType));
  r.addresses.push_back(asio::ip::make_address(address));
  return r;
}

struct Watch {
  std::shared_ptr<test::FakeBrowserWorld> world = std::make_shared<test::FakeBrowserWorld>();
  service::SharedRegistry registry = std::make_shared<service::ServiceRegistry>();
  SharedClient client =
      std::make_shared<DiscoveryClient>(mdns::MdnsClient(registry, test::fake_factory(world)));
  Generation generation = std::make_shared<GenerationCounter>(0);
  SharedScanRange range = std::make_shared<ScanRange>();
  std::promise<Status> ended;

  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, std::string>> sent;
  std::function<bool(const std::string&)> accept = [](const std::string&) { return true; };

  void start() {
    WatchChannel channel = [this](const std::string& text) {
      std::lock_guard lock(mutex);
      sent.emplace_back(Clock::now(), text);
      return accept(text);
    };
    shell::runtime().spawn([](Watch* w, WatchChannel channel) -> asio::awaitable<void> {
      w->ended.set_value(co_await watch_devices(std::move(channel), w->client, w->registry,
                                                w->generation, w->range));
    }(this, std::move(channel)));
  }
};

// A device outside the range changing every 20 ms wakes the watch all the
// time; none of it is sent, and the heartbeat still comes after 20 whole
// ticks: early looks neither count as ticks nor hold the ticks back.
TEST(WatchDevices, ChurnOutsideTheRangeNeitherHastensNorStarvesTheHeartbeat) {
  Watch w;
  **w.range->lock() = network::Ipv4Range{asio::ip::make_address_v4("10.0.0.0").to_uint(),
                                         asio::ip::make_address_v4("10.0.0.255").to_uint()};
  w.accept = [](const std::string&) { return false; };
  test::LogCapture log;
  const auto started = Clock::now();
  w.start();
  auto ended = w.ended.get_future();
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int i = 0; !stop.load(); ++i) {
      auto far = device("far", "192.168.0.1");
      far.port = static_cast<std::uint16_t>(i);
      ASSERT_TRUE(w.registry->add(std::move(far)));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const bool done = ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  stop = true;
  churn.join();
  ASSERT_TRUE(done) << "no heartbeat while the registry churned";
  EXPECT_TRUE(ended.get());

  std::lock_guard lock(w.mutex);
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0].second, R"({"type":"heartbeat","generation":0})");
  EXPECT_GE(w.sent[0].first - started, 20 * WATCH_TICK);
  EXPECT_EQ(log.lines().back().message, "Watch ended: channel closed on heartbeat");
  // One count, one line, however often it looked.
  EXPECT_EQ(log.lines().front().message,
            "Watch: 1 discovered, 0 within 10.0.0.0..=10.0.0.255 (generation 0)");
}

// A change sent between two ticks makes the next tick count as one with a
// message: the heartbeat needs 20 quiet ticks after it.
TEST(WatchDevices, AHeartbeatFollowsTwentyQuietTicksAfterTheLastMessage) {
  Watch w;
  w.accept = [](const std::string& text) { return text.find("heartbeat") == std::string::npos; };
  w.start();
  std::this_thread::sleep_for(WATCH_TICK * 3 / 2);
  const auto added = Clock::now();
  ASSERT_TRUE(w.registry->add(device("a", "10.0.0.1")));
  auto ended = w.ended.get_future();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::lock_guard lock(w.mutex);
  ASSERT_EQ(w.sent.size(), 2u);
  EXPECT_NE(w.sent[0].second.find(R"("type":"upsert")"), std::string::npos);
  EXPECT_EQ(w.sent[1].second, R"({"type":"heartbeat","generation":0})");
  EXPECT_GE(w.sent[1].first - added, 20 * WATCH_TICK);
}

}  // namespace
}  // namespace zf::commands
