// The monitor with small fake workers: do_daemon runs in a starter child, and
// whatever returns 0 from it plays the worker. The test is a child subreaper,
// so the monitor and the workers stay its descendants. Uses the test
// installation's pid and state files (RESOURCE_LOCK kx_am_installation).
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "daemon_test_support.h"
#include "daemon_settings.h"
#include "monitor.h"
#include "orvd_log.h"
#include "orvd_prefix.h"
#include "orvd_states.h"
#include "process_watch.h"

namespace {

struct WorkerStart {
  pid_t pid;
  pid_t parent;
  std::string pid_file;  // the pid file's text when the worker started
};

void AppendLine(const std::string &path, const std::string &line) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) {
  }
  close(fd);
}

// Blocks in the worker until one of the relayed signals comes (they arrive
// blocked from the monitor); returns it.
int NextRelayedSignal() {
  sigset_t relayed;
  sigemptyset(&relayed);
  sigaddset(&relayed, SIGTERM);
  sigaddset(&relayed, SIGUSR1);
  sigaddset(&relayed, SIGUSR2);
  int signal_number = 0;
  sigwait(&relayed, &signal_number);
  return signal_number;
}

void StoreReasonInStateFile(int32_t reason) {
  int fd = open(ORVDPrefix::GetInstance().GetUnixSHMPath().c_str(), O_WRONLY);
  if (fd < 0) return;
  if (pwrite(fd, &reason, sizeof(reason), offsetof(orvd_states_block, restart_reason)) < 0) {
  }
  close(fd);
}

int32_t StateFileField(size_t offset) {
  int32_t value = -1;
  int fd = open(ORVDPrefix::GetInstance().GetUnixSHMPath().c_str(), O_RDONLY);
  if (fd < 0) return value;
  if (pread(fd, &value, sizeof(value), (off_t)offset) != sizeof(value)) value = -1;
  close(fd);
  return value;
}

class MonitorTest : public ::testing::Test {
 protected:
  // A fake worker gets the number of workers before it and returns its exit status.
  using FakeWorker = std::function<int(int round)>;

  void SetUp() override {
    ORVDPrefix &prefix = ORVDPrefix::GetInstance();
    work_dir_ = prefix.GetWorkDir();
    pid_file_ = prefix.GetPidFile();
    ASSERT_EQ(g_mkdir_with_parents(work_dir_.c_str(), 0755), 0);
    unlink(pid_file_.c_str());
  }

