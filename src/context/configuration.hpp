#pragma once
// The compiled-in application configuration: identity, the one configured
// window, the security policy, plugin settings and packaging settings.
#include <map>
#include <string>
#include <vector>

#include "shell/access.hpp"
#include "shell/assets.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"
#include "util/result.hpp"

namespace zf {

// The shell's window options; unset options keep the shell's defaults.
using WindowDefinition = shell::WindowOptions;

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  shell::SecurityPolicy security;
  std::map<std::string, shell::Json> plugins;  // plugin name → settings; only "updater"
  shell::Url dev_url;                          // a development build's front-end server
  std::string frontend_dist;                   // relative to config/
  std::vector<std::string> bundle_icons;       // relative to config/; for installers
};

// Fails only when a compiled-in text does not parse.
Result<AppConfiguration> build_configuration();

}  // namespace zf
