/*
 * Checks that shell::decode_base64 accepts only the standard padded alphabet and refuses every
 * malformed form with the same error text, and that encode_base64 turns each accepted input back
 * into exactly the text it came from.
 */
#include "shell/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

TEST(Base64, StrictStandardPaddedAlphabet) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> decoded;  // none: refused
  } cases[] = {
      {"", ""},         {"Zg==", "f"},        {"Zm8=", "fo"},
      {"Zm9v", "foo"},  {"Zm9vYg==", "foob"}, {"+/8=", "\xfb\xff"},
      {"Zg=", {}},      {"Zg", {}},           {"Z===", {}},
      {"Zg==Zg==", {}}, {"Zm9v\n", {}},       {"Zm-_", {}},
      {"-_8=", {}},     {"Zm9v!", {}},        {"Z=g=", {}},
  };
  for (const Case& c : cases) {
    auto decoded = shell::decode_base64(c.text);
    if (!c.decoded) {
      ASSERT_FALSE(decoded) << c.text;
      EXPECT_EQ(decoded.error(), "invalid Base64 data");
      continue;
    }
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.decoded) << c.text;
    // Re-encoding must give back the input text, so a decoder that let through loose forms with
    // the same bytes would also fail here.
    EXPECT_EQ(shell::encode_base64(*decoded), c.text);
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::vector<std::uint8_t> all;
  // All 256 byte values, so both the + and / symbols and every padding length get used.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  auto back = shell::decode_base64(shell::encode_base64(all));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, all);
}

}  // namespace