  // Runs do_daemon in a starter child; its exit status.
  int Start(const FakeWorker &worker) {
    std::string report = dir_.file("workers");
    std::string log_dir = dir_.path();
    std::string work_dir = work_dir_;
    std::string pid_file = pid_file_;
    fflush(stdout);
    fflush(stderr);
    pid_t starter = fork();
    if (starter == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      orvd_log_mask = 0xff;
      g_free(orvd_log_path);
      orvd_log_path = g_strdup(log_dir.c_str());
      orvd_main_running = 1;
      if (do_daemon(work_dir.c_str()) != 0) _exit(1);
      int round = (int)ReadLines(report).size();
      std::string pid_text = ReadFile(pid_file);
      AppendLine(report, std::to_string(getpid()) + " " + std::to_string(getppid()) + " " +
                             g_strescape(pid_text.c_str(), nullptr));
      _exit(worker(round));
    }
    watch_.Own(starter);
    EXPECT_TRUE(watch_.WaitForEnd(starter, 10000));
    int status = watch_.Status(starter);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<WorkerStart> Workers() {
    std::vector<WorkerStart> workers;
    for (const std::string &line : ReadLines(dir_.file("workers"))) {
      std::istringstream in(line);
      WorkerStart start{};
      in >> start.pid >> start.parent;
      std::getline(in >> std::ws, start.pid_file);
      workers.push_back(start);
      watch_.Own(start.pid);
    }
    return workers;
  }

  // Waits for the n-th worker and gives the monitor's pid (its parent).
  pid_t AwaitWorkers(size_t count) {
    EXPECT_TRUE(WaitUntil([&] { return Workers().size() >= count; }, 10000)) << Log();
    std::vector<WorkerStart> workers = Workers();
    if (workers.empty()) return 0;
    watch_.Own(workers[0].parent);
    return workers[0].parent;
  }

  std::string Log() { return ReadFile(dir_.file("kx_am.log")); }
  bool LogHas(const std::string &text) { return Log().find(text) != std::string::npos; }
  bool AwaitLog(const std::string &text) {
    return WaitUntil([&] { return LogHas(text); }, 10000);
  }

  // The monitor ended with status 0 and took its pid file with it.
  void ExpectMonitorEnded(pid_t monitor) {
    ASSERT_TRUE(watch_.WaitForEnd(monitor, 10000)) << Log();
    int status = watch_.Status(monitor);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(FileExists(pid_file_));
    EXPECT_TRUE(LogHas("Monitor process " + std::to_string(monitor) + "(")) << Log();
  }

  TempDir dir_;
  ProcessWatch watch_;
  std::string work_dir_;
  std::string pid_file_;
};

TEST_F(MonitorTest, DetachesOwnsThePidFileAndRelaysSignalsToTheWorker) {
  std::string signals = dir_.file("signals");
  ASSERT_EQ(Start([&](int) {
              for (;;) {
                int signal_number = NextRelayedSignal();
                AppendLine(signals, std::to_string(signal_number));
                if (signal_number == SIGTERM) {
                  // The monitor ends after a SIGTERM even with a reason stored.
                  ORVDStates::GetInstance().SetRestartReason(ORVD_RESTART_REASON_CHANGE_THREAD_POOL);
                  return 0;
                }
              }
            }),
            0);
  pid_t monitor = AwaitWorkers(1);
  std::vector<WorkerStart> workers = Workers();
  EXPECT_EQ(ReadFile(pid_file_), std::to_string(monitor) + "\n");
  EXPECT_EQ(workers[0].pid_file, std::to_string(monitor) + "\\n");
  EXPECT_EQ(ChildrenOf(monitor), std::vector<pid_t>{workers[0].pid});
  EXPECT_TRUE(LogHas("[kx_am-M/2] | [DAEMON] do_daemon is doing " + dir_.file("kx_am.log")));

  kill(monitor, SIGUSR1);
  ASSERT_TRUE(WaitUntil([&] { return ReadLines(signals).size() == 1; }, 10000));
  kill(monitor, SIGUSR2);
  ASSERT_TRUE(WaitUntil([&] { return ReadLines(signals).size() == 2; }, 10000));
  EXPECT_TRUE(AwaitLog("[DAEMON] pass_signal: 10 to child"));
  EXPECT_TRUE(AwaitLog("[DAEMON] pass_signal: 12 to child"));
  // The echo of its own relay is logged and not passed on again.
  char echo[64];
  snprintf(echo, sizeof(echo), "[DAEMON] pass_signal:10 doing %X/%X/%X", monitor, monitor, monitor);
  EXPECT_TRUE(LogHas(echo)) << Log();

  kill(monitor, SIGTERM);
  ExpectMonitorEnded(monitor);
  EXPECT_EQ(ReadLines(signals), (std::vector<std::string>{"10", "12", "15"}));
  EXPECT_TRUE(LogHas("[DAEMON] signal:15 doing")) << Log();
  EXPECT_EQ(Workers().size(), 1u);
}

TEST_F(MonitorTest, DecidesAfterEachKindOfWorkerEnd) {
  const struct {
    const char *name;
    FakeWorker first;
    size_t workers;
    const char *logged;
    int counted = -1;  // the counter the worker raised to 1, kept by the monitor
  } cases[] = {
      {"exit without reason", [](int) { return 0; }, 1, "[DAEMON] Child process exited with status 0"},
      {"failed start-up without reason", [](int) { return 1; }, 1,
       "[DAEMON] Child process exited with status 256"},
      {"exit with the thread-pool reason",
       [](int) {
         ORVDStates::GetInstance().SetRestartReason(ORVD_RESTART_REASON_CHANGE_THREAD_POOL);
         return 0;
       },
       2, "[DAEMON] Restart child process due to Change Thread Pool detected", 2},
      {"exit with a reason beyond the table",
       [](int) {
         StoreReasonInStateFile(7);
         return 0;
       },
       2, "[DAEMON] Restart child process due to unknown (7) detected"},
      {"killed with SIGKILL",
       [](int) {
         ORVDStates::GetInstance().SetRestartReason(ORVD_RESTART_REASON_OOM);
         raise(SIGKILL);
         return 0;
       },
       1, "[DAEMON] Child process terminated by force kill", 0},
      {"crash", [](int) {
         signal(SIGABRT, SIG_DFL);
         abort();
         return 0;
       },
       2, "[DAEMON] Child process terminated by signal: 6"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(dir_.file("workers").c_str());
    unlink(dir_.file("kx_am.log").c_str());
    FakeWorker first = c.first;
    ASSERT_EQ(Start([first](int round) { return round == 0 ? first(round) : 0; }), 0);
    pid_t monitor = AwaitWorkers(1);
    ExpectMonitorEnded(monitor);
    EXPECT_EQ(Workers().size(), c.workers);
    EXPECT_TRUE(LogHas(c.logged)) << Log();
    if (c.workers == 2) {
      EXPECT_TRUE(LogHas("[DAEMON] do restart trashing control 1."));
      EXPECT_TRUE(LogHas("[DAEMON] Delaying 1000ms before restart 1"));
    }
    if (c.counted >= 0) {
      EXPECT_EQ(StateFileField(offsetof(orvd_states_block, restart_count[0]) + 4 * c.counted), 1);
    }
  }
}

TEST_F(MonitorTest, ASigtermDuringTheDelayCutsItShortAndStartsNoWorker) {
  ASSERT_EQ(Start([](int) {
              signal(SIGABRT, SIG_DFL);
              abort();
              return 0;
            }),
            0);
  pid_t monitor = AwaitWorkers(1);
  ASSERT_TRUE(AwaitLog("[DAEMON] Delaying 2000ms before restart 2")) << Log();
  int64_t sent = MonotonicMs();
  kill(monitor, SIGTERM);
  ExpectMonitorEnded(monitor);
  EXPECT_LT(MonotonicMs() - sent, 1500);
  EXPECT_EQ(Workers().size(), 2u);
}

TEST_F(MonitorTest, AThirdSigtermStopsWaitingForAWorkerThatHangs) {
  ASSERT_EQ(Start([](int) {
              for (;;) NextRelayedSignal();
              return 0;
            }),
            0);
  pid_t monitor = AwaitWorkers(1);
  pid_t worker = Workers()[0].pid;
  for (int count = 1; count <= 3; ++count) {
    kill(monitor, SIGTERM);
    ASSERT_TRUE(AwaitLog(" time:" + std::to_string(count) + " is_running:0")) << Log();
  }
  ExpectMonitorEnded(monitor);
  EXPECT_FALSE(watch_.Ended(worker));
  kill(worker, SIGKILL);
  EXPECT_TRUE(watch_.WaitForEnd(worker, 5000));
}

TEST_F(MonitorTest, AStalePidFileIsReplaced) {
  pid_t free_pid = fork();
  if (free_pid == 0) _exit(0);
  watch_.Own(free_pid);
  ASSERT_TRUE(watch_.WaitForEnd(free_pid, 5000));
  const struct {
    const char *name;
    std::string text;
    const char *logged;
  } cases[] = {
      {"a free pid", std::to_string(free_pid) + "\n", "is not running, and delete the file."},
      {"another program", std::to_string(getpid()) + "\n", "is not running, and delete the file."},
      {"no number", "kx_am\n", "(0) is not running, and delete the file."},
      {"an empty file", "", "Could not read pid from pidfile"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(dir_.file("workers").c_str());
    unlink(dir_.file("kx_am.log").c_str());
    WriteFile(pid_file_, c.text);
    ASSERT_EQ(Start([](int) { return 0; }), 0);
    pid_t monitor = AwaitWorkers(1);
    EXPECT_EQ(Workers()[0].pid_file, std::to_string(monitor) + "\\n");
    ExpectMonitorEnded(monitor);
    EXPECT_TRUE(LogHas(c.logged)) << Log();
  }
}

TEST_F(MonitorTest, TheStateFileStartsZeroedAndClosedToOthers) {
  std::string state_file = ORVDPrefix::GetInstance().GetUnixSHMPath();
  WriteFile(state_file, std::string(ORVD_STATES_BLOCK_SIZE, '\x05'));
  chmod(state_file.c_str(), 0666);
  std::string modes = dir_.file("modes");
  ASSERT_EQ(Start([&](int) {
              struct stat attributes;
              stat(ORVDPrefix::GetInstance().GetUnixSHMPath().c_str(), &attributes);
              AppendLine(modes, std::to_string(attributes.st_mode & 0777) + " " +
                                    std::to_string(StateFileField(offsetof(orvd_states_block, restart_count[2]))));
              return 0;
            }),
            0);
  pid_t monitor = AwaitWorkers(1);
  ExpectMonitorEnded(monitor);
  EXPECT_EQ(ReadLines(modes), std::vector<std::string>{std::to_string(0644) + " 0"});
}

}  // namespace
