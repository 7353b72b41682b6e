// The command line, applied to the variables it sets.
#include <gtest/gtest.h>

#include <functional>

#include "daemon_test_support.h"
#include "orvd_daemon_exports.h"
#include "orvd_event.h"
#include "orvd_globals.h"
#include "orvd_log.h"

namespace {

// The check runs after the parse and in the same child process, where the variables hold what the
// options set.
struct OptionCase {
  std::vector<std::string> args;
  std::function<void()> check;
};

// Options write to global variables, so each case gets its own child and starts from the defaults.
// A case may therefore rely on nothing set by the one before, and each must parse to the end with
// KX_AM_CONTINUE.
void ExpectEachCase(const std::vector<OptionCase> &cases) {
  TempDir scratch;
  for (const OptionCase &option_case : cases) {
    ChildResult child = RunInChild(scratch.path(), [&] {
      EXPECT_EQ(ProcessOptions(option_case.args), KX_AM_CONTINUE);
      option_case.check();
      return 0;
    });
    EXPECT_CHILD_OK(child) << "options: " << Joined(option_case.args);
  }
}

// The numeric options differ in base. -P, -L, -M and -c follow the C prefixes, so 010 is 8 and
// 0x10 is 16, while -q reads decimal, so 010 is 10. Values out of range are handled in two ways:
// -q falls back to 10000 for 0 or less, whereas -M is held to 1 to 100 and -c to 2 to 1000.
TEST(Options, EachOptionSetsItsVariable) {
  ExpectEachCase({
      {{"-P", "0x10"}, [] { EXPECT_EQ(orvd_running_platform, 16); }},
      {{"-P", "010"}, [] { EXPECT_EQ(orvd_running_platform, 8); }},
      {{"-L", "0x100"}, [] { EXPECT_EQ(orvd_mem_limit, 256); }},
      {{"-v", "7x"}, [] {
         // Reading stops at the x and keeps the 7. The mask has one bit for each priority below
         // the level: (1 << 7) - 1 is 0x7f.
         EXPECT_EQ(orvd_debug_level, 7);
         EXPECT_EQ(orvd_log_mask, 0x7f);
       }},
      {{"-q", "010"}, [] { EXPECT_EQ(orvd_log_queue_size, 10); }},
      {{"-q", "0"}, [] { EXPECT_EQ(orvd_log_queue_size, 10000); }},
      {{"-q", "-5"}, [] { EXPECT_EQ(orvd_log_queue_size, 10000); }},
      {{"-q", "0x10"}, [] { EXPECT_EQ(orvd_log_queue_size, 10000); }},  // decimal: reads "0"
      {{"-M", "0x20"}, [] { EXPECT_EQ(orvd_log_file_MB, 32); }},
      {{"-M", "0"}, [] { EXPECT_EQ(orvd_log_file_MB, 1); }},
      {{"-M", "101"}, [] { EXPECT_EQ(orvd_log_file_MB, 100); }},
      {{"-c", "1"}, [] { EXPECT_EQ(orvd_log_file_count, 2); }},
      {{"-c", "5000"}, [] { EXPECT_EQ(orvd_log_file_count, 1000); }},
      {{"-c", "010"}, [] { EXPECT_EQ(orvd_log_file_count, 8); }},
      {{"-V"}, [] {
         // One option changes two variables; without it the timeout is 5, as the case with no
         // options shows.
         EXPECT_EQ(orvd_exit_timeout, 20);
         EXPECT_EQ(orvd_running_on_kxva, 1);
       }},
      {{"-R", "-F", "-n"}, [] {
         EXPECT_TRUE(orvd_rthook_support);
         EXPECT_TRUE(orvd_fips_request);
         EXPECT_FALSE(orvd_daemon_mode);
       }},
      {{}, [] {
         EXPECT_FALSE(orvd_rthook_support);
         EXPECT_FALSE(orvd_fips_request);
         EXPECT_TRUE(orvd_daemon_mode);
         EXPECT_EQ(orvd_exit_timeout, 5);
         EXPECT_EQ(orvd_debug_level, 5);
         EXPECT_EQ(orvd_running_on_kxva, 0);
       }},
      {{"-f", "/somewhere/else.ini"}, [] { EXPECT_EQ(orvd_ini_file, "/somewhere/else.ini"); }},
      {{"-g", "/first", "-g", "/second/logs"}, [] {
         // The assertion ends the check on a null path before the string comparison. Of two -g
         // options the later one counts.
         ASSERT_NE(orvd_log_path, nullptr);
         EXPECT_STREQ(orvd_log_path, "/second/logs");
       }},
      {{"-o", "content_key_file=/etc/kx/content.key,orvd_max_event=7"}, [] {
         // The list is split at commas, and a name is accepted with or without its orvd_ prefix.
         EXPECT_EQ(orvd_content_key_file, "/etc/kx/content.key");
         EXPECT_EQ(orvd_max_event, 7);
       }},
  });
}

// A -o list takes effect where it stands, so for the same variable the last writer wins whichever
// form it has. In the last case -V sets the timeout to 20 and the list then lowers it to 9.
TEST(Options, SettingsListAppliesAtItsPlaceAmongTheOptions) {
  ExpectEachCase({
      {{"-v", "3", "-o", "debug_level=7", "-v", "2"}, [] {
         // The level goes 3, 7, 2 and the mask follows the last one: (1 << 2) - 1 is 0x3.
         EXPECT_EQ(orvd_debug_level, 2);
         EXPECT_EQ(orvd_log_mask, 0x3);
       }},
      {{"-o", "orvd_log_file_MB=50", "-M", "20"}, [] { EXPECT_EQ(orvd_log_file_MB, 20); }},
      {{"-M", "20", "-o", "orvd_log_file_MB=50"}, [] { EXPECT_EQ(orvd_log_file_MB, 50); }},
      {{"-V", "-o", "orvd_exit_timeout=9"}, [] { EXPECT_EQ(orvd_exit_timeout, 9); }},
  });
}

// GNU getopt by default moves plain words to the end and goes on looking for options. Here the
// first word must end the parse, or -R would set its flag and -h would end the run.
TEST(Options, ParsingStopsAtTheFirstNonOption) {
  ExpectEachCase({
      {{"-n", "word", "-R", "-h", "-s", "x"}, [] {
         EXPECT_FALSE(orvd_daemon_mode);
         EXPECT_FALSE(orvd_rthook_support);
       }},
  });
  // The environment does not turn permutation back on either way.
  setenv("POSIXLY_CORRECT", "1", 1);
  // The variable is set before the child is started, so the child inherits it.
  ExpectEachCase({{{"word", "-R"}, [] { EXPECT_FALSE(orvd_rthook_support); }}});
  unsetenv("POSIXLY_CORRECT");
}

TEST(Options, HelpAndBadOptionsEndTheRunWithZero) {
  TempDir scratch;
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"-h"}, {"-R", "-h", "-n"}, {"-m", "x"}, {"-s"}}) {
    ChildResult child = RunInChild(scratch.path(), [&] {
      EXPECT_EQ(ProcessOptions(args), 0);
      // Nothing after the option that ended the run was applied.
      EXPECT_TRUE(orvd_daemon_mode);
      return 0;
    });
    EXPECT_CHILD_OK(child) << Joined(args);
    // Searching backwards from position 0 can only match at the start, so the usage text must be
    // the first thing on standard output.
    EXPECT_EQ(child.out.rfind("Usage : orvd [-h] [-n]", 0), 0U) << Joined(args);
  }
}

