// Scan control's quarantine accounting.
#include "sctrl_quarantine.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "sctrl_log.h"

// These load-time limits are repeated in quarantine_reset_settings, so a changed default has to be
// changed in both places.
int64_t qtn_max_file_size = 100000;
int64_t qtn_max_space_mb = 10;
int32_t qtn_auto_purge = 0;
uint64_t dedup_cache_ttl = 43200;

sctrl_qtn_info qtn_info = {0, {0}, {0}};
pthread_mutex_t qtn_info_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

// kB of the regular files directly in one machine's quarantine directory,
// reached through the descriptor of "../guests" by the private-directory
// rule: a directory swapped for a link counts nothing.
int64_t machine_usage_kb(int guests, const char *machine) {
  // This text serves the log lines only. Every lookup below goes through a descriptor, so the path
  // is never opened by name.
  std::string dir = std::string(SCTRL_GUESTS_DIR "/") + machine + "/quarantined";
  struct stat status;
  // When the open fails, the fstatat is not tried, so errno in the log belongs to whichever of the
  // two steps failed.
  int machine_fd = sctrl_open_private_dir(guests, machine);
  if (machine_fd < 0 || fstatat(machine_fd, "quarantined", &status, AT_SYMLINK_NOFOLLOW) != 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "get usage of %s failed: get stat failed: %s(%d)\n", dir.c_str(),
              strerror(errno), errno);
    if (machine_fd >= 0) close(machine_fd);
    return 0;
  }
  // The status was taken without following a link, so a link named "quarantined" also ends here
  // and counts 0.
  if (!S_ISDIR(status.st_mode)) {
    SCTRL_LOG(ORVD_LOG_DEBUG, "get usage of %s failed: not a dir\n", dir.c_str());
    close(machine_fd);
    return 0;
  }
  int fd = sctrl_open_private_dir(machine_fd, "quarantined");
  close(machine_fd);
  // On success the stream owns fd and closedir closes it. On failure fd is still this function's,
  // which is why the error branch closes it.
  DIR *entries = fd >= 0 ? fdopendir(fd) : nullptr;
  if (entries == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "get usage of %s failed: opendir failed: %s(%d)\n", dir.c_str(),
              strerror(errno), errno);
    if (fd >= 0) close(fd);
    return 0;
  }
  int64_t total = 0;
  while (struct dirent *entry = readdir(entries)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    std::string path = dir + "/" + entry->d_name;
    // A link is not followed: only what lies in the directory counts.
    if (fstatat(dirfd(entries), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      SCTRL_LOG(ORVD_LOG_DEBUG, "get stat of %s failed: get stat failed: %s(%d)\n", path.c_str(),
                strerror(errno), errno);
      continue;
    }
    if (!S_ISREG(status.st_mode)) {
      SCTRL_LOG(ORVD_LOG_DEBUG, "%s is not a regular file\n", path.c_str());
      continue;
    }
    // Rounding is done per file, not on the sum: ten files of 1 byte count 40 kB, not 4.
    total += quarantine_size_kb(status.st_size);
  }
  closedir(entries);
  return total;
}

}  // namespace

extern "C" {

// Rounds up to whole 4096-byte blocks and counts 4 kB for each: 0 gives 0, 1 and 4096 give 4, 4097
// gives 8.
int64_t quarantine_size_kb(int64_t size) { return (size + 4095) / 4096 * 4; }

// Owner and mode are read with fstat from the descriptor just opened, not by name, so the
// directory that was checked is the one the caller goes on to use. The caller owns the returned
// descriptor.
int sctrl_open_private_dir(int parent, const char *name) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status;
  if (fstat(fd, &status) != 0) {
    // close may change errno, and the caller is promised the reason of the fstat failure.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  if (status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s: not a private directory (owner %u, mode %o)", name,
              static_cast<unsigned>(status.st_uid), static_cast<unsigned>(status.st_mode & 07777));
    close(fd);
    // Set after the log call and the close, since either may overwrite errno.
    errno = EPERM;
    return -1;
  }
  return fd;
}

