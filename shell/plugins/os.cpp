/*
 * Answers only the command plugin:os|platform, with the platform name; any other command returns
 * false and is left to other plugins.
 */
#include "plugins/os.hpp"

namespace shell::os {

std::string_view platform() {
  return kPlatformName;
}

Plugin plugin() {
  Plugin out;
  out.name = std::string(kPluginName);
  out.invoke = [](Invoke& call) -> bool {
    if (call.command() != "plugin:os|platform") return false;
    return run_sync(call, [](Invoke&) -> Result<std::string> { return std::string(platform()); });
  };
  return out;
}

}  // namespace shell::os
