#pragma once
// The one IPv4 range the user chose: its checks, and the get/set commands.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <functional>
#include <nlohmann/json.hpp>

#include "mdns/unicast/sweep_task.hpp"
#include "network/ipv4.hpp"
#include "service/change_signal.hpp"
#include "util/emit.hpp"
#include "util/poison.hpp"
#include "util/result.hpp"

namespace zf::commands {

// Empty means local links only. `changes` rings after every store, so a
// watch narrows its list at once.
struct ScanRange : Poisonable<std::optional<network::Ipv4Range>> {
  service::ChangeSignal changes;
};
using SharedScanRange = std::shared_ptr<ScanRange>;

inline constexpr std::string_view kScanRangeLogTarget = mdns::unicast::kRefreshLogTarget;

inline constexpr std::uint64_t MAX_SWEEP_ADDRESSES = 1024;

// Strict dotted decimal after trimming Unicode white space: four numbers of
// one to three digits, 0-255, no leading zero, at most 15 characters.
std::optional<std::uint32_t> parse_scan_address(std::string_view text);

// Every address of the (inclusive, ordered) ranges, counted in 64 bits.
std::uint64_t count_addresses(const std::vector<network::Ipv4Range>& ranges);

// Addresses outside every local host range, counted in 64 bits.
std::uint64_t count_off_link_addresses(std::uint32_t from, std::uint32_t to,
                                       const std::vector<network::Ipv4Range>& local);

// The checks of set_scan_range, in their order: the new value (nullopt
// clears), or the first problem's text. Changes nothing.
Result<std::optional<network::Ipv4Range>> check_scan_range(
    const std::optional<std::string>& from, const std::optional<std::string>& to,
    const std::vector<network::Ipv4Range>& local);

// The local host ranges, enumerated afresh on every call; tests feed their own.
using LocalRanges = std::function<std::vector<network::Ipv4Range>()>;

// [start, end] as two dotted texts, or null.
Result<nlohmann::json> get_scan_range(ScanRange& range);

// Checks, logs, stores (or clears) and emits "scan-range-changed".
Status set_scan_range(const std::optional<std::string>& from, const std::optional<std::string>& to,
                      const Emit& emit, ScanRange& range, const LocalRanges& local_ranges);

}  // namespace zf::commands
