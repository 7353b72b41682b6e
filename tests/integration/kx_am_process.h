// Starts the installed kx_am as a real process, reads its log and ends it
// only by its own pid.
#ifndef TESTS_INTEGRATION_KX_AM_PROCESS_H
#define TESTS_INTEGRATION_KX_AM_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"

struct WorkerExit {
  int status = -1;  // exit status, or -1 when a signal ended it
  int signal = 0;
};

class KxAmProcess {
 public:
  // Output of the process goes to <output_dir>/kx_am.out.
  KxAmProcess(const std::vector<std::string> &args, const std::string &output_dir) {
    std::vector<char *> argv{const_cast<char *>(KX_AM_INSTALLED)};
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    std::string out = output_dir + "/kx_am.out";
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
      execv(KX_AM_INSTALLED, argv.data());
      _exit(127);
    }
  }
  ~KxAmProcess() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  KxAmProcess(const KxAmProcess &) = delete;
  KxAmProcess &operator=(const KxAmProcess &) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int number) { kill(pid_, number); }

  // The exit within the time, or a kill of our own pid after it.
  WorkerExit Wait(std::chrono::milliseconds limit) {
    WorkerExit result;
    auto end = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    while (waitpid(pid_, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "kx_am " << pid_ << " did not end in time";
        kill(pid_, SIGKILL);
        waitpid(pid_, &raw, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ended_ = true;
    if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) result.signal = WTERMSIG(raw);
    return result;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// True once the file holds the text (polled), false after the limit.
inline bool WaitForText(const std::string &path, const std::string &text,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Index of the first line at or after `from` that holds the text; -1 if none.
inline int LineWith(const std::vector<std::string> &lines, const std::string &text, int from = 0) {
  for (int i = from < 0 ? 0 : from; i < (int)lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return -1;
}

#endif
