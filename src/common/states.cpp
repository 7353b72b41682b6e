/*
 * Keeps scan cache statistics and restart counts in a fixed-size block of a file that several
 * processes map. The process type decides the access: the monitor and the worker open the file for
 * writing and create it if absent, while any other type counts as a printer and gets a read-only
 * view. InitStates maps the block, after which the monitor zeroes it and the worker binds the scan
 * cache's counters to its rows. The type therefore has to be set before InitStates. The methods
 * that use the block check for a mapping first and report failure or log when there is none.
 */
#include "orvd_states.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orvd_log.h"
#include "orvd_prefix.h"
#include "orvd_scancache.h"

// A macro, so that __LINE__ and __func__ name the place that logs and not Logger itself.
#define STATES_LOG(priority, ...) \
  Logger((priority), __LINE__, __func__, ORVD_LOG_SOURCE_FILE, __VA_ARGS__)

namespace {

// Indexed by the same row number as block_->rows, so the order here must follow the order of the
// rows.
const char *const kRowNames[ORVD_STATES_ROWS] = {"AM", "AM-S", "AM-RT", "IM"};

}  // namespace

ORVDStates &ORVDStates::GetInstance() {
  // The object is created on first use, which C++ makes thread-safe, and is not deleted. No
  // destructor runs at exit, so late callers still find it.
  static ORVDStates *const instance = new ORVDStates();
  return *instance;
}

// Until SetProcessType is called the object acts as a printer, the type with the least access. The
// descriptor -1 and the null block mean that nothing is held.
ORVDStates::ORVDStates()
    : fd_(-1),
      working_folder_(ORVDPrefix::GetInstance().GetWorkDir()),
      block_(nullptr),
      process_type_(PROCESS_TYPE_PRINTER),
      read_only_(false) {}

ORVDStates::~ORVDStates() = default;

// Logger follows the new type at once, but a block that is already mapped keeps its access until
// the next InitSharedMem.
void ORVDStates::SetProcessType(PROCESS_TYPE type) { process_type_ = type; }

void ORVDStates::SetWorkingFolder(const char *folder) {
  if (folder != nullptr) working_folder_ = folder;
}

