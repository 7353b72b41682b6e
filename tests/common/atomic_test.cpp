/*
 * Checks that the atomic add, increment and decrement helpers return the value after the change,
 * wrap when unsigned, and lose no update between threads.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "orvd_atomic.h"

TEST(Atomic, ReturnsNewValue) {
  volatile int64_t s64 = 5;
  volatile int32_t s32 = 5;
  EXPECT_EQ(orvd_atomic_add_64(&s64, 10), 15);
  EXPECT_EQ(orvd_atomic_increment_64(&s64), 16);
  EXPECT_EQ(orvd_atomic_decrement_64(&s64), 15);
  EXPECT_EQ(orvd_atomic_read_64(&s64), 15);
  EXPECT_EQ(orvd_atomic_add_32(&s32, -10), -5);
  EXPECT_EQ(orvd_atomic_increment_32(&s32), -4);
  EXPECT_EQ(orvd_atomic_decrement_32(&s32), -5);
  EXPECT_EQ(orvd_atomic_read_32(&s32), -5);
}

TEST(Atomic, UnsignedDecrementWraps) {
  volatile uint32_t u32 = 0;
  volatile uint64_t u64 = 0;
  // The steps build on each other: 0 minus 1 wraps to the maximum, and the next additions wrap
  // back, so the 64-bit maximum plus 2 gives 1.
  EXPECT_EQ(orvd_atomic_decrement_u32(&u32), 4294967295U);
  EXPECT_EQ(orvd_atomic_decrement_u64(&u64), UINT64_MAX);
  EXPECT_EQ(orvd_atomic_increment_u32(&u32), 0U);
  EXPECT_EQ(orvd_atomic_add_u64(&u64, 2), 1U);
  EXPECT_EQ(orvd_atomic_increment_u64(&u64), 2U);
  EXPECT_EQ(orvd_atomic_add_u32(&u32, 7), 7U);
  EXPECT_EQ(orvd_atomic_read_u32(&u32), 7U);
  EXPECT_EQ(orvd_atomic_read_u64(&u64), 2U);
}

TEST(Atomic, ConcurrentAddsAreNotLost) {
  volatile int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100000; ++i) orvd_atomic_increment_64(&counter);
    });
  for (auto &t : threads) t.join();
  // 8 threads times 100000 increments. A plain read is enough because join() has already ordered
  // the threads' writes before it.
  EXPECT_EQ(counter, 800000);
}
