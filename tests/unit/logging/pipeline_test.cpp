/*
 * Tests the non-blocking log pipeline and the setup that installs it: a sender queues lines for a
 * writer thread, and releasing the guard drains the queue and stops it. A WriterProbe stands in
 * for the file, so a test can hold the writer thread inside a write and see exactly which lines
 * arrive. The LoggingInit tests run the whole initialisation against a scratch folder and a manual
 * clock, then read back the day's file. The failure tests check that a failed start reports one
 * line on standard error and keeps the earlier sink. The last tests cover the lookup of the local
 * data folder and the exit flush through a guard slot.
 */
#include <unistd.h>

#include <gtest/gtest.h>
#include <pwd.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "logging.hpp"
#include "shell/log.hpp"
#include "support.hpp"
#include "support/log_capture.hpp"

namespace zf::logging::test {
namespace {

// Wraps the probe in a non-blocking pipe and returns its sender and guard together. The probe is
// shared, so the test can keep watching it after the writer takes ownership.
NonBlocking start(const std::shared_ptr<WriterProbe>& probe) {
  auto pipe = make_non_blocking(std::make_unique<ProbeWriter>(probe));
  EXPECT_TRUE(pipe) << pipe.error();
  return std::move(*pipe);
}

TEST(NonBlocking, FullQueueDropsNewLinesWithoutWaiting) {
  auto probe = std::make_shared<WriterProbe>();
  // Shut before anything is sent, so the first line parks the writer thread inside write and every
  // later line stays in the queue.
  probe->set_open(false);
  auto pipe = start(probe);
  pipe.sender.send("held\n");
  // Once entered reaches one, the held line has left the queue, so the queue has room for exactly
  // LOG_QUEUE_LINES more.
  ASSERT_TRUE(probe->wait_for([](auto& p) { return p.entered == 1; }));

  for (std::size_t i = 0; i < LOG_QUEUE_LINES; ++i) pipe.sender.send(std::to_string(i) + "\n");
  // The queue is full now, so these ten must be dropped; the test would hang here if send waited
  // for room.
  for (int i = 0; i < 10; ++i) pipe.sender.send("overflow\n");

  probe->set_open(true);
  // Writing them out may take longer than the bounded wait of a release (it
  // does under ThreadSanitizer); what is tested here is what gets queued.
  ASSERT_TRUE(probe->wait_for([](auto& p) { return p.lines.size() == LOG_QUEUE_LINES + 1; }));
  pipe.guard.release();
  const auto lines = probe->written();
  ASSERT_EQ(lines.size(), LOG_QUEUE_LINES + 1);
  // The first and last lines kept show that order held and that the newest lines were the ones
  // discarded.
  EXPECT_EQ(lines.front(), "held\n");
  EXPECT_EQ(lines[1], "0\n");
  EXPECT_EQ(lines.back(), std::to_string(LOG_QUEUE_LINES - 1) + "\n");
}

TEST(NonBlocking, ReleaseWritesOutQueuedLinesInOrderThenTakesNoMore) {
  auto probe = std::make_shared<WriterProbe>();
  auto pipe = start(probe);
  std::vector<std::string> sent;
  for (int i = 0; i < 1000; ++i) {
    sent.push_back("line " + std::to_string(i) + "\n");
    pipe.sender.send(sent.back());
  }
  // Release returns only after all 1000 queued lines are written, in the order they were sent.
  pipe.guard.release();
  EXPECT_EQ(probe->written(), sent);
  // Anything sent after release is ignored, as the unchanged count below shows.
  pipe.sender.send("after release\n");
  pipe.guard.release();  // a second release is harmless
  EXPECT_EQ(probe->written().size(), sent.size());
}

struct StuckCase {
  const char* name;
  std::size_t queued;  // lines waiting behind the one being written
};

// Exit must not hang on a writer that cannot keep up: with room in the queue
// the wait for the flush is bounded, without room the stop request gives up.
TEST(NonBlocking, ReleaseEndsWhileTheWriterIsStuck) {
  // Five queued lines exercise the bounded wait for the flush; LOG_QUEUE_LINES exercises the case
  // with no room left to ask the writer to stop.
  const StuckCase cases[] = {{"some lines queued", 5}, {"queue full", LOG_QUEUE_LINES}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto probe = std::make_shared<WriterProbe>();
    probe->set_open(false);
    auto pipe = start(probe);
    pipe.sender.send("stuck\n");
    ASSERT_TRUE(probe->wait_for([](auto& p) { return p.entered == 1; }));
    for (std::size_t i = 0; i < c.queued; ++i) pipe.sender.send("queued\n");

    // Should release wait for the writer after all, this unsticks it so the
    // test fails instead of hanging.
    std::thread rescue([probe] {
      std::unique_lock lock(probe->mutex);
      // If the probe is still shut after ten seconds, it is opened so the writer thread can return
      // and the test ends.
      if (!probe->changed.wait_for(lock, std::chrono::seconds(10), [&] { return probe->open; })) {
        probe->open = true;
        probe->changed.notify_all();
      }
    });
    pipe.guard.release();
    // Nothing written shows that release came back while the stuck line was still held, without
    // waiting for any queued line.
    EXPECT_TRUE(probe->written().empty());
    probe->set_open(true);  // let the abandoned thread finish on its own
    rescue.join();
  }
}

// Fixture that builds a setup pointing at a scratch folder, with a clock set to a known
// microsecond. TearDown clears the global sink so that one test's sink cannot receive the next
// test's events.
class LoggingInit : public testing::Test {
 protected:
  void TearDown() override { log::set_sink({}); }

