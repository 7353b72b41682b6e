// The monitor: two forks away from the caller, the pid file, and the loop
// that forks the worker, relays signals and decides about restarts. It is
// single-threaded; its signals stay blocked and are taken only inside one
// atomic wait (sigtimedwait), so none is missed between checks.
#include "monitor.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <glib.h>

#include "daemon_settings.h"
#include "orvd_daemon_exports.h"
#include "orvd_log.h"
#include "orvd_prefix.h"
#include "orvd_states.h"
#include "restart_policy.h"
#include "worker.h"

extern char **environ;

namespace {

int sigterm_count = 0;
int restart_round = 0;
RestartRing restart_ring;

std::string pid_file() { return ORVDPrefix::GetInstance().GetPidFile(); }
std::string process_name() { return ORVDPrefix::GetInstance().GetProcessName(); }

sigset_t monitor_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  sigaddset(&set, SIGCHLD);
  return set;
}

[[noreturn]] void monitor_end() {
  MONITOR_LOG(ORVD_LOG_CRIT, "Monitor process %d(%X) end.", (int)getpid(), (unsigned)getpid());
  ORVDStates::GetInstance().DeinitStates();
  fini_pidfile();
  g_free(orvd_watchdog_log_path);
  orvd_watchdog_log_path = nullptr;
  exit(0);
}

// The pid in the file: 1 read, 0 no number before the end (empty file), -1
// no file. Text that is not a number reads as 0.
int read_pid(FILE *fp, unsigned *pid) {
  *pid = 0;
  int rc = fscanf(fp, "%u", pid);
  if (rc == EOF) return 0;
  return 1;
}

bool other_instance(unsigned pid) {
  return pid != 0 && (pid_t)pid != getpid() && real_kx_am((pid_t)pid);
}

bool check_pidfile() {
  g_set_prgname(process_name().c_str());
  std::string path = pid_file();
  FILE *fp = fopen(path.c_str(), "re");
  if (fp == nullptr) {
    MONITOR_LOG(ORVD_LOG_CRIT, "No pidfile found");
    return false;
  }
  MONITOR_LOG(ORVD_LOG_CRIT, "Error: %.128s present, %s is probably already running.",
              path.c_str(), process_name().c_str());
  unsigned pid = 0;
  int read = read_pid(fp, &pid);
  fclose(fp);
  if (read == 0) {
    MONITOR_LOG(ORVD_LOG_CRIT, "Could not read pid from pidfile %s", path.c_str());
    return false;
  }
  if (other_instance(pid)) {
    MONITOR_LOG(ORVD_LOG_CRIT, "Error: %.128s (%u) is running.", path.c_str(), pid);
    MONITOR_LOG(ORVD_LOG_CRIT, "another %s process is already running, exiting",
                process_name().c_str());
    return true;
  }
  MONITOR_LOG(ORVD_LOG_CRIT, "Process %d not running, r_code= %d", (int)pid, 0);
  return false;
}

