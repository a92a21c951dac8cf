#include "platform/interfaces.hpp"

#include <gtest/gtest.h>
#include <net/if.h>

namespace zf::platform {
namespace {

// Reads this machine's adapters (no traffic): names must be real adapters,
// IPv4 masks in host order, IPv6 without a zone.
TEST(EnumerateInterfaces, ReadsTheSystemList) {
  const auto entries = enumerate_interfaces();
  ASSERT_TRUE(entries) << entries.error();
  for (const auto& e : *entries) {
    EXPECT_NE(if_nametoindex(e.name.c_str()), 0u) << e.name;
    if (e.address.is_v6()) {
      EXPECT_EQ(e.address.to_v6().scope_id(), 0u) << e.name;
    } else if (e.address == asio::ip::make_address("127.0.0.1")) {
      EXPECT_EQ(e.netmask, 0xFF000000u);
    }
  }
}

}  // namespace
}  // namespace zf::platform
