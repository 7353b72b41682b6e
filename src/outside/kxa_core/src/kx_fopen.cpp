/*
 * Opens a file much as fopen does, but through open and fdopen, so that the descriptor is
 * close-on-exec from the start and a new file is readable and writable by its owner alone. Null
 * arguments and unknown mode letters give null with errno EINVAL.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "kxa_core/crypt.h"

namespace KxaCore {

FILE *kxFopen(const char *path, const char *mode) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  int flags = 0;
  switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  std::string stdio_mode(1, mode[0]);
  for (const char *p = mode + 1; *p != '\0'; ++p) {
    switch (*p) {
      case '+':
        // "r+" becomes O_RDWR, while "w+" also keeps O_CREAT and O_TRUNC.
        flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
        stdio_mode += '+';
        break;
      case 'b':
        break;
      case 'e':
        break;
      case 'x':
        flags |= O_EXCL;
        break;
      default:
        errno = EINVAL;
        return nullptr;
    }
  }
  int fd = open(path, flags | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE *file = fdopen(fd, stdio_mode.c_str());
  if (file == nullptr) {
    // close may change errno, and the caller needs the value that fdopen left.
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return file;
}

}  // namespace KxaCore