bool ORVDStates::InitSharedMem() {
  std::string path = ORVDPrefix::GetInstance().GetUnixSHMPath();
  bool printer = process_type_ != PROCESS_TYPE_MONITOR && process_type_ != PROCESS_TYPE_WORKER;
  // A repeated call first gives up the earlier mapping and descriptor, which would otherwise leak
  // when fd_ and block_ are overwritten.
  ReleaseMapping();
  // The printer only reads: it never creates the file and needs no write
  // access, so an unprivileged -s works. Nobody follows a link planted in
  // the file's place, and the printer does not wait on a FIFO there.
  fd_ = printer ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)
                : open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    // Saved before anything else runs, because later library calls may change errno.
    int error = errno;
    STATES_LOG(ORVD_LOG_ERR, "Open %s failed: %s(%d)", path.c_str(), strerror(error), error);
    DeinitSharedMem();
    return false;
  }
  struct stat attributes;
  // The checks look at the descriptor and not the path, so they describe the file that gets mapped
  // even if the path is replaced meanwhile.
  if (fstat(fd_, &attributes) != 0) {
    int error = errno;
    STATES_LOG(ORVD_LOG_ERR, "Open %s failed: %s(%d)", path.c_str(), strerror(error), error);
    DeinitSharedMem();
    return false;
  }
  // O_NOFOLLOW turns away only symbolic links; a FIFO or a device can still be opened and is
  // refused here.
  if (!S_ISREG(attributes.st_mode)) {
    STATES_LOG(ORVD_LOG_ERR, "Open %s failed: %s(%d)", path.c_str(), "not a regular file", EINVAL);
    DeinitSharedMem();
    return false;
  }
  // A file someone else owns may be theirs to change under the daemon.
  if (!printer && attributes.st_uid != geteuid()) {
    char reason[96];
    snprintf(reason, sizeof reason, "owned by uid %u, not by uid %u", (unsigned)attributes.st_uid,
             (unsigned)geteuid());
    STATES_LOG(ORVD_LOG_ERR, "Open %s failed: %s(%d)", path.c_str(), reason, EPERM);
    DeinitSharedMem();
    return false;
  }
  if (!printer) {
    // Anyone who may write the block can make the monitor restart a worker
    // that was asked to stop.
    if ((attributes.st_mode & (S_IWGRP | S_IWOTH)) != 0) fchmod(fd_, 0644);
    // Mapping past the end of a short file would fault on first access.
    if (attributes.st_size < ORVD_STATES_BLOCK_SIZE && ftruncate(fd_, ORVD_STATES_BLOCK_SIZE) != 0) {
      int error = errno;
      STATES_LOG(ORVD_LOG_ERR, "mmap %s failed: fd=%d, %s(%d)", path.c_str(), fd_, strerror(error),
                 error);
      DeinitSharedMem();
      return false;
    }
  } else if (attributes.st_size < ORVD_STATES_BLOCK_SIZE) {
    // The printer's descriptor is read-only, so it cannot extend a short file as the other types
    // do and gives up instead.
    STATES_LOG(ORVD_LOG_ERR, "mmap %s failed: fd=%d, %s(%d)", path.c_str(), fd_, strerror(EINVAL),
               EINVAL);
    DeinitSharedMem();
    return false;
  }
  // The protection has to match the open mode: a shared writable mapping of an O_RDONLY descriptor
  // fails with EACCES. MAP_SHARED makes one process's writes visible to the others.
  int protection = printer ? PROT_READ : PROT_READ | PROT_WRITE;
  void *address = mmap(nullptr, ORVD_STATES_BLOCK_SIZE, protection, MAP_SHARED, fd_, 0);
  if (address == MAP_FAILED) {
    int error = errno;
    STATES_LOG(ORVD_LOG_ERR, "mmap %s failed: fd=%d, %s(%d)", path.c_str(), fd_, strerror(error),
               error);
    DeinitSharedMem();
    return false;
  }
  block_ = static_cast<orvd_states_block *>(address);
  // Writable tests this flag, so that a setter called in a printer returns an error instead of
  // faulting on a read-only page.
  read_only_ = printer;
  STATES_LOG(ORVD_LOG_CRIT, "Init shared memory successfully");
  return true;
}

// Also the way out of each failed step in InitSharedMem, so it has to cope with a descriptor that
// has no mapping yet.
void ORVDStates::DeinitSharedMem() {
  ReleaseMapping();
  STATES_LOG(ORVD_LOG_CRIT, "Deinit shared memory successfully");
}

