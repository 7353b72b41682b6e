/*
 * Checks the arithmetic of the profiling record, which keeps a total in seconds and nanoseconds
 * plus a count, and the logging of ScopeTimer when its scope ends. The ScopeTimer tests share the
 * static ScopeTimerEnabled switch, so each sets it first, and those that turn it on turn it off
 * again.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "log_capture.h"
#include "orvd_profiling.h"

TEST(Profiling, FreshRecordAveragesZero) {
  orvd_profiling_t timer;
  profilingInit(&timer, "fresh");
  // The count is still zero, so the average must be given as 0.0 and not come from a division by
  // zero.
  EXPECT_EQ(profilingGetAverageTimeNS(&timer), 0.0);
  EXPECT_EQ(profilingGetAverageTimeMS(&timer), 0.0);
  EXPECT_EQ(profilingGetEscapedTimeNS(&timer), 0);
  EXPECT_STREQ(timer.name, "fresh");
}

TEST(Profiling, AddCarriesIntoSeconds) {
  orvd_profiling_t timer;
  profilingInit(&timer, nullptr);
  // Twice 1.6 s gives 2 s and 1200000000 ns; a full second is carried, leaving 3 s and 200000000
  // ns.
  const struct timespec a = {1, 600000000};
  profileTimeAdd(&timer, &a);
  profileTimeAdd(&timer, &a);
  EXPECT_EQ(timer.total_sec, 3);
  EXPECT_EQ(timer.total_nsec, 200000000);
  EXPECT_EQ(profilingGetEscapedTimeNS(&timer), 3200000000LL);
  EXPECT_DOUBLE_EQ(profilingGetEscapedTimeMS(&timer), 3200.0);
}

TEST(Profiling, DiffBorrowsAndCounts) {
  orvd_profiling_t timer;
  profilingInit(&timer, "diff");
  // 7.1 s - 5.9 s needs a borrow and gives 1.2 s. The second interval adds 0.2 s, so 1.4 s over
  // two intervals averages 700 ms.
  timer.start = {5, 900000000};
  timer.stop = {7, 100000000};
  profilingTimeDiff(&timer);
  timer.start = {0, 0};
  timer.stop = {0, 200000000};
  profilingTimeDiff(&timer);
  EXPECT_EQ(timer.count, 2);
  EXPECT_EQ(profilingGetEscapedTimeNS(&timer), 1400000000LL);
  EXPECT_DOUBLE_EQ(profilingGetAverageTimeNS(&timer), 700000000.0);
  EXPECT_DOUBLE_EQ(profilingGetAverageTimeMS(&timer), 700.0);
}

TEST(Profiling, LongNameFillsRecordWithoutTerminator) {
  orvd_profiling_t timer;
  // Filling the record with nonzero bytes first proves that the zero count checked below was
  // written by profilingInit.
  memset(&timer, 0x55, sizeof(timer));
  profilingInit(&timer, "0123456789012345678901234567890123456789");
  // All 32 bytes hold name characters with no terminator, so a string comparison would read past
  // the field.
  EXPECT_EQ(memcmp(timer.name, "01234567890123456789012345678901", 32), 0);
  EXPECT_EQ(timer.count, 0);
}

TEST(ScopeTimer, DisabledLogsNothing) {
  LogCapture capture;
  orvd_log_mask = 0xff;
  ScopeTimer::ScopeTimerEnabled = false;
  { ScopeTimer timer("quiet"); }
  EXPECT_TRUE(capture.messages().empty());
}

TEST(ScopeTimer, EnabledReportsWithFullLengthName) {
  LogCapture capture;
  orvd_log_mask = 0xff;
  ScopeTimer::ScopeTimerEnabled = true;
  { ScopeTimer timer("abcdefghijklmnopqrstuvwxyz0123456789"); }
  ScopeTimer::ScopeTimerEnabled = false;
  ASSERT_EQ(capture.messages().size(), 1U);
  const std::string line = capture.messages().at(0);
  // The 32-byte name is printed whole and nothing past the record.
  EXPECT_NE(line.find("[kx_am/5] | [PROFILING] abcdefghijklmnopqrstuvwxyz012345 used "),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(":~ScopeTimer"), std::string::npos) << line;
}

TEST(ScopeTimer, NotStartedWhenSwitchedOnLater) {
  LogCapture capture;
  orvd_log_mask = 0xff;
  ScopeTimer::ScopeTimerEnabled = false;
  {
    // The timer is built while the switch is off, so it has no start time; turning the switch on
    // before its destructor runs must not produce a report.
    ScopeTimer timer;
    ScopeTimer::ScopeTimerEnabled = true;
  }
  ScopeTimer::ScopeTimerEnabled = false;
  EXPECT_TRUE(capture.messages().empty());
}
