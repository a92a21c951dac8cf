/*
 * Derives the usable IPv4 host range of each interface entry, turns those ranges into display
 * records and JSON, and computes which parts of a scan range lie off-link. usable_host_range is
 * the single filter behind both list_interfaces and local_host_ranges. off_link_ranges walks the
 * sorted output of overlapping_ranges to collect the uncovered gaps. The enumerator is passed in,
 * with overloads defaulting to the platform one.
 */
#include "network/interfaces.hpp"

#include <algorithm>
#include <utility>

namespace zf::network {
namespace {

constexpr std::uint32_t kLastAddress = 0xFFFFFFFF;

}  // namespace

std::optional<Ipv4Range> usable_host_range(const InterfaceEntry& entry) {
  if (!entry.address.is_v4()) return std::nullopt;
  const std::uint32_t ip = entry.address.to_v4().to_uint();
  if ((ip >> 24) == 127) return std::nullopt;
  if (!entry.up) return std::nullopt;
  if ((ip >> 16) == 0xA9FE) return std::nullopt;  // 169.254.0.0/16
  const std::uint32_t network = ip & entry.netmask;
  const std::uint32_t broadcast = ip | ~entry.netmask;
  // broadcast >= network always, so the difference cannot wrap.
  if (broadcast - network <= 1) return std::nullopt;
  return Ipv4Range{network + 1, broadcast - 1};
}

std::optional<NetworkInterface> interface_record(const InterfaceEntry& entry) {
  const auto range = usable_host_range(entry);
  if (!range) return std::nullopt;
  return NetworkInterface{entry.name, dotted(entry.address.to_v4().to_uint()),
                          dotted(entry.netmask), dotted(range->start), dotted(range->end)};
}

// An enumeration failure propagates with a prefix. Entries without a usable range are skipped
// silently.
Result<std::vector<NetworkInterface>> list_interfaces(const InterfaceEnumerator& enumerate) {
  auto entries = enumerate();
  if (!entries) return fail("failed to list interfaces: " + entries.error());
  std::vector<NetworkInterface> records;
  for (const auto& entry : *entries) {
    if (auto record = interface_record(entry)) records.push_back(std::move(*record));
  }
  // std::string compares as unsigned bytes, which is the order wanted.
  std::ranges::stable_sort(records, {}, &NetworkInterface::name);
  return records;
}

Result<std::vector<NetworkInterface>> list_interfaces() {
  return list_interfaces(platform::enumerate_interfaces);
}

// Appends to `out`. An empty list gives "[]". Every string value goes through the JSON escaper.
void write_network_interfaces_json(const std::vector<NetworkInterface>& interfaces,
                                   std::string& out) {
  out += '[';
  bool first = true;
  for (const auto& item : interfaces) {
    if (!first) out += ',';
    first = false;
    out += "{\"name\":";
    service::append_json_string(item.name, out);
    out += ",\"address\":";
    service::append_json_string(item.address, out);
    out += ",\"netmask\":";
    service::append_json_string(item.netmask, out);
    out += ",\"range_start\":";
    service::append_json_string(item.range_start, out);
    out += ",\"range_end\":";
    service::append_json_string(item.range_end, out);
    out += '}';
  }
  out += ']';
}

std::vector<Ipv4Range> local_host_ranges(const InterfaceEnumerator& enumerate) {
  std::vector<Ipv4Range> ranges;
  auto entries = enumerate();
  // A failed enumeration looks the same as having no usable interface.
  if (!entries) return ranges;
  for (const auto& entry : *entries) {
    if (auto range = usable_host_range(entry)) ranges.push_back(*range);
  }
  return ranges;
}

std::vector<Ipv4Range> local_host_ranges() {
  return local_host_ranges(platform::enumerate_interfaces);
}

std::vector<Ipv4Range> overlapping_ranges(std::vector<Ipv4Range> local, std::uint32_t from,
                                          std::uint32_t to) {
  // A range that merely touches [from, to] at one end is kept. Ranges are not clipped.
  std::erase_if(local, [&](const Ipv4Range& r) { return r.start > to || r.end < from; });
  std::ranges::sort(local, [](const Ipv4Range& a, const Ipv4Range& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  return local;
}

// `cur` is the first address not yet known to be covered. For [10, 100] with local {20, 30} and
// {25, 40}, the first range gives the gap {10, 19} and moves cur to 31. The second starts below
// cur and moves cur to 41, leaving the final gap {41, 100}. std::max keeps cur from moving back on
// nested ranges.
std::vector<Ipv4Range> off_link_ranges(std::uint32_t from, std::uint32_t to,
                                       std::vector<Ipv4Range> local) {
  std::vector<Ipv4Range> gaps;
  // A reversed range has no gaps.
  if (from > to) return gaps;
  std::uint32_t cur = from;
  for (const auto& [a, b] : overlapping_ranges(std::move(local), from, to)) {
    if (a > cur) gaps.push_back({cur, a - 1});
    if (b == kLastAddress) return gaps;  // b + 1 would wrap
    cur = std::max(cur, b + 1);
    // The remainder of [from, to] is covered, so there is no final gap.
    if (cur > to) return gaps;
  }
  gaps.push_back({cur, to});
  return gaps;
}

// IPv6 addresses never match. Both ends are inclusive.
bool has_ipv4_in_range(const service::ServiceRecord& record, std::uint32_t from, std::uint32_t to) {
  return std::ranges::any_of(record.addresses, [&](const asio::ip::address& address) {
    if (!address.is_v4()) return false;
    const std::uint32_t a = address.to_v4().to_uint();
    return from <= a && a <= to;
  });
}

std::vector<service::ServiceRecord> filter_services_in_range(
    std::vector<service::ServiceRecord> records, std::uint32_t from, std::uint32_t to) {
  std::erase_if(records, [&](const service::ServiceRecord& record) {
    return !has_ipv4_in_range(record, from, to);
  });
  return records;
}

}  // namespace zf::network