// The order matters: the scan cache is unbound first, then the block is unmapped, then the file is
// closed. Only rows still bound to this block are unbound, so statistics bound elsewhere stay in
// place. Resetting block_ and fd_ makes a second call do nothing.
void ORVDStates::ReleaseMapping() {
  if (block_ != nullptr) {
    // The scan cache must not count into a block that is gone.
    for (int type = 0; type < ORVD_STATES_ROWS; ++type)
      if (scancache_bound_stats(type) == &block_->rows[type]) scancache_cfgstats(type, nullptr);
    munmap(block_, ORVD_STATES_BLOCK_SIZE);
    block_ = nullptr;
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  read_only_ = false;
}

bool ORVDStates::InitStates() {
  if (!InitSharedMem()) {
    STATES_LOG(ORVD_LOG_ERR, "Init ORVD states failed");
    return false;
  }
  // The monitor starts from zero and drops the figures of an earlier run. The worker does not
  // clear the block, so the restart counts survive when a new worker maps it. A printer only needs
  // the mapping.
  if (process_type_ == PROCESS_TYPE_MONITOR) {
    memset(block_, 0, ORVD_STATES_BLOCK_SIZE);
  } else if (process_type_ == PROCESS_TYPE_WORKER) {
    for (int type = 0; type < ORVD_STATES_ROWS; ++type) scancache_cfgstats(type, &block_->rows[type]);
  }
  STATES_LOG(ORVD_LOG_ERR, "Init ORVD states successfully");
  return true;
}

void ORVDStates::DeinitStates() {
  DeinitSharedMem();
  STATES_LOG(ORVD_LOG_CRIT, "Deinit ORVD states successfully");
}

// A block mapped read-only (the printer's) takes no writes.
bool ORVDStates::Writable() const { return block_ != nullptr && !read_only_; }

// Stores the reason for GetAndClearRestartReason and counts it. A value outside OOM to FD leaks is
// stored as none, counts nothing and still returns true.
bool ORVDStates::SetRestartReason(ORVD_RESTART_REASON reason) {
  if (!Writable()) {
    STATES_LOG(ORVD_LOG_ERR, "Invalid shared memory address");
    return false;
  }
  int value = (int)reason;
  if (value < ORVD_RESTART_REASON_OOM || value > ORVD_RESTART_REASON_FD_LEAKS) {
    block_->restart_reason = ORVD_RESTART_REASON_NONE;
    return true;
  }
  // Reasons start at 1 for OOM but the counters start at 0, hence value - 1: OOM goes to
  // restart_count[0] and FD leaks, 4, to restart_count[3]. The range check above keeps the index
  // inside the array.
  block_->restart_reason = value;
  // Counted unsigned, so a counter at its limit wraps instead of overflowing.
  int32_t count = (int32_t)((uint32_t)block_->restart_count[value - 1] + 1u);
  block_->restart_count[value - 1] = count;
  STATES_LOG(ORVD_LOG_CRIT, "Update restart count for %s, count=%d", orvd_restart_reason_string[value],
             count);
  return true;
}

// Needs a writable block because reading also resets the reason, so that one restart is not
// reported twice. A printer gets NONE.
ORVD_RESTART_REASON ORVDStates::GetAndClearRestartReason() {
  if (!Writable()) {
    STATES_LOG(ORVD_LOG_ERR, "Invalid shared memory address");
    return ORVD_RESTART_REASON_NONE;
  }
  int reason = block_->restart_reason;
  block_->restart_reason = ORVD_RESTART_REASON_NONE;
  return (ORVD_RESTART_REASON)reason;
}

// Works on a read-only mapping too. The casts undo the signed storage: a counter that has gone one
// past 2147483647 is stored as -2147483648 and comes back as 2147483648.
bool ORVDStates::GetRestartReasonCount(orvd_restart_reason_count_t &counts) {
  if (block_ == nullptr) {
    STATES_LOG(ORVD_LOG_ERR, "Invalid shared memory address");
    return false;
  }
  counts.oom = (uint32_t)block_->restart_count[0];
  counts.ipc_hang = (uint32_t)block_->restart_count[1];
  counts.change_thread_pool = (uint32_t)block_->restart_count[2];
  counts.fd_leaks = (uint32_t)block_->restart_count[3];
  return true;
}

// Reads the live block row by row, so the figures may move between lines while a worker is
// counting.
void ORVDStates::PrintStates() {
  if (block_ == nullptr) {
    STATES_LOG(ORVD_LOG_ERR, "Can not access shared memory");
    return;
  }
  for (int type = 0; type < ORVD_STATES_ROWS; ++type) {
    const scancache_stats &row = block_->rows[type];
    STATES_LOG(ORVD_LOG_DEBUG, "%s:\t max=%d \tsize=%d \tadd=%d \texpire=%d \tevict=%d \tcollision=%d",
               kRowNames[type], (int)row.max, (int)row.size, (int)row.add, (int)row.expire,
               (int)row.evict, (int)row.collision);
    STATES_LOG(ORVD_LOG_DEBUG, "  \t query=%d \thit=%d \tmiss=%d", (int)row.query, (int)row.hit,
               (int)row.miss);
  }
  STATES_LOG(ORVD_LOG_DEBUG, "Restart reason (%d) count:", block_->restart_reason);
  STATES_LOG(ORVD_LOG_DEBUG, "\tOut of memory: %d", block_->restart_count[0]);
  STATES_LOG(ORVD_LOG_DEBUG, "\tIPC command hang: %d", block_->restart_count[1]);
  STATES_LOG(ORVD_LOG_DEBUG, "\tChange thread pool mode: %d", block_->restart_count[2]);
}
