/*
 * Lets one monitor run per pid file, using both a lock on the file and the pid written in it.
 * check_pidfile only reads an existing file; init_pidfile then takes the lock, clears a stale
 * number and keeps the descriptor in pidfile_fd. The lock belongs to the open file, so it survives
 * do_daemon's forks, and the final monitor writes its pid through the same descriptor. Each worker
 * closes its inherited copy. At the end the file is removed only if it holds the monitor's pid or,
 * before a monitor exists, if it is still empty.
 */
#include "pid_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "monitor.h"
#include "monitor_log.h"
#include "orvd_prefix.h"

namespace {

enum class PidRead { NO_FILE, EMPTY, NUMBER };

// The pid file, open and locked from init_pidfile on; -1 when not held.
int pidfile_fd = -1;

// Text that is not a number reads as 0, which names no process.
PidRead read_pid(FILE *fp, unsigned *pid) {
  *pid = 0;
  int fields = fscanf(fp, "%u", pid);
  // Nothing but white space counts as empty too. Text such as "abc" yields no field but not EOF,
  // so it is reported as NUMBER with pid 0, and init_pidfile clears it like a stale number.
  if (fields == EOF) return PidRead::EMPTY;
  if (fields != 1) *pid = 0;
  return PidRead::NUMBER;
}

bool names_other_instance(unsigned pid) {
  // A stale file can hold a number the system has since given to this very process, whose command
  // line would match as well.
  return pid != (unsigned)getpid() && real_kx_am((pid_t)pid);
}

}  // namespace

// Compares the start of /proc/<pid>/cmdline with the given text, over that text's length only, so
// the arguments that follow play no part.
bool process_runs_program(pid_t pid, const std::string &executable) {
  // 0 and negative numbers would probe process groups, not one process.
  int probe = pid > 0 ? kill(pid, 0) : -1;
  if (probe != 0) {
    MONITOR_LOG(ORVD_LOG_CRIT, "Process %d not running, r_code= %d", (int)pid, probe);
    return false;
  }
  char path[64];
  snprintf(path, sizeof(path), "/proc/%u/cmdline", (unsigned)pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    MONITOR_LOG(ORVD_LOG_CRIT, "Process %d not running due to unexist %s", (int)pid, path);
    return false;
  }
  std::string start(executable.size(), '\0');
  size_t got = 0;
  // A read may deliver less than asked, so it is repeated until the length is reached or the data
  // ends; an interrupted read is simply retried.
  while (got < start.size()) {
    ssize_t n = read(fd, &start[got], start.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(fd);
  // A zombie has an empty command line and is turned away here, as is an empty executable text,
  // for which nothing is read.
  if (got == 0 || got < executable.size() || start != executable) return false;
  MONITOR_LOG(ORVD_LOG_CRIT, "Process %d is kx_am", (int)pid);
  return true;
}

bool real_kx_am(pid_t pid) {
  return process_runs_program(pid, ORVDPrefix::GetInstance().GetAMCmdLine());
}

// Returns 1 only when the file names another running instance; a missing, empty or stale file
// gives 0. Nothing is changed here, since the lock is not held yet.
int check_pidfile(void) {
  ORVDPrefix &prefix = ORVDPrefix::GetInstance();
  std::string process_name = prefix.GetProcessName();
  std::string path = prefix.GetPidFile();
  g_set_prgname(process_name.c_str());
  FILE *fp = fopen(path.c_str(), "re");
  if (fp == nullptr) {
    MONITOR_LOG(ORVD_LOG_CRIT, "No pidfile found");
    return 0;
  }
  MONITOR_LOG(ORVD_LOG_CRIT, "Error: %.128s present, %s is probably already running.",
              path.c_str(), process_name.c_str());
  unsigned pid = 0;
  PidRead read = read_pid(fp, &pid);
  fclose(fp);
  if (read == PidRead::EMPTY) {
    MONITOR_LOG(ORVD_LOG_CRIT, "Could not read pid from pidfile %s", path.c_str());
    return 0;
  }
  if (names_other_instance(pid)) {
    MONITOR_LOG(ORVD_LOG_CRIT, "Error: %.128s (%u) is running.", path.c_str(), pid);
    MONITOR_LOG(ORVD_LOG_CRIT, "another %s process is already running, exiting",
                process_name.c_str());
    return 1;
  }
  MONITOR_LOG(ORVD_LOG_CRIT, "Process %d not running, r_code= %d", (int)pid, 0);
  return 0;
}

int init_pidfile(void) {
  ORVDPrefix &prefix = ORVDPrefix::GetInstance();
  std::string path = prefix.GetPidFile();
  g_set_prgname(prefix.GetProcessName().c_str());
  bool created = false;
  // Opening comes first and creation uses O_EXCL, so created is true only if this process made the
  // file. If another start makes it in between, EEXIST leads to opening that one. O_NOFOLLOW
  // refuses a symbolic link as the file, and O_CLOEXEC keeps the lock out of programs started
  // later, such as the clean-up script.
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    // The monitor still supervises; only a second start would go unnoticed.
    MONITOR_LOG(ORVD_LOG_ERR, "Cannot write pid file %s: %s", path.c_str(), g_strerror(errno));
    return 0;
  }
  unsigned pid = 0;
  auto read_number = [&] {
    // fclose would close fd itself, so the stream gets a duplicate. Closing that does not drop the
    // lock, but both share one file offset, which the reading moves.
    int copy = dup(fd);
    FILE *fp = copy >= 0 ? fdopen(copy, "r") : nullptr;
    if (fp == nullptr) {
      if (copy >= 0) close(copy);
      return PidRead::EMPTY;
    }
    PidRead read = read_pid(fp, &pid);
    fclose(fp);
    return read;
  };
  // The lock lives as long as the monitor: a start that finds it taken is
  // refused before it writes any shared file, even while the holder has not
  // written its pid yet.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    read_number();
    MONITOR_LOG(ORVD_LOG_CRIT, "Error: %.128s (%u) is running.", path.c_str(), pid);
    MONITOR_LOG(ORVD_LOG_CRIT, "another %s process is already running, exiting",
                prefix.GetProcessName().c_str());
    close(fd);
    return 1;
  }
  if (!created) {
    MONITOR_LOG(ORVD_LOG_CRIT, "Error: %.128s present, kx_am is probably already running.",
                path.c_str());
    // A free lock alone does not prove that nobody runs: when pidfile_fd is -1, write_pidfile
    // records a pid without holding any lock.
    PidRead read = read_number();
    if (read == PidRead::NUMBER && names_other_instance(pid)) {
      MONITOR_LOG(ORVD_LOG_CRIT, "Error: %.128s (%u) is running.", path.c_str(), pid);
      close(fd);
      MONITOR_LOG(ORVD_LOG_CRIT, "Application %.128s exit!", g_get_prgname());
      return 1;
    }
    // Emptied in place: a file removed and made anew would not be the one locked.
    if (read == PidRead::NUMBER) {
      if (ftruncate(fd, 0) != 0) {
      }
      MONITOR_LOG(ORVD_LOG_CRIT, "Error: %.128s (%u) is not running, and delete the file.",
                  path.c_str(), pid);
    }
  }
  // Left open on purpose, because closing the last copy of the descriptor would release the lock.
  pidfile_fd = fd;
  return 0;
}

