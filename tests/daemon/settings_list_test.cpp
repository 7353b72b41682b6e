// Settings lists: the ini "main" value and -o.
#include <gtest/gtest.h>

#include <functional>

#include "daemon_test_support.h"
#include "orvd_ctx.h"
#include "orvd_event.h"
#include "orvd_globals.h"
#include "orvd_log.h"

namespace {

// Feeds comma-separated key=value lists to parse_option_string and checks the orvd globals it
// leaves behind. Lists run through RunInChild, and the expectations sit inside the callback, next
// to the parse call whose globals they read. Cases count on starting from the defaults: many
// expect 5000 for orvd_max_event although an earlier list in the same test set another number. The
// first tests pair a list with a check in a table, while the last one also searches the child's
// error output for warnings.
struct ListCase {
  std::string list;
  std::function<void()> check;
};

void ExpectEachList(const std::vector<ListCase> &cases) {
  TempDir scratch;
  for (const ListCase &list_case : cases) {
    ChildResult child = RunInChild(scratch.path(), [&] {
      parse_option_string(list_case.list.c_str());
      list_case.check();
      return 0;
    });
    // One test loops over many lists, so the failing list is named in the message.
    EXPECT_CHILD_OK(child) << "list: " << list_case.list;
  }
}

TEST(SettingsList, EachKeyByItsRule) {
  ExpectEachList({
      {"debug_level=6", [] {
         EXPECT_EQ(orvd_debug_level, 6);
         // The mask has one bit set per level up to the chosen one: level 6 gives (1 << 6) - 1 =
         // 0x3f.
         EXPECT_EQ(orvd_log_mask, 0x3f);
       }},
      {"orvd_mem_limit=010,orvd_max_event=0x10", [] {
         // Numbers take C prefixes: a leading 0 means octal, so 010 is 8, and 0x10 is 16.
         EXPECT_EQ(orvd_mem_limit, 8);
         EXPECT_EQ(orvd_max_event, 16);
       }},
      {"orvd_max_event=0", [] { EXPECT_EQ(orvd_max_event, 0); }},
      {"orvd_sync_process_tp_cnt=3,orvd_sync_file_tp_cnt=4,orvd_async_common_tp_cnt=5", [] {
         EXPECT_EQ(orvd_sync_process_tp_cnt, 3);
         EXPECT_EQ(orvd_sync_file_tp_cnt, 4);
         EXPECT_EQ(orvd_async_common_tp_cnt, 5);
       }},
      {"orvd_log_file_count=7,orvd_log_file_MB=20,orvd_exit_timeout=30", [] {
         EXPECT_EQ(orvd_log_file_count, 7);
         EXPECT_EQ(orvd_log_file_MB, 20);
         EXPECT_EQ(orvd_exit_timeout, 30);
       }},
      {"orvd_log_file_count=1,orvd_log_file_MB=1000", [] {
         // Out-of-range counts are pulled to the nearest bound rather than refused: 1 rises to 2,
         // 1000 MB drops to 100.
         EXPECT_EQ(orvd_log_file_count, 2);
         EXPECT_EQ(orvd_log_file_MB, 100);
       }},
      {"orvd_log_file_count=5000", [] { EXPECT_EQ(orvd_log_file_count, 1000); }},
      {"orvd_thread_pool_mode=7", [] { EXPECT_EQ(orvd_thread_pool_mode_ini, 0); }},
      {"orvd_thread_pool_mode=2", [] { EXPECT_EQ(orvd_thread_pool_mode_ini, 2); }},
      {"orvd_thread_pool_mode=2,orvd_thread_pool_mode=-1",
       [] { EXPECT_EQ(orvd_thread_pool_mode_ini, 0); }},
      {"orvd_core_file_count=-1,orvd_bt_file_count=25,orvd_gdb_bt_file_count=0x4", [] {
         // These counts are held within 0 to 10, so -1 becomes 0 and 25 becomes 10.
         EXPECT_EQ(orvd_core_file_count, 0);
         EXPECT_EQ(orvd_bt_file_count, 10);
         EXPECT_EQ(orvd_gdb_bt_file_count, 4);
       }},
      {"orvd_core_file_count=25,orvd_bt_file_count=0", [] {
         EXPECT_EQ(orvd_core_file_count, 10);
         EXPECT_EQ(orvd_bt_file_count, 0);
       }},
      // A text value, kept as given but for an ini line's end.
      {"content_key_file=/etc/kx agent/content.key\r\n",
       [] { EXPECT_EQ(orvd_content_key_file, "/etc/kx agent/content.key"); }},
  });
}

TEST(SettingsList, PiecesKeysAndWhereTheListEnds) {
  ExpectEachList({
      {"debug_level=6,bogus,orvd_max_event=100", [] {
         // A piece without an equals sign ends the list: what came before it stays applied, and
         // the 100 after it is never reached, leaving the default 5000.
         EXPECT_EQ(orvd_log_mask, 0x3f);
         EXPECT_EQ(orvd_max_event, 5000);
       }},
      {",,orvd_max_event=7,,,orvd_exit_timeout=30,", [] {
         // Empty pieces between commas are skipped, unlike a piece with an empty key or value,
         // which stops the reading.
         EXPECT_EQ(orvd_max_event, 7);
         EXPECT_EQ(orvd_exit_timeout, 30);
       }},
      {"orvd_exit_timeout=8,=5,orvd_max_event=9", [] {
         EXPECT_EQ(orvd_exit_timeout, 8);
         EXPECT_EQ(orvd_max_event, 5000);
       }},
      {"orvd_exit_timeout=,orvd_max_event=9", [] {
         // 5 is the default here: the empty value changes nothing and also cuts off the setting
         // behind it.
         EXPECT_EQ(orvd_exit_timeout, 5);
         EXPECT_EQ(orvd_max_event, 5000);
       }},
      {"orvd_exit_timeout==3,orvd_max_event=9", [] { EXPECT_EQ(orvd_max_event, 5000); }},
      {"orvd_max_event=9=10", [] { EXPECT_EQ(orvd_max_event, 9); }},
      {"unknown=1,orvd_max_event=9", [] { EXPECT_EQ(orvd_max_event, 9); }},
      {" orvd_max_event=9,ORVD_MAX_EVENT=8,orvd_max_event =7,orvd_max_even=6",
       [] { EXPECT_EQ(orvd_max_event, 5000); }},
  });
  TempDir scratch;
  ChildResult child = RunInChild(scratch.path(), [] {
    // A null list is accepted and leaves the defaults, where mask 0x1f matches level 5.
    parse_option_string(nullptr);
    EXPECT_EQ(orvd_max_event, 5000);
    EXPECT_EQ(orvd_log_mask, 0x1f);
    return 0;
  });
  EXPECT_CHILD_OK(child);
}

// Only the first 511 characters of a list are read.
TEST(SettingsList, ReadsTheFirst511Characters) {
  const std::string head = "orvd_exit_timeout=30,x=";
  const std::string last_piece = ",orvd_max_event=12";
  // The filler is the value of the unknown key x: 511 - 23 - 18 = 470 characters, which puts the
  // final 2 of "12" exactly at position 511.
  std::string list = head + std::string(511 - head.size() - last_piece.size(), 'y') + last_piece;
  ASSERT_EQ(list.size(), 511U);
  // Reading one character too many would turn 12 into 123, and reading further would set the debug
  // level to 7.
  list += "3,debug_level=7";
  ExpectEachList({{list, [] {
                     EXPECT_EQ(orvd_exit_timeout, 30);
                     EXPECT_EQ(orvd_max_event, 12);
                     EXPECT_EQ(orvd_debug_level, 5);
                   }}});
}

}  // namespace

