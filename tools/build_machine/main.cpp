// Prints the build's target and Debian architecture ("linux-x86_64 amd64")
// from the table the updater uses, for the release step.
#include <cstdio>

#include "plugins/updater_package.hpp"

int main() {
  const auto machine = shell::updater::build_machine();
  std::printf("%.*s %.*s\n", static_cast<int>(machine.target.size()), machine.target.data(),
              static_cast<int>(machine.architecture.size()), machine.architecture.data());
  return 0;
}