// The bounds warnings come before the logger runs: GLib's default handler
// puts them on standard error, and only while priority 4 is enabled.
TEST(Options, LogFileBoundsWarnOnStandardErrorWhilePriorityFourIsEnabled) {
  struct BoundsCase {
    std::vector<std::string> args;
    const char *warning;  // nullptr: none expected
  };
  const char *low_count =
      "orvd_log_file_count set too low or out of bounds, has been reset to the minimum log file "
      "count";
  const char *high_count =
      "orvd_log_file_count set too high, has been reset to the maximum log file count";
  const char *low_mb =
      "orvd_log_file_MB set too low or out of bounds, has been reset to the minimum log file MB";
  const char *high_mb = "orvd_log_file_MB set too high, has been reset to the maximum log file MB";
  // The limits themselves (2 and 1000, 1 and 100) must not warn. In the case with -v 4 the level
  // has to stand before -c, because the warning is raised while the options are applied in order.
  // Its mask 0x0f lacks bit 0x10, which is priority 4.
  const std::vector<BoundsCase> cases = {
      {{"-c", "1"}, low_count},
      {{"-c", "5000"}, high_count},
      {{"-M", "0"}, low_mb},
      {{"-M", "500"}, high_mb},
      {{"-o", "orvd_log_file_count=1"}, low_count},
      {{"-v", "4", "-c", "0"}, nullptr},  // mask 0x0f: priority 4 is off
      {{"-c", "2", "-M", "100"}, nullptr},
      {{"-c", "1000", "-M", "1"}, nullptr},
  };
  TempDir scratch;
  for (const BoundsCase &bounds : cases) {
    ChildResult child = RunInChild(scratch.path(), [&] {
      EXPECT_EQ(ProcessOptions(bounds.args), KX_AM_CONTINUE);
      return 0;
    });
    EXPECT_CHILD_OK(child);
    // The four warnings share the words "has been reset", so the quiet cases look for that part
    // and would notice whichever warning came.
    if (bounds.warning != nullptr)
      EXPECT_NE(child.err.find(bounds.warning), std::string::npos) << Joined(bounds.args);
    else
      EXPECT_EQ(child.err.find("has been reset"), std::string::npos) << Joined(bounds.args);
  }
}

}  // namespace