namespace {

// Values an operator may mistype: a warning names the value and the
// setting keeps what it had.
TEST(SettingsList, WordyDebugLevelAndMaxEventOutOfRangeWarnAndKeepTheValue) {
  // A refused value leaves the one in force, not the default: x7 after 7 keeps 7. The range cases
  // sit on both sides of 2147483647, and 0xffffffff would pass as -1 if it were narrowed to 32
  // bits before the check.
  const struct {
    std::string list;
    std::string warning;  // empty: accepted without a word
    int debug_level;
    int max_event;
  } cases[] = {
      {"debug_level=verbose", "debug_level=verbose is not a number, debug level 5 is kept", 5, 5000},
      {"debug_level=,orvd_max_event=1", "", 5, 5000},  // an empty value ends the list
      {"debug_level=7,debug_level=x7", "debug_level=x7 is not a number, debug level 7 is kept", 7,
       5000},
      {"debug_level=0", "", 0, 5000},
      {"orvd_max_event=-1", "orvd_max_event=-1 is outside 0 to 2147483647, orvd_max_event 5000 is kept",
       5, 5000},
      {"orvd_max_event=2147483648",
       "orvd_max_event=2147483648 is outside 0 to 2147483647, orvd_max_event 5000 is kept", 5, 5000},
      {"orvd_max_event=0xffffffff",
       "orvd_max_event=0xffffffff is outside 0 to 2147483647, orvd_max_event 5000 is kept", 5, 5000},
      {"orvd_max_event=2147483647", "", 5, 2147483647},
      {"orvd_max_event=-0", "", 5, 0},
  };
  TempDir scratch;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.list);
    ChildResult child = RunInChild(scratch.path(), [&] {
      parse_option_string(c.list.c_str());
      EXPECT_EQ(orvd_debug_level, c.debug_level);
      EXPECT_EQ(orvd_max_event, c.max_event);
      return 0;
    });
    EXPECT_CHILD_OK(child);
    if (c.warning.empty()) {
      // Both warnings end in "is kept", so its absence shows that neither was written, whatever
      // else the child logged.
      EXPECT_EQ(child.err.find("is kept"), std::string::npos) << child.err;
    } else {
      // The match stops after the source file's name and colon, so moving the logging line within
      // settings_list.cpp doesn't break it, but renaming that file does.
      EXPECT_NE(child.err.find("[kx_am/4] | " + c.warning + " | settings_list.cpp:"),
                std::string::npos)
          << child.err;
    }
  }
}

}  // namespace
