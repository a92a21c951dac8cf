// The assembled program on a headless backend: its state right after
// start-up, the first log line, and "quit" from the menu.
#include <gtest/gtest.h>

#include <memory>

#include "commands/managed_state.hpp"
#include "unit/app/program_home.hpp"

namespace zf {
namespace {

TEST(Startup, StartsIdleLogsFirstAndQuitsWithZero) {
  test::ScratchHome home;
  auto backend = std::make_shared<shell::headless::Backend>();
  auto program = test::build_program(backend);
  auto app = program.handle();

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
  EXPECT_EQ(test::run_program(program), 0);

  auto log = home.log_text();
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
