#include "commands/watch_schedule.hpp"

#include <algorithm>
#include <utility>

namespace zf::commands {

WatchSchedule start_watch_schedule(WatchClock::time_point start) {
  return WatchSchedule{.tick_due = start + WATCH_TICK};
}

WatchClock::time_point watch_wake_time(const WatchSchedule& schedule) {
  if (!schedule.asleep) return schedule.tick_due;
  // The tick that would send the heartbeat.
  return schedule.tick_due + (HEARTBEAT_QUIET_TICKS - 1 - schedule.quiet_ticks) * WATCH_TICK;
}

bool watch_woke(WatchSchedule& schedule, WatchClock::time_point now) {
  const bool tick = now >= watch_wake_time(schedule);
  if (schedule.asleep && now >= schedule.tick_due) {
    // The ticks slept through; when the timer woke the watch, the last of
    // them is this look.
    const auto passed = static_cast<std::uint32_t>((now - schedule.tick_due) / WATCH_TICK) + 1;
    const auto slept = tick ? passed - 1 : passed;
    schedule.quiet_ticks = std::min(schedule.quiet_ticks + slept, HEARTBEAT_QUIET_TICKS - 1);
    schedule.tick_due += slept * WATCH_TICK;
  }
  return tick;
}

bool watch_looked(WatchSchedule& schedule, bool tick, bool sent, WatchClock::time_point done) {
  bool heartbeat = false;
  if (sent) {
    schedule.quiet_ticks = 0;
    schedule.sent_since_tick = !tick;
  } else if (tick) {
    if (std::exchange(schedule.sent_since_tick, false)) {
      schedule.quiet_ticks = 0;
    } else if (++schedule.quiet_ticks >= HEARTBEAT_QUIET_TICKS) {
      schedule.quiet_ticks = 0;
      heartbeat = true;
    }
  }
  schedule.asleep = !sent && !schedule.sent_since_tick;
  // The next tick is due a full tick after this one's work; a look between
  // ticks leaves it where it was.
  if (tick) schedule.tick_due = done + WATCH_TICK;
  return heartbeat;
}

}  // namespace zf::commands
