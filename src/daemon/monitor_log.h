/* The monitor's log lines: no log thread runs in the monitor, so each line is
 * appended directly to orvd_watchdog_log_path, which names the worker's main
 * log file whenever the two share it. */
#ifndef KX_AM_MONITOR_LOG_H
#define KX_AM_MONITOR_LOG_H

#include "orvd_log.h"

/* Opens the file for appending, writes one line with orvd_log_log, closes it. */
void monitor_log_line(const char *path, const char *format, ...) G_GNUC_PRINTF(2, 3);

#define MONITOR_LOG(level, fmt, ...)                                                         \
  do {                                                                                     \
    if (orvd_watchdog_log_path != NULL && ORVD_LOG_ENABLED(level))                         \
      monitor_log_line(orvd_watchdog_log_path, "[kx_am-M/%d] | " fmt " | %s:%d:%s",        \
                       (int)(level), ##__VA_ARGS__, ORVD_LOG_SOURCE_FILE, __LINE__, __func__); \
  } while (0)

#endif
