/* The monitor's pid file (ORVDPrefix::GetPidFile: its process id in decimal
 * and a newline) and the check for another running instance. */
#ifndef KX_AM_PID_FILE_H
#define KX_AM_PID_FILE_H

#include <sys/types.h>

#include <string>

/* Whether the process runs the installed executable: its command line begins
 * with ORVDPrefix::GetAMCmdLine. */
bool real_kx_am(pid_t pid);
/* The same check against any executable path. */
bool process_runs_program(pid_t pid, const std::string &executable);

/* Before the forks: 1 when another instance runs (the pid file is left as it
 * is), else 0. */
int check_pidfile(void);
/* In the monitor: ends the process with status 1 when another instance runs,
 * else replaces a stale file and writes the monitor's pid. */
void init_pidfile(void);
/* Removes the file when it holds the monitor's pid; in any other process it
 * only says so in the normal log. */
void fini_pidfile(void);

#endif
