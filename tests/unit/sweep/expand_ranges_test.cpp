/*
 * Checks that expand_ranges lists every address of each inclusive IPv4 range. Addresses come out
 * ascending within a range and range by range in list order. A reversed range gives nothing, and
 * the top address ends a range without wrapping to 0.0.0.0. Ranges are built from host-order
 * integers through n, and texts turns results back into dotted strings so a failing case prints
 * readable addresses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mdns/unicast/sweep.hpp"

namespace zf::mdns::unicast {
namespace {

// Dotted text to the host-order integer that the range bounds are given as.
std::uint32_t n(const char* dotted) {
  return asio::ip::make_address_v4(dotted).to_uint();
}

std::vector<std::string> texts(const std::vector<asio::ip::address_v4>& addresses) {
  std::vector<std::string> out;
  for (const auto& a : addresses) out.push_back(a.to_string());
  return out;
}

struct ExpandCase {
  const char* name;
  std::vector<network::Ipv4Range> ranges;
  std::vector<std::string> expected;
};

TEST(ExpandRanges, ListsEveryAddressInOrder) {
  const ExpandCase cases[] = {
      {"empty list", {}, {}},
      {"single address", {{n("10.0.0.7"), n("10.0.0.7")}}, {"10.0.0.7"}},
      {"across an octet",
       {{n("10.0.0.254"), n("10.0.1.1")}},
       {"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"}},
      {"ranges keep list order",
       {{n("192.168.1.255"), n("192.168.1.255")}, {n("192.168.1.0"), n("192.168.1.0")}},
       {"192.168.1.255", "192.168.1.0"}},
      {"ends at the top without wrapping",
       {{n("255.255.255.254"), n("255.255.255.255")}},
       {"255.255.255.254", "255.255.255.255"}},
      {"only the top address", {{n("255.255.255.255"), n("255.255.255.255")}}, {"255.255.255.255"}},
      {"start above end gives nothing",
       {{n("10.0.0.5"), n("10.0.0.4")}, {n("10.0.0.9"), n("10.0.0.9")}},
       {"10.0.0.9"}},
      {"from 0.0.0.0", {{0, 1}}, {"0.0.0.0", "0.0.0.1"}},
  };
  // The case name goes into the failure message so the failing row can be identified.
  for (const auto& c : cases) EXPECT_EQ(texts(expand_ranges(c.ranges)), c.expected) << c.name;
}

TEST(ExpandRanges, CountsAWholeBlock) {
  const std::vector<network::Ipv4Range> ranges{{n("10.98.8.0"), n("10.98.11.255")}};
  const auto addresses = expand_ranges(ranges);
  ASSERT_EQ(addresses.size(), 1024u);
  EXPECT_EQ(addresses.front().to_string(), "10.98.8.0");
  EXPECT_EQ(addresses.back().to_string(), "10.98.11.255");
}

}  // namespace
}  // namespace zf::mdns::unicast
