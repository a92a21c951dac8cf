/*
 * Checks that dotted prints a host-order address with its most significant byte first, so
 * 0x0A000102 reads as 10.0.1.2.
 */
#include "network/ipv4.hpp"

#include <gtest/gtest.h>

namespace zf::network {
namespace {

TEST(Dotted, FirstOctetIsTheMostSignificantByte) {
  struct Case {
    std::uint32_t address;
    const char* text;
  };
  const Case cases[] = {
      {0, "0.0.0.0"},
      {0xFFFFFFFF, "255.255.255.255"},
      {0x0A000102, "10.0.1.2"},
      {0xC0A80114, "192.168.1.20"},
      {0x01000080, "1.0.0.128"},
  };
  for (const auto& c : cases) EXPECT_EQ(dotted(c.address), c.text);
}

}  // namespace
}  // namespace zf::network
