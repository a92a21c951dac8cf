#pragma once
// The release manifest at the update endpoint: the newest version and, per
// target, where its package is and its signature.
#include <optional>
#include <string>
#include <string_view>

#include "plugins/updater_package.hpp"
#include "shell/result.hpp"
#include "shell/semver.hpp"

namespace shell::updater {

// "linux-x86_64" on this build's architecture.
inline std::string_view default_target() {
  return build_machine().target;
}

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;  // Base64 of the signature file
};

// The release the manifest offers for `target`, or none when its version is
// not newer than `current`.
Result<std::optional<Release>> evaluate_manifest(std::string_view body, const Version& current,
                                                 std::string_view target);

}  // namespace shell::updater
