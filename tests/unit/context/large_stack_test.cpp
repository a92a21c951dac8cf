/*
 * Checks that run_on_large_stack runs its body on another thread whose stack is at least 8 << 20 =
 * 8,388,608 bytes. If pthread_getattr_np fails, stack stays 0 and the size check fails.
 */
#include "context/large_stack.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>

namespace {

TEST(LargeStack, RunsTheBodyOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  pthread_t caller = pthread_self();
  bool other_thread = false;
  ASSERT_TRUE(zf::run_on_large_stack([&] {
    other_thread = !pthread_equal(caller, pthread_self());
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
  }));
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, std::size_t{8} << 20);
}

}  // namespace
