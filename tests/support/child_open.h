// An open by another process, as the kernel hook sees a user's access: the
// answer a forked child of the test gets.
#ifndef TESTS_SUPPORT_CHILD_OPEN_H
#define TESTS_SUPPORT_CHILD_OPEN_H

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// "ok" or the errno name of a read-only open of path by a forked child.
inline std::string ChildOpen(const std::string &path) {
  pid_t child = fork();
  if (child == 0) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    _exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "no child";
  if (WEXITSTATUS(status) == 0) return "ok";
  const char *name = strerrorname_np(WEXITSTATUS(status));
  return name != nullptr ? name : "unknown errno";
}

#endif