void init_pidfile() {
  g_set_prgname(process_name().c_str());
  std::string path = pid_file();
  FILE *fp = fopen(path.c_str(), "r+e");
  if (fp != nullptr) {
    MONITOR_LOG(ORVD_LOG_CRIT, "Error: %.128s present, kx_am is probably already running.",
                path.c_str());
    unsigned pid = 0;
    if (read_pid(fp, &pid) == 1) {
      if (other_instance(pid)) {
        MONITOR_LOG(ORVD_LOG_CRIT, "Error: %.128s (%u) is running.", path.c_str(), pid);
        fclose(fp);
        MONITOR_LOG(ORVD_LOG_CRIT, "Application %.128s exit!", g_get_prgname());
        exit(1);
      }
      fclose(fp);
      unlink(path.c_str());
      MONITOR_LOG(ORVD_LOG_CRIT, "Error: %.128s (%u) is not running, and delete the file.",
                  path.c_str(), pid);
    } else {
      fclose(fp);
    }
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[32];
  int length = snprintf(text, sizeof text, "%d\n", (int)getpid());
  ssize_t written = write(fd, text, (size_t)length);
  (void)written;
  close(fd);
}

void log_mask_state(const sigset_t &mask) {
  if (!ORVD_LOG_ENABLED(ORVD_LOG_WARNING)) return;
  const struct {
    int number;
    const char *name;
  } shown[] = {{SIGCHLD, "SIGCHLD"}, {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},
               {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}};
  for (const auto &one : shown)
    MONITOR_LOG(ORVD_LOG_WARNING, "%s is %s.", one.name,
                sigismember(&mask, one.number) ? "BLOCK" : "NOT BLOCK");
}

// SIGTERM, SIGUSR1 and SIGUSR2 stay blocked with SIGCHLD: the restart loop
// takes them in its waits, with the sender's pid.
void daemon_handle_signal() {
  sigset_t before;
  sigset_t set = monitor_signals();
  if (sigprocmask(SIG_BLOCK, &set, &before) != 0) {
    MONITOR_LOG(ORVD_LOG_ERR, "sigprocmask() %s ", strerror(errno));
    exit(0);
  }
  log_mask_state(before);
}

// Waits up to timeout_ms for one of the monitor's signals and acts on it;
// the signal, or 0 when none came.
int wait_for_signal(int timeout_ms) {
  sigset_t set = monitor_signals();
  struct timespec timeout = {timeout_ms / 1000, (long)(timeout_ms % 1000) * 1000000L};
  siginfo_t info;
  int number = sigtimedwait(&set, &info, &timeout);
  if (number == SIGTERM) pass_term_signal(number, &info);
  if (number == SIGUSR1 || number == SIGUSR2) pass_signal(number, &info);
  return number > 0 ? number : 0;
}

int64_t now_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// The throttle's delay; a SIGTERM cuts it short.
void delay_restart(int delay_ms) {
  int64_t end = now_ms() + delay_ms;
  for (int64_t left = delay_ms; left > 0 && orvd_main_running == 1; left = end - now_ms())
    wait_for_signal((int)left);
}

void cleanup_core_dumps() {
  std::string script = ORVDPrefix::GetInstance().GetBinDir() + process_name() + ".cleanup";
  char core[32], bt[32], gdb_bt[32];
  snprintf(core, sizeof core, "%d", orvd_core_file_count);
  snprintf(bt, sizeof bt, "%d", orvd_bt_file_count);
  snprintf(gdb_bt, sizeof gdb_bt, "%d", orvd_gdb_bt_file_count);
  std::string command = std::string("ORVD_CORE_MAX='") + core + "' ORVD_BT_MAX='" + bt +
                        "' ORVD_GDB_BT_MAX='" + gdb_bt + "' " + script;
  // The counts go in as environment values; no shell reads the path.
  char **env = g_environ_setenv(g_strdupv(environ), "ORVD_CORE_MAX", core, TRUE);
  env = g_environ_setenv(env, "ORVD_BT_MAX", bt, TRUE);
  env = g_environ_setenv(env, "ORVD_GDB_BT_MAX", gdb_bt, TRUE);
  char *argv[] = {const_cast<char *>(script.c_str()), nullptr};
  GError *error = nullptr;
  int status = 0;
  if (!g_spawn_sync(nullptr, argv, env, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                    nullptr, &status, &error)) {
    MONITOR_LOG(ORVD_LOG_WARNING, "Error running '%s': %s (%d)", command.c_str(), error->message,
                error->code);
    g_error_free(error);
  }
  g_strfreev(env);
}

enum class WaitResult { kEnded, kStoppedWaiting, kFailed };

WaitResult wait_for_worker(pid_t worker, int *status) {
  for (;;) {
    if (sigterm_count > 2) return WaitResult::kStoppedWaiting;
    pid_t got = waitpid(worker, status, WNOHANG);
    if (got == worker) return WaitResult::kEnded;
    if (got < 0 && errno != EINTR) {
      MONITOR_LOG(ORVD_LOG_CRIT, "Error waiting for child process %s", strerror(errno));
      return WaitResult::kFailed;
    }
    int number = wait_for_signal(1000);
    if (number == SIGTERM || number == SIGUSR1 || number == SIGUSR2)
      MONITOR_LOG(ORVD_LOG_WARNING, "[DAEMON] Waiting for child process interrupted - Try again");
  }
}

// One worker's end: true to start the next one.
bool restart_after(int status) {
  MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] Child process exited with status %d", status);
  int reason = 0;
  if (WIFEXITED(status)) reason = (int)ORVDStates::GetInstance().GetAndClearRestartReason();
  bool restart = decide_after_worker(status, reason) == WorkerEndDecision::kRestart;
  if (WIFEXITED(status)) {
    if (restart)
      MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] Restart child process due to %s detected",
                  restart_reason_name(reason).c_str());
  } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
    MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] Child process terminated by force kill");
  } else if (WIFSIGNALED(status)) {
    MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] Child process terminated by signal: %d",
                WTERMSIG(status));
  }
  return restart;
}

