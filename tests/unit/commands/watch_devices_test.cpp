// The device watch between its ticks: changes wake it early, but only whole
// quiet ticks count towards a heartbeat.
#include "commands/watch_devices.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "commands/reset_discovery.hpp"
#include "network/interfaces.hpp"
#include "shell/runtime.hpp"
#include "support/lab.hpp"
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

// One watch on the shared pool. It is ended before it goes: a watch left
// running would send its heartbeats into a destroyed fixture.
struct Watch {
  std::shared_ptr<test::FakeBrowserWorld> world = std::make_shared<test::FakeBrowserWorld>();
  service::SharedRegistry registry = std::make_shared<service::ServiceRegistry>();
  SharedClient client =
      std::make_shared<DiscoveryClient>(mdns::MdnsClient(registry, test::fake_factory(world)));
  Generation generation = std::make_shared<GenerationCounter>(0);
  SharedScanRange range = std::make_shared<ScanRange>();
  std::future<Status> ended;

  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, std::string>> sent;
  std::function<bool(const std::string&)> accept = [](const std::string&) { return true; };
  std::atomic<bool> open{true};

  Watch() = default;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  ~Watch() {
    if (!ended.valid()) return;
    open = false;
    // A quiet watch finds its channel closed at its next heartbeat at the latest.
    if (ended.wait_for(2 * HEARTBEAT_QUIET_TICKS * WATCH_TICK + std::chrono::seconds(20)) !=
        std::future_status::ready) {
      ADD_FAILURE() << "the watch did not end";
      ended.wait();
    }
  }