void quarantine_reset_settings(void) {
  qtn_max_file_size = 100000;
  qtn_max_space_mb = 10;
  qtn_auto_purge = 0;
  dedup_cache_ttl = 43200;
  pthread_mutex_lock(&qtn_info_lock);
  qtn_info.last_update = 0;
  qtn_info.full_state = SCTRL_QTN_FULL_NONE;
  qtn_info.usage_kb = 0;
  pthread_mutex_unlock(&qtn_info_lock);
}

// A NULL configuration leaves the limits as they are. The guest space is only logged, and neither
// dedup_cache_ttl nor the usage record is touched, so the new limits stand beside the usage
// measured last.
void quarantine_set_config(const orvd_global_config *config) {
  if (config == nullptr) return;
  qtn_max_file_size = static_cast<int64_t>(config->maxQuarantinedFileSizeBytes);
  qtn_max_space_mb = static_cast<int64_t>(config->maxQuarantinedSpaceMB);
  qtn_auto_purge = config->enableAutoPurgeQuarantinedFolder;
  SCTRL_LOG(ORVD_LOG_DEBUG,
            "[SCAN] quarantine: max file size=%ld, max space=%ld MB, guest space=%d MB, auto purge=%d",
            static_cast<long>(qtn_max_file_size), static_cast<long>(qtn_max_space_mb),
            config->maxGuestQuarantinedSpaceMB, qtn_auto_purge);
}

// Sums the machines' usage and replaces the recorded total with it. With auto-purge on, or when
// the guests directory cannot be opened, the function returns early and the previous usage and
// time stay in the record.
void quarantine_check_usage(void) {
  if (qtn_auto_purge != 0) {
    SCTRL_LOG(ORVD_LOG_DEBUG, "skip check quarantine usage since auto-purge quarantine is enabled");
    return;
  }
  int guests_fd = sctrl_open_private_dir(AT_FDCWD, SCTRL_GUESTS_DIR);
  DIR *guests = guests_fd >= 0 ? fdopendir(guests_fd) : nullptr;
  if (guests == nullptr) {
    if (guests_fd >= 0) close(guests_fd);
    SCTRL_LOG(ORVD_LOG_ERR, "open ../guests dir failed\n");
    return;
  }
  // Taken before the walk, so last_update tells when the measurement began, not when it ended.
  time_t now = time(nullptr);
  pthread_mutex_lock(&qtn_info_lock);
  int64_t total = 0;
  while (struct dirent *entry = readdir(guests)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    SCTRL_LOG(ORVD_LOG_DEBUG, "find %s in the ../guests\n", entry->d_name);
    // A machine whose directory is missing or refused adds 0, so one bad entry does not stop the
    // count of the others.
    total += machine_usage_kb(dirfd(guests), entry->d_name);
  }
  qtn_info.usage_kb = total;
  qtn_info.last_update = now;
  pthread_mutex_unlock(&qtn_info_lock);
  closedir(guests);
  SCTRL_LOG(ORVD_LOG_DEBUG, "after global usage=%lu kb last update=%ld\n",
            static_cast<unsigned long>(total), static_cast<long>(now));
}

// Moves the announcement one step per call, so after SENT it takes two calls to reach NONE, and
// NONE stays NONE. The state is read once into a local so that a single call cannot pass through
// both steps.
void quarantine_reset_status(void) {
  pthread_mutex_lock(&qtn_info_lock);
  int32_t state = qtn_info.full_state;
  if (state == SCTRL_QTN_FULL_SENT)
    qtn_info.full_state = SCTRL_QTN_FULL_ACKED;
  else if (state == SCTRL_QTN_FULL_ACKED)
    qtn_info.full_state = SCTRL_QTN_FULL_NONE;
  pthread_mutex_unlock(&qtn_info_lock);
}

}  // extern "C"
