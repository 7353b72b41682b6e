/*
 * Checks the reference count of orvd_buffer_t: it starts at 0, addref raises it, and the release
 * that brings it back to 0 frees the buffer.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <thread>
#include <vector>

#include "orvd_buffer.h"

TEST(Buffer, StartsAtZeroAndLastReleaseFrees) {
  orvd_buffer_t *buffer = orvd_buffer_alloc(malloc(64));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->ref_count, 0);
  EXPECT_EQ(orvd_buffer_addref(buffer), buffer);
  orvd_buffer_addref(buffer);
  orvd_buffer_release(buffer);
  EXPECT_EQ(buffer->ref_count, 1);
  orvd_buffer_release(buffer);  // frees; ASan's leak check sees the rest
}

TEST(Buffer, NullIsIgnored) {
  orvd_buffer_release(nullptr);
  EXPECT_EQ(orvd_buffer_addref(nullptr), nullptr);
}

TEST(Buffer, ConcurrentHoldersFreeOnce) {
  orvd_buffer_t *buffer = orvd_buffer_alloc(malloc(8));
  orvd_buffer_addref(buffer);  // the creator's reference
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Taken before the thread starts, so the worker already owns a reference when it runs and
    // gives it up at its end.
    orvd_buffer_addref(buffer);
    threads.emplace_back([buffer] {
      for (int i = 0; i < 1000; ++i) {
        orvd_buffer_addref(buffer);
        orvd_buffer_release(buffer);
      }
      orvd_buffer_release(buffer);
    });
  }
  for (auto &t : threads) t.join();
  // The creator's reference is still held, which keeps the buffer valid for this read.
  EXPECT_EQ(buffer->ref_count, 1);
  orvd_buffer_release(buffer);
}
