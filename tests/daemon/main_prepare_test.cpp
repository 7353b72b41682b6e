// The first steps of main: options, working directory, then the ini file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "daemon_test_support.h"
#include "main_prepare.h"
#include "orvd_daemon_exports.h"
#include "orvd_event.h"
#include "orvd_globals.h"
#include "orvd_log.h"
#include "orvd_time.h"

namespace {

// Calls main_prepare in a child process, because it changes the working directory and global
// settings that other tests would otherwise inherit. One case checks the order in which settings
// apply and the start time it records, the other that a failing working directory ends the
// preparation before the ini file is read.
TEST(MainPrepare, OptionsThenWorkingDirectoryThenIniFile) {
  TempDir scratch;
  std::string work_dir = scratch.file("work");
  std::string ini = scratch.file("kx_am.ini");
  WriteFile(ini, "main=debug_level=7,orvd_exit_timeout=30\n");
  uint64_t before_us = ORVDTimeNsToUs(ORVDTimeGetTimeStampNS());
  ChildResult child = RunInChild(scratch.path(), [&] {
    // Fixes the mask so that the mode of the new directory can be compared exactly.
    umask(022);
    Arguments arguments({"-v", "2", "-V", "-n", "-d", work_dir, "-f", ini});
    EXPECT_EQ(main_prepare(arguments.argc(), arguments.argv()), KX_AM_CONTINUE);
    char cwd[4096];
    EXPECT_EQ(std::string(getcwd(cwd, sizeof(cwd))), work_dir);
    struct stat attributes;
    EXPECT_EQ(stat(work_dir.c_str(), &attributes), 0);
    EXPECT_EQ(attributes.st_mode & 07777, 0755U);
    EXPECT_EQ(orvd_work_dir, work_dir);
    // Level 7 sets the seven lowest bits, 0x7f; the 2 from the command line was replaced by the
    // ini file.
    EXPECT_EQ(orvd_log_mask, 0x7f);
    EXPECT_EQ(orvd_exit_timeout, 30);
    EXPECT_EQ(orvd_running_on_kxva, 1);
    EXPECT_FALSE(orvd_daemon_mode);
    EXPECT_EQ(orvd_main_running, 1);
    EXPECT_GE(orvd_started_time_us, before_us);
    EXPECT_LE(orvd_started_time_us, ORVDTimeNsToUs(ORVDTimeGetTimeStampNS()));
    return 0;
  });
  EXPECT_CHILD_OK(child);
}

TEST(MainPrepare, AnEndingOptionSkipsTheIniFile) {
  TempDir scratch;
  std::string ini = scratch.file("kx_am.ini");
  WriteFile(ini, "main=orvd_max_event=1\n");
  ChildResult child = RunInChild(scratch.path(), [&] {
    // Although -f comes first, the file is not read: orvd_max_event keeps 5000 instead of becoming
    // 1.
    Arguments arguments({"-f", ini, "-d", scratch.path() + "/no/such/dir"});
    EXPECT_EQ(main_prepare(arguments.argc(), arguments.argv()), 1);
    EXPECT_EQ(orvd_max_event, 5000);
    return 0;
  });
  EXPECT_CHILD_OK(child);
  EXPECT_NE(child.out.find("fail to write directory " + scratch.path() + "/no/such/dir, exit.\n"),
            std::string::npos)
      << child.out;
}

}  // namespace
