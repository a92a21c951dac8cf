/*
 * Pins down the exact text of a log line, the daily file name, the target filter and thread
 * numbering. A line holds the UTC time with six fractional digits, the level name padded to five
 * characters, ThreadId with at least two digits, the target, a colon, and the message with its
 * control bytes escaped, ending in a single newline. The filter tests show that own targets are
 * matched as a text prefix and that the longest matching directive decides. The thread tests
 * expect the main thread to be number one, and numbered wrappers to take their numbers when
 * created.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logging.hpp"
#include "support.hpp"

namespace zf::logging::test {
namespace {

using log::Level;

TEST(FormatLine, FirstLineOfARun) {
  EXPECT_EQ(format_line(utc(2026, 3, 1, 8, 15, 2, 123456), Level::Info, 1,
                        "zelto_finder_lib::logging", "Zelto Finder logging initialized"),
            "2026-03-01T08:15:02.123456Z  INFO ThreadId(01) zelto_finder_lib::logging: "
            "Zelto Finder logging initialized\n");
}

// One row of the table below: the inputs to format_line and the full line expected back.
struct LineCase {
  Time at;
  Level level;
  std::uint64_t thread;
  const char* expected;
};

TEST(FormatLine, PartsTakeTheirFixedForms) {
  const LineCase cases[] = {
      {utc(2026, 3, 1), Level::Trace, 2, "2026-03-01T00:00:00.000000Z TRACE ThreadId(02) t: m\n"},
      {utc(2026, 3, 1), Level::Debug, 3, "2026-03-01T00:00:00.000000Z DEBUG ThreadId(03) t: m\n"},
      {utc(2026, 3, 1), Level::Warn, 4, "2026-03-01T00:00:00.000000Z  WARN ThreadId(04) t: m\n"},
      {utc(2026, 3, 1), Level::Error, 10, "2026-03-01T00:00:00.000000Z ERROR ThreadId(10) t: m\n"},
      {utc(2026, 3, 1), Level::Info, 123, "2026-03-01T00:00:00.000000Z  INFO ThreadId(123) t: m\n"},
      {utc(2024, 2, 29, 23, 59, 59, 999999), Level::Info, 1,
       "2024-02-29T23:59:59.999999Z  INFO ThreadId(01) t: m\n"},
      {utc(1969, 12, 31, 23, 59, 59, 1), Level::Info, 1,
       "1969-12-31T23:59:59.000001Z  INFO ThreadId(01) t: m\n"},
      {utc(999, 1, 2, 3, 4, 5, 6), Level::Info, 1,
       "0999-01-02T03:04:05.000006Z  INFO ThreadId(01) t: m\n"},
      {utc(9999, 12, 31, 23, 59, 59, 999999), Level::Info, 1,
       "9999-12-31T23:59:59.999999Z  INFO ThreadId(01) t: m\n"},
      {utc(10000, 1, 1), Level::Info, 1, "+10000-01-01T00:00:00.000000Z  INFO ThreadId(01) t: m\n"},
      {utc(-1, 12, 31, 12), Level::Info, 1,
       "-0001-12-31T12:00:00.000000Z  INFO ThreadId(01) t: m\n"},
  };
  // Every case uses target t and message m, so only the time, level and thread parts vary. Years
  // below 1000 are padded to four digits, a year above 9999 gets a leading plus and year -1 is
  // written as -0001. One microsecond before the epoch keeps a positive fraction, .000001, with
  // the second rounded down.
  for (const auto& c : cases) EXPECT_EQ(format_line(c.at, c.level, c.thread, "t", "m"), c.expected);
}

TEST(FormatLine, MessageIsWrittenAsGiven) {
  // Braces in the message stay as text, so format_line is expected to take a finished message and
  // format nothing in it.
  EXPECT_EQ(format_line(utc(2026, 3, 1), Level::Warn, 5, "shell::gtk", "a {} b: c"),
            "2026-03-01T00:00:00.000000Z  WARN ThreadId(05) shell::gtk: a {} b: c\n");
}

struct EscapeCase {
  const char* message;
  const char* written;
};

// Messages carry outside text (device names, TXT values): no byte of it may
// end the line or steer a terminal.
TEST(FormatLine, ControlCharactersInTheMessageAreEscaped) {
  // Newline, carriage return and tab get their short escapes; other bytes below 0x20 and DEL
  // become a backslash, x and two hex digits. UTF-8 bytes and a literal backslash pass through, so
  // a backslash-n already in the text is not doubled.
  const EscapeCase cases[] = {
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"col\tumn", "col\\tumn"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"nul\x01\x1f", "nul\\x01\\x1f"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9 ~ \\n", "caf\xc3\xa9 ~ \\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_line(utc(2026, 3, 1), Level::Warn, 5, "t", c.message),
              std::string("2026-03-01T00:00:00.000000Z  WARN ThreadId(05) t: ") + c.written + "\n")
        << c.message;
  // Built with an explicit length because a string literal would stop at the NUL; the expected
  // \x00 shows the message is read by length, not up to the first zero byte.
  const std::string nul("x\0y", 3);
  EXPECT_TRUE(format_line(utc(2026, 3, 1), Level::Warn, 5, "t", nul).ends_with("t: x\\x00y\n"));
}

TEST(LogFileName, UsesTheUtcDate) {
  EXPECT_EQ(log_file_name(utc(2026, 3, 1)), "zelto-finder.2026-03-01.log");
  EXPECT_EQ(log_file_name(utc(2026, 3, 1, 23, 59, 59, 999999)), "zelto-finder.2026-03-01.log");
  // The day after the last day of a year gives the next year's file name.
  EXPECT_EQ(log_file_name(utc(2026, 12, 31) + std::chrono::days(1)), "zelto-finder.2027-01-01.log");
}

struct FilterCase {
  Level level;
  const char* target;
  bool passes;
};

TEST(ProgramFilter, OwnTargetsFromInfoOthersFromWarn) {
  const FilterCase cases[] = {
      {Level::Info, "zelto_finder_lib::logging", true},
      {Level::Info, "zelto_finder_lib", true},
      {Level::Info, "zelto_finder", true},
      {Level::Info, "zelto_finderish", true},  // a prefix of the text, not of module paths
      {Level::Warn, "zelto_finder_lib::mdns::client", true},
      {Level::Error, "zelto_finder_lib::commands::refresh_devices", true},
      {Level::Debug, "zelto_finder_lib", false},
      {Level::Trace, "zelto_finder_lib", false},
      {Level::Info, "shell", false},
      {Level::Info, "shell::plugins::store", false},
      {Level::Info, "zelto", false},
      {Level::Info, "my::zelto_finder", false},
      {Level::Info, "", false},
      {Level::Warn, "shell", true},
      {Level::Error, "Gtk", true},
      {Level::Warn, "", true},
      {Level::Debug, "shell", false},
      {Level::Trace, "shell", false},
  };
  // Own targets pass from Info upward and all others from Warn upward. Matching is on text, so a
  // target that merely starts with the same letters passes, while an empty target counts as
  // foreign.
  const LogFilter filter = program_filter();
  for (const auto& c : cases)
    EXPECT_EQ(filter.enabled(c.level, c.target), c.passes)
        << log::level_name(c.level) << " " << c.target;
}

TEST(LogFilter, LongestMatchingTargetWins) {
  // Directives are comma separated with optional spaces, and a bare level sets the default for
  // targets that no directive matches. For example, a::b::x would take a::b=trace, the longest
  // matching prefix, over a=warn.
  auto filter = LogFilter::parse("a=warn, a::b=trace, a::b::c=off, error");
  ASSERT_TRUE(filter) << filter.error();
  EXPECT_FALSE(filter->enabled(Level::Info, "a::x"));
  EXPECT_TRUE(filter->enabled(Level::Warn, "a::x"));
  EXPECT_TRUE(filter->enabled(Level::Trace, "a::b"));
  // off disables even Error for a::b::c, although its parent allows Trace.
  EXPECT_FALSE(filter->enabled(Level::Error, "a::b::c"));
  // b matches no directive, so the bare error default applies.
  EXPECT_FALSE(filter->enabled(Level::Warn, "b"));
  EXPECT_TRUE(filter->enabled(Level::Error, "b"));

  // An unknown level name fails the whole parse, and the error quotes the directive as written.
  auto bad = LogFilter::parse("a=loud");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid log directive: a=loud");
}

TEST(ThreadNumber, MainIsOneOthersAreDistinctAndLater) {
  // The test's own thread is number one. Each other thread gets a new number that is never one,
  // and the same thread asking again gets the same number.
  EXPECT_EQ(log::thread_number(), 1u);
  std::vector<std::uint64_t> seen(4);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = log::thread_number(); });
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> distinct(seen.begin(), seen.end());
  EXPECT_EQ(distinct.size(), seen.size());
  EXPECT_EQ(distinct.count(1), 0u);
  EXPECT_EQ(log::thread_number(), 1u);
}

TEST(ThreadNumber, NumberedThreadsCountFromCreation) {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  // numbered fixes the number when the wrapper is made: running the second wrapper first still
  // gives it the next number after the first.
  auto first_body = log::numbered([&] { first = log::thread_number(); });
  auto second_body = log::numbered([&] { second = log::thread_number(); });
  std::thread(second_body).join();  // starts first, was created second
  std::thread(first_body).join();
  EXPECT_EQ(second, first + 1);
}

}  // namespace
}  // namespace zf::logging::test
