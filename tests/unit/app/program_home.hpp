#pragma once
// The assembled program on a headless backend, with scratch XDG folders so
// that settings, logs and the instance socket stay in the test's own folder.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "lib.hpp"
#include "logging.hpp"
#include "shell/headless.hpp"
#include "support/scratch.hpp"
#include "zf_frontend_assets_assets.hpp"

namespace zf::test {

class ScratchHome {
 public:
  ScratchHome() {
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
      std::filesystem::create_directories(dir_.path() / var);
      std::filesystem::permissions(dir_.path() / var, std::filesystem::perms::owner_all);
      vars_.emplace_back(std::make_unique<ScopedEnv>(var, (dir_.path() / var).string()));
    }
  }
  std::filesystem::path logs() const {
    return dir_.path() / "XDG_STATE_HOME" / "com.zelto.finder" / "logs";
  }
  // Every log file's text.
  std::string log_text() const {
    std::string text;
    if (!std::filesystem::exists(logs())) return text;
    for (const auto& entry : std::filesystem::directory_iterator(logs()))
      text += file_text(entry.path());
    return text;
  }

 private:
  TempDir dir_{"zf-home"};
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

// The program as start-up assembles it, on `backend`.
inline shell::App build_program(const std::shared_ptr<shell::headless::Backend>& backend) {
  auto context = create_app_context(shell::AssetTable(zf_assets::embedded_assets()));
  auto built = make_builder().build(to_shell_context(std::move(context)), backend);
  if (!built) throw std::runtime_error(built.error());
  return std::move(*built);
}

// Runs it to its end as start-up does, the log flushed on the way out.
inline int run_program(shell::App& app) {
  return app.run([](shell::AppHandle& handle, const shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::exit) logging::flush_logs_on_exit(handle);
  });
}

}  // namespace zf::test
