#pragma once
// The detached task a refresh starts for the off-link part of the scan range:
// it sweeps, records what answers and tells every window how far it got.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mdns/unicast/sweep.hpp"
#include "network/ipv4.hpp"
#include "service/registry.hpp"
#include "shell/runtime.hpp"
#include "util/emit.hpp"
#include "util/result.hpp"

namespace zf::mdns::unicast {

using zf::Emit;

// The sweep logs as part of the refresh that starts it (so do the scan-range
// commands, whose range the refresh sweeps).
inline constexpr std::string_view kRefreshLogTarget = "zelto_finder_lib::commands::refresh_devices";

// The payload of "scan-progress".
struct ScanProgress {
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  bool operator==(const ScanProgress&) const = default;
};

// {"done":..,"total":..}, keys in that order.
void to_json(nlohmann::json& out, const ScanProgress& progress);

// Counts and records a found device of the sweep of `own_generation`, or
// passes progress on as "scan-progress". A device found after a reset cleared
// the registry for a later generation is dropped, not counted.
void on_sweep_item(const SweepItem& item, std::uint32_t& found, service::ServiceRegistry& registry,
                   const Emit& emit, std::uint64_t own_generation);

// The event loop sweeps run on: one thread of its own, so a sweep's probes
// and their completions never hop between threads (on the shell's pool each
// hop, a thread wake-up, cost more than the probe itself).
shell::Runtime& sweep_runtime();

// `ranges`: the off-link ranges, ascending and not empty. Never awaited by
// its spawner; `probe` is there for tests.
asio::awaitable<void> sweep_task(Emit emit, std::vector<network::Ipv4Range> ranges,
                                 service::SharedRegistry registry, Generation generation,
                                 std::uint64_t own_generation, ProbeFunction probe = probe_address);

}  // namespace zf::mdns::unicast
