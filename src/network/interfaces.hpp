#pragma once
// The local network: which IPv4 subnets this computer sits on, and which
// parts of a scan range none of them reaches. Pure functions; every call
// enumerates the adapters afresh.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "network/ipv4.hpp"
#include "platform/interfaces.hpp"
#include "service/record.hpp"
#include "util/result.hpp"

namespace zf::network {

using InterfaceEntry = platform::InterfaceEntry;
// Where the entries come from; tests feed their own.
using InterfaceEnumerator = std::function<Result<std::vector<InterfaceEntry>>()>;

// One usable IPv4 entry as the scanner window shows it; all dotted decimal
// except the name.
struct NetworkInterface {
  std::string name;
  std::string address;
  std::string netmask;
  std::string range_start;
  std::string range_end;
  bool operator==(const NetworkInterface&) const = default;
};

// (network + 1, broadcast - 1) of an up, non-loopback, non-link-local IPv4
// entry with at least two host addresses.
std::optional<Ipv4Range> usable_host_range(const InterfaceEntry& entry);
std::optional<NetworkInterface> interface_record(const InterfaceEntry& entry);

// Usable entries, stably sorted by the bytes of their names.
Result<std::vector<NetworkInterface>> list_interfaces(const InterfaceEnumerator& enumerate);
Result<std::vector<NetworkInterface>> list_interfaces();

// Compact JSON array of objects with the five keys in field order.
void write_network_interfaces_json(const std::vector<NetworkInterface>& interfaces,
                                   std::string& out);

// Host ranges of the usable entries in enumeration order; empty when the
// enumeration fails.
std::vector<Ipv4Range> local_host_ranges(const InterfaceEnumerator& enumerate);
std::vector<Ipv4Range> local_host_ranges();

// The local ranges that touch [from, to], ascending by start, then end.
std::vector<Ipv4Range> overlapping_ranges(std::vector<Ipv4Range> local, std::uint32_t from,
                                          std::uint32_t to);

// The parts of [from, to] that no local range covers, ascending and disjoint.
std::vector<Ipv4Range> off_link_ranges(std::uint32_t from, std::uint32_t to,
                                       std::vector<Ipv4Range> local);

// Whether the record has at least one IPv4 address in [from, to].
bool has_ipv4_in_range(const service::ServiceRecord& record, std::uint32_t from, std::uint32_t to);

// The records with at least one IPv4 address in [from, to], in input order.
std::vector<service::ServiceRecord> filter_services_in_range(
    std::vector<service::ServiceRecord> records, std::uint32_t from, std::uint32_t to);

}  // namespace zf::network
