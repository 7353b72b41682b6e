/* The monitor: unless started with -n, kx_am detaches with two forks, and the
 * surviving process owns the pid file, relays SIGTERM, SIGUSR1 and SIGUSR2 to
 * the worker and starts the worker again until there is a reason to stop. */
#ifndef KX_AM_MONITOR_H
#define KX_AM_MONITOR_H

#include <signal.h>

#include "daemon_settings.h"

/* The monitor's process id; 0 until the monitor sets it. */
extern int orvd_monitor_pid KX_AM_PRIVATE;

/* 1 when another instance runs; 0 in every worker it forks. The monitor and
 * the processes between it and the caller never return. */
int do_daemon(const char *work_dir);

/* The monitor's handlers and the signal set-up: the handlers only record the
 * signal and its sender; the monitor logs and relays them in its waits. */
void daemon_handle_signal(void);
void pass_term_signal(int signal_number, siginfo_t *info, void *context);
void pass_signal(int signal_number, siginfo_t *info, void *context);

/* Runs the installation's clean-up script with the three file counts. */
void cleanup_core_dumps(void);

#endif
