#pragma once
// OS information: the platform's name, answered by `platform` (the
// backend also places it in every page as window.__zfShell.os).
#include <string_view>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace shell::os {

inline constexpr std::string_view kPluginName = "os";

std::string_view platform();  // kPlatformName

Plugin plugin();

}  // namespace shell::os
