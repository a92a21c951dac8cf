/*
 * Checks parse_api_port against a table: plain decimal text up to 65535, with at most one leading
 * plus and any number of leading zeros, gives its value.
 */
#include "mdns/api_port.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace zf::mdns {
namespace {

struct PortCase {
  std::optional<std::string_view> value;
  std::uint16_t port;
};

TEST(ParseApiPort, FollowsThePortRule) {
  const PortCase cases[] = {
      {"49502", 49502}, {"+8080", 8080},  {"0080", 80},           {"65535", 65535}, {"0", 0},
      {"+0", 0},        {"65536", 49502}, {"99999999999", 49502}, {"-1", 49502},    {"++1", 49502},
      {"+-1", 49502},   {"+", 49502},     {"-", 49502},           {"80a", 49502},   {" 80", 49502},
      {"80 ", 49502},   {"", 49502},      {std::nullopt, 49502},
  };
  for (const auto& c : cases) {
    // Every other input falls back to 49502, whether padded, overflowing, negative, doubly signed,
    // empty or absent. The message names the input that failed.
    EXPECT_EQ(parse_api_port(c.value), c.port) << (c.value ? *c.value : "(absent)");
  }
}

}  // namespace
}  // namespace zf::mdns
