// The assembled program on a headless backend: its state right after
// start-up, the first log line, and "quit" from the menu.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "commands/managed_state.hpp"
#include "context/app_context.hpp"
#include "lib.hpp"
#include "logging.hpp"
#include "shell/headless.hpp"
#include "support/scratch.hpp"
#include "zf_frontend_assets_assets.hpp"

namespace zf {
namespace {

namespace fs = std::filesystem;

// Scratch XDG folders, so settings, logs and the instance socket stay here.
class ScratchHome {
 public:
  ScratchHome() {
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
      fs::create_directories(dir_.path() / var);
      fs::permissions(dir_.path() / var, fs::perms::owner_all);
      vars_.emplace_back(std::make_unique<test::ScopedEnv>(var, (dir_.path() / var).string()));
    }
  }
  fs::path logs() const { return dir_.path() / "XDG_STATE_HOME" / "com.zelto.finder" / "logs"; }

 private:
  test::TempDir dir_{"zf-home"};
  std::vector<std::unique_ptr<test::ScopedEnv>> vars_;
};

std::string read_all(const fs::path& folder) {
  std::string text;
  if (!fs::exists(folder)) return text;
  for (const auto& entry : fs::directory_iterator(folder)) text += test::file_text(entry.path());
  return text;
}

TEST(Startup, StartsIdleLogsFirstAndQuitsWithZero) {
  ScratchHome home;
  auto backend = std::make_shared<shell::headless::Backend>();
  auto context = create_app_context(shell::AssetTable(zf_assets::embedded_assets()));
  auto built = make_builder().build(to_shell_context(std::move(context)), backend);
  ASSERT_TRUE(built) << built.error();
  auto app = built->handle();

  // Right after start-up nothing runs yet and nothing is set.
  EXPECT_TRUE(app.state<service::ServiceRegistry>()->snapshot()->empty());
  EXPECT_EQ(app.state<commands::GenerationCounter>()->load(), 0u);
  EXPECT_FALSE((*app.state<commands::DiscoveryClient>()->lock())->running->load());

  backend->loop().post([&] {
    EXPECT_NE(app.window("main"), nullptr);
    auto page = backend->window("main")->headless_page();
    EXPECT_EQ(page->call("get_scan_range"), (shell::Json{{"ok", nullptr}}));
    on_menu_event_handler(app, shell::MenuEvent{"Quit"});  // relayed, not quit
    on_menu_event_handler(app, shell::MenuEvent{"quit"});
  });
  EXPECT_EQ(built->run([](shell::AppHandle& handle, const shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::exit) logging::flush_logs_on_exit(handle);
  }),
            0);

  auto log = read_all(home.logs());
  auto first_line = log.substr(0, log.find('\n'));
  EXPECT_NE(first_line.find("  INFO ThreadId(01) zelto_finder_lib::logging: Zelto Finder logging "
                            "initialized"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("zelto_finder_lib: Menu item clicked: Quit\n"), std::string::npos);
  EXPECT_NE(log.find("zelto_finder_lib: Menu item clicked: quit\n"), std::string::npos);
  EXPECT_EQ(log.find("MdnsClient initialized successfully"), std::string::npos);
}

}  // namespace
}  // namespace zf
