/*
 * Checks parse_semver on valid texts, which must parse to the listed parts and print back
 * unchanged, and on invalid texts, which must give an error naming the text.
 */
#include <gtest/gtest.h>

#include "context/semver.hpp"

namespace {

struct ValidCase {
  const char* text;
  zf::SemVer version;
};

class ParseValid : public testing::TestWithParam<ValidCase> {};

TEST_P(ParseValid, ReadsEveryPartAndWritesItBack) {
  const auto& c = GetParam();
  auto parsed = zf::parse_semver(c.text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, c.version);
  EXPECT_EQ(zf::to_string(*parsed), c.text);
}

// Leading zeros are kept in build metadata such as build.007 but refused in numeric parts. The
// largest 64-bit unsigned major parses, while one more than that appears among the refused texts.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseValid,
    testing::Values(ValidCase{"1.0.4", {1, 0, 4, "", ""}}, ValidCase{"0.0.0", {0, 0, 0, "", ""}},
                    ValidCase{"10.20.30", {10, 20, 30, "", ""}},
                    ValidCase{"1.2.3-rc.1", {1, 2, 3, "rc.1", ""}},
                    ValidCase{"1.2.3-0.alpha-x.7", {1, 2, 3, "0.alpha-x.7", ""}},
                    ValidCase{"1.2.3+build.007", {1, 2, 3, "", "build.007"}},
                    ValidCase{"1.2.3-beta+exp.sha.5114f85", {1, 2, 3, "beta", "exp.sha.5114f85"}},
                    ValidCase{"18446744073709551615.0.0", {18446744073709551615u, 0, 0, "", ""}}));

class ParseInvalid : public testing::TestWithParam<const char*> {};

TEST_P(ParseInvalid, NamesTheText) {
  auto parsed = zf::parse_semver(GetParam());
  ASSERT_FALSE(parsed) << GetParam();
  EXPECT_TRUE(parsed.error().starts_with(std::string("invalid version '") + GetParam() + "': "))
      << parsed.error();
}

// Refused texts cover missing or extra parts, prefixes and spaces, and leading zeros in numbers
// and numeric pre-release identifiers. They also cover empty identifiers, characters other than
// letters, digits, dots and hyphens, and overflow.
INSTANTIATE_TEST_SUITE_P(Cases, ParseInvalid,
                         testing::Values("", "1", "1.0", "1.0.4.5", "v1.0.4", " 1.0.4", "1.0.4 ",
                                         "01.0.4", "1.00.4", "1.0.04", "1..4", "1.0.", "1.0.x",
                                         "1.0.-4", "1.0.4-", "1.0.4+", "1.0.4-rc..1", "1.0.4-01",
                                         "1.0.4-rc_1", "1.0.4+b@d", "18446744073709551616.0.0"));

}  // namespace
