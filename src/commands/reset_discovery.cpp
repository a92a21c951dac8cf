#include "commands/reset_discovery.hpp"

#include "util/log.hpp"

namespace zf::commands {

Result<std::uint64_t> reset_discovery(DiscoveryClient& client, service::ServiceRegistry& registry,
                                      GenerationCounter& generation) {
  auto guard = client.lock();
  if (!guard) return fail(guard.error());
  // Stopping an idle client fails; a reset goes on all the same.
  (void)(*guard)->stop_discovery();
  // Cleared for the generation this reset is about to open: from here on no
  // record of an older sweep gets in, even before the counter moves.
  if (auto cleared = registry.clear_for(generation.load() + 1); !cleared)
    return fail(cleared.error());
  if (auto started = (*guard)->start_discovery(); !started) {
    log::error(kResetLogTarget, "reset_discovery: start_discovery failed: {}", started.error());
    // A running watch never starts browsing again, so without this the list
    // would stay empty after the daemon is back until the next refresh.
    (void)(*guard)->start_discovery_awaiting_daemon();
    // The generation stays: watches remove what they sent, at once.
    registry.changes().notify();
    return fail(started.error());
  }
  const std::uint64_t next = generation.fetch_add(1) + 1;
  // Watches look at once; they forget what they sent under the old generation.
  registry.changes().notify();
  return next;
}

}  // namespace zf::commands
