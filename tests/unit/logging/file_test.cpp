/*
 * Checks the daily log file writer and the pruning of old log files in a scratch folder. Each test
 * lays out files with spaced-apart creation times, sets a hand-moved clock, creates a writer and
 * then compares the folder's names and contents with what it expects. Creation order matters
 * because the tests expect pruning to remove the oldest files by creation time, not by name. Tests
 * that depend on a birth time skip themselves on file systems that record none.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "logging.hpp"
#include "support.hpp"

namespace zf::logging::test {
namespace {

// File times come from a coarse kernel clock; keep creations apart.
void pause_between_files() {
  // Shortening this risks two files getting equal creation times, which would leave the expected
  // deletion order undecided.
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

// Creates the files in the order given, each holding its own name and a newline, so the order of
// the vector is the creation order the tests reason about.
void create_in_order(const fs::path& folder, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    write_file(folder / name, name + "\n");
    pause_between_files();
  }
}

// statx can succeed and still leave STATX_BTIME out of stx_mask when the file system keeps no
// creation time, so both checks are needed.
bool has_birth_time(const fs::path& file) {
  struct statx st {};
  return statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &st) == 0 && (st.stx_mask & STATX_BTIME);
}

// Two writers on the same UTC date must share one file, and the second must append after the first
// line rather than truncate it.
TEST(DailyFileWriter, SameDateIsContinuedNotTruncated) {
  TempDir dir;
  ManualClock clock(utc(2026, 3, 1, 8));
  {
    auto writer = DailyFileWriter::create(dir.path(), clock.clock());
    ASSERT_TRUE(writer) << writer.error();
    (*writer)->write("one\n");
  }
  // The last microsecond before UTC midnight still belongs to the same date, so the second writer
  // must reopen the same file.
  clock.set(utc(2026, 3, 1, 23, 59, 59, 999999));
  {
    auto writer = DailyFileWriter::create(dir.path(), clock.clock());
    ASSERT_TRUE(writer) << writer.error();
    (*writer)->write("two\n");
  }
  EXPECT_EQ(file_names(dir.path()), std::set<std::string>{"zelto-finder.2026-03-01.log"});
  EXPECT_EQ(file_text(dir.path() / "zelto-finder.2026-03-01.log"), "one\ntwo\n");
}

TEST(DailyFileWriter, UtcMidnightStartsTheNextFileAndPrunesFirst) {
  TempDir dir;
  // Six older days: with today's file that is the most kept, so opening
  // tomorrow's must first delete the oldest.
  create_in_order(dir.path(), {"zelto-finder.2026-02-23.log", "zelto-finder.2026-02-24.log",
                               "zelto-finder.2026-02-25.log", "zelto-finder.2026-02-26.log",
                               "zelto-finder.2026-02-27.log", "zelto-finder.2026-02-28.log"});
  // One microsecond before midnight puts the writer on the day after the newest older file, making
  // seven files in all.
  ManualClock clock(utc(2026, 3, 1, 23, 59, 59, 999999));
  auto writer = DailyFileWriter::create(dir.path(), clock.clock());
  ASSERT_TRUE(writer) << writer.error();
  // Seven means nothing is pruned at creation: six older files plus today's file is exactly the
  // number kept.
  EXPECT_EQ(file_names(dir.path()).size(), 7u);

  (*writer)->write("before midnight\n");
  // Moving the clock past midnight between two writes must switch files on the next write, with no
  // new create call.
  clock.set(utc(2026, 3, 2));
  (*writer)->write("after midnight\n");
  (*writer)->write("later\n");

  EXPECT_EQ(file_text(dir.path() / "zelto-finder.2026-03-01.log"), "before midnight\n");
  EXPECT_EQ(file_text(dir.path() / "zelto-finder.2026-03-02.log"), "after midnight\nlater\n");
  const auto names = file_names(dir.path());
  // Still seven after the switch: one file was added, the first-created file was removed and its
  // neighbour was kept.
  EXPECT_EQ(names.size(), 7u);
  EXPECT_EQ(names.count("zelto-finder.2026-02-23.log"), 0u);
  EXPECT_EQ(names.count("zelto-finder.2026-02-24.log"), 1u);
}

TEST(DailyFileWriter, EightFilesLoseTheTwoOldestByCreationOthersUntouched) {
  TempDir dir;
  // Not log files by name or kind: older than all, so counting or deleting
  // any of them would show.
  create_in_order(dir.path(),
                  {"other.log", "zelto-finder.txt", "zelto-finder", "notes-zelto-finder.log"});
  // A directory and a symbolic link whose names look like log files; the expected set keeps both,
  // so neither may be counted or deleted.
  fs::create_directory(dir.path() / "zelto-finder.archive.log");
  fs::create_symlink(dir.path() / "other.log", dir.path() / "zelto-finder.link.log");
  pause_between_files();
  // Created newest date first, so creation order is the reverse of name order.
  create_in_order(dir.path(), {"zelto-finder.2026-02-08.log", "zelto-finder.2026-02-07.log",
                               "zelto-finder.2026-02-06.log", "zelto-finder.2026-02-05.log",
                               "zelto-finder.2026-02-04.log", "zelto-finder.2026-02-03.log",
                               "zelto-finder.2026-02-02.log", "zelto-finder.2026-02-01.log"});

  // Eight dated files plus the new one make nine, and seven stay. The two removed are the two
  // created first, which carry the latest dates in their names.
  ManualClock clock(utc(2026, 3, 1));
  auto writer = DailyFileWriter::create(dir.path(), clock.clock());
  ASSERT_TRUE(writer) << writer.error();

  const std::set<std::string> expected = {
      "other.log",
      "zelto-finder.txt",
      "zelto-finder",
      "notes-zelto-finder.log",
      "zelto-finder.archive.log",
      "zelto-finder.link.log",
      "zelto-finder.2026-02-06.log",
      "zelto-finder.2026-02-05.log",
      "zelto-finder.2026-02-04.log",
      "zelto-finder.2026-02-03.log",
      "zelto-finder.2026-02-02.log",
      "zelto-finder.2026-02-01.log",
      "zelto-finder.2026-03-01.log",
  };
  EXPECT_EQ(file_names(dir.path()), expected);
}

TEST(DailyFileWriter, FewerThanSevenFilesAreAllKept) {
  TempDir dir;
  create_in_order(dir.path(), {"zelto-finder.2026-02-01.log", "zelto-finder.2026-02-02.log",
                               "zelto-finder.2026-02-03.log", "zelto-finder.2026-02-04.log",
                               "zelto-finder.2026-02-05.log"});
  ManualClock clock(utc(2026, 3, 1));
  ASSERT_TRUE(DailyFileWriter::create(dir.path(), clock.clock()));
  // Five older files plus today's file make six, below the limit, so none is removed.
  EXPECT_EQ(file_names(dir.path()).size(), 6u);
}

TEST(DailyFileWriter, AgeIsCreationNotLastChange) {
  TempDir dir;
  create_in_order(dir.path(), {"zelto-finder.2026-02-01.log", "zelto-finder.2026-02-02.log",
                               "zelto-finder.2026-02-03.log", "zelto-finder.2026-02-04.log",
                               "zelto-finder.2026-02-05.log", "zelto-finder.2026-02-06.log",
                               "zelto-finder.2026-02-07.log"});
  // Without a birth time, creation order and modification order cannot be told apart here, so the
  // test would prove nothing.
  if (!has_birth_time(dir.path() / "zelto-finder.2026-02-01.log"))
    GTEST_SKIP() << "this file system records no creation time; pruning uses mtime here";
  // Appending makes the first-created file the most recently modified, so pruning by modification
  // time would delete the second file instead.
  write_file(dir.path() / "zelto-finder.2026-02-01.log", "written to last\n");

  ManualClock clock(utc(2026, 3, 1));
  // Seven older files plus today's file make eight, one over the limit, so exactly one file must
  // go.
  ASSERT_TRUE(DailyFileWriter::create(dir.path(), clock.clock()));
  const auto names = file_names(dir.path());
  EXPECT_EQ(names.count("zelto-finder.2026-02-01.log"), 0u);
  EXPECT_EQ(names.count("zelto-finder.2026-02-02.log"), 1u);
  EXPECT_EQ(names.size(), 7u);
}

TEST(DailyFileWriter, UnopenableFileFailsCreation) {
  TempDir dir;
  // A directory at the exact path of the day's file makes opening it fail, and create must return
  // an error instead of a writer.
  fs::create_directory(dir.path() / "zelto-finder.2026-03-01.log");
  ManualClock clock(utc(2026, 3, 1));
  auto writer = DailyFileWriter::create(dir.path(), clock.clock());
  ASSERT_FALSE(writer);
  EXPECT_TRUE(writer.error().starts_with("failed to create log file ")) << writer.error();
}

TEST(PruneLogFiles, UnlistableFolderIsReportedAndSkipped) {
  TempDir dir;
  testing::internal::CaptureStderr();
  // Pruning a folder that does not exist must not fail the caller; the test expects only a message
  // on standard error.
  prune_log_files(dir.path() / "missing", MAX_LOG_FILES);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("failed to list log folder ")) << err;
}

}  // namespace
}  // namespace zf::logging::test
