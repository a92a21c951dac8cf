#pragma once
// The privileged half of the updater: run as root (pkexec), it reads the
// signature and the package on its standard input into a folder that only
// root can write, checks that copy against the key built into it and the
// version asked for, and installs that same copy with apt, which takes
// missing dependencies from the system's package sources or refuses before
// anything is unpacked.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "plugins/updater_package.hpp"

namespace shell::update_helper {

struct Settings {
  std::string package_name;
  std::string architecture;
  std::string pubkey;  // Base64 of the minisign public-key file
  // Where the copies are kept while they are installed; it must belong to
  // `owner` and be writable by nobody else.
  std::filesystem::path work_root;
  uid_t owner = 0;
  std::string apt_get = "/usr/bin/apt-get";
  std::string dpkg = "/usr/bin/dpkg";
  updater::PackageTools tools;
};

// The helper's run: `version` from its command line, the input on `in_fd`.
// Messages go to stderr as "install-update: <text>"; the exit status is 0
// when apt installed the package.
int install_update(const Settings& settings, std::string_view version, int in_fd);

}  // namespace shell::update_helper
