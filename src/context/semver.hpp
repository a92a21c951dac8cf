#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build).
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace zf {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // without the "-"; empty when none
  std::string build;  // without the "+"; empty when none
  bool operator==(const SemVer&) const = default;
};

// Strict: no leading "v", no blanks, no leading zeros in numbers.
Result<SemVer> parse_semver(std::string_view text);

std::string to_string(const SemVer& version);

}  // namespace zf
