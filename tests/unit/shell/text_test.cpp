// Case folding for ASCII only, and the scheme at the start of a URL.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "shell/text.hpp"

namespace {

// ascii_lower changes only the letters A to Z and leaves UTF-8 bytes alone. ascii_iequals needs
// equal lengths and does not fold non-ASCII letters.
TEST(Text, CaseFoldsAsciiLettersOnly) {
  EXPECT_EQ(shell::ascii_lower("Zelto://LocalHost/A-Z_09"), "zelto://localhost/a-z_09");
  // Bytes of UTF-8 characters stay as they are, whatever the locale.
  EXPECT_EQ(shell::ascii_lower("\xC3\x84"
                               "B"),
            "\xC3\x84"
            "b");
  EXPECT_TRUE(shell::ascii_iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(shell::ascii_iequals("\xC3\x84", "\xC3\xA4"));
  EXPECT_FALSE(shell::ascii_iequals("abc", "abcd"));
  // The prefix and suffix tests fail when the pattern is longer than the text, and an empty suffix
  // of an empty text matches.
  EXPECT_TRUE(shell::ascii_istarts_with("<!DOCTYPE html>", "<!doctype"));
  EXPECT_FALSE(shell::ascii_istarts_with("<!doc", "<!doctype"));
  EXPECT_TRUE(shell::ascii_iends_with("logo.SVG", ".svg"));
  EXPECT_FALSE(shell::ascii_iends_with("svg", ".svg"));
  EXPECT_TRUE(shell::ascii_iends_with("", ""));
}

// A scheme is returned in its original case and must start with a letter, followed by letters,
// digits, '+', '-' or '.' up to the colon. A leading digit or colon, a space, a '/' before the
// colon, or no colon at all gives nullopt.
TEST(Text, UrlSchemes) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> scheme;
  } cases[] = {
      {"HTTPS://example.com", "HTTPS"},
      {"a+b-c.9:rest", "a+b-c.9"},
      {"mailto:", "mailto"},
      {"index.html", std::nullopt},
      {"#/about", std::nullopt},
      {":x", std::nullopt},
      {"9p://host", std::nullopt},
      {"ht tp://host", std::nullopt},
      {"/path/a:b", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::url_scheme(c.text), c.scheme) << c.text;
}

}  // namespace