// Returns only in a new worker.
void restart_loop() {
  for (;;) {
    if (orvd_main_running != 1) monitor_end();
    MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] do restart trashing control %d.", restart_round++);
    cleanup_core_dumps();
    int64_t now = (int64_t)time(nullptr);
    int recent = restart_recent_starts(restart_ring, now);
    int delay = restart_delay_ms(recent);
    if (delay < 0) {
      MONITOR_LOG(ORVD_LOG_CRIT,
                  "[DAEMON] Too many restarts in too short of a time, exiting (%d restarts in "
                  "less than %d seconds)",
                  recent, KX_AM_RESTART_WINDOW_SECONDS);
      fini_pidfile();
      monitor_end();
    }
    if (delay > 0) {
      MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] Delaying %dms before restart %d", delay, recent);
      delay_restart(delay);
    }
    // A SIGTERM during the delay must not meet a worker that never hears it.
    if (orvd_main_running != 1) monitor_end();
    restart_ring_record(restart_ring, now);
    MONITOR_LOG(ORVD_LOG_NOTICE, "[DAEMON] fork child is doing (%d)", orvd_main_running);
    fflush(stdout);
    pid_t worker = fork();
    if (worker < 0) {
      MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] Unable to fork child %s", strerror(errno));
      fini_pidfile();
      monitor_end();
    }
    if (worker == 0) {
      MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] fork child process %X:%X:%X is_running:%d",
                  (unsigned)getpid(), (unsigned)getppid(), (unsigned)orvd_monitor_pid,
                  orvd_main_running);
      g_free(orvd_watchdog_log_path);
      orvd_watchdog_log_path = nullptr;
      return;
    }
    MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] Monitor process %X:%X:%X is_running:%d",
                (unsigned)getpid(), (unsigned)getppid(), (unsigned)orvd_monitor_pid,
                orvd_main_running);
    int status = 0;
    WaitResult waited = wait_for_worker(worker, &status);
    if (waited == WaitResult::kStoppedWaiting) continue;
    if (waited == WaitResult::kFailed) {
      fini_pidfile();
      monitor_end();
    }
    if (!restart_after(status)) monitor_end();
  }
}

// Forks; the parent ends with 0 after its line.
void fork_away(const char *name, int round) {
  MONITOR_LOG(ORVD_LOG_NOTICE, "[DAEMON] %s fork()", name);
  fflush(stdout);
  pid_t child = fork();
  if (child < 0) {
    MONITOR_LOG(ORVD_LOG_ERR, "[DAEMON] (1) pid <0 Unable to fork: %s", strerror(errno));
    monitor_end();
  }
  if (child > 0) {
    MONITOR_LOG(ORVD_LOG_NOTICE,
                "[DAEMON] (%d) We're the parent - exit and let the child keep chugging.", round);
    _exit(0);
  }
}

void redirect_standard_streams() {
  int in = open("/dev/null", O_RDONLY);
  int out = open("/dev/null", O_WRONLY);
  if (in >= 0) dup2(in, 0);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  if (in > 2) close(in);
  if (out > 2) close(out);
}

}  // namespace

void monitor_log(int priority, int line, const char *function, const char *format, ...) {
  if (orvd_watchdog_log_path == nullptr || !ORVD_LOG_ENABLED(priority)) return;
  char text[2048];  // the logger cuts its texts there too
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  FILE *fp = fopen(orvd_watchdog_log_path, "ae");
  orvd_log_log(fp, "[kx_am-M/%d] | %s | %s:%d:%s", priority, text, ORVD_LOG_SOURCE_FILE, line,
               function);
  if (fp != nullptr) fclose(fp);
}

