// The monitor's signals. The handlers run only inside monitor_wait, where the
// relayed signals are unblocked; everywhere else they stay pending, so the
// record is never read while a handler writes it.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "monitor.h"
#include "monitor_internal.h"
#include "monitor_log.h"

int monitor_sigterm_count = 0;

namespace {

struct RecordedSignal {
  int signal_number;
  pid_t sender;
};

// Standard signals do not queue: a handful of entries covers one wait.
constexpr int kRecordedMax = 32;
RecordedSignal recorded[kRecordedMax];
// Written by the handlers and read by relay_recorded_signals; entries below this count are
// complete.
volatile sig_atomic_t recorded_count = 0;
// The mask in force during a wait. daemon_handle_signal fills it and must therefore run before the
// first monitor_wait.
sigset_t wait_mask;

// Runs inside a signal handler, so it only stores values and leaves logging and kill to the relay.
// The entry is filled before the count is raised. Once 32 entries are waiting, further signals are
// dropped.
void record(int signal_number, const siginfo_t *info) {
  int count = recorded_count;
  if (count >= kRecordedMax) return;
  recorded[count].signal_number = signal_number;
  recorded[count].sender = info != nullptr ? info->si_pid : 0;
  recorded_count = count + 1;
}

void relay_term(int signal_number, pid_t sender) {
  // The echo of the monitor's own relay to its group.
  if (sender == getpid()) return;
  // Keeps restart_loop from starting another worker. The count below lets wait_for_worker give up
  // at the third SIGTERM.
  orvd_main_running = 0;
  ++monitor_sigterm_count;
  MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] signal:%d doing %X/%X/%X time:%d is_running:%d",
              signal_number, (int)getpid(), orvd_monitor_pid, (int)sender, monitor_sigterm_count,
              orvd_main_running);
  // Process 0 addresses the monitor's whole process group: the worker, which inherits the group at
  // fork, and the monitor itself. The monitor's own copy returns later with its own pid as sender
  // and is dropped above.
  kill(0, SIGTERM);
}

void relay_user_signal(int signal_number, pid_t sender) {
  MONITOR_LOG(ORVD_LOG_WARNING, "[DAEMON] pass_signal:%d doing %X/%X/%X is_running:%d",
              signal_number, (int)getpid(), orvd_monitor_pid, (int)sender, orvd_main_running);
  // Without this check the signal sent to the group would come back to the monitor and be relayed
  // again without end. The line above logs the echo too.
  if (sender == getpid()) return;
  MONITOR_LOG(ORVD_LOG_WARNING, "[DAEMON] pass_signal: %d to child", signal_number);
  kill(0, signal_number);
}

const char *blocked_text(const sigset_t &mask, int signal_number) {
  return sigismember(&mask, signal_number) == 1 ? "BLOCK" : "NOT BLOCK";
}

[[noreturn]] void set_up_failed(const char *call) {
  MONITOR_LOG(ORVD_LOG_ERR, "%s() %s ", call, strerror(errno));
  exit(0);
}

}  // namespace

void pass_term_signal(int signal_number, siginfo_t *info, void *) { record(signal_number, info); }

void pass_signal(int signal_number, siginfo_t *info, void *) { record(signal_number, info); }

// The signals that kill sends back to the monitor stay pending while this runs, because they are
// blocked. Resetting the count at the end therefore loses none; they are recorded in the next
// monitor_wait.
void relay_recorded_signals(void) {
  int count = recorded_count;
  for (int i = 0; i < count; ++i) {
    if (recorded[i].signal_number == SIGTERM)
      relay_term(recorded[i].signal_number, recorded[i].sender);
    else
      relay_user_signal(recorded[i].signal_number, recorded[i].sender);
  }
  recorded_count = 0;
}

void daemon_handle_signal(void) {
  const struct {
    int signal_number;
    void (*handler)(int, siginfo_t *, void *);
  } handlers[] = {{SIGTERM, pass_term_signal}, {SIGUSR1, pass_signal}, {SIGUSR2, pass_signal}};
  for (const auto &entry : handlers) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = entry.handler;
    // No SA_RESTART: the signal must interrupt the wait. The three block each
    // other so one record is written at a time.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGUSR1);
    sigaddset(&action.sa_mask, SIGUSR2);
    if (sigaction(entry.signal_number, &action, nullptr) != 0) set_up_failed("sigaction");
  }
  sigset_t before;
  // With a null set this only reads the mask, so the lines below report what was blocked on entry,
  // before the change further down.
  if (sigprocmask(SIG_BLOCK, nullptr, &before) != 0) set_up_failed("sigprocmask");
  if (ORVD_LOG_ENABLED(ORVD_LOG_WARNING)) {
    const struct {
      int signal_number;
      const char *name;
    } shown[] = {{SIGCHLD, "SIGCHLD"}, {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},
                 {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}};
    for (const auto &entry : shown)
      MONITOR_LOG(ORVD_LOG_WARNING, "%s is %s.", entry.name, blocked_text(before, entry.signal_number));
  }
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGCHLD);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGUSR2);
  // Saves the previous mask in wait_mask, which is then adjusted: the three relayed signals can
  // arrive during a wait, while SIGCHLD stays blocked. The worker's end is learned from waitpid
  // and the process descriptor instead.
  if (sigprocmask(SIG_BLOCK, &blocked, &wait_mask) != 0) set_up_failed("sigprocmask");
  sigaddset(&wait_mask, SIGCHLD);
  sigdelset(&wait_mask, SIGTERM);
  sigdelset(&wait_mask, SIGUSR1);
  sigdelset(&wait_mask, SIGUSR2);
}

int monitor_wait(struct pollfd *fds, nfds_t count, const struct timespec *timeout) {
  return ppoll(fds, count, timeout, &wait_mask);
}

void monitor_sleep(int64_t milliseconds) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // A fixed deadline on the monotonic clock: interruptions do not lengthen the sleep, and setting
  // the system time does not alter it.
  int64_t deadline_ns = (int64_t)now.tv_sec * 1000000000 + now.tv_nsec + milliseconds * 1000000;
  // A relayed SIGTERM clears orvd_main_running and ends the sleep. After SIGUSR1 or SIGUSR2 the
  // loop waits out the time that remains.
  while (orvd_main_running == 1) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t remaining_ns = deadline_ns - ((int64_t)now.tv_sec * 1000000000 + now.tv_nsec);
    if (remaining_ns <= 0) return;
    // Splits the rest into seconds and nanoseconds: 1500 ms left is 1500000000 ns, giving 1 s and
    // 500000000 ns.
    struct timespec timeout = {(time_t)(remaining_ns / 1000000000), (long)(remaining_ns % 1000000000)};
    if (monitor_wait(nullptr, 0, &timeout) < 0 && errno == EINTR) relay_recorded_signals();
  }
}

void reset_worker_signals(void) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGTERM, SIGUSR1, SIGUSR2}) sigaction(signal_number, &action, nullptr);
  // The fork copied the monitor's records; they are not for the worker to relay.
  recorded_count = 0;
}
