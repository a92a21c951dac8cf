#pragma once
// Small POSIX helpers the shell's plugins and the program share.
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

// The system's text for an errno value (thread-safe, unlike strerror).
std::string errno_text(int error);

// Writes all of `data` to `fd`, retrying after signals and short writes.
// 0, or the errno of the failure.
int write_all(int fd, std::string_view data);

// Removes the regular files of `folder` named "<prefix><pid>-..." whose
// process no longer runs, and those after `prefix` that are not of that
// form: temporary files carry their writer's process id so that a later
// start removes what a crash left without touching a running process's.
void remove_leftovers(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace shell
