// The installed kx_am as a daemon: the monitor, its pid file and the worker
// restarts. The test makes itself a child subreaper, so the monitor (after
// its two forks) and its workers stay its descendants; it ends only the
// processes it started or found as the monitor's children, by pid.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "orvd_prefix.h"
#include "program_run.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const char kReady[] = "Change ORVD state ready done";

class Subreaper : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
};
::testing::Environment *const kSubreaper = ::testing::AddGlobalTestEnvironment(new Subreaper);

bool Alive(pid_t pid) {
  // A zombie of ours counts as gone.
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

pid_t ParentOf(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  return (pid_t)atoi(stat.c_str() + close + 4);
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent *entry = readdir(proc)) {
    pid_t pid = (pid_t)atoi(entry->d_name);
    if (pid > 0 && ParentOf(pid) == parent && Alive(pid)) children.push_back(pid);
  }
  closedir(proc);
  return children;
}

class KxAmMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    const ORVDPrefix &prefix = ORVDPrefix::GetInstance();
    pid_file_ = prefix.GetPidFile();
    state_file_ = prefix.GetUnixSHMPath();
    cleanup_record_ = prefix.GetWorkDir() + "kx_am.cleanup.record";
    for (const std::string &path : {pid_file_, state_file_, cleanup_record_}) unlink(path.c_str());
  }
  void TearDown() override {
    // Whatever is left of ours: the monitor and every worker we saw.
    for (pid_t pid : seen_) {
      if (Alive(pid)) kill(pid, SIGKILL);
    }
    Reap(milliseconds(2000));
    for (const std::string &path : {pid_file_, state_file_, cleanup_record_}) unlink(path.c_str());
  }

  void Prepare(const std::vector<std::string> &ini_lines) {
    std::vector<std::string> args{scratch_.path(), TEST_MAPPING};
    args.insert(args.end(), ini_lines.begin(), ini_lines.end());
    ProgramRun run = RunProgram(PREPARE_WORK_DIR, args);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  static std::string ModuleLine(const std::string &args) {
    return ORVDPrefix::GetInstance().GetLibDir() + "liborvd_test_module.so=" + args;
  }
  // Starts the daemon; the starting process's exit status.
  int Start(const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args{"-d", scratch_.path(), "-g", scratch_.path(), "-f",
                                  scratch_.file("kx_am.ini")};
    args.insert(args.end(), extra.begin(), extra.end());
    ProgramRun run = RunProgram(KX_AM_INSTALLED, args);
    return run.status;
  }
  pid_t MonitorPid() {
    pid_t pid = (pid_t)atoi(ReadFile(pid_file_).c_str());
    if (pid > 0) seen_.insert(pid);
    return pid;
  }
  // The monitor's worker, waited for up to the limit; -1 when none.
  pid_t Worker(pid_t monitor, milliseconds limit = milliseconds(10000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::vector<pid_t> children = ChildrenOf(monitor);
      for (pid_t child : children) {
        seen_.insert(child);
        return child;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return -1;
  }
  // Reaps what was handed to us; true when the pid is gone within the limit.
  bool WaitGone(pid_t pid, milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      Reap(milliseconds(0));
      if (!Alive(pid)) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }
  void Reap(milliseconds linger) {
    auto end = std::chrono::steady_clock::now() + linger;
    do {
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      if (linger.count() > 0) std::this_thread::sleep_for(milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
  }
  std::string LogPath() const { return scratch_.file("kx_am.log"); }
  std::string Log() const { return ReadFile(LogPath()); }
  bool LogHas(const std::string &text) const { return Log().find(text) != std::string::npos; }
  bool WaitLog(const std::string &text, milliseconds limit = milliseconds(20000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      Reap(milliseconds(0));
      if (LogHas(text)) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }
  int Count(const std::string &text) const {
    std::string log = Log();
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  TempDir scratch_;
  std::string pid_file_, state_file_, cleanup_record_;
  std::set<pid_t> seen_;
};

TEST_F(KxAmMonitor, DaemonOwnsThePidFileRelaysSignalsAndEndsOnSigterm) {
  Prepare({"main=orvd_core_file_count=25,orvd_bt_file_count=-1"});
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(WaitLog(kReady)) << Log();
  pid_t monitor = MonitorPid();
  ASSERT_GT(monitor, 0);
  EXPECT_EQ(ReadFile(pid_file_), std::to_string(monitor) + "\n");
  pid_t worker = Worker(monitor);
  ASSERT_GT(worker, 0);
  EXPECT_EQ(ParentOf(worker), monitor);
  EXPECT_TRUE(LogHas("[kx_am-M/2] | [DAEMON] do_daemon is doing " + LogPath()));
  EXPECT_TRUE(LogHas("[kx_am/2] | " + std::string(kReady)));
  // The state file: no writes by group or others.
  struct stat attributes;
  ASSERT_EQ(stat(state_file_.c_str(), &attributes), 0);
  EXPECT_EQ(attributes.st_mode & 022, 0u);
  // The clean-up script saw the clamped counts.
  EXPECT_EQ(ReadFile(cleanup_record_), "ORVD_CORE_MAX=10 ORVD_BT_MAX=0 ORVD_GDB_BT_MAX=10\n");

  // A second start finds the running instance and leaves the pid file alone.
  EXPECT_EQ(Start(), 1);
  EXPECT_TRUE(LogHas("another kx_am process is already running, exiting")) << Log();
  EXPECT_TRUE(LogHas("daemon error. exit"));
  EXPECT_EQ(ReadFile(pid_file_), std::to_string(monitor) + "\n");

  kill(monitor, SIGUSR1);
  ASSERT_TRUE(WaitLog("debug_level changed: 5->6")) << Log();
  kill(monitor, SIGUSR2);
  ASSERT_TRUE(WaitLog("debug_level changed: 6->5")) << Log();
  EXPECT_TRUE(LogHas("[DAEMON] pass_signal: 10 to child"));
  EXPECT_TRUE(LogHas("[DAEMON] pass_signal: 12 to child"));
  // The monitor's own level stayed: its priority-5 fork line never shows.
  EXPECT_FALSE(LogHas("[DAEMON] fork child is doing"));

  kill(monitor, SIGTERM);
  EXPECT_TRUE(WaitGone(monitor, milliseconds(15000))) << Log();
  EXPECT_FALSE(Alive(worker));
  EXPECT_FALSE(FileExists(pid_file_));
  EXPECT_TRUE(LogHas("Monitor process " + std::to_string(monitor)));
  EXPECT_EQ(Count("[DAEMON] fork child process"), 1);
}

TEST_F(KxAmMonitor, StalePidFilesAreReplaced) {
  const std::string own_pid = std::to_string(getpid()) + "\n";  // a live other program
  for (const std::string &stale : {std::string("4194303\n"), own_pid, std::string("abc\n"),
                                   std::string("")}) {
    SCOPED_TRACE(stale);
    Prepare({});
    FILE *fp = fopen(pid_file_.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fputs(stale.c_str(), fp);
    fclose(fp);
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(WaitLog(kReady)) << Log();
    pid_t monitor = MonitorPid();
    EXPECT_EQ(ReadFile(pid_file_), std::to_string(monitor) + "\n");
    kill(monitor, SIGTERM);
    EXPECT_TRUE(WaitGone(monitor, milliseconds(15000))) << Log();
    EXPECT_FALSE(FileExists(pid_file_));
  }
}

TEST_F(KxAmMonitor, RestartReasonRestartsTheWorkerAndSigkillEndsTheMonitor) {
  Prepare({ModuleLine("core_event=100403,delay_ms=50,once=" + scratch_.file("sent"))});
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(WaitLog("[DAEMON] Restart child process due to Change Thread Pool detected"))
      << Log();
  ASSERT_TRUE(WaitLog("[DAEMON] Delaying 1000ms before restart 1")) << Log();
  pid_t monitor = MonitorPid();
  ASSERT_TRUE(WaitLog("[DAEMON] do restart trashing control 1.")) << Log();
  // The second worker sends nothing (the marker exists) and runs.
  auto second_ready = [&] { return Count(kReady) == 2; };
  for (int i = 0; i < 2000 && !second_ready(); ++i) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_TRUE(second_ready()) << Log();
  ProgramRun stats = RunProgram(KX_AM_INSTALLED, {"-s", "x"});
  EXPECT_NE(stats.out.find("\tChange thread pool mode: 1\n"), std::string::npos) << stats.out;

  pid_t worker = Worker(monitor);
  ASSERT_GT(worker, 0);
  kill(worker, SIGKILL);
  EXPECT_TRUE(WaitGone(monitor, milliseconds(15000))) << Log();
  EXPECT_TRUE(LogHas("[DAEMON] Child process terminated by force kill"));
  EXPECT_FALSE(FileExists(pid_file_));
}

TEST_F(KxAmMonitor, CrashRestartsAfterTheDelayAndSigtermInTheDelayEndsAtOnce) {
  // A crash once (SIGSEGV, which the fault handler turns into SIGABRT):
  // restarted after the throttle's delay.
  Prepare({ModuleLine("start=segv,once=" + scratch_.file("crashed"))});
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(WaitLog("[DAEMON] Child process terminated by signal: 6")) << Log();
  ASSERT_TRUE(WaitLog(kReady)) << Log();
  EXPECT_TRUE(LogHas("[DAEMON] Delaying 1000ms before restart 1"));
  pid_t monitor = MonitorPid();
  kill(monitor, SIGTERM);
  EXPECT_TRUE(WaitGone(monitor, milliseconds(15000))) << Log();

  // Crashing every time: a SIGTERM during the delay ends the monitor with no
  // further worker.
  unlink(state_file_.c_str());
  Prepare({ModuleLine("start=abort")});
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(WaitLog("[DAEMON] Delaying 2000ms before restart 2")) << Log();
  monitor = MonitorPid();
  int forks = Count("[DAEMON] fork child process");
  auto start = std::chrono::steady_clock::now();
  kill(monitor, SIGTERM);
  EXPECT_TRUE(WaitGone(monitor, milliseconds(15000))) << Log();
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1500));
  EXPECT_EQ(Count("[DAEMON] fork child process"), forks);
  EXPECT_FALSE(FileExists(pid_file_));
}

TEST_F(KxAmMonitor, ThirdSigtermStopsWaitingForAHungWorker) {
  Prepare({ModuleLine("stop=hang"), "main=orvd_exit_timeout=60"});
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(WaitLog(kReady)) << Log();
  pid_t monitor = MonitorPid();
  pid_t worker = Worker(monitor);
  ASSERT_GT(worker, 0);
  for (int round = 1; round <= 3; ++round) {
    kill(monitor, SIGTERM);
    ASSERT_TRUE(WaitLog("time:" + std::to_string(round) + " is_running:0")) << Log();
  }
  EXPECT_TRUE(WaitGone(monitor, milliseconds(5000))) << Log();
  EXPECT_TRUE(Alive(worker));  // still hanging in stop
  kill(worker, SIGKILL);
  EXPECT_TRUE(WaitGone(worker, milliseconds(5000)));
}

TEST_F(KxAmMonitor, WorkerEndsWhenItsMonitorIsKilled) {
  Prepare({});
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(WaitLog(kReady)) << Log();
  pid_t monitor = MonitorPid();
  pid_t worker = Worker(monitor);
  ASSERT_GT(worker, 0);
  kill(monitor, SIGKILL);
  ASSERT_TRUE(WaitGone(monitor, milliseconds(5000)));
  // One main-loop round at most.
  EXPECT_TRUE(WaitGone(worker, milliseconds(15000))) << Log();
  EXPECT_TRUE(LogHas("break mainloop")) << Log();
}

TEST_F(KxAmMonitor, SLOW_AWorkerCrashingAtOnceIsStartedEightTimes) {
  Prepare({ModuleLine("start=abort")});
  ASSERT_EQ(Start(), 0);
  pid_t monitor = 0;
  for (int i = 0; i < 200 && monitor <= 0; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    monitor = MonitorPid();
  }
  ASSERT_TRUE(WaitLog("[DAEMON] Too many restarts in too short of a time, exiting (8 restarts in "
                      "less than 512 seconds)",
                      seconds(200)))
      << Log();
  EXPECT_TRUE(WaitGone(monitor, milliseconds(5000)));
  EXPECT_EQ(Count("[DAEMON] fork child process"), 8);
  for (int delay : {1000, 2000, 4000, 8000, 16000, 32000, 64000})
    EXPECT_TRUE(LogHas("[DAEMON] Delaying " + std::to_string(delay) + "ms")) << delay;
  EXPECT_FALSE(FileExists(pid_file_));
}

}  // namespace
