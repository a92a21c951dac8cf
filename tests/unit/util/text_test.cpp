#include "util/text.hpp"

#include <gtest/gtest.h>

namespace zf {
namespace {

TEST(TrimUnicodeWhiteSpace, RemovesEveryWhiteSpaceKindAtBothEndsOnly) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"  8080 ", "8080"},
      {"\t\r\n\v\fx\t", "x"},
      {"\xC2\xA0x\xC2\x85", "x"},                // no-break space, next line
      {"\xE3\x80\x80x\xE2\x80\x8A", "x"},        // ideographic space, hair space
      {"\xE2\x80\xAF a b \xE2\x81\x9F", "a b"},  // inner spaces stay
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},        // zero-width space is not White_Space
      {"   ", ""},
      {"", ""},
      {"\xFFx ", "\xFFx"},  // invalid bytes are kept as they are
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.in), c.out) << c.in;
}

TEST(Utf8, RejectsMalformedSequences) {
  EXPECT_TRUE(
      is_valid_utf8("Gr\xC3\xBC\xC3\x9F"
                    "e \xF0\x9F\x98\x80"));
  for (std::string_view bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(Utf8, LossyTextReplacesEachIllFormedRunOnce) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // a cut sequence is one run
      {"\xF0\x9F\x98"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zf
