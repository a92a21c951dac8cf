/*
 * Checks that build_unicast_query gives one fixed 33-byte PTR question for _vyr._tcp.local, where
 * only the id varies. The class is 0x8001, whose top bit asks for a unicast reply.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mdns/unicast/codec.hpp"

namespace zf::mdns::unicast {
namespace {

// Twelve header bytes with zero flags and one question, then the 17-byte name, then type 12 and
// class 0x8001; only the first two bytes depend on the id.
std::vector<std::uint8_t> expected_query(std::uint8_t id_high, std::uint8_t id_low) {
  return {id_high, id_low, 0,   0,   0,   1, 0,   0,   0,   0,   0,   0, 4, '_', 'v',  'y', 'r',
          4,       '_',    't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 12,  0x80, 1};
}

TEST(BuildUnicastQuery, IsTheFixedPtrQuestionWithTheUnicastResponseBit) {
  const auto query = build_unicast_query(0);
  ASSERT_TRUE(query) << query.error();
  ASSERT_EQ(query->size(), 33u);
  EXPECT_EQ(*query, expected_query(0, 0));
}

TEST(BuildUnicastQuery, CarriesTheIdBigEndianAndNothingElseChanges) {
  for (const std::uint16_t id : {std::uint16_t{0xBEEF}, std::uint16_t{1}, std::uint16_t{0xFFFF}}) {
    const auto query = build_unicast_query(id);
    ASSERT_TRUE(query) << query.error();
    EXPECT_EQ(*query, expected_query(static_cast<std::uint8_t>(id >> 8),
                                     static_cast<std::uint8_t>(id & 0xFF)))
        << "id " << id;
  }
}

}  // namespace
}  // namespace zf::mdns::unicast
