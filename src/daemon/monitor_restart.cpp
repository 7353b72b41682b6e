// The restart loop: one worker per round, the throttle before each start and
// the decision after each end.
#include <errno.h>
#include <poll.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "monitor.h"
#include "monitor_internal.h"
#include "monitor_log.h"
#include "orvd_prefix.h"
#include "orvd_states.h"
#include "pid_file.h"
#include "restart_policy.h"

extern char **environ;

namespace {

// Both live in the monitor's memory and so carry over from one worker to the next; the throttle
// depends on that history.
RestartRing restart_ring;
int restart_round = 0;

enum class WorkerWait { ENDED, ABANDONED };

// Gives -1 when the system call is unknown at build time or fails at run time. wait_for_worker
// then falls back to its timed checks.
int open_process_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return (int)syscall(SYS_pidfd_open, pid, 0);
#else
  (void)pid;
  return -1;
#endif
}

// The worker's end wakes the wait through its process descriptor; without
// one the wait looks again every 100 ms.
WorkerWait wait_for_worker(pid_t worker, int *status) {
  int descriptor = open_process_descriptor(worker);
  const struct timespec recheck = {0, 100 * 1000 * 1000};
  WorkerWait outcome = WorkerWait::ENDED;
  for (;;) {
    // The third SIGTERM from outside gives up on a worker that has not ended. relay_term has
    // cleared orvd_main_running by then, so restart_loop's next round ends the monitor instead of
    // starting a worker.
    if (monitor_sigterm_count > 2) {
      outcome = WorkerWait::ABANDONED;
      break;
    }
    // WNOHANG returns 0 while the worker runs; the blocking is left to monitor_wait, the one place
    // where signals get through. Asking before waiting also catches a worker that has already
    // ended.
    pid_t ended = waitpid(worker, status, WNOHANG);
    if (ended == worker) break;
    if (ended < 0 && errno != EINTR) {
      MONITOR_LOG(ORVD_LOG_CRIT, "Error waiting for child process %s", strerror(errno));
      if (descriptor >= 0) close(descriptor);
      fini_pidfile();
      monitor_end();
    }
    // With a descriptor there is no timeout, as it becomes readable when the worker ends. Without
    // one, the null array and count 0 make the call a plain 100 ms sleep that signals can still
    // interrupt.
    struct pollfd ready = {descriptor, POLLIN, 0};
    int polled = monitor_wait(descriptor >= 0 ? &ready : nullptr, descriptor >= 0 ? 1 : 0,
                              descriptor >= 0 ? nullptr : &recheck);
    if (polled < 0 && errno == EINTR) {
      relay_recorded_signals();
      MONITOR_LOG(ORVD_LOG_WARNING, "[DAEMON] Waiting for child process interrupted - Try again");
    }
  }
  if (descriptor >= 0) close(descriptor);
  return outcome;
}

// Decides after a worker's end; returns only when another worker starts.
void decide_after(int status) {
  MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] Child process exited with status %d", status);
  WorkerEnd end = classify_worker_end(status);
  int reason = ORVD_RESTART_REASON_NONE;
  // The stored reason is read and cleared only for WorkerEnd::EXITED. For the other ends
  // restart_worker gets ORVD_RESTART_REASON_NONE and the raw status.
  if (end == WorkerEnd::EXITED) reason = (int)ORVDStates::GetInstance().GetAndClearRestartReason();
  if (end == WorkerEnd::FORCE_KILLED)
    MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] Child process terminated by force kill");
  if (end == WorkerEnd::SIGNALLED)
    MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] Child process terminated by signal: %d", WTERMSIG(status));
  // monitor_end does not return, so the lines below run only when another worker follows.
  if (!restart_worker(status, reason)) monitor_end();
  if (end == WorkerEnd::EXITED)
    MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] Restart child process due to %s detected",
                restart_reason_name(reason).c_str());
}

}  // namespace

