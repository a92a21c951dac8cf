/*
 * Parses and checks the user's scan range, and reads or stores it in the shared ScanRange.
 * check_scan_range validates without taking any lock. set_scan_range calls it with freshly
 * enumerated local ranges, then stores under the lock, rings changes and emits, in that order.
 */
#include "commands/scan_range.hpp"

#include <fmt/format.h>

#include "network/interfaces.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace zf::commands {

std::optional<std::uint32_t> parse_scan_address(std::string_view text) {
  text = trim_unicode_white_space(text);
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::uint32_t address = 0;
  int octets = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    std::uint32_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
      ++i;
      // A fourth digit fails at once, so value never exceeds 999 and cannot overflow.
      if (i - start > 3) return std::nullopt;
    }
    std::size_t digits = i - start;
    // "0" is accepted but "010" fails on its leading zero, and "256" fails on range.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    address = (address << 8) | value;
    ++octets;
    if (octets == 4) break;
    if (i >= text.size() || text[i] != '.') return std::nullopt;
    ++i;
  }
  if (i != text.size()) return std::nullopt;
  return address;
}

std::uint64_t count_addresses(const std::vector<network::Ipv4Range>& ranges) {
  std::uint64_t count = 0;
  // Counted in 64 bits because 0.0.0.0..255.255.255.255 gives 4294967296, which would wrap in 32
  // bits. For example, 10.0.0.1..10.0.0.10 counts 10.
  for (const auto& part : ranges) count += std::uint64_t{part.end} - part.start + 1;
  return count;
}

std::uint64_t count_off_link_addresses(std::uint32_t from, std::uint32_t to,
                                       const std::vector<network::Ipv4Range>& local) {
  return count_addresses(network::off_link_ranges(from, to, local));
}

Result<std::optional<network::Ipv4Range>> check_scan_range(
    const std::optional<std::string>& from, const std::optional<std::string>& to,
    const std::vector<network::Ipv4Range>& local) {
  // Both absent clears the range; only one present is an error.
  if (!from && !to) return std::optional<network::Ipv4Range>{};
  if (!from || !to) return fail("a range needs both a start and an end address");
  auto start = parse_scan_address(*from);
  if (!start) return fail(fmt::format("invalid start address: {}", *from));
  auto end = parse_scan_address(*to);
  if (!end) return fail(fmt::format("invalid end address: {}", *to));
  if (*start > *end) return fail("start address must not be after the end address");
  // Only off-link addresses count against the limit, so a large range lying on a local subnet
  // still passes.
  auto count = count_off_link_addresses(*start, *end, local);
  if (count > MAX_SWEEP_ADDRESSES)
    return fail(fmt::format("range needs {} addresses swept, more than the {} one scan allows",
                            count, MAX_SWEEP_ADDRESSES));
  return std::optional<network::Ipv4Range>{network::Ipv4Range{*start, *end}};
}

Result<nlohmann::json> get_scan_range(ScanRange& range) {
  auto guard = range.lock();
  if (!guard) return fail(guard.error());
  const auto& value = **guard;
  if (!value) return nlohmann::json(nullptr);
  return nlohmann::json::array({network::dotted(value->start), network::dotted(value->end)});
}

Status set_scan_range(const std::optional<std::string>& from, const std::optional<std::string>& to,
                      const Emit& emit, ScanRange& range, const LocalRanges& local_ranges) {
  auto local = local_ranges();
  auto next = check_scan_range(from, to, local);
  if (!next) return fail(next.error());
  if (*next)
    log::info(kScanRangeLogTarget, "Discovery range set to {}..={}",
              network::dotted((*next)->start), network::dotted((*next)->end));
  else
    log::info(kScanRangeLogTarget, "Discovery range cleared; local links only");
  {
    auto guard = range.lock();
    if (!guard) return fail(guard.error());
    **guard = *next;
  }
  // The range is notified after the lock is released, so watches that wake can lock the range at
  // once.
  range.changes.notify();
  (void)emit("scan-range-changed", nullptr);
  return ok();
}

}  // namespace zf::commands
