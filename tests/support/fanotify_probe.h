// Whether this process may make the fanotify group the kernel hook makes.
#ifndef TESTS_SUPPORT_FANOTIFY_PROBE_H
#define TESTS_SUPPORT_FANOTIFY_PROBE_H

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <string>

// Empty when a content-class group can be made, else "fanotify refused:"
// and the errno name (not root, no CAP_SYS_ADMIN, no kernel support).
inline std::string FanotifyRefusal() {
  int fd = fanotify_init(FAN_CLASS_CONTENT, O_RDONLY);
  if (fd >= 0) {
    close(fd);
    return "";
  }
  const char *name = strerrorname_np(errno);
  return std::string("fanotify refused: ") + (name != nullptr ? name : "unknown errno");
}

#endif
