/*
 * Exercises shell::parse_version, shell::to_string and shell::compare. Every accepted text must
 * parse into major, minor, patch, pre-release identifiers and build metadata, then print back
 * unchanged. A list of malformed texts must all be rejected. A fixed list must rise strictly from
 * each entry to the next, under semantic-versioning precedence.
 */
#include "shell/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(Version, ReadsEveryPartAndWritesItBack) {
  // Version fields are given in aggregate order: major, minor, patch, pre-release identifiers,
  // build text.
  struct Case {
    const char* text;
    shell::Version version;
  } cases[] = {
      {"1.0.4", {1, 0, 4, {}, ""}},
      {"0.0.0", {0, 0, 0, {}, ""}},
      {"10.20.30", {10, 20, 30, {}, ""}},
      {"1.2.3-rc.1", {1, 2, 3, {"rc", "1"}, ""}},
      {"1.2.3-0.alpha-x.7", {1, 2, 3, {"0", "alpha-x", "7"}, ""}},
      {"1.2.3+build.007", {1, 2, 3, {}, "build.007"}},
      {"1.2.3-beta+exp.sha.5114f85", {1, 2, 3, {"beta"}, "exp.sha.5114f85"}},
      {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, {}, ""}},
  };
  // The largest 64-bit core number, 18446744073709551615, must parse and print back, and build
  // "build.007" must keep its leading zero.
  for (const auto& c : cases) {
    auto parsed = shell::parse_version(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.version) << c.text;
    EXPECT_EQ(shell::to_string(*parsed), c.text);
  }
}

TEST(Version, StrictSyntax) {
  // Covers missing or extra parts, whitespace, leading zeros in numeric parts ("01", "00", "04"),
  // and empty identifiers ("rc..1", trailing "-" or "+"). Also covers disallowed characters such
  // as '_' and '@', and a core number one past the 64-bit maximum.
  for (std::string_view bad : {"",
                               "1",
                               "1.0",
                               "1.0.4.5",
                               "v1.0.4",
                               " 1.0.4",
                               "1.0.4 ",
                               "01.0.4",
                               "1.00.4",
                               "1.0.04",
                               "1..4",
                               "1.0.",
                               "1.0.x",
                               "1.0.-4",
                               "1.0.4-",
                               "1.0.4+",
                               "1.0.4-rc..1",
                               "1.0.4-01",
                               "1.0.4-rc_1",
                               "1.0.4+b@d",
                               "1.0.0+a_b",
                               "18446744073709551616.0.0"})
    EXPECT_FALSE(shell::parse_version(bad)) << bad;
}

TEST(Version, PrecedenceFollowsSemanticVersioning) {
  // Each is lower than the next.
  const std::vector<std::string> order = {"0.9.9",
                                          "1.0.0-alpha",
                                          "1.0.0-alpha.1",
                                          "1.0.0-alpha.beta",
                                          "1.0.0-beta",
                                          "1.0.0-beta.2",
                                          "1.0.0-beta.11",
                                          "1.0.0-rc.1",
                                          "1.0.0",
                                          "1.0.4",
                                          "1.0.10",
                                          "1.2.0",
                                          "1.10.0",
                                          "2.0.0",
                                          "18446744073709551615.0.0"};
  // Each adjacent pair is checked both ways, so compare must be antisymmetric. For example,
  // "beta.2" < "beta.11" and "1.0.4" < "1.0.10" compare numerically, and any pre-release sorts
  // below its release.
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    auto lower = shell::parse_version(order[i]);
    auto higher = shell::parse_version(order[i + 1]);
    ASSERT_TRUE(lower && higher) << order[i] << " " << order[i + 1];
    EXPECT_LT(shell::compare(*lower, *higher), 0) << order[i] << " < " << order[i + 1];
    EXPECT_GT(shell::compare(*higher, *lower), 0) << order[i + 1] << " > " << order[i];
  }
  // Build metadata plays no part in precedence, so these two compare equal.
  EXPECT_EQ(shell::compare(*shell::parse_version("1.0.4+build.7"), *shell::parse_version("1.0.4")),
            0);
  // Numeric pre-release identifiers too long for 64 bits still order by value: the 20-digit one is
  // below the 21-digit one.
  EXPECT_LT(shell::compare(*shell::parse_version("1.0.0-rc.99999999999999999999"),
                           *shell::parse_version("1.0.0-rc.100000000000000000000")),
            0);
}

}  // namespace
