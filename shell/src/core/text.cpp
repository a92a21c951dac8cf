/*
 * Gives ASCII-only case folding and case-insensitive comparison that ignore the locale, so bytes
 * outside A to Z pass through unchanged. Also pulls the scheme out of a URL.
 */
#include "shell/text.hpp"

#include <algorithm>

namespace shell {

namespace {

bool ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // The ranges equal first compares lengths, so strings that differ in size are never equal.
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

// The scheme is the text before the first ':'. It must start with a letter and hold only letters,
// digits, '+', '-' and '.'. For example, "mailto:a" gives "mailto", while "1a:b" and "/a:b" give
// none.
std::optional<std::string_view> url_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !ascii_alpha(text[0])) return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  bool valid = std::ranges::all_of(scheme, [](char c) {
    return ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.';
  });
  if (!valid) return std::nullopt;
  return scheme;
}

}  // namespace shell