void write_pidfile(void) {
  std::string path = ORVDPrefix::GetInstance().GetPidFile();
  char text[32];
  int length = snprintf(text, sizeof(text), "%d\n", (int)getpid());
  int fd = pidfile_fd >= 0
               ? pidfile_fd
               : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  // The held file is emptied first, so that a shorter pid leaves no old digits behind. pwrite at
  // offset 0 is independent of the offset that earlier reading moved. For pid 1234 it must write
  // the 5 bytes "1234\n".
  bool written = fd >= 0 && (fd != pidfile_fd || ftruncate(fd, 0) == 0) &&
                 pwrite(fd, text, (size_t)length, 0) == length;
  // Saved before close can overwrite it; it is used only when writing failed.
  int error = errno;
  if (fd >= 0 && fd != pidfile_fd) close(fd);
  if (!written)
    MONITOR_LOG(ORVD_LOG_ERR, "Cannot write pid file %s: %s", path.c_str(), g_strerror(error));
}

// Closes this process's copy instead of unlocking: an explicit unlock would act on the shared open
// file and take the lock from the monitor as well.
void release_pidfile_lock(void) {
  if (pidfile_fd < 0) return;
  close(pidfile_fd);
  pidfile_fd = -1;
}

void abandon_pidfile(void) {
  if (pidfile_fd < 0) return;
  struct stat attributes;
  // Nothing was written yet: the file only held the lock.
  if (fstat(pidfile_fd, &attributes) == 0 && attributes.st_size == 0)
    unlink(ORVDPrefix::GetInstance().GetPidFile().c_str());
  // Comes after the unlink, so no other start can lock the file by that name just before it
  // disappears.
  release_pidfile_lock();
}

void fini_pidfile(void) {
  // Only the monitor may remove the file. Workers and the processes before the monitor leave here.
  if (orvd_monitor_pid == 0 || getpid() != orvd_monitor_pid) {
    ORVD_LOG(ORVD_LOG_CRIT, "Pid %X/%X try to delete pid file, but it's child.", (int)getpid(),
             orvd_monitor_pid);
    return;
  }
  std::string path = ORVDPrefix::GetInstance().GetPidFile();
  int pid = 0;
  FILE *fp = fopen(path.c_str(), "re");
  if (fp != nullptr) {
    if (fscanf(fp, "%d", &pid) != 1) pid = 0;
    fclose(fp);
  }
  // Removes the file only if it still holds this monitor's pid. A missing or unreadable file
  // leaves pid at 0, which cannot match here, so a second call from monitor_end after the file is
  // gone only logs.
  if (pid == orvd_monitor_pid) {
    unlink(path.c_str());
    MONITOR_LOG(ORVD_LOG_CRIT, "Pid %X/%X delete pid file.", (int)getpid(), orvd_monitor_pid);
  } else {
    MONITOR_LOG(ORVD_LOG_CRIT, "Pid %X/%X should not delete pid file (%d).", (int)getpid(),
                orvd_monitor_pid, pid);
  }
}
