// do_daemon: the two forks that detach kx_am and the monitor's start and end.
#include "monitor.h"

#include <errno.h>
#include <stdlib.h>
#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "monitor_internal.h"
#include "monitor_log.h"
#include "orvd_daemon_exports.h"
#include "orvd_prefix.h"
#include "orvd_states.h"
#include "pid_file.h"

int orvd_monitor_pid = 0;

namespace {

void close_inherited_descriptors(void) {
  struct rlimit limit;
  unsigned last = ~0U;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 3)
    last = (unsigned)(limit.rlim_cur - 1);
  if (syscall(SYS_close_range, 3U, last, 0U) == 0) return;
  for (unsigned fd = 3; fd <= last && fd < 65536; ++fd) close((int)fd);
}

void redirect_standard_streams(void) {
  int input = open("/dev/null", O_RDONLY);
  int output = open("/dev/null", O_WRONLY);
  if (input >= 0) dup2(input, STDIN_FILENO);
  if (output >= 0) {
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
  }
  if (input > STDERR_FILENO) close(input);
  if (output > STDERR_FILENO) close(output);
}

pid_t fork_detaching(void) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    MONITOR_LOG(ORVD_LOG_ERR, "[DAEMON] (1) pid <0 Unable to fork: %s", strerror(errno));
    monitor_end();
  }
  return pid;
}

}  // namespace

void monitor_end(void) {
  MONITOR_LOG(ORVD_LOG_CRIT, "Monitor process %d(%X) end.", (int)getpid(), (int)getpid());
  ORVDStates::GetInstance().DeinitStates();
  // Before the monitor exists the file holds no pid yet, only the lock.
  if (orvd_monitor_pid == 0 || getpid() != orvd_monitor_pid) abandon_pidfile();
  fini_pidfile();
  g_free(orvd_watchdog_log_path);
  orvd_watchdog_log_path = nullptr;
  exit(0);
}

int do_daemon(const char *work_dir) {
  orvd_is_daemon = 1;
  close_inherited_descriptors();
  if (chdir(work_dir) != 0) {
    // -d has checked the directory; the monitor runs from where it is.
  }
  g_free(orvd_watchdog_log_path);
  orvd_watchdog_log_path = g_strdup(ORVDPrefix::GetInstance().GetLogFile(orvd_log_path).c_str());
  MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] do_daemon is doing %s", orvd_watchdog_log_path);
  if (check_pidfile() != 0) return 1;
  // Taken before any shared file is written: a start that loses to another
  // must not zero the state block of the one that won.
  if (init_pidfile() != 0) return 1;

  MONITOR_LOG(ORVD_LOG_NOTICE, "[DAEMON] First fork()");
  if (fork_detaching() > 0) {
    MONITOR_LOG(ORVD_LOG_NOTICE,
                "[DAEMON] (1) We're the parent - exit and let the child keep chugging.");
    exit(0);
  }
  setsid();
  if (chdir(work_dir) != 0) {
  }
  ORVDStates &states = ORVDStates::GetInstance();
  states.SetProcessType(ORVDStates::PROCESS_TYPE_MONITOR);
  states.SetWorkingFolder(work_dir);
  if (!states.InitStates()) monitor_end();

  MONITOR_LOG(ORVD_LOG_NOTICE, "[DAEMON] Second fork()");
  if (fork_detaching() > 0) {
    MONITOR_LOG(ORVD_LOG_NOTICE,
                "[DAEMON] (2) We're the parent - exit and let the child keep chugging.");
    exit(0);
  }
  orvd_monitor_pid = (int)getpid();
  daemon_handle_signal();
  redirect_standard_streams();
  write_pidfile();
  return restart_loop();
}
