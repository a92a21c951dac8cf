#pragma once
// Process control: `restart` starts the program again in place, with the
// arguments it was started with, after the application's normal exit.
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace shell::process {

inline constexpr std::string_view kPluginName = "process";

// The arguments this process was started with, argv[0] included.
Result<std::vector<std::string>> own_arguments();

// Replaces this process with the program file it was started from (the one
// installed there now, if an update replaced it) and the given arguments, no
// shell. Returns only when the exec failed.
Status exec_self(const std::vector<std::string>& arguments);

// The plugin "process" with `restart`: it ends the application with exit
// code 0, so that every exit hook runs (window geometry, the log), and the
// process then executes itself anew as it leaves.
Plugin plugin();

}  // namespace shell::process
