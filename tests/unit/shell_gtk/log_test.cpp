// GLib's messages in the shell's log: warnings and errors only, and nothing
// at all (not even on the console) while the program has no log.
#include <glib.h>
#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "shell/gtk.hpp"
#include "shell/log.hpp"

namespace {

// Sent as GLIB_DOMAIN; the sink keeps only the target "glib::zf-log-test", so other GLib messages
// are ignored.
constexpr const char* kDomain = "zf-log-test";

struct Entry {
  shell::log::Level level;
  std::string message;
  bool operator==(const Entry&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << static_cast<int>(e.level) << ":" << e.message;
  }
};

// The -1 lengths mark NUL-terminated field values.
void glib_log(GLogLevelFlags level, const char* message) {
  const GLogField fields[] = {{"GLIB_DOMAIN", kDomain, -1}, {"MESSAGE", message, -1}};
  g_log_structured_array(level, fields, G_N_ELEMENTS(fields));
}

struct GlibLog : testing::Test {
  // entries is only touched under this lock, in the sink and in taken.
  std::mutex lock;
  std::vector<Entry> entries;

  void SetUp() override {
    // Installs the writer, whether or not a display can be opened.
    (void)shell::gtk::make_backend();
    shell::log::set_sink([this](shell::log::Level level, std::string_view target, std::string m) {
      if (target != std::string("glib::") + kDomain) return;
      std::lock_guard guard(lock);
      entries.push_back({level, std::move(m)});
    });
  }
  // The sink captures this fixture, so it is cleared before the fixture is destroyed.
  void TearDown() override { shell::log::set_sink({}); }

  // Returns a copy, taken under the lock.
  std::vector<Entry> taken() {
    std::lock_guard guard(lock);
    return entries;
  }
};

TEST_F(GlibLog, WarningsAndErrorsReachTheLogUnderTheirDomain) {
  glib_log(G_LOG_LEVEL_DEBUG, "debug");
  glib_log(G_LOG_LEVEL_INFO, "info");
  glib_log(G_LOG_LEVEL_MESSAGE, "message");
  glib_log(G_LOG_LEVEL_WARNING, "warning");
  glib_log(G_LOG_LEVEL_CRITICAL, "critical");
  // DEBUG, INFO and MESSAGE are dropped; WARNING maps to warn and CRITICAL to error.
  EXPECT_EQ(taken(), (std::vector<Entry>{{shell::log::Level::warn, "warning"},
                                         {shell::log::Level::error, "critical"}}));
}

TEST_F(GlibLog, WithoutASinkNothingIsWrittenAnywhere) {
  shell::log::set_sink({});
  // Any default console output from GLib would land in the captured text.
  testing::internal::CaptureStderr();
  glib_log(G_LOG_LEVEL_WARNING, "unheard warning");
  glib_log(G_LOG_LEVEL_CRITICAL, "unheard critical");
  std::string console = testing::internal::GetCapturedStderr();
  EXPECT_EQ(console.find("unheard"), std::string::npos) << console;
  EXPECT_TRUE(taken().empty());
}

}  // namespace
