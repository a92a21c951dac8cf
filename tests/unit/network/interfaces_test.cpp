/*
 * Tests the helpers that turn enumerated adapter entries into usable IPv4 host ranges, sorted
 * records and JSON, and that split a scan range into the parts no local range covers. Entries come
 * from small enumerator lambdas: feed returns a fixed list and failing returns an error, so no
 * real adapter is read. Addresses are host-order 32-bit integers built by ip, and every range is
 * inclusive at both ends. Most cases pin edge rules: tiny and odd masks, loopback and link-local
 * exclusion, IPv6, ties in sorting, and the top of the address space.
 */
#include "network/interfaces.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zf::network {
namespace {

std::uint32_t ip(std::string_view text) {
  return asio::ip::make_address_v4(text).to_uint();
}

Ipv4Range range(std::string_view start, std::string_view end) {
  return {ip(start), ip(end)};
}

InterfaceEntry entry(std::string name, std::string_view address,
                     std::string_view netmask = "0.0.0.0", bool up = true) {
  return {std::move(name), asio::ip::make_address(address), netmask.empty() ? 0 : ip(netmask), up};
}

// The entries are captured by copy, so every call of the enumerator returns the same list.
InterfaceEnumerator feed(std::vector<InterfaceEntry> entries) {
  return [entries] { return Result<std::vector<InterfaceEntry>>(entries); };
}

InterfaceEnumerator failing(std::string message) {
  return [message] { return Result<std::vector<InterfaceEntry>>(fail(message)); };
}

// Joins name and address so the order tests can see both the sort key and which of several
// same-named entries came first.
std::vector<std::string> names(const std::vector<NetworkInterface>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.name + "/" + r.address);
  return out;
}

TEST(UsableHostRange, MasksAndExclusions) {
  struct Case {
    std::string_view address;
    std::string_view netmask;
    bool up;
    std::optional<Ipv4Range> expected;
  };
  const Case cases[] = {
      {"192.168.1.20", "255.255.255.0", true, range("192.168.1.1", "192.168.1.254")},
      {"10.1.2.3", "255.255.255.252", true, range("10.1.2.1", "10.1.2.2")},
      {"10.1.2.3", "255.255.255.254", true, std::nullopt},
      {"10.1.2.3", "255.255.255.255", true, std::nullopt},
      {"10.1.2.3", "0.0.0.0", true, range("0.0.0.1", "255.255.255.254")},
      {"255.255.255.254", "255.255.255.252", true, range("255.255.255.253", "255.255.255.254")},
      // Applied bit by bit, never read as a prefix length.
      {"10.0.0.5", "255.255.0.255", true, range("10.0.0.6", "10.0.255.4")},
      {"127.0.0.1", "255.0.0.0", true, std::nullopt},
      {"127.200.1.1", "255.255.0.0", true, std::nullopt},
      {"169.254.10.1", "255.255.0.0", true, std::nullopt},
      {"169.254.10.1", "255.0.0.0", true, std::nullopt},
      {"169.253.0.7", "255.255.0.0", true, range("169.253.0.1", "169.253.255.254")},
      {"126.1.1.1", "255.255.255.0", true, range("126.1.1.1", "126.1.1.254")},
      {"192.168.1.20", "255.255.255.0", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usable_host_range(entry("x", c.address, c.netmask, c.up)), c.expected)
        << c.address << " / " << c.netmask << (c.up ? "" : " down");
  }
}

// IPv6 entries give no range even with an IPv4-style mask, and this includes the IPv4-mapped form
// of a usable address.
TEST(UsableHostRange, Ipv6IsNeverUsable) {
  for (const auto* address : {"fd00::2", "fe80::1", "::ffff:192.168.1.20", "::1"}) {
    EXPECT_EQ(usable_host_range(entry("x", address, "255.255.255.0")), std::nullopt) << address;
  }
}

// A record holds name, address, mask and host range as dotted strings; an entry with no usable
// range, such as loopback, gives no record.
TEST(InterfaceRecord, TakesNameAddressMaskAndHostRange) {
  const auto record = interface_record(entry("Wi-Fi 2", "192.168.1.20", "255.255.255.0"));
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (NetworkInterface{"Wi-Fi 2", "192.168.1.20", "255.255.255.0", "192.168.1.1",
                                       "192.168.1.254"}));
  EXPECT_FALSE(interface_record(entry("lo", "127.0.0.1", "255.0.0.0")));
}

