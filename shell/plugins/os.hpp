#pragma once
// OS information: the platform's name, answered by `platform` and placed
// in every page as window.__zfShell.os.
#include <string_view>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace shell::os {

inline constexpr std::string_view kPluginName = "os";

std::string_view platform();  // "linux"

// The object the shell puts in every page under `os`.
Json page_data();

Plugin plugin();

}  // namespace shell::os
