#pragma once
// The shared states that start-up creates and the commands receive.
#include <atomic>
#include <cstdint>
#include <memory>

#include "commands/scan_range.hpp"
#include "mdns/client.hpp"
#include "mdns/unicast/sweep.hpp"
#include "service/registry.hpp"
#include "util/poison.hpp"

namespace zf::commands {

// `client`: the mDNS client behind a blocking, poisonable mutex.
using DiscoveryClient = Poisonable<mdns::MdnsClient>;
using SharedClient = std::shared_ptr<DiscoveryClient>;

// `generation`: only grows, by one per successful discovery restart.
using GenerationCounter = std::atomic<std::uint64_t>;
using mdns::unicast::Generation;

// `registry` is service::SharedRegistry; `range` is SharedScanRange.

}  // namespace zf::commands