  // The data-folder callback returns base; logs then go to identifier/logs inside it, which is
  // where log_folder looks.
  LoggingSetup setup_at(const fs::path& base) {
    LoggingSetup setup;
    setup.identifier = "com.zelto.finder";
    setup.local_data_dir = [base]() -> Result<fs::path> { return base; };
    setup.clock = clock_.clock();
    return setup;
  }
  fs::path log_folder() const { return dir_.path() / "com.zelto.finder" / "logs"; }

  TempDir dir_;
  // A non-zero fraction makes the exact stamp in every expected line checkable.
  ManualClock clock_{utc(2026, 3, 1, 8, 15, 2, 123456)};
};

TEST_F(LoggingInit, WritesTheFilteredLinesToTheDaysFile) {
  auto guard = init_logging(setup_at(dir_.path()));
  ASSERT_TRUE(guard) << guard.error();

  // Only Info and above from own targets and Warn and above from others are expected in the file;
  // shell info, debug and trace must be missing.
  log::info("zelto_finder_lib::commands::watch_devices", "Watch started");
  log::info("shell", "not written");
  log::warn("shell", "Window main not found");
  log::debug("zelto_finder_lib", "never written");
  log::write(log::Level::Trace, "zelto_finder_lib", "never written");
  log::error("Gtk", "from the toolkit");
  // Shell messages use their own logging front end but must land in the same file under the same
  // filter.
  shell::log::write(shell::log::Level::info, "glib::Gtk", "shell info, not written");
  shell::log::warn("glib::WebKit", "through the shell");
  std::uint64_t other = 0;
  // The worker's number is not known in advance, so it is captured and padded to two digits in the
  // expected text.
  std::thread([&] {
    other = log::thread_number();
    log::warn("zelto_finder_lib::mdns::client", "from a worker");
  }).join();
  guard->release();
  // Logged after release, so it must not appear; the expected text ends with the worker's line.
  log::info("zelto_finder_lib", "after the release");

  EXPECT_EQ(file_names(log_folder()), std::set<std::string>{"zelto-finder.2026-03-01.log"});
  const std::string stamp = "2026-03-01T08:15:02.123456Z ";
  // The first line is the startup notice that init_logging writes itself, stamped with the same
  // fixed time.
  EXPECT_EQ(
      file_text(log_folder() / "zelto-finder.2026-03-01.log"),
      stamp + " INFO ThreadId(01) zelto_finder_lib::logging: Zelto Finder logging initialized\n" +
          stamp + " INFO ThreadId(01) zelto_finder_lib::commands::watch_devices: Watch started\n" +
          stamp + " WARN ThreadId(01) shell: Window main not found\n" + stamp +
          "ERROR ThreadId(01) Gtk: from the toolkit\n" + stamp +
          " WARN ThreadId(01) glib::WebKit: through the shell\n" + stamp + " WARN ThreadId(" +
          fmt::format("{:02}", other) + ") zelto_finder_lib::mdns::client: from a worker\n");
}

TEST_F(LoggingInit, SecondStartOnTheSameDateAppends) {
  // Between runs the clock moves to 9:00 on the same UTC date, so both runs, each with its own
  // startup notice, go in order into one file.
  for (const char* run : {"first run", "second run"}) {
    auto guard = init_logging(setup_at(dir_.path()));
    ASSERT_TRUE(guard) << guard.error();
    log::info("zelto_finder_lib", "{}", run);
    guard->release();
    clock_.set(utc(2026, 3, 1, 9));
  }
  EXPECT_EQ(file_names(log_folder()).size(), 1u);
  EXPECT_EQ(file_text(log_folder() / "zelto-finder.2026-03-01.log"),
            "2026-03-01T08:15:02.123456Z  INFO ThreadId(01) zelto_finder_lib::logging: Zelto "
            "Finder logging initialized\n"
            "2026-03-01T08:15:02.123456Z  INFO ThreadId(01) zelto_finder_lib: first run\n"
            "2026-03-01T09:00:00.000000Z  INFO ThreadId(01) zelto_finder_lib::logging: Zelto "
            "Finder logging initialized\n"
            "2026-03-01T09:00:00.000000Z  INFO ThreadId(01) zelto_finder_lib: second run\n");
}

struct FailureCase {
  const char* name;
  std::function<fs::path(const fs::path&)> prepare;  // returns the local data folder
  std::string error_start;
};

TEST_F(LoggingInit, FailureGoesToStandardErrorAndInstallsNothing) {
  const FailureCase cases[] = {
      {"local data folder is a file",
       [](const fs::path& scratch) {
         // A file where the data folder should be makes creating the log folder under it fail.
         write_file(scratch / "state", "");
         return scratch / "state";
       },
       "failed to create log folder "},
      {"day's file cannot be opened",
       [](const fs::path& scratch) {
         // A directory at the path of the day's file lets the folder be made but stops the file
         // from being opened.
         fs::create_directories(scratch /
                                "state/com.zelto.finder/logs/zelto-finder.2026-03-01.log");
         return scratch / "state";
       },
       "failed to create log file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const fs::path base = c.prepare(scratch.path());
    // LogCapture installs a sink before the failing start; the single captured line below shows it
    // was not replaced.
    zf::test::LogCapture capture;

    testing::internal::CaptureStderr();
    auto guard = init_logging_or_report(setup_at(base));
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(guard.has_value());
    EXPECT_TRUE(err.starts_with("Failed to initialize logging: " + c.error_start)) << err;
    EXPECT_TRUE(err.ends_with("\n"));
    // Exactly one newline: the report is a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    // Neither case may leave a regular .log file behind.
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path()))
      EXPECT_FALSE(entry.is_regular_file() && entry.path().extension() == ".log") << entry.path();
    // The sink in place before is still the one that gets events.
    log::info("zelto_finder_lib", "still captured");
    EXPECT_EQ(capture.lines().size(), 1u);
  }
}

TEST_F(LoggingInit, UnknownLocalDataFolderIsReported) {
  LoggingSetup setup = setup_at(dir_.path());
  // A failing lookup is reported with its own message after the prefix, and the check below shows
  // no folder was created.
  setup.local_data_dir = []() -> Result<fs::path> { return fail("no home folder"); };
  testing::internal::CaptureStderr();
  EXPECT_FALSE(init_logging_or_report(setup).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to initialize logging: no home folder\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "com.zelto.finder"));
}

