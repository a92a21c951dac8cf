// The scan range is typed by the user and stored; its two texts and the
// local ranges of the day give a range that sweeps only off-link addresses
// and no more than one scan may, or a refusal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/scan_range.hpp"
#include "network/interfaces.hpp"
#include "util/text.hpp"

namespace {

using zf::network::Ipv4Range;

std::uint32_t word(std::string_view& data) {
  std::uint32_t value = 0;
  const std::size_t n = std::min<std::size_t>(4, data.size());
  std::memcpy(&value, data.data(), n);
  data.remove_prefix(n);
  return value;
}

// Each text that reads as an address writes back as itself.
void check_address(const std::string& text) {
  auto address = zf::commands::parse_scan_address(text);
  if (address && zf::network::dotted(*address) != zf::trim_unicode_white_space(text))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  // Two local host ranges, then "from\nto".
  std::vector<Ipv4Range> local;
  for (int i = 0; i < 2; ++i) {
    const std::uint32_t a = word(data);
    const std::uint32_t b = word(data);
    local.push_back({std::min(a, b), std::max(a, b)});
  }
  const auto newline = data.find('\n');
  const std::string from(data.substr(0, newline));
  const std::optional<std::string> to = newline == std::string_view::npos
                                            ? std::nullopt
                                            : std::optional<std::string>(data.substr(newline + 1));
  check_address(from);
  if (to) check_address(*to);

  auto checked = zf::commands::check_scan_range(from, to, local);
  if (!checked || !*checked) return 0;
  const Ipv4Range range = **checked;
  if (range.start > range.end) __builtin_trap();
  if (range.start != *zf::commands::parse_scan_address(from) ||
      range.end != *zf::commands::parse_scan_address(*to))
    __builtin_trap();

  // The parts to sweep: ascending, apart, inside the range, off every local
  // range, and together no more than a scan allows.
  const auto parts = zf::network::off_link_ranges(range.start, range.end, local);
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    if (p.start > p.end || p.start < range.start || p.end > range.end) __builtin_trap();
    if (i > 0 && p.start <= parts[i - 1].end) __builtin_trap();
    for (const auto& l : local)
      if (p.start <= l.end && l.start <= p.end) __builtin_trap();
    count += std::uint64_t{p.end} - p.start + 1;
  }
  if (count > zf::commands::MAX_SWEEP_ADDRESSES) __builtin_trap();
  if (count != zf::commands::count_off_link_addresses(range.start, range.end, local))
    __builtin_trap();
  return 0;
}