void cleanup_core_dumps(void) {
  ORVDPrefix &prefix = ORVDPrefix::GetInstance();
  // The assignments before the path put the counts into the script's environment. Counts of 5, 3
  // and 2 give ORVD_CORE_MAX='5' ORVD_BT_MAX='3' ORVD_GDB_BT_MAX='2', followed by the script's
  // path. Nothing is inserted between directory and process name.
  std::string command = "ORVD_CORE_MAX='" + std::to_string(orvd_core_file_count) +
                        "' ORVD_BT_MAX='" + std::to_string(orvd_bt_file_count) +
                        "' ORVD_GDB_BT_MAX='" + std::to_string(orvd_gdb_bt_file_count) + "' " +
                        prefix.GetBinDir() + prefix.GetProcessName() + ".cleanup";
  // The script must not inherit the monitor's blocked signals.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const char *argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t script = 0;
  int error = posix_spawn(&script, "/bin/sh", nullptr, &attributes, const_cast<char **>(argv),
                          environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    MONITOR_LOG(ORVD_LOG_WARNING, "Error running '%s': %s (%d)", command.c_str(), strerror(error),
                error);
    return;
  }
  int status = 0;
  // Reaps the script, so it leaves no zombie and is finished before restart_loop goes on. An
  // interrupted wait is repeated; the script's exit status is not used.
  while (waitpid(script, &status, 0) < 0 && errno == EINTR) {
  }
}

int restart_loop(void) {
  for (;;) {
    if (orvd_main_running != 1) monitor_end();
    MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] do restart trashing control %d.", restart_round);
    ++restart_round;
    cleanup_core_dumps();
    // Taken once, before any delay: the throttle judges this time, and the same value is recorded
    // in the ring below.
    int64_t now = (int64_t)time(nullptr);
    RestartThrottle throttle = restart_throttle(restart_ring, now);
    if (throttle.give_up) {
      MONITOR_LOG(ORVD_LOG_CRIT,
                  "[DAEMON] Too many restarts in too short of a time, exiting (%d restarts in less "
                  "than %d seconds)",
                  throttle.recent_starts, KX_AM_RESTART_WINDOW_SECONDS);
      fini_pidfile();
      monitor_end();
    }
    if (throttle.delay_ms > 0) {
      MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] Delaying %dms before restart %d", (int)throttle.delay_ms,
                  throttle.recent_starts);
      monitor_sleep(throttle.delay_ms);
    }
    // A SIGTERM during the delay reached no worker: start none.
    if (orvd_main_running != 1) monitor_end();
    restart_ring_record(restart_ring, now);
    MONITOR_LOG(ORVD_LOG_NOTICE, "[DAEMON] fork child is doing (%d)", orvd_main_running);
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(stdout);
    pid_t worker = fork();
    if (worker < 0) {
      MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] Unable to fork child %s", strerror(errno));
      fini_pidfile();
      monitor_end();
    }
    if (worker == 0) {
      MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] fork child process %X:%X:%X is_running:%d",
                  (int)getpid(), (int)getppid(), orvd_monitor_pid, orvd_main_running);
      // The order matters: MONITOR_LOG is silent once the path is null, so the line above has to
      // come first. Dropping the worker's copy of the lock descriptor leaves the monitor's lock in
      // place, but a copy kept open would hold the lock even after the monitor's death.
      g_free(orvd_watchdog_log_path);
      orvd_watchdog_log_path = nullptr;
      release_pidfile_lock();
      reset_worker_signals();
      return 0;
    }
    MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] Monitor process %X:%X:%X is_running:%d", (int)getpid(),
                (int)getppid(), orvd_monitor_pid, orvd_main_running);
    int status = 0;
    // An abandoned worker has no status to judge, so decide_after is skipped and the check at the
    // top of the loop ends the monitor.
    if (wait_for_worker(worker, &status) == WorkerWait::ABANDONED) continue;
    decide_after(status);
  }
}
