#include "test_ioplugin.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "keld.h"
#include "orvd_log.h"

namespace {

int counted_frees = 0;
EZIOPlugIn *last_counted = nullptr;

struct Handle {
  int fd;
  char *path;
  // Test knobs (all off when zeroed).
  uint32_t max_read;      // at most this many bytes per read; 0: as asked
  int fail_seek;          // every seek fails
  int fail_read;          // reads from fail_read_at on fail
  int64_t fail_read_at;
  int echo_calls;         // each recorded call also goes to stderr
  std::string *calls;     // the call log, when recording
};

void record(Handle *h, const char *line) {
  if (h->calls) h->calls->append(line);
  if (h->echo_calls) fputs(line, stderr);
}

Handle *handle_of(void *user_data) { return static_cast<Handle *>(user_data); }

uint64_t seconds_to_ns(time_t seconds) { return static_cast<uint64_t>(seconds) * 1000000000ull; }

int get_size(void *user_data, int32_t *size) {
  Handle *h = handle_of(user_data);
  struct stat st;
  const int rc = fstat(h->fd, &st);
  if (rc != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "fstat(%d) = %d", h->fd, rc);
    return -1;
  }
  *size = static_cast<int32_t>(st.st_size);
  return 0;
}

int seek(void *user_data, int32_t offset, uint32_t *new_position, int32_t origin) {
  Handle *h = handle_of(user_data);
  if (h->calls || h->echo_calls) {
    char line[64];
    snprintf(line, sizeof line, "seek off=%d whence=%d\n", offset, origin);
    record(h, line);
  }
  if (h->fail_seek) {
    ORVD_LOG(ORVD_LOG_ERR, "lseek() = %d", -1);
    return -1;
  }
  const off_t position = lseek(h->fd, offset, origin);
  if (static_cast<int32_t>(position) < 0) {
    ORVD_LOG(ORVD_LOG_ERR, "lseek() = %d", static_cast<int>(position));
    return -1;
  }
  *new_position = static_cast<uint32_t>(position);
  return 0;
}

int read_data(void *user_data, void *buffer, uint32_t length, uint32_t *count) {
  Handle *h = handle_of(user_data);
  const uint32_t asked = length;
  if (h->max_read != 0 && length > h->max_read) length = h->max_read;
  ssize_t n;
  if (h->fail_read && lseek(h->fd, 0, SEEK_CUR) >= h->fail_read_at)
    n = -1;
  else
    n = read(h->fd, buffer, length);
  if (h->calls || h->echo_calls) {
    char line[64];
    snprintf(line, sizeof line, "read len=%u got=%u\n", asked, n < 0 ? 0u : static_cast<unsigned>(n));
    record(h, line);
  }
  if (n < 0) {
    ORVD_LOG(ORVD_LOG_ERR, "read() = %d", static_cast<int>(n));
    return -1;
  }
  *count = static_cast<uint32_t>(n);
  return 0;
}

int write_data(void *user_data, const void *data, uint32_t length, uint32_t *count) {
  Handle *h = handle_of(user_data);
  const ssize_t n = write(h->fd, data, length);
  if (n < 0) {
    ORVD_LOG(ORVD_LOG_ERR, "write() = %d", static_cast<int>(n));
    return -1;
  }
  *count = static_cast<uint32_t>(n);
  return 0;
}

int set_size(void *user_data, int32_t size) {
  Handle *h = handle_of(user_data);
  const int rc = ftruncate(h->fd, size);
  if (rc != 0) {
    printf("ftruncate() = %d\n", rc);
    return -1;
  }
  return 0;
}

// Closes the descriptor and removes the file by its path, or by the name
// the descriptor pointed to when the path is gone.
int delete_file(Handle *h) {
  char current_name[1024] = "";
  if (h->fd >= 0) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", h->fd);
    const ssize_t n = readlink(link, current_name, sizeof current_name - 1);
    current_name[n > 0 ? n : 0] = '\0';
    close(h->fd);
    h->fd = -1;
  }
  int rc = unlink(h->path);
  if (rc == 0) return 0;
  if (errno == ENOENT && current_name[0] != '\0') {
    rc = unlink(current_name);
    if (rc == 0) return 0;
  }
  return errno == ENOENT ? EZIOPLUGIN_NO_SUCH_FILE : rc;
}

