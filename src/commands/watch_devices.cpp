#include "commands/watch_devices.hpp"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "network/interfaces.hpp"
#include "util/log.hpp"

namespace zf::commands {
namespace {

using Clock = std::chrono::steady_clock;
// One slot: a burst of changes leaves one wake-up behind.
using WakeChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Starts browsing unless it runs; the only step that takes `client`.
Status ensure_browsing(DiscoveryClient& client) {
  auto guard = client.lock();
  if (!guard) return fail(guard.error());
  if ((*guard)->running->load()) return ok();
  return (*guard)->start_discovery();
}

// Until the tick is due (true) or something changed (false). After a change
// it waits WATCH_COALESCE more, so a burst is looked at once.
asio::awaitable<bool> wait_for_tick_or_change(asio::steady_timer& timer, WakeChannel& wake,
                                              Clock::time_point tick_due) {
  using namespace asio::experimental::awaitable_operators;
  timer.expires_at(tick_due);
  auto first = co_await (timer.async_wait(kAsTuple) || wake.async_receive(kAsTuple));
  if (first.index() == 0) co_return true;
  timer.expires_at(std::min(Clock::now() + WATCH_COALESCE, tick_due));
  (void)co_await timer.async_wait(kAsTuple);
  // Whatever rang until now is covered by the look that follows.
  (void)wake.try_receive([](asio::error_code, bool) {});
  co_return Clock::now() >= tick_due;
}

}  // namespace

bool send_watch_event(const WatchChannel& channel, const WatchEvent& event) {
  return channel(watch_event_json(event));
}

WatchView::WatchView(std::uint64_t generation) : generation_(generation) {}

Result<std::vector<WatchEvent>> WatchView::look(const service::ServiceRegistry& registry,
                                                ScanRange& range,
                                                const GenerationCounter& generation) {
  if (auto now = generation.load(); now != generation_) {
    sent_.clear();
    generation_ = now;
    seen_version_.reset();
  }
  auto snapshot = registry.shared_snapshot(seen_version_);
  if (!snapshot) return fail(snapshot.error());
  std::optional<network::Ipv4Range> scan_range;
  {
    auto guard = range.lock();
    if (!guard) return fail(guard.error());
    scan_range = **guard;
  }
  // The same version under the same range: the visible list is what it was.
  if (!*snapshot && scan_range == seen_range_) return std::vector<WatchEvent>{};
  if (*snapshot) {
    seen_version_ = (*snapshot)->version;
    records_ = std::move((*snapshot)->records);
  }
  seen_range_ = scan_range;

  if (scan_range) {
    visible_.clear();
    for (const auto& record : records_)
      if (network::has_ipv4_in_range(*record, scan_range->start, scan_range->end))
        visible_.push_back(record);
    if (last_logged_count_ != visible_.size())
      log::info(kWatchLogTarget, "Watch: {} discovered, {} within {}..={} (generation {})",
                records_.size(), visible_.size(), network::dotted(scan_range->start),
                network::dotted(scan_range->end), generation_);
  } else {
    visible_ = records_;
    if (last_logged_count_ != visible_.size())
      log::info(kWatchLogTarget, "Watch: {} discovered, no range set (generation {})",
                records_.size(), generation_);
  }
  last_logged_count_ = visible_.size();
  return diff_shared_services(sent_, generation_, visible_);
}

asio::awaitable<Status> watch_devices(WatchChannel on_event, SharedClient client,
                                      service::SharedRegistry registry, Generation generation,
                                      SharedScanRange range) {
  if (auto started = ensure_browsing(*client); !started) co_return fail(started.error());

  const auto executor = co_await asio::this_coro::executor;
  auto wake = std::make_shared<WakeChannel>(executor, 1);
  auto ring = [wake] { (void)wake->try_send(asio::error_code{}, true); };
  const auto on_registry = registry->changes().subscribe(ring);
  const auto on_range = range->changes.subscribe(ring);

  WatchView view(generation->load());
  std::uint32_t quiet_ticks = 0;
  // Sent between two ticks: the next tick then counts as one with messages.
  bool sent_since_tick = false;
  asio::steady_timer timer(executor);
  auto tick_due = Clock::now() + WATCH_TICK;

  while (true) {
    const bool tick = co_await wait_for_tick_or_change(timer, *wake, tick_due);
    auto messages = view.look(*registry, *range, *generation);
    if (!messages) co_return fail(messages.error());

    if (messages->empty()) {
      if (tick) {
        if (std::exchange(sent_since_tick, false)) {
          quiet_ticks = 0;
        } else if (++quiet_ticks > HEARTBEAT_QUIET_TICKS - 1) {
          quiet_ticks = 0;
          if (!send_watch_event(on_event, HeartbeatEvent{view.generation()})) {
            log::info(kWatchLogTarget, "Watch ended: channel closed on heartbeat");
            co_return ok();
          }
        }
      }
    } else {
      quiet_ticks = 0;
      sent_since_tick = !tick;
      for (const auto& message : *messages) {
        if (!send_watch_event(on_event, message)) {
          log::info(kWatchLogTarget, "Watch ended: channel closed while emitting");
          co_return ok();
        }
      }
    }
    // The next tick is due a full tick after this one's work; a look between
    // ticks leaves it where it was.
    if (tick) tick_due = Clock::now() + WATCH_TICK;
  }
}

}  // namespace zf::commands
