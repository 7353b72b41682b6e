// Runs a scenario in a forked child, as process-wide parts (the logger, the
// shared states) need, and gives the parent its exit status and output.
#ifndef TESTS_SUPPORT_CHILD_PROCESS_H
#define TESTS_SUPPORT_CHILD_PROCESS_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A scratch directory removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/kx_test_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    std::string command = "rm -rf '" + path_ + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", path_.c_str());
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> ReadLines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline bool FileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

struct ChildResult {
  pid_t pid = 0;
  int status = -1;        // exit status, or -1 when killed by a signal
  int signal = 0;
  std::string out;        // what the child wrote to stdout
  std::string err;        // what the child wrote to stderr
};

// The body runs in the child with stdout and stderr sent to files in
// output_dir; the child exits 0 unless the body returned non-zero or a gtest
// expectation failed inside it. exit() is used so leak checks still run.
inline ChildResult RunInChild(const std::string &output_dir, const std::function<int()> &body) {
  std::string out_path = output_dir + "/child.stdout";
  std::string err_path = output_dir + "/child.stderr";
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    if (freopen(out_path.c_str(), "w", stdout) == nullptr) _exit(120);
    int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err_fd < 0 || dup2(err_fd, 2) < 0) _exit(121);
    close(err_fd);
    int rc = body();
    fflush(stdout);
    exit(rc != 0 ? rc : (testing::Test::HasFailure() ? 1 : 0));
  }
  ChildResult result;
  result.pid = pid;
  int raw = 0;
  waitpid(pid, &raw, 0);
  if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) result.signal = WTERMSIG(raw);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return result;
}

// Fails the test with the child's stderr when it did not exit 0.
#define EXPECT_CHILD_OK(result)                                                      \
  EXPECT_EQ((result).status, 0) << "signal " << (result).signal << "\nstderr:\n"      \
                                << (result).err.substr(0, 4000) << "\nstdout tail:\n" \
                                << ((result).out.size() > 3000                        \
                                        ? (result).out.substr((result).out.size() - 3000) \
                                        : (result).out)

#endif
