// The worker's signal handling. SIGINT, SIGTERM, SIGUSR1 and SIGUSR2 only
// write their number into a pipe; one relay thread does what they mean, in
// the order they came. The fault handlers do only what is safe inside a
// handler.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "daemon_options.h"
#include "orvd_daemon_exports.h"
#include "orvd_event.h"
#include "orvd_log.h"
#include "worker.h"

volatile int orvd_fault_signal = 0;
const int kx_am_fault_signals[KX_AM_FAULT_SIGNAL_COUNT] = {SIGQUIT, SIGILL,  SIGFPE,
                                                           SIGSEGV, SIGBUS,  SIGSYS,
                                                           SIGTRAP, SIGXCPU, SIGXFSZ};

namespace {

// Element 0 is read by the relay thread and element 1 is written by the handlers; -1 means the
// pipe has not been made.
int relay_pipe[2] = {-1, -1};

void post_signal(int signal_number) {
  // The handler may interrupt code between a failed call and its look at errno, so the write must
  // leave errno as it was.
  int saved = errno;
  unsigned char number = (unsigned char)signal_number;
  ssize_t written = write(relay_pipe[1], &number, 1);
  (void)written;  // a full pipe already holds enough to act on
  errno = saved;
}

void close_hook_descriptors() {
  int *slots[] = {&orvd_rtscan_hook_fd, &orvd_bm_hook_fd, &orvd_fanotify_hook_fd};
  for (int *slot : slots) {
    if (*slot >= 0) close(*slot);
    *slot = -1;
  }
}

// Without SA_RESTART a blocking call can return EINTR when one of these handlers runs, so callers
// have to retry, as relay_signals does.
bool install(int signal_number, void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  return sigaction(signal_number, &action, nullptr) == 0;
}

void *relay_signals(void *) {
  for (;;) {
    unsigned char number = 0;
    ssize_t got = read(relay_pipe[0], &number, 1);
    if (got < 0 && errno == EINTR) continue;
    // End of file or a real read error ends the thread; from then on posted numbers have no
    // effect.
    if (got <= 0) return nullptr;
    switch (number) {
      case SIGINT:
      case SIGTERM:
        shutdown_process(number);
        break;
      case SIGUSR1:
        inc_debug_level(number);
        break;
      case SIGUSR2:
        dec_debug_level(number);
        break;
      default:
        break;
    }
  }
}

}  // namespace

// Asks the core for its exit through an event. If no event can be allocated, clearing the running
// flag ends the main loop directly.
void shutdown_process(int) {
  _orvd_event *event = orvd_event_alloc(0);
  if (event == nullptr) {
    orvd_main_running = 0;
  } else {
    event->target = ORVD_MODULE_ID_CORE;
    event->source = ORVD_MODULE_ID_CORE;
    event->type = ORVD_EVENT_CORE_EXIT;
    send_orvd_event_async(event);
    orvd_event_release(event);
  }
  ORVD_LOG(ORVD_LOG_INFO, "shutdown process");
}

// For SIGSEGV the number is stored first, then abort raises SIGABRT. abort_signal_handler finds it
// non-zero, skips closing the descriptors again and returns, after which abort ends the process
// with SIGABRT.
void fatal_signal_handler(int signal_number) {
  close_hook_descriptors();
  orvd_fault_signal = signal_number;
  orvd_main_running = 0;
  // In the worker the pid file belongs to the monitor: nothing to delete.
  abort();
}

void abort_signal_handler(int) {
  if (orvd_fault_signal == 0) {
    close_hook_descriptors();
    orvd_fault_signal = SIGABRT;
  }
  orvd_main_running = 0;
  orvd_fault_signal = 0;
}

void worker_install_signal_handlers(void) {
  // Only the write end is non-blocking: a handler must not hang on a full pipe, while the relay
  // thread should sleep in read until a number comes.
  if (relay_pipe[0] < 0 && pipe2(relay_pipe, O_CLOEXEC) == 0)
    fcntl(relay_pipe[1], F_SETFL, fcntl(relay_pipe[1], F_GETFL) | O_NONBLOCK);
  if (!install(SIGINT, post_signal) || !install(SIGTERM, post_signal) ||
      !install(SIGUSR1, post_signal) || !install(SIGUSR2, post_signal))
    return;
  for (int fault : kx_am_fault_signals)
    if (!install(fault, fatal_signal_handler)) return;
  if (!install(SIGABRT, abort_signal_handler)) return;
  // A write to a closed pipe or socket then fails with EPIPE instead of ending the worker.
  install(SIGPIPE, SIG_IGN);
}

void worker_start_signal_relay(void) {
  if (relay_pipe[0] < 0) return;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, relay_signals, nullptr) == 0) pthread_detach(thread);
}
