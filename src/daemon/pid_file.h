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
/* Before the forks, after check_pidfile: takes the pid file (created 0644
 * when missing, never through a link) and locks it for the life of the
 * monitor. 1 when another start holds the lock or the file names another
 * running instance; else 0, with a stale number emptied. */
int init_pidfile(void);
/* In the monitor: writes its pid into the file it holds. */
void write_pidfile(void);
/* In a worker: lets go of the monitor's descriptor of the file. */
void release_pidfile_lock(void);
/* When the monitor never came to be: removes the file if still empty. */
void abandon_pidfile(void);
/* Removes the file when it holds the monitor's pid; in any other process it
 * only says so in the normal log. */
void fini_pidfile(void);

#endif
