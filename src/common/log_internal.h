/* Pieces of the logger shared between its source files; not exported API. */
#ifndef ORVD_LOG_INTERNAL_H
#define ORVD_LOG_INTERNAL_H

#include "orvd_log.h"

#define ORVD_LOG_UUID_MAX 48
#define ORVD_LOG_DOMAIN_MAX 48
#define ORVD_LOG_TEXT_MAX 2048
#define ORVD_LOG_COUNTER_WRAP 0x7fffffff

/* The logger's own lines carry this fixed prefix, whatever the mask. */
#define ORVD_LOG_SELF_PREFIX "[kx_am/5] | "

extern "C" {
int get_thread_ID(void);

orvd_log_message *orvd_log_message_new(const char *domain, int level, const char *text);
void orvd_log_message_delete(orvd_log_message *message);
/* Writes the message's line, CR and LF flattened, followed by "\n". */
void orvd_log_format_log(FILE *fp, const orvd_log_message *message);

orvd_log_info *orvd_log_info_new(const char *process_name, const char *uuid);
void orvd_log_info_delete(gpointer info);
void orvd_log_open(orvd_log_info *info);
void orvd_log_close(orvd_log_info *info);
void orvd_log_rotate(orvd_log_info *info);

/* Reloads the guest list from "<process>-guest.ini" in the cwd. */
void orvd_log_monitor(void);
void orvd_log_handle_message(orvd_log_message *message);
gpointer orvd_log_mainloop(gpointer data);
}

/* The main log's stream, or NULL (log thread only). */
FILE *orvd_log_main_stream(void);
/* Guest list state, reset by the log thread when it starts. */
void orvd_log_guest_reset(void);
/* True when the uuid is one entry of the guest list. */
bool orvd_log_guest_listed(const char *uuid);

#endif
