#include "plugins/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/scratch.hpp"

namespace {

namespace fs = std::filesystem;

std::string own_link() {
  char link[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
}

// A copy of this program started by ExecSelfStartsTheFileThatReplacedTheProgram
// does this before any test runs: it replaces its own file as an installer
// would (a new file renamed over it), restarts, and the restarted process
// writes which file it runs from. Not a test of its own, so nothing is listed
// that never runs.
[[noreturn]] void replace_then_restart(const char* dir) {
  const fs::path program = fs::path(dir) / "program";
  if (std::getenv("ZF_RESTARTED") == nullptr) {
    fs::copy_file(program, program.string() + ".new");
    fs::rename(program.string() + ".new", program);
    ::setenv("ZF_RESTARTED", "1", 1);
    (void)shell::process::exec_self({program.string()});
    ::_exit(98);
  }
  zf::test::put_file(fs::path(dir) / "ran-from", own_link());
  ::_exit(0);
}

[[maybe_unused]] const bool kReplacedCopy = [] {
  if (const char* dir = std::getenv("ZF_REPLACED_DIR")) replace_then_restart(dir);
  return false;
}();

TEST(Process, OwnArgumentsAreTheCommandLine) {
  auto arguments = shell::process::own_arguments();
  ASSERT_TRUE(arguments) << arguments.error();
  ASSERT_FALSE(arguments->empty());
  EXPECT_NE(arguments->front().find("unit_plugins"), std::string::npos) << arguments->front();
}

TEST(Process, ExecSelfRunsThisProgramAgainWithTheGivenArguments) {
  // The test program itself, asked to run no test, ends with 0.
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    (void)shell::process::exec_self({"unit_plugins", "--gtest_filter=-*", "--gtest_brief=1"});
    ::_exit(99);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Process, ExecSelfStartsTheFileThatReplacedTheProgram) {
  zf::test::TempDir dir("zf-restart");
  const fs::path program = dir.path() / "program";
  fs::copy_file("/proc/self/exe", program);
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::setenv("ZF_REPLACED_DIR", dir.path().c_str(), 1);
    ::unsetenv("ZF_RESTARTED");
    ::execl(program.c_str(), "program", nullptr);
    ::_exit(99);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The new file, not the deleted image of the old one.
  EXPECT_EQ(zf::test::file_text(dir.path() / "ran-from"), program.string());
}

}  // namespace