TEST(LocalDataDir, FollowsXdgStateHomeThenHome) {
  ScopedEnv state("XDG_STATE_HOME", "/xdg/state");
  ScopedEnv home("HOME", "/home/user");
  EXPECT_EQ(local_data_dir().value(), fs::path("/xdg/state"));
  state.set("relative/state");  // not absolute: ignored
  EXPECT_EQ(local_data_dir().value(), fs::path("/home/user/.local/state"));
  state.set(nullptr);
  EXPECT_EQ(local_data_dir().value(), fs::path("/home/user/.local/state"));
  home.set(nullptr);  // then the user's entry
  // With HOME unset, the expected folder comes from the password database entry of the current
  // user.
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(local_data_dir().value(), fs::path(user->pw_dir) / ".local/state");
}

TEST(FlushLogsOnExit, ReleasesTheGuardAndEmptiesTheSlot) {
  auto probe = std::make_shared<WriterProbe>();
  auto pipe = start(probe);
  LogGuardSlot slot(std::move(pipe.guard));
  pipe.sender.send("queued\n");

  // The guard is taken from the slot and released, so the queued line is written before the call
  // returns and the slot is left empty.
  flush_logs_on_exit(&slot);
  EXPECT_EQ(probe->written(), std::vector<std::string>{"queued\n"});
  auto locked = slot.lock();
  ASSERT_TRUE(locked);
  EXPECT_FALSE((*locked)->has_value());

  flush_logs_on_exit(nullptr);  // no slot managed: nothing to do
}

TEST(FlushLogsOnExit, PoisonedSlotLeavesTheGuardAlone) {
  auto probe = std::make_shared<WriterProbe>();
  auto pipe = start(probe);
  LogGuardSlot slot(std::move(pipe.guard));
  slot.poison();

  // With the slot poisoned, the flush cannot take the guard; it must return without releasing it
  // rather than fail.
  flush_logs_on_exit(&slot);
  // Not released: the writer still takes lines.
  pipe.sender.send("still accepted\n");
  EXPECT_TRUE(probe->wait_for([](auto& p) { return p.lines.size() == 1; }));
}

// A desktop launch may leave the process without a standard error stream.
TEST_F(LoggingInit, ClosedStandardErrorDoesNotEndTheProcess) {
  // A file in place of the data folder forces the failure path, which writes to standard error.
  TempDir scratch;
  write_file(scratch.path() / "state", "");
  // EXPECT_EXIT runs the block in a child process, so closing descriptor 2 affects only that
  // child. Exit code 0 shows that the report did not end the process and that no guard came back.
  EXPECT_EXIT(
      {
        ::close(2);
        auto guard = init_logging_or_report(setup_at(scratch.path() / "state"));
        std::exit(guard.has_value() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zf::logging::test
