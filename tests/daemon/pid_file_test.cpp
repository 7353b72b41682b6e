// The pid file and the instance check, in-process, on the test installation's
// pid file.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "child_process.h"
#include "daemon_test_support.h"
#include "log_capture.h"
#include "monitor.h"
#include "orvd_prefix.h"
#include "pid_file.h"

namespace {

// The monitor's lines go to a file of the test while it runs.
class PidFileTest : public ::testing::Test {
 protected:
  // The mask and the log path are globals, changed here for one test and put back in TearDown. The
  // mask 0xff lets all eight priorities through, so a missing line means that it was not logged.
  void SetUp() override {
    pid_file_ = ORVDPrefix::GetInstance().GetPidFile();
    ASSERT_EQ(g_mkdir_with_parents(ORVDPrefix::GetInstance().GetWorkDir().c_str(), 0755), 0);
    unlink(pid_file_.c_str());
    saved_mask_ = orvd_log_mask;
    orvd_log_mask = 0xff;
    // The path is a GLib copy because TearDown releases it with g_free.
    orvd_watchdog_log_path = g_strdup(dir_.file("monitor.log").c_str());
  }
  void TearDown() override {
    g_free(orvd_watchdog_log_path);
    orvd_watchdog_log_path = nullptr;
    orvd_log_mask = saved_mask_;
    // One of the tests makes itself the monitor by setting this pid; 0 undoes that for the next
    // test.
    orvd_monitor_pid = 0;
    unlink(pid_file_.c_str());
  }
  std::string Log() { return ReadFile(dir_.file("monitor.log")); }
  bool LogHas(const std::string &text) { return Log().find(text) != std::string::npos; }

  TempDir dir_;
  std::string pid_file_;
  int saved_mask_ = 0;
};

TEST_F(PidFileTest, RecognisesAProcessByTheStartOfItsCommandLine) {
  std::string own = ReadFile("/proc/self/cmdline");
  // The kernel separates the arguments in cmdline with NUL bytes, so the text before the first one
  // is argv[0].
  std::string argv0 = own.substr(0, own.find('\0'));
  EXPECT_TRUE(process_runs_program(getpid(), argv0));
  EXPECT_TRUE(LogHas("Process " + std::to_string(getpid()) + " is kx_am"));
  // A prefix of the command line is enough.
  EXPECT_TRUE(process_runs_program(getpid(), argv0.substr(0, argv0.size() - 1)));
  // A name longer than the real command line must not match, although the part they share is
  // equal.
  EXPECT_FALSE(process_runs_program(getpid(), argv0 + "-other"));
  EXPECT_FALSE(process_runs_program(getpid(), "/opt/kx_agent/kx_am"));
  EXPECT_FALSE(real_kx_am(getpid()));
  // 0 and negative numbers name process groups, never an instance.
  EXPECT_FALSE(process_runs_program(0, argv0));
  EXPECT_FALSE(process_runs_program(-1, argv0));
  EXPECT_TRUE(LogHas("Process 0 not running, r_code= -1"));
}

// A result of 0 lets the start go on. Even a live pid, that of this test, gives 0 because the
// process runs another program.
TEST_F(PidFileTest, CheckGoesOnUnlessAnotherInstanceRuns) {
  const struct {
    const char *name;
    const char *text;  // NULL: no file
    const char *logged;
  } cases[] = {
      {"no file", nullptr, "No pidfile found"},
      {"empty", "", "Could not read pid from pidfile"},
      {"no number", "none\n", "Process 0 not running, r_code= 0"},
      {"this test", nullptr, "not running, r_code= 0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(dir_.file("monitor.log").c_str());
    unlink(pid_file_.c_str());
    std::string text = c.text != nullptr ? c.text : "";
    if (std::string(c.name) == "this test") text = std::to_string(getpid()) + "\n";
    // A null text with nothing filled in means that no file is written, while an empty text still
    // creates an empty file. The pid of this test is known only at run time, so its text is filled
    // in above.
    if (c.text != nullptr || !text.empty()) WriteFile(pid_file_, text);
    EXPECT_EQ(check_pidfile(), 0);
    EXPECT_TRUE(LogHas(c.logged)) << Log();
    if (FileExists(pid_file_)) {
      // The check only reads: the stale file must still hold the same text afterwards.
      EXPECT_EQ(ReadFile(pid_file_), text);
    }
  }
}

TEST_F(PidFileTest, OnlyTheMonitorRemovesItsOwnPidFile) {
  // The refusal in a process that is not the monitor is looked for in this capture, whereas the
  // other two lines are looked for in the monitor's log file.
  LogCapture capture;
  orvd_log_mask = 0xff;
  WriteFile(pid_file_, std::to_string(getpid()) + "\n");
  orvd_monitor_pid = 0;
  fini_pidfile();
  EXPECT_TRUE(FileExists(pid_file_));
  EXPECT_TRUE(capture.contains("try to delete pid file, but it's child."));

  orvd_monitor_pid = getpid();
  // The process now counts as the monitor, but the file names pid 1, so it belongs to someone else
  // and has to stay.
  WriteFile(pid_file_, "1\n");
  fini_pidfile();
  EXPECT_TRUE(FileExists(pid_file_));
  EXPECT_TRUE(LogHas("should not delete pid file (1)."));

  WriteFile(pid_file_, std::to_string(getpid()) + "\n");
  fini_pidfile();
  EXPECT_FALSE(FileExists(pid_file_));
  EXPECT_TRUE(LogHas("delete pid file."));
}

}  // namespace
