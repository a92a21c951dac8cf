#pragma once
// XDG base folders (config, state, cache), as the settings, the log and the
// web view's data use them.
#include <filesystem>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// The variable when it holds an absolute path (relative values are invalid
// by the XDG rules and ignored), else `below_home` under the home folder:
// $HOME, or the user's entry when HOME is unset.
Result<std::filesystem::path> xdg_base_dir(const char* variable, std::string_view below_home);

// Creates each missing folder of `folder` private to the user (0700), as
// XDG asks; folders that exist keep their modes.
Status make_private_folders(const std::filesystem::path& folder);

}  // namespace shell
