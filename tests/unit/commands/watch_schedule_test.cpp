// The device watch's schedule on a made-up clock: when it looks, when the
// heartbeat goes, and which quiet ticks it sleeps through, to the millisecond.
#include "commands/watch_schedule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zf::commands {
namespace {

WatchClock::time_point at(int ms) {
  return WatchClock::time_point{} + std::chrono::milliseconds(ms);
}

int ms(WatchClock::time_point t) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// Something changes at `at_ms`: the look it wakes finds messages or not.
struct Change {
  int at_ms;
  bool sends;
};

struct Run {
  std::vector<int> looks;       // when the watch woke and looked
  std::vector<int> ticks;       // the looks that were ticks
  std::vector<int> heartbeats;  // when a heartbeat went
};

// A watch started at 0 whose looks each take `work_ms`, until `until_ms`.
Run simulate(const std::vector<Change>& changes, int until_ms, int work_ms = 0) {
  Run run;
  auto schedule = start_watch_schedule(at(0));
  std::size_t next = 0;
  while (true) {
    int now = ms(watch_wake_time(schedule));
    if (next < changes.size() && changes[next].at_ms < now) now = changes[next].at_ms;
    if (now > until_ms) return run;
    bool sent = false;
    for (; next < changes.size() && changes[next].at_ms <= now; ++next)
      sent = sent || changes[next].sends;
    const bool tick = watch_woke(schedule, at(now));
    run.looks.push_back(now);
    if (tick) run.ticks.push_back(now);
    if (watch_looked(schedule, tick, sent, at(now + work_ms))) run.heartbeats.push_back(now);
  }
}

std::vector<Change> every(int from_ms, int step_ms, int until_ms, bool sends) {
  std::vector<Change> out;
  for (int t = from_ms; t <= until_ms; t += step_ms) out.push_back({t, sends});
  return out;
}

struct Case {
  const char* name;
  std::vector<Change> changes;
  int work_ms;
  std::vector<int> heartbeats;
};

TEST(WatchSchedule, HeartbeatsComeAfterExactlyTwentyQuietTicks) {
  const std::vector<Case> cases = {
      // Ticks at 250, 500, ...: the 20th quiet one sends, and the count starts again.
      {"quiet", {}, 0, {5000, 10000, 15000}},
      // The first look's 10 ms push the ticks back; the ticks slept through do no work.
      {"slow first look", {}, 10, {5010, 10020, 15030}},
      // Sent at a tick: the 20 quiet ticks follow it (500 .. 5250).
      {"message at a tick", {{250, true}}, 0, {5250, 10250}},
      // Sent between ticks: the next tick (1500) counts as one with messages.
      {"message between ticks", {{1375, true}}, 0, {6500, 11500}},
      // After 19 quiet ticks (250 .. 4750) a message holds the heartbeat
      // back by 20 further ticks.
      {"message after 19 quiet ticks", {{4800, true}}, 0, {10000, 15000}},
      {"message at the 19th quiet tick", {{4750, true}}, 0, {10000, 15000}},
      // Changes that send nothing wake the watch but neither hasten nor
      // hold back the heartbeat.
      {"churn outside the range", every(20, 20, 15000, false), 0, {5000, 10000, 15000}},
      {"churn at the ticks", every(250, 250, 15000, false), 0, {5000, 10000, 15000}},
      // One message after a quiet stretch, then quiet again.
      {"late message", {{7000, true}}, 0, {5000, 12250}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(simulate(c.changes, 15200, c.work_ms).heartbeats, c.heartbeats) << c.name;
  }
}

TEST(WatchSchedule, AQuietWatchSleepsUntilItsHeartbeatIsDue) {
  // Its first look finds nothing: it wakes next for the heartbeat.
  EXPECT_EQ(simulate({}, 15000).looks, (std::vector<int>{250, 5000, 10000, 15000}));
  // A message keeps it ticking until a tick finds nothing new.
  auto busy = simulate({{1375, true}}, 7000);
  EXPECT_EQ(busy.looks, (std::vector<int>{250, 1375, 1500, 6500}));
  EXPECT_EQ(busy.ticks, (std::vector<int>{250, 1500, 6500}));
}

TEST(WatchSchedule, MessagesAtEveryTickKeepTheHeartbeatAway) {
  auto run = simulate(every(250, 250, 10000, true), 10000);
  EXPECT_TRUE(run.heartbeats.empty());
  EXPECT_EQ(run.ticks.size(), 40u);
}

TEST(WatchSchedule, ATimerThatFiresLateMakesNoTicksUp) {
  auto schedule = start_watch_schedule(at(0));
  ASSERT_TRUE(watch_woke(schedule, at(900)));  // due at 250
  EXPECT_FALSE(watch_looked(schedule, true, true, at(905)));
  EXPECT_EQ(ms(watch_wake_time(schedule)), 1155);
}

}  // namespace
}  // namespace zf::commands
