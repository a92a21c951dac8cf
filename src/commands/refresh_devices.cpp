/*
 * Resets discovery, then sweeps by unicast only the parts of the chosen scan range that no local
 * interface covers. Once the reset succeeds, every path returns its new generation. Any sweep is
 * spawned with that generation, the one the registry was cleared for.
 */
#include "commands/refresh_devices.hpp"

#include "commands/reset_discovery.hpp"
#include "network/interfaces.hpp"
#include "util/log.hpp"

namespace zf::commands {

SpawnSweep spawn_sweep_on_runtime(Emit emit, service::SharedRegistry registry,
                                  Generation generation) {
  // The lambda captures emit, registry and generation by value, so the returned function outlives
  // the caller's copies. Each call spawns a detached sweep_task on sweep_runtime.
  return
      [emit = std::move(emit), registry = std::move(registry), generation = std::move(generation)](
          std::vector<network::Ipv4Range> parts, std::uint64_t own_generation) {
        mdns::unicast::sweep_runtime().spawn(mdns::unicast::sweep_task(
            emit, std::move(parts), registry, generation, own_generation));
      };
}

Result<std::uint64_t> refresh_devices(DiscoveryClient& client, service::ServiceRegistry& registry,
                                      GenerationCounter& generation, ScanRange& range,
                                      const SpawnSweep& spawn_sweep,
                                      const LocalRanges& local_ranges) {
  log::info(kRefreshLogTarget, "Refreshing devices");
  auto next = reset_discovery(client, registry, generation);
  if (!next) return next;

  std::optional<network::Ipv4Range> scan_range;
  {
    // The range is copied under its lock, and the lock is released before any interface or sweep
    // work.
    auto guard = range.lock();
    if (!guard) return fail(guard.error());
    scan_range = **guard;
  }
  if (!scan_range) {
    log::info(kRefreshLogTarget, "No range chosen; multicast only");
    return next;
  }
  // local_ranges is called afresh, so interfaces that changed since the range was set are taken
  // into account.
  auto parts = network::off_link_ranges(scan_range->start, scan_range->end, local_ranges());
  if (parts.empty()) {
    log::info(kRefreshLogTarget, "Range {}..={} is on a local subnet; multicast covers it",
              network::dotted(scan_range->start), network::dotted(scan_range->end));
    return next;
  }
  // The range was checked against the interfaces of its day; with one of
  // them gone (a VPN down, say) it can need far more than a scan may take.
  if (const auto count = count_addresses(parts); count > MAX_SWEEP_ADDRESSES) {
    // The reset stands and its generation is still returned; only the sweep is skipped.
    log::warn(kRefreshLogTarget,
              "Range {}..={} now needs {} addresses swept, more than the {} one scan allows; "
              "not sweeping",
              network::dotted(scan_range->start), network::dotted(scan_range->end), count,
              MAX_SWEEP_ADDRESSES);
    return next;
  }
  // The sweep is spawned, not awaited, so the refresh returns at once.
  spawn_sweep(std::move(parts), *next);
  return next;
}

}  // namespace zf::commands
