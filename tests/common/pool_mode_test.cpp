// The thread-pool mode predicates and the integer rule of the configured
// mode; the file reader itself is driven through fwprobe.
#include <gtest/gtest.h>

#include "orvd_ctx.h"

namespace {

// Accepts an optional sign and decimal digits that fit an int, with spaces, tabs, CR or LF around
// them; vertical tab and form feed are refused. Thus 2147483647 parses, while 2147483648 is
// rejected instead of wrapping. Range is not judged here: 3 and -1 parse although they are no
// usable pool modes.
TEST(PoolModeParse, IntegerRule) {
  struct Case {
    const char *text;
    bool integer;
    int value;
  } cases[] = {
      {"1", true, 1},          {"2", true, 2},          {"0", true, 0},
      {" 2 ", true, 2},        {"\t\r\n1\n", true, 1},  {"+2", true, 2},
      {"-1", true, -1},        {"007", true, 7},        {"3", true, 3},
      {"2147483647", true, 2147483647},                 {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0}, {"-2147483649", false, 0}, {"99999999999999999999", false, 0},
      {"", false, 0},          {"   ", false, 0},       {"+", false, 0},
      {"-", false, 0},         {"two", false, 0},       {"2x", false, 0},
      {"0x2", false, 0},       {"1.0", false, 0},       {"1 2", false, 0},
      {"\v2", false, 0},       {"2\f", false, 0},       {"+-2", false, 0},
  };
  for (const Case &c : cases) {
    // A value no case expects, which proves that the parser writes 0 on failure instead of leaving
    // the output alone.
    int mode = 12345;
    EXPECT_EQ(orvd_thread_pool_mode_parse(c.text, &mode), c.integer) << "'" << c.text << "'";
    EXPECT_EQ(mode, c.value) << "'" << c.text << "'";
  }
  int mode = 12345;
  EXPECT_FALSE(orvd_thread_pool_mode_parse(nullptr, &mode));
  EXPECT_EQ(mode, 0);
}

TEST(PoolModePredicates, ValidSetAndEventSourceModes) {
  // The range runs past both ends of each accepted set, and shows that -1 is valid only for an
  // event source.
  for (int mode = -3; mode <= 4; ++mode) {
    EXPECT_EQ(orvd_thread_pool_mode_valid(mode), mode >= 0 && mode <= 2) << mode;
    EXPECT_EQ(orvd_thread_pool_mode_set(mode), mode == 1 || mode == 2) << mode;
    EXPECT_EQ(orvd_event_source_mode_valid(mode), mode >= -1 && mode <= 2) << mode;
  }
}

// An ini value of 1 or 2 fixes the mode, so {1, 1, 2} reports no change, while the unusable ini
// value 3 in {3, 1, 2} does not block it. A configured 0, 3 or -1 never counts as a change.
TEST(PoolModePredicates, ChangedOnlyForAnotherUsableModeWhenTheIniDoesNotFixIt) {
  struct Case {
    int ini, in_force, configured;
    bool changed;
  } cases[] = {
      {0, 1, 2, true},  {0, 2, 1, true},  {0, 1, 1, false}, {0, 2, 2, false},
      {0, 1, 0, false}, {0, 1, 3, false}, {0, 1, -1, false}, {3, 1, 2, true},
      {-1, 2, 1, true}, {1, 1, 2, false}, {2, 2, 1, false}, {2, 2, 2, false},
  };
  // These are process-wide globals, and the defaults test below reads them, so they are put back
  // after the loop.
  const int saved_ini = orvd_thread_pool_mode_ini, saved_mode = orvd_thread_pool_mode;
  for (const Case &c : cases) {
    orvd_thread_pool_mode_ini = c.ini;
    orvd_thread_pool_mode = c.in_force;
    EXPECT_EQ(orvd_thread_pool_mode_changed(c.configured), c.changed)
        << "ini " << c.ini << " in force " << c.in_force << " configured " << c.configured;
  }
  orvd_thread_pool_mode_ini = saved_ini;
  orvd_thread_pool_mode = saved_mode;
}

TEST(PoolModeSettings, Defaults) {
  EXPECT_EQ(orvd_thread_pool_mode, 1);
  EXPECT_EQ(orvd_thread_pool_mode_ini, 0);
  EXPECT_EQ(orvd_sync_process_tp_cnt, 8);
  EXPECT_EQ(orvd_sync_file_tp_cnt, 8);
  EXPECT_EQ(orvd_async_common_tp_cnt, 16);
}

}  // namespace
