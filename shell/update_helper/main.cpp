// The program's install helper, /usr/libexec/<package>/install-update,
// started as root through pkexec (its own polkit action) or by root:
//   install-update VERSION < signature-length, signature, package
// Its package name, architecture and key are built in; it trusts nothing of
// its caller's beyond what it checks again.
#include "install_update.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#ifndef ZF_HELPER_PACKAGE_NAME
#error "ZF_HELPER_PACKAGE_NAME names the program's package"
#endif
#ifndef ZF_HELPER_PUBKEY
#error "ZF_HELPER_PUBKEY is the release key"
#endif

namespace {

shell::update_helper::Settings built_in() {
  shell::update_helper::Settings settings;
  settings.package_name = ZF_HELPER_PACKAGE_NAME;
  settings.architecture = std::string(shell::updater::default_architecture());
  settings.pubkey = ZF_HELPER_PUBKEY;
  settings.work_root = "/var/cache/" + settings.package_name;
  settings.owner = 0;
  settings.tools = shell::updater::system_package_tools(settings.package_name);
#ifdef ZF_UPDATE_HELPER_TESTING
  // The tests' build only: a folder and package tools of the test's own
  // instead of the system's, for a helper that is not root.
  if (const char* root = std::getenv("ZF_TEST_HELPER_ROOT")) settings.work_root = root;
  if (const char* key = std::getenv("ZF_TEST_HELPER_PUBKEY")) settings.pubkey = key;
  settings.owner = ::geteuid();
  if (const char* bin = std::getenv("ZF_TEST_HELPER_BIN")) {
    settings.apt_get = std::string(bin) + "/apt-get";
    settings.tools.dpkg_query = std::string(bin) + "/dpkg-query";
  }
#endif
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing the caller left open reaches the package tools.
  ::close_range(3, ~0U, 0);
#ifndef ZF_UPDATE_HELPER_TESTING
  if (::geteuid() != 0) {
    (void)!::write(STDERR_FILENO, "install-update: must run as root\n", 33);
    return 1;
  }
#endif
  if (argc != 2) {
    (void)!::write(STDERR_FILENO, "install-update: usage: install-update VERSION\n", 46);
    return 2;
  }
  return shell::update_helper::install_update(built_in(), argv[1], STDIN_FILENO);
}
