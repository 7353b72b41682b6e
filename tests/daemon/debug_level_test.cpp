// The debug level and the log mask.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <syslog.h>

#include "daemon_test_support.h"
#include "log_capture.h"
#include "orvd_log.h"

namespace {

// The mask has one low bit per level, with the level held between 0 and 8: level 5 gives 0x1f, 100
// still gives 0xff, and negatives give 0.
TEST(DebugLevel, LevelToMaskAndSyslogMask) {
  const struct {
    int level;
    int mask;
  } cases[] = {{INT_MIN, 0}, {-3, 0},      {0, 0},      {1, 0x1},   {2, 0x3},
               {5, 0x1f},    {7, 0x7f},    {8, 0xff},   {100, 0xff}, {INT_MAX, 0xff}};
  TempDir scratch;
  ChildResult child = RunInChild(scratch.path(), [&] {
    for (const auto &entry : cases) {
      orvd_debug_level = entry.level;
      apply_debug_level();
      EXPECT_EQ(orvd_log_mask, entry.mask) << "level " << entry.level;
      // setlogmask(0) only reads; a mask of 0 cannot be set at all.
      if (entry.mask != 0) {
        // setlogmask returns the mask in force, which shows that syslog's own filter was set along
        // with orvd_log_mask.
        EXPECT_EQ(setlogmask(0), entry.mask) << "level " << entry.level;
      }
    }
    return 0;
  });
  EXPECT_CHILD_OK(child);
}

TEST(DebugLevel, StepsMoveTheLevelUnboundedAndTheMaskBounded) {
  TempDir scratch;
  ChildResult child = RunInChild(scratch.path(), [] {
    LogCapture capture;
    // The child starts at level 5, so three steps reach 8.
    for (int i = 0; i < 3; ++i) inc_debug_level(SIGUSR1);
    EXPECT_EQ(orvd_debug_level, 8);
    EXPECT_EQ(orvd_log_mask, 0xff);
    dec_debug_level(SIGUSR2);
    EXPECT_EQ(orvd_debug_level, 7);
    EXPECT_EQ(orvd_log_mask, 0x7f);
    EXPECT_TRUE(capture.contains("debug_level changed: 5->6\n"));
    EXPECT_TRUE(capture.contains("debug_level changed: 8->7\n"));
    // One line per step: three up and one down.
    EXPECT_EQ(capture.messages().size(), 4U);

    // The level itself keeps counting: 7 + 20 = 27, then 30 steps down give -3. Coming back from
    // there takes as many steps, though the mask stopped changing earlier.
    for (int i = 0; i < 20; ++i) inc_debug_level(SIGUSR1);
    EXPECT_EQ(orvd_debug_level, 27);
    EXPECT_EQ(orvd_log_mask, 0xff);
    for (int i = 0; i < 30; ++i) dec_debug_level(SIGUSR2);
    EXPECT_EQ(orvd_debug_level, -3);
    EXPECT_EQ(orvd_log_mask, 0);
    return 0;
  });
  EXPECT_CHILD_OK(child);
}

TEST(DebugLevel, StepLineOnlyWhilePriorityZeroIsEnabled) {
  TempDir scratch;
  ChildResult child = RunInChild(scratch.path(), [] {
    LogCapture capture;
    orvd_debug_level = 0;
    apply_debug_level();
    // The line is judged by the mask before the step, so 0 to 1 is silent and 1 to 2 is logged.
    inc_debug_level(SIGUSR1);  // mask 0 at the moment of the change
    EXPECT_EQ(orvd_log_mask, 0x1);
    EXPECT_TRUE(capture.messages().empty());
    inc_debug_level(SIGUSR1);
    EXPECT_TRUE(capture.contains("debug_level changed: 1->2\n"));
    // The level stops short of wrapping around.
    orvd_debug_level = INT_MAX;
    // One more would overflow a signed int, which is undefined behaviour.
    inc_debug_level(SIGUSR1);
    EXPECT_EQ(orvd_debug_level, INT_MAX);
    return 0;
  });
  EXPECT_CHILD_OK(child);
}

}  // namespace
