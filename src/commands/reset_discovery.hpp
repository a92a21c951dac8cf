#pragma once
// Restarts discovery from scratch and moves the generation on.
#include <cstdint>
#include <string_view>

#include "commands/managed_state.hpp"
#include "util/result.hpp"

namespace zf::commands {

inline constexpr std::string_view kResetLogTarget = "zelto_finder_lib::commands::reset_discovery";

// Stop (its failure ignored), clear, start, then generation + 1: the new
// generation. Holds `client` throughout, so resets serialise. Blocking.
Result<std::uint64_t> reset_discovery(DiscoveryClient& client, service::ServiceRegistry& registry,
                                      GenerationCounter& generation);

}  // namespace zf::commands
