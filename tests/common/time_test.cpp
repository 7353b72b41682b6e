/*
 * Checks unit conversions, the wall-clock stamp, the conversion of stat times and the calculation
 * of an absolute deadline. The tests share no state, and those that read the clock check bounds
 * instead of an exact value.
 */
#include <gtest/gtest.h>

#include "orvd_time.h"

TEST(Time, ConversionsTruncate) {
  struct Case {
    uint64_t (*convert)(uint64_t);
    uint64_t input;
    uint64_t expected;
  };
  const Case cases[] = {
      {ORVDTimeNsToMs, 1999999, 1},          {ORVDTimeUsToSec, 999999, 0},
      {ORVDTimeNsToSec, 2999999999ULL, 2},   {ORVDTimeNsToUs, 1999, 1},
      {ORVDTimeSecToMs, 3, 3000},            {ORVDTimeSecToUs, 3, 3000000},
      {ORVDTimeSecToNs, 3, 3000000000ULL},   {ORVDTimeMsToSec, 1999, 1},
      {ORVDTimeMsToUs, 7, 7000},             {ORVDTimeMsToNs, 7, 7000000},
      {ORVDTimeUsToMs, 1999, 1},             {ORVDTimeUsToNs, 7, 7000},
  };
  for (const Case &c : cases) EXPECT_EQ(c.convert(c.input), c.expected) << c.input;
}

TEST(Time, TimeStampIsWallClock) {
  // Whole seconds read on both sides of the stamp keep the check valid if the second changes in
  // between.
  const uint64_t before = static_cast<uint64_t>(time(nullptr));
  const uint64_t stamp = ORVDTimeGetTimeStampNS();
  const uint64_t after = static_cast<uint64_t>(time(nullptr));
  EXPECT_GE(ORVDTimeNsToSec(stamp), before);
  EXPECT_LE(ORVDTimeNsToSec(stamp), after);
}

TEST(Time, StatToNsDropsSubSeconds) {
  struct stat st = {};
  // The 999 ns must vanish: the result is exactly 10 * 10^9.
  st.st_atim = {10, 999};
  st.st_mtim = {20, 5};
  st.st_ctim = {30, 0};
  uint64_t a = 0, m = 0, c = 0;
  ORVDTimeStatToNs(&st, &a, &m, &c);
  EXPECT_EQ(a, 10000000000ULL);
  EXPECT_EQ(m, 20000000000ULL);
  EXPECT_EQ(c, 30000000000ULL);
}

TEST(Time, DeadlineIsAheadAndNormalised) {
  struct timespec now;
  // Read before the deadline is computed, so the distance cannot fall below 1.5 s; the extra 0.1 s
  // allows for delay.
  clock_gettime(CLOCK_REALTIME, &now);
  struct timespec deadline;
  ORVDTimeUpdateAddAbsTimeWithUs(&deadline, 1500000);
  EXPECT_LT(deadline.tv_nsec, 1000000000L);
  const double ahead = (deadline.tv_sec - now.tv_sec) + (deadline.tv_nsec - now.tv_nsec) / 1e9;
  EXPECT_GE(ahead, 1.5);
  EXPECT_LT(ahead, 1.6);
}