bool real_kx_am(pid_t pid) {
  int probe = kill(pid, 0);
  if (probe != 0) {
    MONITOR_LOG(ORVD_LOG_CRIT, "Process %d not running, r_code= %d", (int)pid, probe);
    return false;
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/cmdline", (unsigned)pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    MONITOR_LOG(ORVD_LOG_CRIT, "Process %d not running due to unexist %s", (int)pid, path);
    return false;
  }
  std::string expected = ORVDPrefix::GetInstance().GetAMCmdLine();
  std::string seen(expected.size(), '\0');
  ssize_t got = read(fd, &seen[0], seen.size());
  close(fd);
  if (got > 0 && (size_t)got == expected.size() && seen == expected) {
    MONITOR_LOG(ORVD_LOG_CRIT, "Process %d is kx_am", (int)pid);
    return true;
  }
  return false;
}

void fini_pidfile(void) {
  if (getpid() != orvd_monitor_pid) {
    ORVD_LOG(ORVD_LOG_CRIT, "Pid %X/%X try to delete pid file, but it's child.",
             (unsigned)getpid(), (unsigned)orvd_monitor_pid);
    return;
  }
  std::string path = pid_file();
  int number = 0;
  FILE *fp = fopen(path.c_str(), "re");
  if (fp != nullptr) {
    if (fscanf(fp, "%d", &number) != 1) number = 0;
    fclose(fp);
  }
  if (number == (int)getpid()) {
    unlink(path.c_str());
    MONITOR_LOG(ORVD_LOG_CRIT, "Pid %X/%X delete pid file.", (unsigned)getpid(),
                (unsigned)orvd_monitor_pid);
  } else {
    MONITOR_LOG(ORVD_LOG_CRIT, "Pid %X/%X should not delete pid file (%d).", (unsigned)getpid(),
                (unsigned)orvd_monitor_pid, number);
  }
}

void pass_term_signal(int signal_number, const siginfo_t *info) {
  pid_t sender = info != nullptr ? info->si_pid : 0;
  if (sender == getpid()) return;  // the echo of our own relay
  orvd_main_running = 0;
  ++sigterm_count;
  MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] signal:%d doing %X/%X/%X time:%d is_running:%d",
              signal_number, (unsigned)getpid(), (unsigned)orvd_monitor_pid, (unsigned)sender,
              sigterm_count, orvd_main_running);
  kill(0, SIGTERM);
}

void pass_signal(int signal_number, const siginfo_t *info) {
  pid_t sender = info != nullptr ? info->si_pid : 0;
  MONITOR_LOG(ORVD_LOG_WARNING, "[DAEMON] pass_signal:%d doing %X/%X/%X is_running:%d",
              signal_number, (unsigned)getpid(), (unsigned)orvd_monitor_pid, (unsigned)sender,
              orvd_main_running);
  if (sender == getpid()) return;
  MONITOR_LOG(ORVD_LOG_WARNING, "[DAEMON] pass_signal: %d to child", signal_number);
  kill(0, signal_number);
}

int do_daemon(const std::string &work_dir) {
  orvd_is_daemon = 1;
  close_range(3, ~0U, 0);
  if (chdir(work_dir.c_str()) != 0) {
  }
  g_free(orvd_watchdog_log_path);
  orvd_watchdog_log_path = g_strdup(ORVDPrefix::GetInstance().GetLogFile(orvd_log_path).c_str());
  MONITOR_LOG(ORVD_LOG_CRIT, "[DAEMON] do_daemon is doing %s", orvd_watchdog_log_path);
  if (check_pidfile()) return 1;

  fork_away("First", 1);
  setsid();
  if (chdir(work_dir.c_str()) != 0) {
  }
  ORVDStates &states = ORVDStates::GetInstance();
  states.SetProcessType(ORVDStates::PROCESS_TYPE_MONITOR);
  states.SetWorkingFolder(work_dir.c_str());
  if (!states.InitStates()) monitor_end();

  fork_away("Second", 2);
  orvd_monitor_pid = getpid();
  daemon_handle_signal();
  redirect_standard_streams();
  init_pidfile();
  restart_loop();
  return 0;
}
