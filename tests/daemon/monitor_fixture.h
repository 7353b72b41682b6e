// The monitor with small fake workers: do_daemon runs in a starter child, and
// whatever returns 0 from it plays the worker. The test is a child subreaper,
// so the monitor and the workers stay its descendants. Uses the test
// installation's pid and state files (RESOURCE_LOCK kx_am_installation).
#ifndef TESTS_DAEMON_MONITOR_FIXTURE_H
#define TESTS_DAEMON_MONITOR_FIXTURE_H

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
#include "monitor_expectations.h"
#include "process_watch.h"


struct WorkerStart {
  pid_t pid;
  pid_t parent;
  std::string pid_file;  // the pid file's text when the worker started
};

inline void AppendLine(const std::string &path, const std::string &line) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) {
  }
  close(fd);
}

// Blocks in the worker until one of the relayed signals comes (they arrive
// blocked from the monitor); returns it.
inline int NextRelayedSignal() {
  sigset_t relayed;
  sigemptyset(&relayed);
  sigaddset(&relayed, SIGTERM);
  sigaddset(&relayed, SIGUSR1);
  sigaddset(&relayed, SIGUSR2);
  int signal_number = 0;
  sigwait(&relayed, &signal_number);
  return signal_number;
}

inline void StoreReasonInStateFile(int32_t reason) {
  int fd = open(ORVDPrefix::GetInstance().GetUnixSHMPath().c_str(), O_WRONLY);
  if (fd < 0) return;
  if (pwrite(fd, &reason, sizeof(reason), offsetof(orvd_states_block, restart_reason)) < 0) {
  }
  close(fd);
}

inline int32_t StateFileField(size_t offset) {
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

  void ExpectMonitorEnded(pid_t monitor) {
    ::ExpectMonitorEnded(watch_, monitor, pid_file_, [&] { return Log(); });
  }

  TempDir dir_;
  ProcessWatch watch_;
  std::string work_dir_;
  std::string pid_file_;
};

#endif
