/*
 * Checks that the log macro tests its mask bit before it evaluates arguments, and how a written
 * line is framed. LogCapture collects the messages, and each test sets orvd_log_mask after
 * creating one.
 */
#include <gtest/gtest.h>

#include "log_capture.h"
#include "orvd_log.h"

namespace {
// Counts how often the macro's argument is evaluated; a disabled level must leave it at 0.
int format_calls = 0;
int counted_argument() { return ++format_calls; }

void log_at(int level) { ORVD_LOG(level, "value %d", counted_argument()); }
}  // namespace

TEST(LogMacro, DefaultMaskEnablesZeroToFour) { EXPECT_EQ(orvd_log_mask, 0x1f); }

TEST(LogMacro, ClearBitWritesAndFormatsNothing) {
  LogCapture capture;
  orvd_log_mask = 0x1f;
  format_calls = 0;
  log_at(5);
  log_at(7);
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(format_calls, 0);
}

TEST(LogMacro, SetBitWritesPrefixAndSuffix) {
  LogCapture capture;
  orvd_log_mask = 1 << 3;
  format_calls = 0;
  // Has to stand directly above the ORVD_LOG line, since the message carries that line's number.
  const int line = __LINE__ + 1;
  ORVD_LOG(3, "Reload all config %s", "done");
  ASSERT_EQ(capture.messages().size(), 1U);
  EXPECT_EQ(capture.messages().at(0), "[kx_am/3] | Reload all config done | log_macro_test.cpp:" +
                                          std::to_string(line) + ":TestBody");
  EXPECT_EQ(capture.levels().at(0) & G_LOG_LEVEL_MASK, G_LOG_LEVEL_MESSAGE);
  EXPECT_TRUE(capture.all_without_domain());
}

TEST(LogMacro, EachLevelUsesItsOwnBit) {
  for (int level = 0; level <= 7; ++level) {
    LogCapture capture;
    orvd_log_mask = 1 << level;
    // Eight calls, one per level, but just the one whose bit is set may come through.
    for (int other = 0; other <= 7; ++other) log_at(other);
    ASSERT_EQ(capture.messages().size(), 1U) << level;
    EXPECT_EQ(capture.messages().at(0).rfind("[kx_am/" + std::to_string(level) + "] | value", 0),
              0U);
  }
}
