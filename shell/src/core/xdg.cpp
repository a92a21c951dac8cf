#include "shell/xdg.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace shell {

Result<std::filesystem::path> xdg_base_dir(const char* variable, std::string_view below_home) {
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

}  // namespace shell
