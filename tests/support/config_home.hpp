#pragma once
// A scratch XDG_CONFIG_HOME for the duration of a test: a fresh folder,
// removed afterwards, with the variable put back as it was.
#include <filesystem>

#include "support/scratch.hpp"

namespace zf::test {

class ConfigHome {
 public:
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path app_dir() const { return root() / "com.zelto.finder"; }

 private:
  TempDir dir_{"zf-config"};
  ScopedEnv env_{"XDG_CONFIG_HOME", dir_.path().string()};
};

}  // namespace zf::test
