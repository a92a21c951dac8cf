#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build):
// the program's own version and the update manifest's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::string build;                     // ignored by the order
  bool operator==(const Version&) const = default;
};

// Strict semantic version syntax: no "v", no leading zeros, no blanks.
std::optional<Version> parse_version(std::string_view text);
// Precedence: <0, 0 or >0.
int compare(const Version& a, const Version& b);
std::string to_string(const Version& version);

}  // namespace shell
