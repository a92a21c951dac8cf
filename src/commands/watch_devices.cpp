#include "commands/watch_devices.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>

#include "network/interfaces.hpp"
#include "util/log.hpp"

namespace zf::commands {
namespace {

// Starts browsing unless it runs; the only step that takes `client`.
Status ensure_browsing(DiscoveryClient& client) {
  auto guard = client.lock();
  if (!guard) return fail(guard.error());
  if ((*guard)->running->load()) return ok();
  return (*guard)->start_discovery();
}

}  // namespace

bool send_watch_event(const WatchChannel& channel, const WatchEvent& event) {
  return channel(watch_event_json(event));
}

asio::awaitable<Status> watch_devices(WatchChannel on_event, SharedClient client,
                                      service::SharedRegistry registry, Generation generation,
                                      SharedScanRange range) {
  if (auto started = ensure_browsing(*client); !started) co_return fail(started.error());

  SentRecords sent;
  std::uint64_t watch_generation = generation->load();
  std::uint32_t quiet_ticks = 0;
  std::optional<std::size_t> last_logged_count;
  asio::steady_timer timer(co_await asio::this_coro::executor);

  while (true) {
    timer.expires_after(WATCH_TICK);
    co_await timer.async_wait(asio::use_awaitable);

    if (auto now = generation->load(); now != watch_generation) {
      sent.clear();
      watch_generation = now;
    }
    auto snapshot = registry->snapshot();
    if (!snapshot) co_return fail(snapshot.error());
    std::optional<network::Ipv4Range> scan_range;
    {
      auto guard = range->lock();
      if (!guard) co_return fail(guard.error());
      scan_range = **guard;
    }

    std::size_t discovered = snapshot->size();
    std::vector<service::ServiceRecord> visible;
    if (scan_range) {
      visible = network::filter_services_in_range(std::move(*snapshot), scan_range->start,
                                                  scan_range->end);
      if (last_logged_count != visible.size())
        log::info(kWatchLogTarget, "Watch: {} discovered, {} within {}..={} (generation {})",
                  discovered, visible.size(), network::dotted(scan_range->start),
                  network::dotted(scan_range->end), watch_generation);
    } else {
      visible = std::move(*snapshot);
      if (last_logged_count != visible.size())
        log::info(kWatchLogTarget, "Watch: {} discovered, no range set (generation {})", discovered,
                  watch_generation);
    }
    last_logged_count = visible.size();

    auto messages = diff_services(sent, watch_generation, std::move(visible));
    if (messages.empty()) {
      if (++quiet_ticks > HEARTBEAT_QUIET_TICKS - 1) {
        quiet_ticks = 0;
        if (!send_watch_event(on_event, HeartbeatEvent{watch_generation})) {
          log::info(kWatchLogTarget, "Watch ended: channel closed on heartbeat");
          co_return ok();
        }
      }
      continue;
    }
    quiet_ticks = 0;
    for (const auto& message : messages) {
      if (!send_watch_event(on_event, message)) {
        log::info(kWatchLogTarget, "Watch ended: channel closed while emitting");
        co_return ok();
      }
    }
  }
}

}  // namespace zf::commands
