/*
 * Parses and prints semantic versions. parse_semver peels off the build metadata after the first
 * '+', then the pre-release after the first '-' in what remains, and checks each with identifiers.
 * Finally it reads exactly three dot-separated numbers. Every error is prefixed with the whole
 * input text.
 */
#include "context/semver.hpp"

#include <charconv>

namespace zf {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// An empty part is reported as not a number. '0' alone is allowed but '01' is not. from_chars
// reports overflow past the uint64 range, for example 18446744073709551616.
Result<std::uint64_t> number(std::string_view part, std::string_view what) {
  if (part.empty() || !all_digits(part)) return fail(std::string(what) + " is not a number");
  if (part.size() > 1 && part.front() == '0') {
    return fail(std::string(what) + " has a leading zero");
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) {
    return fail(std::string(what) + " is too large");
  }
  return value;
}

// Dot-separated, non-empty identifiers; numeric ones of a pre-release
// must not have leading zeros.
Status identifiers(std::string_view text, std::string_view what, bool numeric_rule) {
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    // When no dot is left, substr with npos takes the rest of the text.
    auto id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return fail(std::string(what) + " has an empty identifier");
    for (char c : id) {
      if (!is_identifier_char(c)) return fail(std::string(what) + " has an invalid character");
    }
    // Only all-digit identifiers are checked, so '0a' is accepted in a pre-release and '01' is
    // not; build metadata skips this rule.
    if (numeric_rule && id.size() > 1 && id.front() == '0' && all_digits(id)) {
      return fail(std::string(what) + " has a number with a leading zero");
    }
    if (dot == std::string_view::npos) return ok();
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto invalid = [&](const std::string& why) {
    return fail("invalid version '" + std::string(text) + "': " + why);
  };
  SemVer version;
  std::string_view rest = text;
  // '+' is searched for first, so a '-' inside build metadata, as in 1.0.0+a-b, stays part of the
  // build.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (auto checked = identifiers(version.build, "build metadata", false); !checked) {
      return invalid(checked.error());
    }
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (auto checked = identifiers(version.pre, "pre-release", true); !checked) {
      return invalid(checked.error());
    }
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  static constexpr std::string_view names[] = {"major version", "minor version", "patch version"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return invalid("expected major.minor.patch");
    }
    auto value = number(rest.substr(0, dot), names[i]);
    if (!value) return invalid(value.error());
    *parts[i] = *value;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return version;
}

std::string to_string(const SemVer& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  // A parsed version prints back as its input text: a present pre-release or build is never empty,
  // and numbers have no leading zeros.
  if (!version.pre.empty()) text += "-" + version.pre;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

}  // namespace zf