// Names are compared as raw bytes, so uppercase names sort before lowercase ones and a name whose
// first byte is above 0x7F sorts after zeta. The three Ethernet entries keep their enumeration
// order, 172.16, 172.17, 172.15, and are not ordered by address.
TEST(ListInterfaces, SortsByNameBytesAndKeepsEnumerationOrderForTies) {
  const auto records = list_interfaces(feed({
      entry("eth0", "10.0.0.2", "255.255.255.0"),
      entry("lo", "127.0.0.1", "255.0.0.0"),
      entry("Wi-Fi", "192.168.1.20", "255.255.255.0"),
      entry("Ethernet", "172.16.0.9", "255.255.0.0"),
      entry("Ethernet", "fd00::9"),
      entry("Ethernet", "172.17.0.9", "255.255.0.0"),
      entry("Ethernet", "172.15.0.9", "255.255.0.0"),
      entry("eth", "10.9.0.2", "255.255.255.0"),
      entry("\xc3\xa9th", "10.8.0.2", "255.255.255.0"),
      entry("zeta", "10.7.0.2", "255.255.255.0"),
      entry("down", "10.6.0.2", "255.255.255.0", false),
  }));
  ASSERT_TRUE(records);
  EXPECT_EQ(names(*records), (std::vector<std::string>{
                                 "Ethernet/172.16.0.9",
                                 "Ethernet/172.17.0.9",
                                 "Ethernet/172.15.0.9",
                                 "Wi-Fi/192.168.1.20",
                                 "eth/10.9.0.2",
                                 "eth0/10.0.0.2",
                                 "zeta/10.7.0.2",
                                 "\xc3\xa9th/10.8.0.2",
                             }));
}

// Filtering everything out is a success with an empty list, not an error.
TEST(ListInterfaces, NothingUsableIsAnEmptyList) {
  const auto records = list_interfaces(feed({entry("lo", "127.0.0.1", "255.0.0.0")}));
  ASSERT_TRUE(records);
  EXPECT_TRUE(records->empty());
}

// list_interfaces prefixes the enumerator's message, but local_host_ranges turns the failure into
// no ranges, so off_link_ranges then treats the whole scan as off-link.
TEST(EnumeratorFailure, ListFailsAndRangesAreEmpty) {
  const auto enumerate = failing("Operation not permitted");
  const auto records = list_interfaces(enumerate);
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error(), "failed to list interfaces: Operation not permitted");

  const auto local = local_host_ranges(enumerate);
  EXPECT_TRUE(local.empty());
  EXPECT_EQ(off_link_ranges(ip("10.0.0.0"), ip("10.0.0.9"), local),
            (std::vector<Ipv4Range>{range("10.0.0.0", "10.0.0.9")}));
}

TEST(LocalHostRanges, EnumerationOrderWithDuplicates) {
  const auto local = local_host_ranges(feed({
      entry("eth1", "10.0.1.5", "255.255.255.0"),
      entry("lo", "127.0.0.1", "255.0.0.0"),
      entry("eth0", "10.0.0.5", "255.255.255.0"),
      entry("eth0", "fe80::1"),
      entry("eth2", "10.0.1.6", "255.255.255.0"),
  }));
  EXPECT_EQ(local, (std::vector<Ipv4Range>{range("10.0.1.1", "10.0.1.254"),
                                           range("10.0.0.1", "10.0.0.254"),
                                           range("10.0.1.1", "10.0.1.254")}));
}

// Each object has exactly five keys in a fixed order with no spaces, and quotes inside a name are
// backslash-escaped.
TEST(NetworkInterfacesJson, CompactFiveKeysInOrder) {
  std::string out;
  write_network_interfaces_json({}, out);
  EXPECT_EQ(out, "[]");

  out.clear();
  write_network_interfaces_json(
      {{"eth0", "10.0.0.5", "255.255.255.0", "10.0.0.1", "10.0.0.254"},
       {"my \"lan\"", "10.1.2.3", "255.255.255.252", "10.1.2.1", "10.1.2.2"}},
      out);
  EXPECT_EQ(out, R"([{"name":"eth0","address":"10.0.0.5","netmask":"255.255.255.0",)"
                 R"("range_start":"10.0.0.1","range_end":"10.0.0.254"},)"
                 R"({"name":"my \"lan\"","address":"10.1.2.3","netmask":"255.255.255.252",)"
                 R"("range_start":"10.1.2.1","range_end":"10.1.2.2"}])");
}

// With the window 3 to 10, {1,3} and {10,12} are kept because they touch its ends, while {1,2},
// {11,11} and {20,30} fall outside it.
TEST(OverlappingRanges, KeepsTouchingRangesSortedByStartThenEnd) {
  EXPECT_EQ(
      overlapping_ranges({{5, 9}, {1, 3}, {1, 2}, {20, 30}, {5, 6}, {10, 12}, {11, 11}}, 3, 10),
      (std::vector<Ipv4Range>{{1, 3}, {5, 6}, {5, 9}, {10, 12}}));
}

