// The file-access plug-in over one descriptor: the engine and scan control
// size, read, rewrite and delete the scanned file through its slots.
#include "amscan_ioplugin.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "amscan_ioplugin_private.h"
#include "keld.h"
#include "orvd_log.h"

namespace {

// The hook and its argument are plain globals shared by every plug-in in the process and used
// without a lock. With no hook installed, at_step does nothing.
amscan_ioplugin_step_hook g_step_hook = nullptr;
void *g_step_argument = nullptr;

// Runs the hook synchronously on the calling thread, so whatever it does to the file system is
// finished before the next system call of the step is made.
void at_step(amscan_ioplugin_step step, const char *path) {
  if (g_step_hook != nullptr) g_step_hook(step, path, g_step_argument);
}

amscan_ioplugin_handle *handle_of(void *user_data) {
  return static_cast<amscan_ioplugin_handle *>(user_data);
}

// The cast comes before the multiplication so that it is done in 64 bits: 1700000000 becomes
// 1700000000000000000. The stat fields passed in hold whole seconds, so the last nine digits are
// zeros.
uint64_t seconds_to_ns(time_t seconds) { return static_cast<uint64_t>(seconds) * 1000000000ull; }

// Stores a record field at its offset in a buffer of any alignment.
template <typename Value>
void put_field(unsigned char *at, Value value) {
  memcpy(at, &value, sizeof value);
}
// The cast to the field's declared type matters because put_field copies sizeof value bytes: a
// plain literal such as 88 would otherwise be stored with the width of int, whatever the width of
// the field.
#define PUT(Record, at, field, value) \
  put_field((at) + offsetof(Record, field), static_cast<decltype(Record::field)>(value))

// An inode number is unique only within one file system, so the device has to match as well.
bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` (not followed when a link) is the file `opened` is.
bool names_file(const char *name, const struct stat &opened) {
  struct stat now;
  if (lstat(name, &now) != 0) return false;
  if (!same_file(now, opened)) {
    // lstat succeeded here, so errno has to be set by hand. ENOENT makes a name taken over by
    // another file look like a missing one, which is what sends amscan_unlink on to the
    // descriptor's current name.
    errno = ENOENT;
    return false;
  }
  return true;
}

// Asks the descriptor and not the path, so a rename does not change which file is measured. *size
// is left untouched on failure.
int ioplugin_getsize(void *user_data, int32_t *size) {
  amscan_ioplugin_handle *h = handle_of(user_data);
  struct stat st;
  int rc = fstat(h->fd, &st);
  if (rc != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "fstat(%d) = %d", h->fd, rc);
    return -1;
  }
  // The engine's size is 32 bits: files of 2 GiB or more are mis-sized here.
  *size = static_cast<int32_t>(static_cast<uint32_t>(st.st_size));
  return 0;
}

// whence goes straight to lseek and therefore uses its values. In a file of 1000 bytes, offset
// -100 with SEEK_END gives position 900. *new_position is written only on success.
int ioplugin_seek(void *user_data, int32_t offset, uint32_t *new_position, int32_t whence) {
  amscan_ioplugin_handle *h = handle_of(user_data);
  off_t position = lseek(h->fd, offset, whence);
  if (static_cast<int32_t>(position) < 0) {
    ORVD_LOG(ORVD_LOG_ERR, "lseek() = %d", static_cast<int>(position));
    return -1;
  }
  *new_position = static_cast<uint32_t>(position);
  return 0;
}

// Makes a single read call. *count may be smaller than length, and the end of the file is a return
// of 0 with *count 0, so callers have to go by *count.
int ioplugin_read(void *user_data, void *buffer, uint32_t length, uint32_t *count) {
  amscan_ioplugin_handle *h = handle_of(user_data);
  ssize_t n = read(h->fd, buffer, length);
  if (n < 0) {
    ORVD_LOG(ORVD_LOG_ERR, "read() = %d", static_cast<int>(n));
    return -1;
  }
  *count = static_cast<uint32_t>(n);
  return 0;
}

// Needs a descriptor that the caller opened for writing; one from open_regular_file is read-only
// and gives -1 here. Unlike write_chunk, it does not continue after a short write, so the caller
// has to compare *count with length.
int ioplugin_write(void *user_data, const void *data, uint32_t length, uint32_t *count) {
  amscan_ioplugin_handle *h = handle_of(user_data);
  ssize_t n = write(h->fd, data, length);
  if (n < 0) {
    ORVD_LOG(ORVD_LOG_ERR, "write() = %d", static_cast<int>(n));
    return -1;
  }
  *count = static_cast<uint32_t>(n);
  return 0;
}

// Also needs a writable descriptor. Growing the file fills the new part with zeros, and the
// read/write position stays where it was, even when it is now past the end.
int ioplugin_setsize(void *user_data, int32_t size) {
  amscan_ioplugin_handle *h = handle_of(user_data);
  int rc = ftruncate(h->fd, size);
  if (rc != 0) {
    printf("ftruncate() = %d\n", rc);
    fflush(stdout);
    return -1;
  }
  return 0;
}

// Closes the descriptor and removes the opened file: by the handle's path
// when that still names it, else by the name the descriptor has now (the
// file was moved). A name that holds another file by now is left alone.
int amscan_unlink(amscan_ioplugin_handle *h) {
  char current_name[1024] = "";
  struct stat opened;
  bool known = false;
  if (h->fd >= 0) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", h->fd);
    // The name and the status must both be read before the close, because the /proc entry
    // disappears with the descriptor. readlink adds no terminator, hence the spare byte; a failure
    // (-1) leaves an empty name, which rules out the second attempt below.
    ssize_t n = readlink(link, current_name, sizeof current_name - 1);
    current_name[n > 0 ? n : 0] = '\0';
    known = fstat(h->fd, &opened) == 0;
    close(h->fd);
    // From here on the handle has no file, even if no name can be removed below: ioplugin_getattr
    // answers -99, and FreeAmscanIOPlugin does not close the number again, which may belong to
    // another file by then.
    h->fd = -1;
  }
  if (!known) {
    // Nothing to tell the file by: no name is removed on a guess.
    ORVD_LOG(ORVD_LOG_NOTICE, "unlink(%s) failed: %s(%d)", h->path, strerror(ENOENT), ENOENT);
    return EZIOPLUGIN_NO_SUCH_FILE;
  }
  bool tried_path = false;
  int rc = -1;
  int error = ENOENT;
  if (h->extra_text == nullptr) {
    tried_path = true;
    if (names_file(h->path, opened)) {
      rc = unlink(h->path);
      if (rc == 0) return 0;
    }
    // errno comes from names_file or from the failed unlink. Only ENOENT leads on to the
    // descriptor's name; with EACCES, for example, the second attempt is skipped and the function
    // returns -1.
    error = errno;
  }
  // For a file that has already been deleted, Linux adds " (deleted)" to the link text. That name
  // normally does not exist, so lstat fails with ENOENT and the result is EZIOPLUGIN_NO_SUCH_FILE.
  if ((!tried_path || error == ENOENT) && current_name[0] != '\0') {
    tried_path = false;
    if (names_file(current_name, opened)) {
      rc = unlink(current_name);
      if (rc == 0) return 0;
    }
    error = errno;
  }
  // tried_path now tells which attempt came last, and so which message fits the saved error.
  if (tried_path) {
    ORVD_LOG(ORVD_LOG_NOTICE, "unlink(%s) failed: %s(%d)", h->path, strerror(error), error);
  } else {
    ORVD_LOG(ORVD_LOG_NOTICE, "unlink(%s(org_path=%s)) failed: %s(%d)", current_name, h->path,
             strerror(error), error);
  }
  return error == ENOENT ? EZIOPLUGIN_NO_SUCH_FILE : rc;
}

// Writes all of a chunk; a short write goes on with the rest.
ssize_t write_chunk(int fd, const unsigned char *data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure too, since retrying it could loop forever. After a short
    // write of 600 out of 1024 bytes, the next round writes 424 bytes from data + 600.
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Copies the engine resource over the file: the old file goes, a new one is
// made at the path (never through a link planted there) with the old
// owner, group and mode.
int amscan_replace(amscan_ioplugin_handle *h, EZRESOURCE *resource) {
  // Rewinding comes before anything is deleted, so a resource that cannot be read from its start
  // leaves the old file in place.
  int64_t rewound = EZLseekResource(resource, 0, 0);
  if (rewound < 0) {
    ORVD_LOG(ORVD_LOG_INFO, "EZLseekResource() failed: %d", static_cast<int>(rewound));
    return EZIOPLUGIN_CANNOT_REWIND;
  }
  struct stat kept;
  // Owner, group and mode must be saved now: amscan_unlink closes the descriptor, and after it
  // nothing is left to read them from.
  if (fstat(h->fd, &kept) != 0) {
    ORVD_LOG(ORVD_LOG_INFO, " fstat() failed: %d", errno);
    return EZIOPLUGIN_CANNOT_REWIND;
  }
  int rc = amscan_unlink(h);
  // A file that is already gone is no obstacle, as a new one is created anyway. With any other
  // error the old file may still be there, so the replacement stops.
  if (rc != 0 && rc != EZIOPLUGIN_NO_SUCH_FILE) return rc;
  at_step(AMSCAN_STEP_AFTER_DELETE, h->path);
  // O_EXCL makes the open fail if the path exists again by now, so another file is never
  // overwritten. Mode 0555 does not hinder the writes below, because access through this
  // descriptor was settled when it was opened; the final mode is set after the copy.
  int fd = open(h->path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0555);
  if (fd < 0) {
    ORVD_LOG(ORVD_LOG_ERR, "open(%s) failed: %s", h->path, strerror(errno));
    return EZIOPLUGIN_CANNOT_CREATE;
  }
  at_step(AMSCAN_STEP_AFTER_CREATE, h->path);
  // rc may still hold EZIOPLUGIN_NO_SUCH_FILE from the deletion, which would otherwise be returned
  // after a good copy.
  rc = 0;
  unsigned char chunk[1024];
  while (true) {
    uint16_t count = 0;
    int got = EZReadResource(resource, chunk, sizeof chunk, &count);
    if (got < 0) {
      ORVD_LOG(ORVD_LOG_ERR, "EZReadResource() failed: %d", got);
      // Leaves the loop instead of returning, so that owner and mode are still restored and the
      // new descriptor is closed after a failed copy.
      rc = EZIOPLUGIN_RESOURCE_READ_FAILED;
      break;
    }
    // The end of the resource is a successful read of zero bytes. If each read fills the chunk,
    // 2500 bytes arrive as 1024, 1024 and 452, followed by 0.
    if (count == 0) break;
    if (write_chunk(fd, chunk, count) == -1) {
      int error = errno;
      ORVD_LOG(ORVD_LOG_ERR, "write(%d) = %d failed: %s", fd, -1, strerror(error));
      rc = EZIOPLUGIN_WRITE_FAILED;
      break;
    }
  }
  // Owner first: changing it clears set-id bits the mode then restores.
  if (fchown(fd, kept.st_uid, kept.st_gid) != 0 || fchmod(fd, kept.st_mode & 07777) != 0) {
    // Failing to restore them is only logged; the return value speaks for the copy alone. The mask
    // 07777 drops the file type from the saved mode, so 0100644 becomes 0644.
    ORVD_LOG(ORVD_LOG_NOTICE, "restoring owner and mode of %s failed: %s", h->path,
             strerror(errno));
  }
  // The new file is not attached to the handle, whose descriptor stays -1, so later reads through
  // this plug-in fail.
  close(fd);
  return rc;
}

// A NULL resource asks for deletion, any other for replacement by its content. Once amscan_unlink
// has run, successful or not, the plug-in can no longer read the file.
int ioplugin_replace(void *user_data, EZRESOURCE *resource) {
  amscan_ioplugin_handle *h = handle_of(user_data);
  int rc;
  if (resource == nullptr) {
    ORVD_LOG(ORVD_LOG_NOTICE, "ioplugin_replace() - amscan_delete(): doing");
    rc = amscan_unlink(h);
    ORVD_LOG(ORVD_LOG_NOTICE, "ioplugin_replace() - amscan_delete(): done = %d", rc);
  } else {
    ORVD_LOG(ORVD_LOG_NOTICE, "ioplugin_replace() - amscan_replace(): doing");
    rc = amscan_replace(h, resource);
    ORVD_LOG(ORVD_LOG_NOTICE, "ioplugin_replace() - amscan_replace(): done = %d", rc);
  }
  return rc;
}

int ioplugin_getattr(void *user_data, int32_t kind, FILETIMEDATA *times) {
  ORVD_LOG(ORVD_LOG_DEBUG, "[AMSCAN] >> ioplugin_getattr()");
  amscan_ioplugin_handle *h = handle_of(user_data);
  // The descriptor is -1 after a deletion or replacement, so asking for times then gives -99, the
  // same code as for a missing argument.
  if (h == nullptr || times == nullptr || h->fd < 0) return -99;
  if (kind != EZIOPLUGIN_ATTR_FILETIME) {
    ORVD_LOG(ORVD_LOG_ERR, "EZIOPlugInGetAttrFunc(%d) failed: NO_SUPP_ERR(%d)", h->fd, kind);
    ORVD_LOG(ORVD_LOG_DEBUG, "[AMSCAN] << ioplugin_getattr()");
    return -91;
  }
  struct stat st;
  if (fstat(h->fd, &st) != 0) {
    int error = errno;
    ORVD_LOG(ORVD_LOG_NOTICE, "fstat(%d) failed: %s(%d)\n", h->fd, strerror(error), error);
    return -1;
  }
  // The caller must fill in times->size before the call. A larger value is accepted; a smaller one
  // is refused before any field is written.
  if (times->size < sizeof(FILETIMEDATA)) {
    ORVD_LOG(ORVD_LOG_ERR, "pfd->size (%ju) < sizeof(FILETIMEDATA) (%ju)",
             static_cast<uintmax_t>(times->size), static_cast<uintmax_t>(sizeof(FILETIMEDATA)));
    return -99;
  }
  times->flags = 6;
  times->create_time = 0;
  // These times are in whole seconds, whereas ioplugin_getattr_ex reports nanoseconds. stat gives
  // no creation time, so that field is 0.
  times->last_access_time = static_cast<uint64_t>(st.st_atime);
  times->last_write_time = static_cast<uint64_t>(st.st_mtime);
  ORVD_LOG(ORVD_LOG_DEBUG, "LastAccessTime:%jd LastWriteTime:%jd CreateTime:%jd",
           static_cast<intmax_t>(times->last_access_time),
           static_cast<intmax_t>(times->last_write_time), static_cast<intmax_t>(0));
  ORVD_LOG(ORVD_LOG_DEBUG, "[AMSCAN] << ioplugin_getattr()");
  return 0;
}

// Room for one more record and the file's status, or -1 with its line.
int stat_for_record(amscan_ioplugin_handle *h, int32_t left, int32_t needed, struct stat *st) {
  // left is what remains after the records already written. A negative *length from the caller
  // also ends up here as too small.
  if (left < needed) {
    ORVD_LOG_AS("ioplugin_getattr_ex", ORVD_LOG_NOTICE,
                "ioplugin_getattr_ex(%d) failed: buffer too small(%d<%d)\n", h->fd, left, needed);
    return -1;
  }
  if (fstat(h->fd, st) != 0) {
    int error = errno;
    ORVD_LOG_AS("ioplugin_getattr_ex", ORVD_LOG_NOTICE, "fstat(%d) failed: %s(%d)\n", h->fd,
                strerror(error), error);
    return -1;
  }
  return 0;
}

// kinds is a bit mask. The requested records are packed back to back, the stat record first.
// *length is the buffer's capacity on entry and the number of bytes used on success; on failure it
// keeps its old value, although a first record may already be in the buffer.
int ioplugin_getattr_ex(void *user_data, uint64_t kinds, void *buffer, int32_t *length) {
  amscan_ioplugin_handle *h = handle_of(user_data);
  auto *out = static_cast<unsigned char *>(buffer);
  const int32_t space = *length;
  int32_t written = 0;
  struct stat st;
  if (kinds & EZIOPLUGIN_ATTREX_STAT) {
    if (stat_for_record(h, space - written, EZIOPLUGIN_ATTREX_STAT_SIZE, &st) != 0) return -1;
    unsigned char *r = out + written;
    using R = EZIOPLUGIN_STAT_RECORD;
    PUT(R, r, kind, EZIOPLUGIN_ATTREX_STAT);
    PUT(R, r, data_length, 88);
    PUT(R, r, device, st.st_dev);
    PUT(R, r, inode, st.st_ino);
    PUT(R, r, mode, st.st_mode);
    PUT(R, r, link_count, st.st_nlink);
    PUT(R, r, owner, st.st_uid);
    PUT(R, r, group, st.st_gid);
    PUT(R, r, special_device, st.st_rdev);
    PUT(R, r, size, st.st_size);
    PUT(R, r, block_size, st.st_blksize);
    PUT(R, r, block_count, st.st_blocks);
    PUT(R, r, change_time, seconds_to_ns(st.st_ctime));
    PUT(R, r, modify_time, seconds_to_ns(st.st_mtime));
    PUT(R, r, access_time, seconds_to_ns(st.st_atime));
    written += EZIOPLUGIN_ATTREX_STAT_SIZE;
  }
  if (kinds & EZIOPLUGIN_ATTREX_BASIC) {
    if (stat_for_record(h, space - written, EZIOPLUGIN_ATTREX_BASIC_SIZE, &st) != 0) return -1;
    // The record starts at the beginning of the buffer when requested alone, and directly behind
    // the stat record when both are.
    unsigned char *r = out + written;
    using R = EZIOPLUGIN_BASIC_RECORD;
    PUT(R, r, kind, EZIOPLUGIN_ATTREX_BASIC);
    PUT(R, r, data_length, 56);
    PUT(R, r, zero, 0);
    PUT(R, r, mode, st.st_mode);
    PUT(R, r, change_time, seconds_to_ns(st.st_ctime));
    PUT(R, r, modify_time, seconds_to_ns(st.st_mtime));
    PUT(R, r, access_time, seconds_to_ns(st.st_atime));
    PUT(R, r, size, st.st_size);
    PUT(R, r, owner, st.st_uid);
    PUT(R, r, group, st.st_gid);
    written += EZIOPLUGIN_ATTREX_BASIC_SIZE;
  }
  // Checked last, so the supported records are already in the buffer when this error is returned,
  // but *length does not report them.
  if (kinds & EZIOPLUGIN_ATTREX_UNSUPPORTED) return EZIOPLUGIN_ATTREX_UNSUPPORTED_ERR;
  *length = written;
  return 0;
}

// Request, argument and return value pass through unchanged, so argp must be whatever the driver
// expects for that request.
int ioplugin_ioctl(void *user_data, uint32_t request, void *argp) {
  amscan_ioplugin_handle *h = handle_of(user_data);
  ORVD_LOG(ORVD_LOG_DEBUG, "ioplugin_ioctl() - request = 0x%x, argp = 0x%x", request,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(argp)));
  int rc = ioctl(h->fd, static_cast<unsigned long>(request), argp);
  ORVD_LOG(ORVD_LOG_DEBUG, "ioplugin_ioctl() - rc = %d", rc);
  return rc;
}

// Opens a regular file read-only for the plug-in. The file is checked
// again on the descriptor: a FIFO or device swapped in after the stat
// neither blocks the open nor gets scanned.
int open_regular_file(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    int error = errno;
    ORVD_LOG_AS("CreateAmscanIOPlugin", ORVD_LOG_DEBUG, "stat(%s) failed: %d(%s)", path, error,
                strerror(error));
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ORVD_LOG_AS("CreateAmscanIOPlugin", ORVD_LOG_DEBUG, "%s is not a regular file, skip", path);
    return -1;
  }
  at_step(AMSCAN_STEP_AFTER_STAT, path);
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, O_NOCTTY keeps a terminal
  // from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of executed
  // programs.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    ORVD_LOG_AS("CreateAmscanIOPlugin", ORVD_LOG_DEBUG, "open(%s) failed", path);
    return -1;
  }
  struct stat opened;
  // The type check alone would miss one regular file swapped for another: if stat saw inode 100
  // and the descriptor has inode 200, the file is refused.
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !same_file(opened, st)) {
    close(fd);
    ORVD_LOG_AS("CreateAmscanIOPlugin", ORVD_LOG_DEBUG, "%s is not a regular file, skip", path);
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  // Non-blocking mode was needed only for the open itself. If the flags cannot be read or changed,
  // the descriptor is still returned.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// A NULL text is valid and stays NULL. *failed is set but never cleared, so one flag can cover
// several copies.
char *copy_or_null(const char *text, bool *failed) {
  if (text == nullptr) return nullptr;
  char *copy = strdup(text);
  if (copy == nullptr) *failed = true;
  return copy;
}

}  // namespace

void amscan_ioplugin_set_step_hook(amscan_ioplugin_step_hook hook, void *argument) {
  g_step_hook = hook;
  g_step_argument = argument;
}

extern "C" {

EZIOPlugIn *CreateAmscanIOPlugin(const char *path, const char *second_text, int parameter1,
                                 int parameter2, int fd, const char *extra_text) {
  if (path == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "Invalid parameter");
    return nullptr;
  }
  bool opened_here = false;
  // Only -1 opens the path. Any other descriptor is taken as it is, without the regular-file
  // checks.
  if (fd == -1) {
    fd = open_regular_file(path);
    if (fd < 0) return nullptr;
    opened_here = true;
  }
  bool failed = false;
  auto *h = static_cast<amscan_ioplugin_handle *>(calloc(1, sizeof(amscan_ioplugin_handle)));
  auto *plugin = static_cast<EZIOPlugIn *>(calloc(1, sizeof(EZIOPlugIn)));
  char *path_copy = copy_or_null(path, &failed);
  char *second_copy = copy_or_null(second_text, &failed);
  char *extra_copy = copy_or_null(extra_text, &failed);
  // All allocations are attempted before this single check; free ignores NULL, so the cleanup need
  // not know which one failed.
  if (failed || h == nullptr || plugin == nullptr) {
    free(path_copy);
    free(second_copy);
    free(extra_copy);
    free(h);
    free(plugin);
    // A descriptor passed in by the caller stays open on failure and remains the caller's; the
    // plug-in takes it over only on success.
    if (opened_here) close(fd);
    return nullptr;
  }
  h->fd = fd;
  h->path = path_copy;
  h->parameter1 = parameter1;
  h->parameter2 = parameter2;
  h->second_text = second_copy;
  h->extra_text = extra_copy;
  plugin->version = EZIOPLUGIN_VERSION;
  plugin->user_data = h;
  plugin->cf_GetSize = ioplugin_getsize;
  plugin->cf_Seek = ioplugin_seek;
  plugin->cf_Read = ioplugin_read;
  plugin->cf_Write = ioplugin_write;
  plugin->cf_SetSize = ioplugin_setsize;
  plugin->cf_Replace = ioplugin_replace;
  plugin->cf_GetAttr = ioplugin_getattr;
  plugin->cf_GetAttrEx = ioplugin_getattr_ex;
  // Lets the holder of the table dispose of it through its own slot, without knowing which
  // function built it.
  plugin->cf_Free = FreeAmscanIOPlugin;
  plugin->cf_Ioctl = ioplugin_ioctl;
  return plugin;
}

void FreeAmscanIOPlugin(EZIOPlugIn *plugin) {
  if (plugin == nullptr) return;
  amscan_ioplugin_handle *h = handle_of(plugin->user_data);
  if (h != nullptr) {
    if (h->fd >= 0) close(h->fd);
    free(h->path);
    free(h->second_text);
    free(h->extra_text);
    free(h);
  }
  free(plugin);
}

}  // extern "C"
