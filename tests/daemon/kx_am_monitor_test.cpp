// The installed kx_am as a daemon: the monitor, its pid file and the restarts
// of real workers. The test is a child subreaper, so the detached monitor and
// its workers stay observable; it ends only what it started, by pid. Every
// case holds the installation (one pid file, one state file).
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "orvd_prefix.h"
#include "orvd_states_shm.h"
#include "monitor_expectations.h"
#include "process_watch.h"
#include "program_run.h"

namespace {

// Starts the installed kx_am as a real daemon and follows the monitor and its workers through the
// pid file, the shared log and the state file. A case prepares a work directory, starts the
// monitor, takes the worker's pid from the log and waits for this ready line before it sends
// signals or compares children. The fixture clears the installation's files around each case, and
// processes are handed to the watch as soon as their pid is known.
const char kReady[] = "Change ORVD state ready done";

void WriteFile(const std::string &path, const std::string &content) {
  FILE *fp = fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr) << path;
  fwrite(content.data(), 1, content.size(), fp);
  fclose(fp);
}

// Holds what the cases share: one scratch directory for mapping, ini file and log, and the paths
// of the installation's own files. Call Prepare before a start, since the daemon reads its ini
// file from the scratch directory.
class KxAmMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVDPrefix &prefix = ORVDPrefix::GetInstance();
    pid_file_ = prefix.GetPidFile();
    state_file_ = prefix.GetUnixSHMPath();
    cleanup_record_ = prefix.GetWorkDir() + "kx_am.cleanup.record";
    ASSERT_EQ(g_mkdir_with_parents(prefix.GetWorkDir().c_str(), 0755), 0);
    // A leftover pid file would satisfy the wait in StartMonitor at once, and a leftover state
    // file would carry old counters into the case.
    for (const std::string &path : {pid_file_, state_file_, cleanup_record_}) unlink(path.c_str());
  }
  void TearDown() override {
    for (const std::string &path : {pid_file_, state_file_, cleanup_record_}) unlink(path.c_str());
  }

  void Prepare(const std::vector<std::string> &ini_lines) {
    std::vector<std::string> args{scratch_.path(), TEST_MAPPING};
    args.insert(args.end(), ini_lines.begin(), ini_lines.end());
    ProgramRun run = RunProgram(PREPARE_WORK_DIR, args);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // An ini line keyed by the path of the test module; the arguments after the equals sign choose
  // how that module behaves, such as "stop=hang".
  static std::string ModuleLine(const std::string &args) {
    return ORVDPrefix::GetInstance().GetLibDir() + "liborvd_test_module.so=" + args;
  }

  // A start without -n by the installed path; returns the starting process's run.
  ProgramRun Start(const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args{"-d", scratch_.path(), "-g", scratch_.path(), "-f",
                                  scratch_.file("kx_am.ini")};
    // Extra options come last, behind the directories and the ini file that each start needs.
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram(KX_AM_INSTALLED, args);
  }
  // Starts and waits for the monitor's pid file and the ready worker.
  pid_t StartMonitor(const std::vector<std::string> &extra = {}) {
    int64_t started = MonotonicMs();
    ProgramRun run = Start(extra);
    EXPECT_EQ(run.status, 0) << run.err;
    // The starting process must return while the daemon lives on, so a slow return means that it
    // did not detach.
    EXPECT_LT(MonotonicMs() - started, 3000);
    // The pid file can appear after the starting process has ended, so it is polled; a number of 0
    // or less counts as not there yet.
    EXPECT_TRUE(WaitUntil([&] { return PidFileNumber(pid_file_) > 0; }, 10000)) << Log();
    pid_t monitor = PidFileNumber(pid_file_);
    watch_.Own(monitor);
    return monitor;
  }
  // The n-th worker the monitor started, by the pid its first line names
  // (the monitor's children include its clean-up script for a moment).
  pid_t Worker(int nth = 1) {
    const std::string started = "[DAEMON] fork child process ";
    // Returns 0 if the nth start line does not appear within the default 20 seconds.
    if (!AwaitLog(started, nth)) return 0;
    std::string log = Log();
    size_t at = log.find(started);
    for (int i = 1; i < nth; ++i) at = log.find(started, at + 1);
    // The log gives the pid in hexadecimal, so "1A2B" is process 6699; strtol stops at the first
    // character that is no hex digit.
    pid_t worker = (pid_t)strtol(log.c_str() + at + started.size(), nullptr, 16);
    watch_.Own(worker);
    return worker;
  }
  // Waits until the text occurs `count` times in the log.
  bool AwaitLog(const std::string &text, int count = 1, int timeout_ms = 20000) {
    // True as soon as there are at least `count` occurrences. The log is read afresh at each poll,
    // and more than `count` is no failure; cases that need an exact number call Occurrences.
    return WaitUntil([&] { return Occurrences(text) >= count; }, timeout_ms);
  }
  int Occurrences(const std::string &text) {
    std::string log = Log();
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
  void ExpectMonitorEnded(pid_t monitor) {
    ::ExpectMonitorEnded(watch_, monitor, pid_file_, [&] { return Log(); });
  }
  std::string Log() const { return ReadFile(scratch_.file("kx_am.log")); }
  bool LogHas(const std::string &text) const { return Log().find(text) != std::string::npos; }
  // Gives the text back if -s prints it and the whole output otherwise, so a failing EXPECT_EQ
  // shows what was printed instead.
  std::string StateLine(const std::string &text) {
    ProgramRun stats = RunProgram(KX_AM_INSTALLED, {"-s", "x"});
    return stats.out.find(text) != std::string::npos ? text : stats.out;
  }

  TempDir scratch_;
  ProcessWatch watch_;
  std::string pid_file_;
  std::string state_file_;
  std::string cleanup_record_;
};

TEST_F(KxAmMonitor, DetachesAndSharesTheMainLogWithItsWorker) {
  // One value above the range, one below it and one inside it: 50 is cut to 10, -3 is raised to 0
  // and 7 stays, as the clean-up record shows further down.
  Prepare({"main=orvd_core_file_count=50,orvd_bt_file_count=-3,orvd_gdb_bt_file_count=7"});
  WriteFile(state_file_, std::string(ORVD_STATES_BLOCK_SIZE, '\0'));
  // Sets the mode explicitly because the umask may have taken bits away when the file was created.
  // The daemon must then tighten a file it finds, not just create one properly.
  chmod(state_file_.c_str(), 0666);
  pid_t monitor = StartMonitor();
  pid_t worker = Worker();
  ASSERT_TRUE(AwaitLog(kReady)) << Log();
  EXPECT_EQ(ReadFile(pid_file_), std::to_string(monitor) + "\n");
  // Compared only after the ready line, when the short-lived clean-up script should be gone and
  // the worker is the one child left.
  EXPECT_EQ(ChildrenOf(monitor), std::vector<pid_t>{worker});
  EXPECT_TRUE(LogHas("[kx_am-M/2] | [DAEMON] do_daemon is doing " + scratch_.file("kx_am.log")));
  EXPECT_TRUE(LogHas("[kx_am-M/2] | [DAEMON] Monitor process "));
  EXPECT_TRUE(LogHas("[kx_am/2] | Pid (" + std::to_string(worker) + "/" + std::to_string(monitor)));
  // The clean-up script got the counts as the ini rules bound them.
  EXPECT_EQ(ReadFile(cleanup_record_), "ORVD_CORE_MAX=10 ORVD_BT_MAX=0 ORVD_GDB_BT_MAX=7\n");
  // Nobody but the owner may set a restart reason.
  struct stat attributes;
  ASSERT_EQ(stat(state_file_.c_str(), &attributes), 0);
  // 022 are the write bits of group and others.
  EXPECT_EQ(attributes.st_mode & 022, 0u);

  kill(monitor, SIGTERM);
  ExpectMonitorEnded(monitor);
  // Only the monitor got the signal, so the worker's end shows that the shutdown was passed on.
  EXPECT_TRUE(watch_.WaitForEnd(worker, 20000));
  EXPECT_TRUE(LogHas("event is received. exit application")) << Log();
}

TEST_F(KxAmMonitor, ASecondStartEndsWithOneAndLeavesThePidFile) {
  Prepare({});
  pid_t monitor = StartMonitor();
  ASSERT_TRUE(AwaitLog(kReady)) << Log();
  std::string before = ReadFile(pid_file_);
  // Uses Start, not StartMonitor, because this start is meant to fail and StartMonitor expects
  // status 0.
  ProgramRun second = Start();
  EXPECT_EQ(second.status, 1) << second.out;
  EXPECT_NE(second.out.find("Error: " + pid_file_ + " (" + std::to_string(monitor) + ") is running."),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find("another kx_am process is already running, exiting"), std::string::npos);
  EXPECT_NE(second.err.find("daemon error. exit"), std::string::npos) << second.err;
  EXPECT_EQ(ReadFile(pid_file_), before);
  EXPECT_EQ(ChildrenOf(monitor).size(), 1u);
  kill(monitor, SIGTERM);
  ExpectMonitorEnded(monitor);
}

// Two starts at once, under a umask that would open every file to all: one
// daemon runs, the other start ends with 1 without touching its state block,
// and every file the daemon made is 0644.
TEST_F(KxAmMonitor, TwoSimultaneousStartsRunOneDaemonWithItsFiles0644) {
  Prepare({});
  // The mask belongs to the whole process and is inherited by children, so it is set before the
  // thread begins and restored only after both starts have returned.
  mode_t saved = umask(0);
  ProgramRun runs[2];
  // Each thread writes its own element, and neither is read before the join.
  std::thread second([&] { runs[1] = Start(); });
  runs[0] = Start();
  second.join();
  umask(saved);
  // Either start may win. If both failed, winner would be 1 and the next check would fail; if both
  // succeeded, the check on the other one would.
  int winner = runs[0].status == 0 ? 0 : 1;
  EXPECT_EQ(runs[winner].status, 0) << runs[winner].out;
  EXPECT_EQ(runs[1 - winner].status, 1) << runs[1 - winner].out;
  EXPECT_NE(runs[1 - winner].out.find("another kx_am process is already running, exiting"),
            std::string::npos)
      << runs[1 - winner].out;
  ASSERT_TRUE(WaitUntil([&] { return PidFileNumber(pid_file_) > 0; }, 10000)) << Log();
  pid_t monitor = PidFileNumber(pid_file_);
  watch_.Own(monitor);
  pid_t worker = Worker();
  ASSERT_TRUE(AwaitLog(kReady)) << Log();
  EXPECT_EQ(Occurrences("[DAEMON] Monitor process "), 1) << Log();
  EXPECT_EQ(Occurrences("[kx_am-M/3] | [DAEMON] Init ORVD states successfully"), 1) << Log();
  EXPECT_EQ(ChildrenOf(monitor), std::vector<pid_t>{worker});
  // The worker bound the four rows after its monitor zeroed the block, and
  // nobody zeroed it since.
  std::string block = ReadFile(state_file_);
  ASSERT_EQ(block.size(), (size_t)ORVD_STATES_BLOCK_SIZE);
  for (int row = 0; row < ORVD_STATES_ROWS; ++row) {
    uint32_t max = 0;
    // Takes max as the first field of each row and the rows as the start of the block. Copying the
    // bytes avoids reading an integer through a character pointer.
    memcpy(&max, block.data() + row * sizeof(scancache_stats), sizeof max);
    EXPECT_NE(max, 0u) << row;
  }
  for (const std::string &path : {pid_file_, state_file_, scratch_.file("kx_am.log"),
                                  scratch_.file("modules.dmp")}) {
    struct stat attributes;
    ASSERT_EQ(stat(path.c_str(), &attributes), 0) << path;
    // 07777 takes in the set-id and sticky bits too, so none of those may be set either.
    EXPECT_EQ(attributes.st_mode & 07777, 0644u) << path;
  }
  kill(monitor, SIGTERM);
  ExpectMonitorEnded(monitor);
  EXPECT_TRUE(watch_.WaitForEnd(worker, 20000));
}

TEST_F(KxAmMonitor, AStalePidFileIsReplacedAndStartUpGoesOn) {
  Prepare({});
  for (const StalePidFile &c : StalePidFiles(watch_)) {
    SCOPED_TRACE(c.name);
    WriteFile(pid_file_, c.text);
    pid_t monitor = StartMonitor();
    EXPECT_TRUE(AwaitLog(kReady, Occurrences(kReady) + 1)) << Log();
    EXPECT_EQ(ReadFile(pid_file_), std::to_string(monitor) + "\n");
    EXPECT_TRUE(LogHas(c.logged)) << Log();
    kill(monitor, SIGTERM);
    // The monitor has to be gone before the next round plants its pid file, or that file would
    // meet a running daemon.
    ExpectMonitorEnded(monitor);
  }
}

TEST_F(KxAmMonitor, RelaysUserSignalsAndEndsOnSigtermEvenWithAStoredReason) {
  Prepare({});
  pid_t monitor = StartMonitor({"-v", "5"});
  pid_t worker = Worker();
  ASSERT_TRUE(AwaitLog(kReady)) << Log();
  kill(monitor, SIGUSR1);
  // Waiting for each change before the next signal fixes the order: SIGUSR1 raises the level from
  // 5 to 6, then SIGUSR2 lowers it again.
  ASSERT_TRUE(AwaitLog("debug_level changed: 5->6")) << Log();
  kill(monitor, SIGUSR2);
  ASSERT_TRUE(AwaitLog("debug_level changed: 6->5")) << Log();
  // 10 and 12 are the numbers of SIGUSR1 and SIGUSR2 on common Linux platforms.
  EXPECT_TRUE(LogHas("[DAEMON] pass_signal: 10 to child"));
  EXPECT_TRUE(LogHas("[DAEMON] pass_signal: 12 to child"));
  // The monitor's own level stayed: none of its priority 5 lines.
  EXPECT_FALSE(LogHas("[kx_am-M/5]"));

  int fd = open(state_file_.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  int32_t reason = 1;
  // Writes only the four bytes of the reason into the live file. The open does not truncate, so
  // the counters and the mapping of the running processes stay intact.
  ASSERT_EQ(pwrite(fd, &reason, sizeof(reason), offsetof(orvd_states_block, restart_reason)),
            (ssize_t)sizeof(reason));
  close(fd);
  kill(monitor, SIGTERM);
  ExpectMonitorEnded(monitor);
  EXPECT_TRUE(watch_.WaitForEnd(worker, 20000));
  // One ready line in all: the stored reason did not bring a new worker after the SIGTERM.
  EXPECT_EQ(Occurrences(kReady), 1) << Log();
}

TEST_F(KxAmMonitor, DecidesAfterEachKindOfWorkerEnd) {
  // A worker that cannot start leaves no reason: the monitor ends.
  Prepare({ModuleLine("init=null")});
  pid_t monitor = StartMonitor();
  ExpectMonitorEnded(monitor);
  EXPECT_TRUE(LogHas("Init plugins failed, abort"));
  // This is the raw wait status, with the exit code in the second byte: 256 is exit code 1.
  EXPECT_TRUE(LogHas("[DAEMON] Child process exited with status 256"));
  EXPECT_EQ(Occurrences("[DAEMON] fork child process "), 1);

  // The thread-pool change restarts the worker once, counted.
  Prepare({ModuleLine("core_event=100403,delay_ms=50,once=" + scratch_.file("once"))});
  monitor = StartMonitor();
  // The restart must come from the module's event and not from the test, which sends no signal
  // before this point.
  ASSERT_TRUE(AwaitLog("[DAEMON] Restart child process due to Change Thread Pool detected")) << Log();
  ASSERT_TRUE(AwaitLog(kReady, 2)) << Log();
  EXPECT_EQ(StateLine("\tChange thread pool mode: 1\n"), "\tChange thread pool mode: 1\n");
  kill(monitor, SIGTERM);
  ExpectMonitorEnded(monitor);

  // A crash restarts it after the throttle's delay; SIGKILL ends the monitor.
  Prepare({});
  monitor = StartMonitor({"-v", "5"});
  pid_t worker = Worker();
  ASSERT_TRUE(AwaitLog(kReady)) << Log();
  kill(worker, SIGSEGV);
  // The worker was sent SIGSEGV but is reported with 6, SIGABRT, so the number in the log is not
  // the one sent.
  ASSERT_TRUE(AwaitLog("[DAEMON] Child process terminated by signal: 6")) << Log();
  EXPECT_TRUE(AwaitLog("[DAEMON] Delaying 1000ms before restart 1")) << Log();
  ASSERT_TRUE(AwaitLog(kReady, 2)) << Log();
  // The restarted worker has a new pid, read from the second start line; the first pid belongs to
  // a process that has ended.
  worker = Worker(2);
  kill(worker, SIGKILL);
  ExpectMonitorEnded(monitor);
  EXPECT_TRUE(LogHas("[DAEMON] Child process terminated by force kill")) << Log();
}

TEST_F(KxAmMonitor, ASigtermDuringTheDelayStartsNoFurtherWorker) {
  Prepare({});
  pid_t monitor = StartMonitor();
  pid_t worker = Worker();
  ASSERT_TRUE(AwaitLog(kReady)) << Log();
  kill(worker, SIGSEGV);
  // The signal has to fall within the 1000 ms delay, so the test waits for the line that announces
  // it and sends SIGTERM right after.
  ASSERT_TRUE(AwaitLog("[DAEMON] Delaying 1000ms before restart 1", 1, 10000)) << Log();
  kill(monitor, SIGTERM);
  ExpectMonitorEnded(monitor);
  EXPECT_EQ(Occurrences("[DAEMON] fork child process "), 1) << Log();
}

TEST_F(KxAmMonitor, AThirdSigtermStopsWaitingForAWorkerThatHangsInStop) {
  // The worker hangs in stop while its exit timeout is set to 60 seconds, which gives the monitor
  // something to wait for when the signals come.
  Prepare({ModuleLine("stop=hang"), "main=orvd_exit_timeout=60"});
  pid_t monitor = StartMonitor();
  pid_t worker = Worker();
  ASSERT_TRUE(AwaitLog(kReady)) << Log();
  ExpectThirdSigtermAbandonsWorker(watch_, monitor, worker, pid_file_, [&] { return Log(); });
}

TEST_F(KxAmMonitor, AWorkerWhoseMonitorIsKilledShutsDown) {
  Prepare({});
  pid_t monitor = StartMonitor();
  pid_t worker = Worker();
  ASSERT_TRUE(AwaitLog(kReady)) << Log();
  // SIGKILL cannot be caught, so the monitor can neither pass anything on nor remove its pid file;
  // the worker has to notice the loss by itself.
  kill(monitor, SIGKILL);
  ASSERT_TRUE(watch_.WaitForEnd(monitor, 5000));
  ASSERT_TRUE(watch_.WaitForEnd(worker, 15000)) << Log();
  char line[96];
  // The log writes both pids in upper-case hexadecimal, so the expected text is built the same
  // way.
  snprintf(line, sizeof(line), " != %X exit, and pid %X break mainloop", monitor, worker);
  EXPECT_TRUE(LogHas(line)) << Log();
  int status = watch_.Status(worker);
  // The worker must leave by a normal exit with 0; an end by signal would also satisfy the wait
  // above.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  unlink(pid_file_.c_str());
}

}  // namespace
