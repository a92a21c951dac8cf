/*
 * Tests PoisonableRw: throwing while a write guard from lock is alive poisons the value, and every
 * later lock and read then returns an error.
 */
#include "util/poison.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zf {
namespace {

TEST(Poisonable, ExceptionWhileHeldPoisonsEveryLaterLock) {
  PoisonableRw<int> value(1);
  try {
    auto guard = value.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.poisoned());
  auto again = value.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(value.read());
}

TEST(Poisonable, NormalExitAndReadersLeaveItUsable) {
  PoisonableRw<int> value(1);
  {
    auto guard = value.lock();
    ASSERT_TRUE(guard);
    **guard = 5;
  }
  try {
    auto reader = value.read();
    ASSERT_TRUE(reader);
    // Unwinding through a read guard does not poison, so the earlier write of 5 stays readable.
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  auto reader = value.read();
  ASSERT_TRUE(reader);
  EXPECT_EQ(**reader, 5);
}

}  // namespace
}  // namespace zf