  void start() {
    WatchChannel channel = [this](const std::string& text) {
      std::lock_guard lock(mutex);
      sent.emplace_back(Clock::now(), text);
      return open.load() && accept(text);
    };
    auto promise = std::make_shared<std::promise<Status>>();
    ended = promise->get_future();
    shell::runtime().spawn([](Watch* w, WatchChannel channel,
                              std::shared_ptr<std::promise<Status>> done) -> asio::awaitable<void> {
      done->set_value(co_await watch_devices(std::move(channel), w->client, w->registry,
                                             w->generation, w->range));
    }(this, std::move(channel), std::move(promise)));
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
  auto& ended = w.ended;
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
  auto& ended = w.ended;
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::lock_guard lock(w.mutex);
  ASSERT_EQ(w.sent.size(), 2u);
  EXPECT_NE(w.sent[0].second.find(R"("type":"upsert")"), std::string::npos);
  EXPECT_EQ(w.sent[1].second, R"({"type":"heartbeat","generation":0})");
  EXPECT_GE(w.sent[1].first - added, 20 * WATCH_TICK);
}

// A reset whose restart fails leaves the registry empty under the same
// generation: a watch that has gone quiet still removes what it sent at
// once, not only at its next heartbeat.
TEST(WatchDevices, AFailedResetRemovesWhatAQuietWatchSent) {
  Watch w;
  ASSERT_TRUE(w.registry->add(device("a", "10.0.0.1")));
  w.start();
  auto sent = [&] {
    std::lock_guard lock(w.mutex);
    return w.sent.size();
  };
  ASSERT_TRUE(test::lab::wait_until([&] { return sent() == 1; }, std::chrono::seconds(5),
                                    std::chrono::milliseconds(5)));
  std::this_thread::sleep_for(3 * WATCH_TICK);  // quiet for whole ticks
  w.world->create_error = "Daemon not running";
  const auto reset_at = Clock::now();
  ASSERT_FALSE(reset_discovery(*w.client, *w.registry, *w.generation));
  ASSERT_TRUE(test::lab::wait_until([&] { return sent() == 2; }, std::chrono::seconds(5),
                                    std::chrono::milliseconds(5)));
  {
    std::lock_guard lock(w.mutex);
    EXPECT_EQ(w.sent[1].second, R"({"type":"removed","generation":0,"id":"a._vyr._tcp.local."})");
    EXPECT_LT(w.sent[1].first - reset_at, HEARTBEAT_QUIET_TICKS / 2 * WATCH_TICK);
  }
  // The page goes: the next change ends the watch.
  w.open = false;
  ASSERT_TRUE(w.registry->add(device("b", "10.0.0.2")));
  ASSERT_EQ(w.ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(w.ended.get());
}

// Watches of several windows at once on the shared pool, each woken all the
// time by a busy registry while its ticks fall due: every one sends the
// latest record and ends when its page is gone. (Under ThreadSanitizer this
// is where a wait that races its timer against its wake-ups shows.)
TEST(WatchDevices, ManyWatchesFollowABusyRegistryAndEndWithTheirPages) {
  constexpr int kWatches = 8;
  std::vector<std::unique_ptr<Watch>> watches;
  for (int i = 0; i < kWatches; ++i) {
    auto& w = *watches.emplace_back(std::make_unique<Watch>());
    if (i == 0) continue;
    w.registry = watches[0]->registry;
    w.client = watches[0]->client;
  }
  std::atomic<bool> open{true};
  for (auto& w : watches) {
    w->accept = [&open](const std::string&) { return open.load(); };
    w->start();
  }
  auto busy = device("busy", "10.0.0.1");
  const auto until = Clock::now() + 6 * WATCH_TICK;
  for (std::uint16_t port = 1; Clock::now() < until; ++port) {
    busy.port = port;
    ASSERT_TRUE(watches[0]->registry->add(busy));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The last change reaches every page, which is still open.
  std::this_thread::sleep_for(2 * WATCH_TICK);
  const std::string last = std::string(R"("port":)") + std::to_string(busy.port) + ",";
  for (auto& w : watches) {
    std::lock_guard lock(w->mutex);
    ASSERT_FALSE(w->sent.empty());
    EXPECT_NE(w->sent.back().second.find(last), std::string::npos) << w->sent.back().second;
  }
  open = false;
  busy.port = 0;
  ASSERT_TRUE(watches[0]->registry->add(busy));
  for (auto& w : watches) {
    ASSERT_EQ(w->ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(w->ended.get());
  }
}

// However the registry, the range and the generation change, what a page
// builds from the messages is exactly the visible part of the registry, and
// a look that follows no change sends nothing.
TEST(WatchView, MessagesAlwaysLeaveThePageWithTheVisibleRecords) {
  service::ServiceRegistry registry;
  ScanRange range;
  GenerationCounter generation{0};
  WatchView view(0);
  std::map<std::string, std::string> page;  // id -> JSON of the record
  std::uint64_t page_generation = 0;
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

  for (int step = 0; step < 3000; ++step) {
    const int op = pick(100);
    const std::string label = "d" + std::to_string(pick(40));
    if (op < 55) {
      auto r = device(label, "10.0.0." + std::to_string(pick(4)));
      r.txt_records["model"] = pick(2) ? "X1" : "X2";
      ASSERT_TRUE(registry.add(std::move(r)));
    } else if (op < 80) {
      ASSERT_TRUE(registry.remove(label + "._vyr._tcp.local."));
    } else if (op < 88) {
      const auto lo = static_cast<std::uint32_t>(pick(3));
      **range.lock() =
          pick(3) == 0 ? std::nullopt
                       : std::optional(network::Ipv4Range{0x0A000000u + lo, 0x0A000000u + lo + 1});
    } else if (op < 92) {
      generation.fetch_add(1);
    } else if (op < 94) {
      ASSERT_TRUE(registry.clear());
    } else if (op < 97) {
      for (int i = 0; i < 1200; ++i) ASSERT_TRUE(registry.add(device(label, "10.0.0.1")));
    }
    if (pick(3) != 0) continue;  // several changes between two looks

    auto messages = view.look(registry, range, generation);
    ASSERT_TRUE(messages);
    for (const auto& m : *messages) {
      auto json = nlohmann::json::parse(watch_event_json(m));
      if (json["generation"] != page_generation) {
        page.clear();
        page_generation = json["generation"];
      }
      if (json["type"] == "upsert") page[json["service"]["id"]] = json["service"].dump();
      if (json["type"] == "removed") {
        ASSERT_TRUE(page.erase(json["id"])) << "removed what was never sent";
      }
    }
    std::map<std::string, std::string> want;
    auto r = **range.lock();
    const auto records = registry.snapshot();
    for (const auto& record : *records) {
      if (r && !network::has_ipv4_in_range(record, r->start, r->end)) continue;
      std::string json;
      service::write_service_record_json(record, json);
      want[record.id] = nlohmann::json::parse(json).dump();
    }
    if (page_generation != generation.load()) page.clear();  // nothing sent yet
    ASSERT_EQ(page, want) << "step " << step << " op " << op << " gen " << generation.load()
                          << " range " << (r ? std::to_string(r->start & 0xff) : "none")
                          << " messages " << messages->size();
    EXPECT_TRUE(view.look(registry, range, generation)->empty()) << "step " << step;
  }
}

}  // namespace
}  // namespace zf::commands
