#pragma once
// Passes of unicast probes over a list of addresses, a bounded number in
// flight, stopping as soon as the discovery generation moves on.
#include <asio/awaitable.hpp>
#include <asio/ip/address_v4.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "mdns/unicast/probe.hpp"
#include "network/ipv4.hpp"
#include "service/record.hpp"

namespace zf::mdns::unicast {

// The discovery generation, shared with reset and refresh, which alone bump it.
using Generation = std::shared_ptr<std::atomic<std::uint64_t>>;

// The defaults are the values the sweep task always runs with.
struct SweepSettings {
  std::chrono::milliseconds first_pass_timeout{1000};
  std::chrono::milliseconds retry_pass_timeout{500};
  std::size_t max_in_flight = 128;  // 0 counts as 1
  std::uint32_t passes = 2;         // 0 counts as 1
};

struct SweepItem {
  struct Found {
    service::ServiceRecord record;
  };
  struct Progress {
    std::uint32_t done = 0;
    std::uint32_t total = 0;  // done plus the most probes that can still follow
    bool operator==(const Progress&) const = default;
  };
  std::variant<Found, Progress> value;
};

using SweepCallback = std::function<void(const SweepItem&)>;

// The probe each target gets; tests put a fake here.
using ProbeFunction = std::function<asio::awaitable<std::optional<service::ServiceRecord>>(
    asio::ip::address_v4, std::chrono::milliseconds)>;

// Every address of every range, in list order, ascending within a range.
std::vector<asio::ip::address_v4> expand_ranges(std::span<const network::Ipv4Range> ranges);

// Results are handed to `callback` one at a time, in the order the probes
// finish. Returns after the last pass, or at the first finished probe that
// sees `generation` differ from `own_generation` (then nothing more is reported
// and the probes still in flight are cancelled).
asio::awaitable<void> unicast_sweep(std::vector<asio::ip::address_v4> targets,
                                    SweepSettings settings,
                                    const std::atomic<std::uint64_t>& generation,
                                    std::uint64_t own_generation, SweepCallback callback,
                                    ProbeFunction probe = probe_address);

}  // namespace zf::mdns::unicast
