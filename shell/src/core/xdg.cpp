/*
 * Resolves a per-user base folder from an XDG-style variable, falling back to the home folder from
 * HOME or the password database. It also creates a folder chain with owner-only permissions, and
 * both functions report failure as a result instead of throwing.
 */
#include "shell/xdg.hpp"

#include "shell/posix_io.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace shell {

Result<std::filesystem::path> xdg_base_dir(const char* variable, std::string_view below_home) {
  // Only an absolute value is taken; an empty or relative one falls through to the home folder.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
    return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* user = ::getpwuid(::getuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/')
    return fail("neither " + std::string(variable) + " nor HOME is set");
  return std::filesystem::path(home) / below_home;
}

Status make_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    // Existing components are accepted as they are, so their modes stay unchanged, and each new
    // one gets 0700; for /a/b the loop tries /, then /a, then /a/b.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return fail("failed to create the folder " + partial.string() + ": " + errno_text(errno));
  }
  return {};
}

}  // namespace shell
