// The shell's runtime: named workers, and a pool that can't start all its
// workers fails as an error the caller can report, not as a crash.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <system_error>

#include "shell/runtime.hpp"

namespace shell_test {
namespace {

// Leaves address space for one more thread stack, not for two.
void room_for_one_more_thread() {
  pthread_attr_t attr;
  std::size_t stack = 0;
  if (pthread_getattr_default_np(&attr) != 0 || pthread_attr_getstacksize(&attr, &stack) != 0)
    std::_Exit(3);
  pthread_attr_destroy(&attr);
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  if (!(statm >> pages)) std::_Exit(3);
  rlim_t limit = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + stack * 3 / 2;
  rlimit as{limit, limit};
  if (::setrlimit(RLIMIT_AS, &as) != 0) std::_Exit(3);
}

TEST(Runtime, WorkersCarryTheGivenName) {
  shell::Runtime named(2, "zelto-finder");
  std::promise<std::string> seen;
  asio::post(named.context(), [&] {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    seen.set_value(name);
  });
  EXPECT_EQ(seen.get_future().get(), "zelto-finder");
}

TEST(RuntimeDeathTest, WorkersThatCannotAllStartAreAnError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit fights the sanitizer's shadow memory";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        room_for_one_more_thread();
        try {
          shell::Runtime runtime(4);
          std::_Exit(2);  // all four started: the limit did not bite
        } catch (const std::system_error&) {
          std::_Exit(0);
        }
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace shell_test
