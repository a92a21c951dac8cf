// A window whose web process ends loads its page again, but not when the
// process keeps ending: past three ends within a minute it stays down.
#include <gtest/gtest.h>

#include <vector>

#include "gtk/web_process.hpp"

namespace gtk_test {
namespace {

using shell::gtk::ProcessClock;
using shell::gtk::reload_after_web_process_end;

struct Case {
  const char* name;
  std::vector<int> ends_s;     // when the process ended, in seconds
  std::vector<bool> reloaded;  // what each end decided
};

TEST(WebProcessEnd, ReloadsUnlessTheProcessKeepsEnding) {
  const std::vector<Case> cases = {
      {"one end", {0}, {true}},
      {"three in a minute", {0, 1, 2}, {true, true, true}},
      {"the fourth in a minute", {0, 1, 2, 3}, {true, true, true, false}},
      {"the fourth just inside the minute", {0, 20, 40, 59}, {true, true, true, false}},
      {"the first has aged out", {0, 20, 40, 60}, {true, true, true, true}},
      {"now and then, for good", {0, 30, 61, 92, 123, 154}, {true, true, true, true, true, true}},
      {"a burst after a quiet hour", {0, 3600, 3601, 3602, 3603}, {true, true, true, true, false}},
  };
  for (const auto& c : cases) {
    std::vector<ProcessClock::time_point> ends;
    std::vector<bool> got;
    for (int s : c.ends_s)
      got.push_back(
          reload_after_web_process_end(ends, ProcessClock::time_point{} + std::chrono::seconds(s)));
    EXPECT_EQ(got, c.reloaded) << c.name;
  }
}

}  // namespace
}  // namespace gtk_test
