// The release manifest comes from the update server over the network: any
// body gives a release, none, or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugins/update_manifest.hpp"
#include "shell/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const shell::Version current = *shell::parse_version("1.0.4");
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto release = shell::updater::evaluate_manifest(body, current, "linux-x86_64");
  if (!release || !*release) return 0;
  // Only a newer version is offered.
  auto offered = shell::parse_version((*release)->version);
  if (!offered || shell::compare(*offered, current) <= 0) __builtin_trap();
  return 0;
}
