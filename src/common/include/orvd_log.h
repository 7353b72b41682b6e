/* The one way every part of the daemon logs: a GLib message without domain,
 * made only when the priority's bit of orvd_log_mask is set, so a disabled
 * message is never formatted. Priorities use syslog numbering (0..7). */
#ifndef ORVD_LOG_H
#define ORVD_LOG_H

#include <glib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bit (1 << priority) enables that priority; 0x1f enables 0..4. */
extern int orvd_log_mask;

#ifdef __cplusplus
}
#endif

#define ORVD_LOG_EMERG 0
#define ORVD_LOG_ALERT 1
#define ORVD_LOG_CRIT 2
#define ORVD_LOG_ERR 3
#define ORVD_LOG_WARNING 4
#define ORVD_LOG_NOTICE 5
#define ORVD_LOG_INFO 6
#define ORVD_LOG_DEBUG 7

#define ORVD_LOG_ENABLED(level) ((orvd_log_mask & (1 << (level))) != 0)

#ifdef __FILE_NAME__
#define ORVD_LOG_SOURCE_FILE __FILE_NAME__
#else
#define ORVD_LOG_SOURCE_FILE __FILE__
#endif

/* Logs under an explicit function name, for the few messages whose suffix
 * must name a function other than the calling one. */
#define ORVD_LOG_AS(function_name, level, fmt, ...)                            \
  do {                                                                         \
    if (ORVD_LOG_ENABLED(level))                                               \
      g_log(NULL, G_LOG_LEVEL_MESSAGE, "[kx_am/%d] | " fmt " | %s:%d:%s",      \
            (int)(level), ##__VA_ARGS__, ORVD_LOG_SOURCE_FILE, __LINE__,       \
            (function_name));                                                  \
  } while (0)

#define ORVD_LOG(level, fmt, ...) ORVD_LOG_AS(__func__, level, fmt, ##__VA_ARGS__)

#endif