int replace(void *user_data, EZRESOURCE *resource) {
  Handle *h = handle_of(user_data);
  if (resource == nullptr) return delete_file(h);
  // The whole content first: a resource that cannot be read leaves the file.
  if (EZLseekResource(resource, 0, SEEK_SET) != 0) return EZIOPLUGIN_CANNOT_REWIND;
  std::string content;
  char buffer[4096];
  while (true) {
    uint16_t count = 0;
    if (EZReadResource(resource, buffer, sizeof buffer, &count) != 0) {
      return EZIOPLUGIN_RESOURCE_READ_FAILED;
    }
    if (count == 0) break;
    content.append(buffer, count);
  }
  struct stat st;
  if (h->fd < 0 || fstat(h->fd, &st) != 0) return EZIOPLUGIN_NO_SUCH_FILE;
  if (unlink(h->path) != 0 && errno != ENOENT) return EZIOPLUGIN_CANNOT_CREATE;
  // Created anew, never through a symlink planted after the removal.
  const int fd = open(h->path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ORVD_LOG(ORVD_LOG_ERR, "open(%s) = %d", h->path, errno);
    return EZIOPLUGIN_CANNOT_CREATE;
  }
  close(h->fd);
  h->fd = fd;
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return EZIOPLUGIN_WRITE_FAILED;
    done += static_cast<size_t>(n);
  }
  // Owner first: a change of owner may clear set-id bits of the mode.
  if (fchown(fd, st.st_uid, st.st_gid) != 0 && geteuid() == 0) return EZIOPLUGIN_WRITE_FAILED;
  if (fchmod(fd, st.st_mode & 07777) != 0) return EZIOPLUGIN_WRITE_FAILED;
  return lseek(fd, 0, SEEK_SET) == 0 ? 0 : EZIOPLUGIN_WRITE_FAILED;
}

int get_attr(void *user_data, int32_t kind, FILETIMEDATA *times) {
  Handle *h = handle_of(user_data);
  if (h == nullptr || times == nullptr || h->fd < 0) return -99;
  if (kind != EZIOPLUGIN_ATTR_FILETIME) return -91;
  struct stat st;
  if (fstat(h->fd, &st) != 0) return -1;
  if (times->size < sizeof(FILETIMEDATA)) return -99;
  times->flags = 6;
  times->create_time = 0;
  times->last_access_time = static_cast<uint64_t>(st.st_atime);
  times->last_write_time = static_cast<uint64_t>(st.st_mtime);
  return 0;
}

void put32(unsigned char *at, uint32_t value) { memcpy(at, &value, sizeof value); }
void put64(unsigned char *at, uint64_t value) { memcpy(at, &value, sizeof value); }

int get_attr_ex(void *user_data, uint64_t kinds, void *buffer, int32_t *length) {
  Handle *h = handle_of(user_data);
  auto *out = static_cast<unsigned char *>(buffer);
  const int32_t space = *length;
  int32_t written = 0;
  struct stat st;
  if (kinds & EZIOPLUGIN_ATTREX_STAT) {
    if (space - written < EZIOPLUGIN_ATTREX_STAT_SIZE) {
      ORVD_LOG(ORVD_LOG_NOTICE, "ioplugin_getattr_ex(%d) failed: buffer too small(%d<%d)\n",
               h->fd, space - written, EZIOPLUGIN_ATTREX_STAT_SIZE);
      return -1;
    }
    if (fstat(h->fd, &st) != 0) return -1;
    unsigned char *r = out + written;
    put64(r + 0, EZIOPLUGIN_ATTREX_STAT);
    put32(r + 8, 88);
    put64(r + 16, st.st_dev);
    put64(r + 24, st.st_ino);
    put32(r + 32, st.st_mode);
    put32(r + 36, static_cast<uint32_t>(st.st_nlink));
    put32(r + 40, st.st_uid);
    put32(r + 44, st.st_gid);
    put64(r + 48, st.st_rdev);
    put64(r + 56, static_cast<uint64_t>(st.st_size));
    put64(r + 64, static_cast<uint64_t>(st.st_blksize));
    put64(r + 72, static_cast<uint64_t>(st.st_blocks));
    put64(r + 80, seconds_to_ns(st.st_ctime));
    put64(r + 88, seconds_to_ns(st.st_mtime));
    put64(r + 96, seconds_to_ns(st.st_atime));
    written += EZIOPLUGIN_ATTREX_STAT_SIZE;
  }
  if (kinds & EZIOPLUGIN_ATTREX_BASIC) {
    if (space - written < EZIOPLUGIN_ATTREX_BASIC_SIZE) {
      ORVD_LOG(ORVD_LOG_NOTICE, "ioplugin_getattr_ex(%d) failed: buffer too small(%d<%d)\n",
               h->fd, space - written, EZIOPLUGIN_ATTREX_BASIC_SIZE);
      return -1;
    }
    if (fstat(h->fd, &st) != 0) return -1;
    unsigned char *r = out + written;
    put64(r + 0, EZIOPLUGIN_ATTREX_BASIC);
    put32(r + 8, 56);
    put32(r + 12, 0);
    put32(r + 16, st.st_mode);
    put64(r + 24, seconds_to_ns(st.st_ctime));
    put64(r + 32, seconds_to_ns(st.st_mtime));
    put64(r + 40, seconds_to_ns(st.st_atime));
    put64(r + 48, static_cast<uint64_t>(st.st_size));
    put32(r + 64, st.st_uid);
    put32(r + 68, st.st_gid);
    written += EZIOPLUGIN_ATTREX_BASIC_SIZE;
  }
  if (kinds & 0x8) return -54;
  *length = written;
  return 0;
}

