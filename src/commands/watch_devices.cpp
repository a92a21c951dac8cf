/*
 * Streams device events for one watch. Each look compares the registry, filtered by the scan
 * range, against what this watch already sent, and produces upserts, removals and heartbeats for
 * the channel. watch_devices makes sure browsing runs, then runs watch_ticks on a strand.
 * watch_ticks subscribes to registry and range changes, which ring a one-slot wake channel, and
 * loops through wait, look and send. A change of generation or of range makes the next look a full
 * snapshot diff instead of an incremental one. The watch ends when a look fails or the channel
 * refuses an event.
 */
#include "commands/watch_devices.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "network/interfaces.hpp"
#include "util/log.hpp"

namespace zf::commands {
namespace {

// One slot: a burst of changes leaves one wake-up behind.
using WakeChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
// Awaits complete with their error code in a tuple instead of throwing, so the operation that
// loses a race and is cancelled does not end the coroutine.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Starts browsing unless it runs; the only step that takes `client`.
Status ensure_browsing(DiscoveryClient& client) {
  auto guard = client.lock();
  if (!guard) return fail(guard.error());
  // A client that is already running is left alone, so a second watch does not restart discovery.
  if ((*guard)->running->load()) return ok();
  return (*guard)->start_discovery();
}

// Until `wake_at`, or until something changed and WATCH_COALESCE more has
// passed (not beyond `wake_at`), so a burst is looked at once.
asio::awaitable<void> wait_for_tick_or_change(asio::steady_timer& timer, WakeChannel& wake,
                                              WatchClock::time_point wake_at) {
  using namespace asio::experimental::awaitable_operators;
  timer.expires_at(wake_at);
  // Index 0 means the timer reached wake_at first, so this is a plain tick with no extra wait.
  auto first = co_await (timer.async_wait(kAsTuple) || wake.async_receive(kAsTuple));
  if (first.index() == 0) co_return;
  // For example, a change at time t with wake_at far away waits until t + WATCH_COALESCE. If
  // wake_at is nearer, the wait stops at wake_at instead.
  timer.expires_at(std::min(WatchClock::now() + WATCH_COALESCE, wake_at));
  (void)co_await timer.async_wait(kAsTuple);
  // Whatever rang until now is covered by the look that follows.
  (void)wake.try_receive([](asio::error_code, bool) {});
}

}  // namespace

bool send_watch_event(const WatchChannel& channel, const WatchEvent& event) {
  return channel(watch_event_json(event));
}

WatchView::WatchView(std::uint64_t generation) : generation_(generation) {}

Result<std::vector<WatchEvent>> WatchView::look(const service::ServiceRegistry& registry,
                                                ScanRange& range,
                                                const GenerationCounter& generation) {
  // After a reset, the records sent under the old generation are forgotten without removal events.
  // Clearing seen_version_ forces a full snapshot look.
  if (auto now = generation.load(); now != generation_) {
    sent_.clear();
    generation_ = now;
    seen_version_.reset();
  }
  std::optional<service::RegistryChanges> changes;
  if (seen_version_) {
    auto since = registry.changes_since(*seen_version_);
    if (!since) return fail(since.error());
    changes = std::move(*since);
  }
  std::optional<network::Ipv4Range> scan_range;
  {
    auto guard = range.lock();
    if (!guard) return fail(guard.error());
    scan_range = **guard;
  }
  const bool same_range = scan_range == seen_range_;
  seen_range_ = scan_range;

  std::vector<WatchEvent> messages;
  std::size_t discovered = 0;
  // An incremental look needs a known version and an unchanged range. Otherwise the full snapshot
  // is diffed against sent_.
  if (changes && same_range) {
    // What changed since the last look, and nothing else.
    if (changes->changed.empty()) return messages;
    seen_version_ = changes->version;
    discovered = changes->size;
    std::vector<WatchEvent> removals;
    for (const auto& [id, record] : changes->changed) {
      const bool visible =
          record &&
          (!scan_range || network::has_ipv4_in_range(*record, scan_range->start, scan_range->end));
      auto sent = sent_.find(id);
      if (visible) {
        // The same pointer or an equal record means this watch already sent it, so nothing is sent
        // again.
        if (sent != sent_.end() && (sent->second == record || *sent->second == *record)) continue;
        messages.push_back(UpsertEvent{generation_, *record});
        if (sent != sent_.end())
          sent->second = record;
        else
          sent_.emplace(id, record);
      } else if (sent != sent_.end()) {
        removals.push_back(RemovedEvent{generation_, id});
        sent_.erase(sent);
      }
    }
    // Removals are placed after all upserts in the event list.
    std::ranges::move(removals, std::back_inserter(messages));
  } else {
    auto snapshot = registry.shared_snapshot();
    if (!snapshot) return fail(snapshot.error());
    seen_version_ = (*snapshot)->version;
    auto& records = (*snapshot)->records;
    discovered = records.size();
    // Records outside the range are dropped before the diff, so only visible records are compared
    // with sent_.
    if (scan_range)
      std::erase_if(records, [&](const service::SharedRecord& record) {
        return !network::has_ipv4_in_range(*record, scan_range->start, scan_range->end);
      });
    messages = diff_shared_services(sent_, generation_, records);
  }

  // After every look the sent records are exactly the visible ones.
  const std::size_t count = sent_.size();
  // Logs only when the visible count changes, not on every look.
  if (last_logged_count_ != count) {
    if (scan_range)
      log::info(kWatchLogTarget, "Watch: {} discovered, {} within {}..={} (generation {})",
                discovered, count, network::dotted(scan_range->start),
                network::dotted(scan_range->end), generation_);
    else
      log::info(kWatchLogTarget, "Watch: {} discovered, no range set (generation {})", discovered,
                generation_);
  }
  last_logged_count_ = count;
  return messages;
}

namespace {

// The ticks of one watch; runs on a strand of its own.
asio::awaitable<Status> watch_ticks(WatchChannel on_event, service::SharedRegistry registry,
                                    Generation generation, SharedScanRange range) {
  const auto executor = co_await asio::this_coro::executor;
  auto wake = std::make_shared<WakeChannel>(executor, 1);
  // Rings may come from any thread. try_send never blocks, and it fails harmlessly when a wake-up
  // is already waiting.
  auto ring = [wake] { (void)wake->try_send(asio::error_code{}, true); };
  const auto on_registry = registry->changes().subscribe(ring);
  const auto on_range = range->changes.subscribe(ring);

  WatchView view(generation->load());
  asio::steady_timer timer(executor);
  auto schedule = start_watch_schedule(WatchClock::now());

  while (true) {
    co_await wait_for_tick_or_change(timer, *wake, watch_wake_time(schedule));
    // Records whether this wake-up was the scheduled tick rather than a change; watch_looked uses
    // it together with whether any events were sent.
    const bool tick = watch_woke(schedule, WatchClock::now());
    auto messages = view.look(*registry, *range, *generation);
    if (!messages) co_return fail(messages.error());
    for (const auto& message : *messages) {
      if (!send_watch_event(on_event, message)) {
        log::info(kWatchLogTarget, "Watch ended: channel closed while emitting");
        co_return ok();
      }
    }
    if (watch_looked(schedule, tick, !messages->empty(), WatchClock::now()) &&
        !send_watch_event(on_event, HeartbeatEvent{view.generation()})) {
      log::info(kWatchLogTarget, "Watch ended: channel closed on heartbeat");
      co_return ok();
    }
  }
}

}  // namespace

asio::awaitable<Status> watch_devices(WatchChannel on_event, SharedClient client,
                                      service::SharedRegistry registry, Generation generation,
                                      SharedScanRange range) {
  if (auto started = ensure_browsing(*client); !started) co_return fail(started.error());
  // The wait races the timer against the wake channel: on the shared pool the
  // one's completion would cancel the other while a second thread completes
  // it and frees the wait. A strand lets one handler run at a time.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // Every wait and look of this watch runs on the strand, as the comment above explains.
  co_return co_await asio::co_spawn(strand,
                                    watch_ticks(std::move(on_event), std::move(registry),
                                                std::move(generation), std::move(range)),
                                    asio::use_awaitable);
}

}  // namespace zf::commands