TEST(OffLinkRanges, Cases) {
  struct Case {
    const char* what;
    Ipv4Range scan;
    std::vector<Ipv4Range> local;
    std::vector<Ipv4Range> expected;
  };
  const Case cases[] = {
      {"no local range", range("10.0.0.0", "10.0.0.255"), {}, {range("10.0.0.0", "10.0.0.255")}},
      {"single address off-link",
       range("10.9.9.9", "10.9.9.9"),
       {range("10.0.0.1", "10.0.0.254")},
       {range("10.9.9.9", "10.9.9.9")}},
      {"single address on-link",
       range("10.0.0.9", "10.0.0.9"),
       {range("10.0.0.1", "10.0.0.254")},
       {}},
      {"from after to", range("10.0.0.9", "10.0.0.8"), {}, {}},
      {"network and broadcast are off-link",
       range("192.168.1.0", "192.168.1.255"),
       {range("192.168.1.1", "192.168.1.254")},
       {range("192.168.1.0", "192.168.1.0"), range("192.168.1.255", "192.168.1.255")}},
      {"unsorted local ranges",
       range("10.0.0.0", "10.0.3.255"),
       {range("10.0.1.1", "10.0.1.254"), range("10.0.0.1", "10.0.0.254")},
       {range("10.0.0.0", "10.0.0.0"), range("10.0.0.255", "10.0.1.0"),
        range("10.0.1.255", "10.0.3.255")}},
      {"nested local ranges",
       range("10.0.0.0", "10.0.255.255"),
       {range("10.0.0.1", "10.0.255.254"), range("10.0.5.1", "10.0.5.254")},
       {range("10.0.0.0", "10.0.0.0"), range("10.0.255.255", "10.0.255.255")}},
      {"overlapping and duplicated local ranges",
       range("10.0.0.0", "10.0.0.100"),
       {range("10.0.0.20", "10.0.0.40"), range("10.0.0.10", "10.0.0.30"),
        range("10.0.0.10", "10.0.0.30")},
       {range("10.0.0.0", "10.0.0.9"), range("10.0.0.41", "10.0.0.100")}},
      {"adjacent local ranges leave no gap",
       range("10.0.0.0", "10.0.0.100"),
       {range("10.0.0.51", "10.0.0.100"), range("10.0.0.1", "10.0.0.50")},
       {range("10.0.0.0", "10.0.0.0")}},
      {"local range reaching past the end leaves no tail",
       range("10.0.0.0", "10.0.0.100"),
       {range("10.0.0.50", "10.0.1.254")},
       {range("10.0.0.0", "10.0.0.49")}},
      {"local range starting before the scan",
       range("10.0.0.100", "10.0.1.10"),
       {range("10.0.0.1", "10.0.0.254")},
       {range("10.0.0.255", "10.0.1.10")}},
      {"local ranges covering everything",
       range("10.0.0.1", "10.0.0.254"),
       {range("10.0.0.1", "10.0.0.254")},
       {}},
      {"ranges outside the scan are ignored",
       range("10.0.0.0", "10.0.0.9"),
       {range("9.0.0.0", "9.255.255.255"), range("10.0.0.10", "10.0.0.20")},
       {range("10.0.0.0", "10.0.0.9")}},
      {"top of the address space",
       range("255.255.255.250", "255.255.255.255"),
       {range("255.255.255.241", "255.255.255.254")},
       {range("255.255.255.255", "255.255.255.255")}},
      {"local range ending at the last address",
       range("255.255.255.0", "255.255.255.255"),
       {range("255.255.255.128", "255.255.255.255"), range("255.255.255.200", "255.255.255.210")},
       {range("255.255.255.0", "255.255.255.127")}},
      {"whole address space, one local range",
       range("0.0.0.0", "255.255.255.255"),
       {range("0.0.0.1", "255.255.255.254")},
       {range("0.0.0.0", "0.0.0.0"), range("255.255.255.255", "255.255.255.255")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(off_link_ranges(c.scan.start, c.scan.end, c.local), c.expected) << c.what;
  }
}

// A record is kept when any of its IPv4 addresses lies in the range, and kept records stay in
// input order. IPv6 addresses never count, not even the mapped form of 10.0.0.5. A reversed range
// keeps nothing.
TEST(FilterServicesInRange, KeepsRecordsWithAnIpv4AddressInside) {
  const auto record = [](std::string id, std::vector<std::string_view> addresses) {
    service::ServiceRecord r(id, service::name_from_id(id), std::string(service::kServiceType));
    for (const auto a : addresses) r.addresses.push_back(asio::ip::make_address(a));
    return r;
  };
  const std::vector<service::ServiceRecord> records = {
      record("c", {"10.0.0.5"}),
      record("v6", {"fd00::5"}),
      record("mapped", {"::ffff:10.0.0.5"}),
      record("none", {}),
      record("a", {"fd00::1", "192.168.9.9", "10.0.0.7"}),
      record("outside", {"10.0.0.4", "10.0.0.8"}),
      record("b", {"10.0.0.6"}),
  };
  const auto kept = [](const std::vector<service::ServiceRecord>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs) out.push_back(r.id);
    return out;
  };
  EXPECT_EQ(kept(filter_services_in_range(records, ip("10.0.0.5"), ip("10.0.0.7"))),
            (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(kept(filter_services_in_range(records, ip("10.0.0.5"), ip("10.0.0.5"))),
            (std::vector<std::string>{"c"}));
  EXPECT_EQ(kept(filter_services_in_range(records, ip("0.0.0.0"), ip("255.255.255.255"))),
            (std::vector<std::string>{"c", "a", "outside", "b"}));
  EXPECT_TRUE(filter_services_in_range(records, ip("10.0.0.7"), ip("10.0.0.5")).empty());
}

}  // namespace
}  // namespace zf::network