int io_control(void *user_data, uint32_t request, void *argp) {
  return ioctl(handle_of(user_data)->fd, static_cast<unsigned long>(request), argp);
}

}  // namespace

extern "C" {

EZIOPlugIn *test_ioplugin_from_fd(const char *path, int fd) {
  if (path == nullptr || fd < 0) return nullptr;
  auto *handle = static_cast<Handle *>(calloc(1, sizeof(Handle)));
  auto *plugin = static_cast<EZIOPlugIn *>(calloc(1, sizeof(EZIOPlugIn)));
  char *path_copy = strdup(path);
  if (handle == nullptr || plugin == nullptr || path_copy == nullptr) {
    free(handle);
    free(plugin);
    free(path_copy);
    close(fd);
    return nullptr;
  }
  handle->fd = fd;
  handle->path = path_copy;
  plugin->version = EZIOPLUGIN_VERSION;
  plugin->user_data = handle;
  plugin->cf_GetSize = get_size;
  plugin->cf_Seek = seek;
  plugin->cf_Read = read_data;
  plugin->cf_Write = write_data;
  plugin->cf_SetSize = set_size;
  plugin->cf_Replace = replace;
  plugin->cf_GetAttr = get_attr;
  plugin->cf_GetAttrEx = get_attr_ex;
  plugin->cf_Free = test_ioplugin_free;
  plugin->cf_Ioctl = io_control;
  return plugin;
}

EZIOPlugIn *test_ioplugin_open(const char *path) {
  if (path == nullptr) return nullptr;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return test_ioplugin_from_fd(path, fd);
}

void test_ioplugin_free(EZIOPlugIn *plugin) {
  if (plugin == nullptr) return;
  Handle *h = handle_of(plugin->user_data);
  if (h != nullptr) {
    if (h->fd >= 0) close(h->fd);
    free(h->path);
    delete h->calls;
    free(h);
  }
  free(plugin);
}

void test_ioplugin_counting_free(EZIOPlugIn *plugin) {
  ++counted_frees;
  last_counted = plugin;
  test_ioplugin_free(plugin);
}

int test_ioplugin_counted_frees(void) { return counted_frees; }
EZIOPlugIn *test_ioplugin_last_counted(void) { return last_counted; }

void test_ioplugin_set_max_read(EZIOPlugIn *plugin, uint32_t bytes) { handle_of(plugin->user_data)->max_read = bytes; }

void test_ioplugin_set_failing_seek(EZIOPlugIn *plugin, int fail) { handle_of(plugin->user_data)->fail_seek = fail; }

void test_ioplugin_set_failing_read_at(EZIOPlugIn *plugin, int64_t offset) {
  Handle *h = handle_of(plugin->user_data);
  h->fail_read = offset >= 0;
  h->fail_read_at = offset;
}

void test_ioplugin_record_calls(EZIOPlugIn *plugin, int echo_to_stderr) {
  Handle *h = handle_of(plugin->user_data);
  if (!h->calls) h->calls = new std::string;
  h->echo_calls = echo_to_stderr;
}

const char *test_ioplugin_calls(EZIOPlugIn *plugin) {
  const Handle *h = handle_of(plugin->user_data);
  return h->calls ? h->calls->c_str() : "";
}

void test_ioplugin_reset_count(void) {
  counted_frees = 0;
  last_counted = nullptr;
}
}
