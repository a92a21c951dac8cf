#include "commands/reset_discovery.hpp"

#include "util/log.hpp"

namespace zf::commands {

Result<std::uint64_t> reset_discovery(DiscoveryClient& client, service::ServiceRegistry& registry,
                                      GenerationCounter& generation) {
  auto guard = client.lock();
  if (!guard) return fail(guard.error());
  // Stopping an idle client fails; a reset goes on all the same.
  (void)(*guard)->stop_discovery();
  if (auto cleared = registry.clear(); !cleared) return fail(cleared.error());
  if (auto started = (*guard)->start_discovery(); !started) {
    log::error(kResetLogTarget, "reset_discovery: start_discovery failed: {}", started.error());
    return fail(started.error());
  }
  return generation.fetch_add(1) + 1;
}

}  // namespace zf::commands
