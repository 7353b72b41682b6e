/* What the monitor's files share. */
#ifndef KX_AM_MONITOR_INTERNAL_H
#define KX_AM_MONITOR_INTERNAL_H

#include <poll.h>
#include <stdint.h>
#include <time.h>

/* SIGTERMs from other processes; more than two stop the wait for a worker. */
extern int monitor_sigterm_count;

/* Logs "end", closes the shared states, removes the pid file, exits 0. */
[[noreturn]] void monitor_end(void);

/* Relays what the handlers recorded, in arrival order. Call only while the
 * relayed signals are blocked, which is everywhere outside monitor_wait. */
void relay_recorded_signals(void);
/* ppoll with the relayed signals unblocked for the wait alone, so a signal
 * that comes just before it still interrupts it. */
int monitor_wait(struct pollfd *fds, nfds_t count, const struct timespec *timeout);
/* Waits the time, relaying signals; a SIGTERM cuts it short. */
void monitor_sleep(int64_t milliseconds);
/* In a new worker: the monitor's handlers go; the relayed signals stay
 * blocked until the worker installs its own handlers. */
void reset_worker_signals(void);

/* Forks workers until there is a reason to stop; 0 in each worker. */
int restart_loop(void);

#endif
