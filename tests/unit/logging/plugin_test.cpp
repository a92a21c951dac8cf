/*
 * Runs the logging plugin inside a real application builder, with a backend that has no event loop
 * and creates no windows, so building the app runs the plugin's setup and nothing else. Each test
 * points XDG_STATE_HOME at a scratch folder, builds the app and reads the LogGuardSlot from the
 * app's state. It then calls flush_logs_on_exit through the app handle before reading the log
 * file. The tests cover the startup notice and exit flush, escaping of outside TXT text, the
 * permissions of the log folder and files, a failed setup, and an app without the plugin.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "logging.hpp"
#include "mdns/client.hpp"
#include "shell/app.hpp"
#include "support.hpp"

namespace zf::logging::test {
namespace {

// Building an application runs the plugins' setups; no window is opened.
class NoLoop : public shell::MainLoop {
 public:
  // Runs each posted job at once on the calling thread, so anything setup posts has finished when
  // build returns.
  void post(std::function<void()> job) override { job(); }
  // Claiming the main thread lets code that checks for it run directly.
  bool is_main_thread() const override { return true; }
  void run() override {}
  void quit() override {}
};

class NoWindows : public shell::Backend {
 public:
  shell::MainLoop& main_loop() override { return loop_; }
  shell::Result<std::shared_ptr<shell::Window>> create_window(
      const shell::WindowOptions&, std::shared_ptr<shell::WindowHost>) override {
    // Any window request fails with an error.
    return shell::fail("no windows here");
  }

 private:
  NoLoop loop_;
};

class LoggingPlugin : public testing::Test {
 protected:
  // Clears the global sink the plugin installed, so later tests start without this test's sink.
  void TearDown() override { log::set_sink({}); }

  shell::App build() {
    shell::Context context;
    context.identifier = "com.zelto.finder";
    shell::Builder builder;
    builder.plugin(logging_plugin());
    // Building runs the plugin's setup, which places the logs in a folder named after the
    // identifier.
    auto app = builder.build(std::move(context), std::make_shared<NoWindows>());
    EXPECT_TRUE(app) << app.error();
    return std::move(*app);
  }

  TempDir dir_;
  // Starts from the current value; each test sets the folder it needs before building.
  ScopedEnv state_home_{"XDG_STATE_HOME", std::getenv("XDG_STATE_HOME")};
};

TEST_F(LoggingPlugin, SetupInstallsTheLogAndExitFlushesIt) {
  state_home_.set(dir_.path().c_str());
  shell::App app = build();
  auto handle = app.handle();
  auto slot = handle.state<LogGuardSlot>();
  ASSERT_TRUE(slot);
  // The slot holds a guard once setup has succeeded.
  ASSERT_TRUE((*slot->lock())->has_value());

  log::warn("zelto_finder_lib::window_state", "geometry not saved");
  // Flushing through the handle writes the warning and empties the slot.
  flush_logs_on_exit(handle);
  EXPECT_FALSE((*slot->lock())->has_value());

  const auto folder = dir_.path() / "com.zelto.finder" / "logs";
  const auto names = file_names(folder);
  ASSERT_EQ(names.size(), 1u);
  const std::string text = file_text(folder / *names.begin());
  EXPECT_NE(text.find(" INFO ThreadId(01) zelto_finder_lib::logging: Zelto Finder logging "
                      "initialized\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(
      text.ends_with(" WARN ThreadId(01) zelto_finder_lib::window_state: geometry not "
                     "saved\n"))
      << text;
}

// A device names a bad TXT key whose value holds a line break and a whole
// line of its own: the file still gets one line for the one warning.
TEST_F(LoggingPlugin, ATxtValueCannotForgeALogLine) {
  state_home_.set(dir_.path().c_str());
  shell::App app = build();
  auto handle = app.handle();
  mdns::ResolvedService service;
  service.fullname = "Sensor._vyr._tcp.local.";
  service.addresses = {{asio::ip::make_address("10.0.0.5"), 2}};
  // The tab makes the key invalid, so the warning quotes the whole entry. Written raw, the newline
  // and carriage return in the value would start a forged error line.
  service.txt = {{"bad\tkey",
                  "x\n2026-03-01T00:00:00.000000Z ERROR ThreadId(01) "
                  "zelto_finder_lib: forged\r"}};
  ASSERT_TRUE(mdns::record_from_resolved_service(service));
  flush_logs_on_exit(handle);

  const auto folder = dir_.path() / "com.zelto.finder" / "logs";
  const auto names = file_names(folder);
  ASSERT_EQ(names.size(), 1u);
  const std::string text = file_text(folder / *names.begin());
  // Two newlines: the startup notice and the one warning, with the forged text kept inside the
  // warning as escapes.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_EQ(text.find("\nforged"), std::string::npos);
  EXPECT_TRUE(
      text.ends_with(" WARN ThreadId(01) zelto_finder_lib::mdns::client: Invalid TXT record entry "
                     "skipped: 'bad\\tkey=x\\n2026-03-01T00:00:00.000000Z ERROR ThreadId(01) "
                     "zelto_finder_lib: forged\\r'\n"))
      << text;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(LoggingPlugin, TheLogFolderAndEveryLogFileAreTheUsersAlone) {
  // A permissive umask of 022 shows that the modes checked below are set on purpose, not left to
  // the umask.
  const mode_t umask_before = ::umask(022);
  state_home_.set(dir_.path().c_str());
  const auto folder = dir_.path() / "com.zelto.finder" / "logs";
  // Runs once on a fresh folder and once on a folder and old file left readable by group and
  // others, which must be tightened.
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "left open by an earlier run" : "created now");
    std::filesystem::remove_all(dir_.path() / "com.zelto.finder");
    if (existing) {
      std::filesystem::create_directories(folder);
      ::chmod(folder.c_str(), 0755);
      zf::test::put_file(folder / "zelto-finder.2020-01-01.log", "old line\n");
      ::chmod((folder / "zelto-finder.2020-01-01.log").c_str(), 0644);
    }
    {
      shell::App app = build();
      auto handle = app.handle();
      log::warn("zelto_finder_lib::window_state", "a line");
      flush_logs_on_exit(handle);
    }
    // 0700 and 0600 mean only the owner may enter the folder or read any file, including the old
    // one.
    EXPECT_EQ(mode_of(folder), 0700u);
    const auto names = file_names(folder);
    ASSERT_EQ(names.size(), existing ? 2u : 1u);
    for (const auto& name : names) EXPECT_EQ(mode_of(folder / name), 0600u) << name;
  }
  ::umask(umask_before);
}

TEST_F(LoggingPlugin, FailedSetupStillSucceedsWithAnEmptySlot) {
  // A file where the state folder should be makes the log folder impossible to create.
  write_file(dir_.path() / "state", "");
  state_home_.set((dir_.path() / "state").c_str());
  testing::internal::CaptureStderr();
  shell::App app = build();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("Failed to initialize logging: ")) << err;

  auto handle = app.handle();
  auto slot = handle.state<LogGuardSlot>();
  ASSERT_TRUE(slot);
  // Setup still registers a slot, left empty, so the app builds and the exit flush has nothing to
  // release.
  EXPECT_FALSE((*slot->lock())->has_value());
  flush_logs_on_exit(handle);  // nothing to release
}

// Without the plugin no slot is registered, and flushing must neither fail nor add one.
TEST(FlushLogsOnExitApp, WithoutTheSlotDoesNothing) {
  shell::Builder builder;
  auto app = builder.build(shell::Context{}, std::make_shared<NoWindows>());
  ASSERT_TRUE(app) << app.error();
  auto handle = app->handle();
  flush_logs_on_exit(handle);
  EXPECT_FALSE(handle.state<LogGuardSlot>());
}

}  // namespace
}  // namespace zf::logging::test
