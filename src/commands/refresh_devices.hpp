#pragma once
// A user refresh: a discovery reset, then a unicast sweep of whatever part
// of the scan range no local interface reaches.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "commands/managed_state.hpp"
#include "mdns/unicast/sweep_task.hpp"
#include "network/ipv4.hpp"
#include "util/result.hpp"

namespace zf::commands {

using mdns::unicast::kRefreshLogTarget;

// Starts the sweep of the off-link parts as a detached task; tests replace it.
using SpawnSweep =
    std::function<void(std::vector<network::Ipv4Range> parts, std::uint64_t own_generation)>;

// The sweep task on the sweeps' own event loop, emitting through `emit`.
SpawnSweep spawn_sweep_on_runtime(Emit emit, service::SharedRegistry registry,
                                  Generation generation);

// Returns the new generation as soon as the reset is done and any sweep spawned.
Result<std::uint64_t> refresh_devices(DiscoveryClient& client, service::ServiceRegistry& registry,
                                      GenerationCounter& generation, ScanRange& range,
                                      const SpawnSweep& spawn_sweep,
                                      const LocalRanges& local_ranges);

}  // namespace zf::commands
