#include "plugins/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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

}  // namespace
