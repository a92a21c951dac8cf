#pragma once
// Small POSIX helpers the shell's plugins and the program share.
#include <string>
#include <string_view>

namespace shell {

// The system's text for an errno value (thread-safe, unlike strerror).
std::string errno_text(int error);

// Writes all of `data` to `fd`, retrying after signals and short writes.
// 0, or the errno of the failure.
int write_all(int fd, std::string_view data);

}  // namespace shell
