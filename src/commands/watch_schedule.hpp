#pragma once
// When the device watch looks and when it sends a heartbeat, as a function of
// the times it wakes and finishes its work; it reads no clock of its own.
#include <chrono>
#include <cstdint>

namespace zf::commands {

using WatchClock = std::chrono::steady_clock;

inline constexpr auto WATCH_TICK = std::chrono::milliseconds(250);
inline constexpr std::uint32_t HEARTBEAT_QUIET_TICKS = 20;

// Where one watch stands between two looks.
struct WatchSchedule {
  WatchClock::time_point tick_due;  // the next tick
  std::uint32_t quiet_ticks = 0;    // whole ticks without a message
  // A look between two ticks sent something: the next tick counts as one
  // with messages.
  bool sent_since_tick = false;
  // The last look found nothing and nothing was sent since the last tick:
  // every tick until the heartbeat's would look at nothing new, so the
  // watch sleeps through them and counts them when it wakes.
  bool asleep = false;
};

// A watch that starts at `start` looks first one tick later.
WatchSchedule start_watch_schedule(WatchClock::time_point start);

// When the watch wakes unless a change wakes it first.
WatchClock::time_point watch_wake_time(const WatchSchedule& schedule);

// The watch woke at `now` (its wake time, or earlier for a change) and is
// about to look: counts the quiet ticks it slept through. True when this
// look is a tick.
bool watch_woke(WatchSchedule& schedule, WatchClock::time_point now);

// The look (a tick, or between ticks) found messages or none, and its work
// was done at `done`. True when a heartbeat is due now.
bool watch_looked(WatchSchedule& schedule, bool tick, bool sent, WatchClock::time_point done);

}  // namespace zf::commands
