/* The monitor process: detaches from the caller, owns the pid file, relays
 * SIGTERM, SIGUSR1 and SIGUSR2 to the worker and restarts it. */
#ifndef KX_AM_MONITOR_H
#define KX_AM_MONITOR_H

#include <signal.h>
#include <sys/types.h>

#include <string>

/* 1 when another instance runs (the caller ends with 1); 0 in every worker
 * it forks. The monitor and the processes between never return. */
int do_daemon(const std::string &work_dir);
/* Whether the process is a running kx_am started by its installed path. */
bool real_kx_am(pid_t pid);
/* Removes the pid file, in the monitor only. */
void fini_pidfile(void);
/* The monitor's relays, run in the restart loop with the sender's
 * information (never inside a signal handler). */
void pass_term_signal(int signal_number, const siginfo_t *info);
void pass_signal(int signal_number, const siginfo_t *info);
/* One line into the monitor's log ("[kx_am-M/%d] | ... | file:line:function"). */
void monitor_log(int priority, int line, const char *function, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

#define MONITOR_LOG(priority, ...) monitor_log((priority), __LINE__, __func__, __VA_ARGS__)

#endif
