/* The one way every part of the daemon logs: a GLib message without domain,
 * made only when the priority's bit of orvd_log_mask is set, so a disabled
 * message is never formatted. Priorities use syslog numbering (0..7). */
#ifndef ORVD_LOG_H
#define ORVD_LOG_H

#include <glib.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bit (1 << priority) enables that priority; 0x1f enables 0..4. */
extern int orvd_log_mask;

/* One queued message: made by the handler in the logging thread, freed by the
 * log thread after it wrote the line. */
typedef struct _orvd_log_time {
  gint64 tv_sec;
  glong tv_usec;
} orvd_log_time;

typedef struct _orvd_log_message {
  int level;           /* GLib level flags as received; never printed */
  orvd_log_time create_time;
  char *uuid;          /* at most 48 characters, or NULL */
  char *domain;        /* at most 48 characters, or NULL */
  char *text;          /* at most 2048 characters, or NULL */
  int pid;
  int tid;
  int seq;             /* g_log_new_count after its increment */
} orvd_log_message;

/* One log file: the main log, or one guest log. Owned by the log thread. */
typedef struct _orvd_log_info {
  char *uuid;          /* NULL for the main log */
  char *name;          /* base name: process name, or "<process>-guest-<uuid>" */
  int rotate_count;    /* rotated copies, at most file_count - 1 */
  int file_count;
  int file_MB;
  FILE *fp;            /* "<orvd_log_path>/<name>.log", appending, or NULL */
} orvd_log_info;

/* Directory of the log files. Owned: whoever sets it allocates it with
 * g_strdup (orvd_log_fini frees it with g_free); orvd_log_init sets "." when
 * it is NULL. */
extern char *orvd_log_path;
/* File the monitor process writes its lines to; owned, g_strdup'ed by whoever
 * sets it. */
extern char *orvd_watchdog_log_path;
extern int orvd_log_queue_size;    /* queue length at which new messages drop */
extern int orvd_log_file_count;    /* live file plus count - 1 rotated copies */
extern int orvd_log_file_MB;       /* size in MiB at which a file rotates */
extern int orvd_log_stop;          /* 0 while the log thread runs */
extern GAsyncQueue *orvd_log_queue;
extern GThread *orvd_log_thread;
extern int orvd_log_tid;
extern orvd_log_info *orvd_am_log;
extern int q_drop_len;
extern int g_log_new_count;
extern int g_log_delete_count;
extern int g_log_error_count;
extern char *uuid_contents;
extern char **uuid_filter;
extern const char *orvd_log_prinames[8];
extern const char *ORVD_LOG_DOM0;

void orvd_log_key_init(void);
void orvd_log_init(void);
void orvd_log_fini(void);
void orvd_log_handler(const gchar *log_domain, GLogLevelFlags log_level, const gchar *message,
                      gpointer user_data);
/* Writes one line at once (domain "log") to the stream, when not NULL, and to
 * standard output; the text is cut to 2047 characters. */
void orvd_log_log(FILE *fp, const char *format, ...) G_GNUC_PRINTF(2, 3);
/* Sets the calling thread's log uuid (copied, cut to 47 characters); NULL
 * counts as "". */
void orvd_log_set_uuid(const char *uuid);
/* The calling thread's uuid; NULL when never set or when it holds anything
 * but ASCII letters, digits and "-". */
const char *orvd_log_get_uuid(void);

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
