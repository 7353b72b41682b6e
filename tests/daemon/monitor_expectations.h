// What every monitor test checks the same way, for fake and real workers.
#ifndef TESTS_DAEMON_MONITOR_EXPECTATIONS_H
#define TESTS_DAEMON_MONITOR_EXPECTATIONS_H

#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "process_watch.h"

// Reads the log the monitor shares.
using LogReader = std::function<std::string()>;

// The monitor ended with status 0, said so and took its pid file with it.
inline void ExpectMonitorEnded(ProcessWatch &watch, pid_t monitor, const std::string &pid_file,
                               const LogReader &log, int timeout_ms = 20000) {
  ASSERT_TRUE(watch.WaitForEnd(monitor, timeout_ms)) << log();
  int status = watch.Status(monitor);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(FileExists(pid_file));
  EXPECT_NE(log().find("Monitor process " + std::to_string(monitor) + "("), std::string::npos)
      << log();
}

// Three SIGTERMs to the monitor while the worker does not end: the monitor
// stops waiting and ends; the worker is left running and ended here.
inline void ExpectThirdSigtermAbandonsWorker(ProcessWatch &watch, pid_t monitor, pid_t worker,
                                             const std::string &pid_file, const LogReader &log) {
  for (int count = 1; count <= 3; ++count) {
    kill(monitor, SIGTERM);
    std::string relayed = " time:" + std::to_string(count) + " is_running:0";
    ASSERT_TRUE(WaitUntil([&] { return log().find(relayed) != std::string::npos; }, 20000))
        << log();
  }
  ExpectMonitorEnded(watch, monitor, pid_file, log);
  EXPECT_FALSE(watch.Ended(worker));
  kill(worker, SIGKILL);
  EXPECT_TRUE(watch.WaitForEnd(worker, 5000));
}

// Pid files a start must replace, and the line that says it was stale.
struct StalePidFile {
  std::string name;
  std::string text;
  std::string logged;
};

inline std::vector<StalePidFile> StalePidFiles(ProcessWatch &watch) {
  // A pid that names no process: a child that ended and was collected.
  pid_t free_pid = fork();
  if (free_pid == 0) _exit(0);
  watch.Own(free_pid);
  EXPECT_TRUE(watch.WaitForEnd(free_pid, 5000));
  return {
      {"a free pid", std::to_string(free_pid) + "\n",
       "(" + std::to_string(free_pid) + ") is not running, and delete the file."},
      {"the live pid of another program", std::to_string(getpid()) + "\n",
       "(" + std::to_string(getpid()) + ") is not running, and delete the file."},
      {"no number", "kx_am\n", "(0) is not running, and delete the file."},
      {"an empty file", "", "Could not read pid from pidfile"},
  };
}

#endif
