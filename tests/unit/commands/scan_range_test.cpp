/*
 * Exercises the scan-range checks directly, with no shared state. parse_scan_address is tried on
 * strict dotted-decimal text with surrounding whitespace. check_scan_range is tested for the order
 * in which it reports problems. count_off_link_addresses is tested for how local ranges shrink the
 * number of addresses to sweep.
 */
#include "commands/scan_range.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zf::commands {
namespace {

// Packs four octets high byte first, so ip(192, 168, 1, 10) is 0xC0A8010A; each octet must stay
// below 256 or the shifted parts overlap.
constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// Leading zeros, missing or extra dots, signs, inner spaces and four-digit octets are refused.
// Whitespace around the address is trimmed, including the non-ASCII bytes of the third case, but a
// non-ASCII digit is not accepted.
TEST(ParseScanAddress, AcceptsOnlyStrictDottedDecimal) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"192.168.1.10", ip(192, 168, 1, 10)},
      {" \t192.168.1.10\n ", ip(192, 168, 1, 10)},
      {"\xE3\x80\x80"
       "10.0.0.1"
       "\xC2\xA0",
       ip(10, 0, 0, 1)},
      {"0.0.0.0", 0u},
      {"255.255.255.255", 0xFFFFFFFFu},
      {"192.168.001.1", std::nullopt},
      {"010.0.0.1", std::nullopt},
      {"192.168.1", std::nullopt},
      {"192.168.1.256", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {".1.2.3.4", std::nullopt},
      {"1..2.3", std::nullopt},
      {"1.2.3.-4", std::nullopt},
      {"1.2.3.4 x", std::nullopt},
      {"1.2.3 .4", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"1.2.3.1234", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\xD9\xA1.2.3.4", std::nullopt},  // Arabic-Indic digit one
  };
  // The text is streamed on failure so the failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(parse_scan_address(c.text), c.want) << c.text;
}

// Problems are checked in order: both ends given, start valid, end valid, start not after end,
// size. An invalid start is reported even when the end is also bad, and its untrimmed text is
// quoted. 10.0.0.0..10.0.3.255 is 4 × 256 = 1024 addresses, exactly the limit; one more is
// refused. The full space counts 4294967296, beyond 32 bits.
TEST(CheckScanRange, ReportsTheFirstProblemInOrder) {
  using S = std::optional<std::string>;
  const std::vector<network::Ipv4Range> none;
  struct Case {
    S from, to;
    std::string error;
  } cases[] = {
      {"10.0.0.1", std::nullopt, "a range needs both a start and an end address"},
      {std::nullopt, "10.0.0.1", "a range needs both a start and an end address"},
      {" 192.168.001.1", "x", "invalid start address:  192.168.001.1"},
      {"10.0.0.1", "10.0.0.1 \t", ""},
      {"10.0.0.1", "1.2.3.4.5", "invalid end address: 1.2.3.4.5"},
      {"10.0.0.5", "10.0.0.4", "start address must not be after the end address"},
      {"10.0.0.0", "10.0.3.255", ""},
      {"10.0.0.0", "10.0.4.0",
       "range needs 1025 addresses swept, more than the 1024 one scan allows"},
      {"0.0.0.0", "255.255.255.255",
       "range needs 4294967296 addresses swept, more than the 1024 one scan allows"},
  };
  // An empty expected error means success with a stored range; has_value tells it apart from a
  // cleared range.
  for (const auto& c : cases) {
    auto got = check_scan_range(c.from, c.to, none);
    if (c.error.empty()) {
      EXPECT_TRUE(got && got->has_value()) << c.from.value_or("-") << " " << c.to.value_or("-");
    } else {
      ASSERT_FALSE(got) << c.from.value_or("-");
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(CheckScanRange, BothAbsentClears) {
  auto got = check_scan_range(std::nullopt, std::nullopt, {});
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
}

TEST(CheckScanRange, CountsOnlyWhatNoLocalRangeCovers) {
  const std::vector<network::Ipv4Range> local{{ip(10, 0, 0, 1), ip(10, 0, 255, 254)}};
  EXPECT_EQ(count_off_link_addresses(ip(10, 0, 0, 0), ip(10, 0, 255, 255), local), 2u);
  auto got = check_scan_range("10.0.0.0", "10.0.255.255", local);
  ASSERT_TRUE(got);
  EXPECT_EQ(**got, (network::Ipv4Range{ip(10, 0, 0, 0), ip(10, 0, 255, 255)}));
  EXPECT_EQ(count_off_link_addresses(ip(10, 0, 1, 1), ip(10, 0, 1, 9), local), 0u);
}

}  // namespace
}  // namespace zf::commands
