/*
 * Formats one message of ORVDStates and sends it where the process type calls for: the monitor
 * appends to the watchdog log, the worker uses GLib's log, and any other type prints to standard
 * output. It also holds the names of the restart reasons.
 */
#include <stdarg.h>
#include <stdio.h>

#include "orvd_file.h"
#include "orvd_log.h"
#include "orvd_states.h"

extern "C" {
// SetRestartReason uses the reason's value as the index, so the order must follow the enumeration.
const char *const orvd_restart_reason_string[ORVD_RESTART_REASON_COUNT] = {
    "None", "OOM", "IPC hang", "Change Thread Pool", "FD leaks"};
}

void ORVDStates::Logger(int priority, int line, const char *function, const char *file,
                        const char *format, ...) {
  bool printer = process_type_ != PROCESS_TYPE_MONITOR && process_type_ != PROCESS_TYPE_WORKER;
  // The log mask does not apply to a printer, so the debug-priority lines of PrintStates reach
  // standard output at any level.
  if (!printer && !ORVD_LOG_ENABLED(priority)) return;
  if (process_type_ == PROCESS_TYPE_MONITOR && orvd_watchdog_log_path == nullptr) return;
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  // A message longer than 1023 characters is cut; the result is still terminated.
  vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  if (process_type_ == PROCESS_TYPE_MONITOR) {
    // The monitor has no log thread; it appends to its file line by line.
    FILE *fp = orvd_fopen_daemon_file(orvd_watchdog_log_path, 1);
    if (fp == nullptr) return;
    orvd_log_log(fp, "[kx_am-M/%d] | [DAEMON] %s [%s:%d:%s] | %s:%d:%s", priority, text, file,
                 line, function, ORVD_LOG_SOURCE_FILE, __LINE__, __func__);
    fclose(fp);
  } else if (process_type_ == PROCESS_TYPE_WORKER) {
    g_log(NULL, G_LOG_LEVEL_MESSAGE, "[kx_am/%d] | %s [%s:%d:%s] | %s:%d:%s", priority, text, file,
          line, function, ORVD_LOG_SOURCE_FILE, __LINE__, __func__);
  } else {
    fputs(text, stdout);
    fputc('\n', stdout);
  }
}
