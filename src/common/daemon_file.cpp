/*
 * Opens files for writing and reads files up to a size limit, reporting failure through errno. The
 * stream opener builds on the descriptor opener, so both create files alike and refuse a symlink
 * as the last path component. The reader stands apart and returns a terminated buffer that the
 * caller frees with g_free.
 */
#include "orvd_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <glib.h>

extern "C" {

int orvd_open_daemon_file(const char *path, int append) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  return open(path, flags, 0644);
}

FILE *orvd_fopen_daemon_file(const char *path, int append) {
  int fd = orvd_open_daemon_file(path, append);
  if (fd < 0) return nullptr;
  FILE *fp = fdopen(fd, append ? "a" : "w");
  if (fp == nullptr) {
    // close may overwrite errno, so the fdopen error is kept across it.
    int error = errno;
    close(fd);
    errno = error;
  }
  return fp;
}

char *orvd_read_bounded_file(const char *path, size_t limit, size_t *length, int *cut) {
  *length = 0;
  *cut = 0;
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // One byte past the limit tells a file of exactly the limit from a longer one.
  char *text = static_cast<char *>(g_try_malloc(limit + 2));
  if (text == nullptr) {
    close(fd);
    errno = ENOMEM;
    return nullptr;
  }
  size_t got = 0;
  while (got < limit + 1) {
    ssize_t n = read(fd, text + got, limit + 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;  // a FIFO with a silent writer
    if (n < 0) {
      int error = errno;
      close(fd);
      g_free(text);
      errno = error;
      return nullptr;
    }
    if (n == 0) break;
    got += (size_t)n;
  }
  close(fd);
  // With limit 4, a 5-byte file gives got 5, cut back to 4 with *cut set; a 4-byte file stays
  // whole.
  if (got > limit) {
    got = limit;
    *cut = 1;
  }
  text[got] = '\0';
  *length = got;
  return text;
}

}  // extern "C"
