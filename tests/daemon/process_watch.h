// Keeps daemonised processes observable: the test becomes a child subreaper,
// so the monitor and its workers end up as its children and their exit
// statuses can be collected. Ends only processes it was told about, by pid.
#ifndef TESTS_DAEMON_PROCESS_WATCH_H
#define TESTS_DAEMON_PROCESS_WATCH_H

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

inline int64_t MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

inline bool WaitUntil(const std::function<bool()> &done, int timeout_ms) {
  int64_t deadline = MonotonicMs() + timeout_ms;
  for (;;) {
    if (done()) return true;
    if (MonotonicMs() > deadline) return false;
    usleep(10 * 1000);
  }
}

// The children listed by the kernel for a process (its threads' children).
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                   "/children");
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

// The pid file's number, 0 when it is missing or holds none.
inline pid_t PidFileNumber(const std::string &path) {
  std::ifstream in(path);
  long number = 0;
  if (!(in >> number)) return 0;
  return (pid_t)number;
}

class ProcessWatch {
 public:
  ProcessWatch() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  // Ends what the test started and has not seen end, then collects it.
  ~ProcessWatch() {
    for (pid_t pid : started_)
      if (!Ended(pid)) kill(pid, SIGKILL);
    for (pid_t pid : started_) WaitForEnd(pid, 5000);
    Collect();
  }
  ProcessWatch(const ProcessWatch &) = delete;
  ProcessWatch &operator=(const ProcessWatch &) = delete;

  // A process this test is answerable for.
  void Own(pid_t pid) {
    if (pid > 0) started_.insert(pid);
  }
  // Collects every child that has ended so far.
  void Collect() {
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) statuses_[pid] = status;
  }
  bool Ended(pid_t pid) {
    Collect();
    if (statuses_.count(pid) != 0) return true;
    // Not a child of ours (yet): ended when it is gone or a zombie elsewhere.
    return kill(pid, 0) != 0;
  }
  bool WaitForEnd(pid_t pid, int timeout_ms) {
    return WaitUntil([&] { return Ended(pid); }, timeout_ms);
  }
  // The raw wait status, -1 when it was not collected here.
  int Status(pid_t pid) {
    Collect();
    auto found = statuses_.find(pid);
    return found == statuses_.end() ? -1 : found->second;
  }

 private:
  std::set<pid_t> started_;
  std::map<pid_t, int> statuses_;
};

#endif
