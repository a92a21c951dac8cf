// Closing the main window on the assembled program: it hides while a tray
// icon may bring it back, also before its page listens, and it quits when no
// notification area shows the icon.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "unit/app/program_home.hpp"

namespace zf {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using shell::TrayHost;

// Ends the run with 99 if nothing else ends it in time.
class Watchdog {
 public:
  explicit Watchdog(shell::AppHandle app)
      : thread_([this, app] {
          for (int i = 0; i < 100 && !stop_; ++i) std::this_thread::sleep_for(50ms);
          if (!stop_) app.exit(99);
        }) {}
  ~Watchdog() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(MainWindow, ACloseHidesItWhileATrayIconMayBringItBack) {
  // No page listens yet: the request comes before the device list mounts.
  for (TrayHost host : {TrayHost::unknown, TrayHost::shown}) {
    SCOPED_TRACE(std::string(shell::tray_host_name(host)));
    test::ScratchHome home;
    auto backend = std::make_shared<shell::headless::Backend>();
    auto program = test::build_program(backend);
    auto app = program.handle();
    backend->loop().post([&] {
      backend->set_tray_host(host);
      auto main = backend->window("main");
      main->user_close();
      main->user_close();
      EXPECT_FALSE(main->closed());
      EXPECT_EQ(app.window("main"), main);
      EXPECT_FALSE(main->is_visible().value_or(true));
      // A second launch finds it and shows it again.
      on_second_instance(app, {}, "/");
      EXPECT_TRUE(main->is_visible().value_or(false));
      app.exit(0);
    });
    Watchdog watchdog(app);
    EXPECT_EQ(test::run_program(program), 0);
    auto log = home.log_text();
    EXPECT_EQ(log.find("there is none"), std::string::npos) << log;
    EXPECT_NE(log.find("zelto_finder_lib: Showing the main window\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("quitting"), std::string::npos) << log;
  }
}

TEST(MainWindow, ThePageDecidesOnceItListens) {
  test::ScratchHome home;
  auto backend = std::make_shared<shell::headless::Backend>();
  auto program = test::build_program(backend);
  auto app = program.handle();
  backend->loop().post([&] {
    backend->set_tray_host(TrayHost::shown);
    auto main = backend->window("main");
    auto page = main->headless_page();
    ASSERT_TRUE(page->call("plugin:event|listen", {{"event", "shell:window-close-requested"},
                                                   {"handler", {{"__channel__", 7}}}})
                    .contains("ok"));
    main->user_close();
    // The page heard of it and nothing else happened: hiding is its part.
    ASSERT_EQ(page->messages(7).size(), 1u);
    EXPECT_EQ(page->messages(7)[0]["event"], "shell:window-close-requested");
    EXPECT_TRUE(main->is_visible().value_or(false));
    EXPECT_FALSE(main->closed());
    app.exit(0);
  });
  Watchdog watchdog(app);
  EXPECT_EQ(test::run_program(program), 0);
}

TEST(MainWindow, WithoutANotificationAreaACloseQuitsAsQuitDoes) {
  test::ScratchHome home;
  auto backend = std::make_shared<shell::headless::Backend>();
  auto program = test::build_program(backend);
  auto app = program.handle();
  std::shared_ptr<shell::headless::HeadlessWindow> main;
  std::vector<std::uint64_t> page_heard;
  backend->loop().post([&] {
    main = backend->window("main");
    auto page = main->headless_page();
    (void)page->call("plugin:event|listen", {{"event", "shell:window-close-requested"},
                                             {"handler", {{"__channel__", 7}}}});
    backend->set_tray_host(TrayHost::none);
    backend->set_tray_host(TrayHost::none);  // no change, no second line
    main->user_close();
    page_heard.push_back(page->messages(7).size());
  });
  Watchdog watchdog(app);
  EXPECT_EQ(test::run_program(program), 0);
  // The exit path of "quit": the log is flushed and ends with the reason.
  auto log = home.log_text();
  EXPECT_EQ(count(log,
                  "  WARN ThreadId(01) zelto_finder_lib: No notification area shows the "
                  "tray icon: closing the main window quits\n"),
            1u)
      << log;
  EXPECT_TRUE(
      log.ends_with("zelto_finder_lib: The main window was closed and no tray icon is "
                    "shown: quitting\n"))
      << log;
  EXPECT_EQ(page_heard, std::vector<std::uint64_t>{0});
  EXPECT_FALSE(main->closed());
}

}  // namespace
}  // namespace zf
