/*
 * Takes GLib log messages off the calling threads and hands them to a log thread through a queue.
 * orvd_log_init starts that thread and then installs the handler, which turns each message into a
 * record and pushes it. orvd_log_fini stops and joins the thread, then discards what is still
 * queued. orvd_log_log bypasses the queue and writes to a stream and stdout at once.
 */
#include <stdarg.h>
#include <stdlib.h>

#include "log_internal.h"

extern "C" {

int orvd_log_mask = 0x1f;
char *orvd_log_path = nullptr;
char *orvd_watchdog_log_path = nullptr;
int orvd_log_queue_size = 10000;
int orvd_log_file_count = 5;
int orvd_log_file_MB = 10;
int orvd_log_stop = 1;
GAsyncQueue *orvd_log_queue = nullptr;
GThread *orvd_log_thread = nullptr;
int orvd_log_tid = 0;
orvd_log_info *orvd_am_log = nullptr;
int q_drop_len = 0;
const char *orvd_log_prinames[8] = {"DEBUG", "INFO", "NOTICE", "WARNING",
                                    "ERR",   "CRIT", "ALERT",  "EMERG"};
const char *ORVD_LOG_DOM0 = "DOM0";

}  // extern "C"

FILE *orvd_log_main_stream(void) { return orvd_am_log != nullptr ? orvd_am_log->fp : nullptr; }

extern "C" {

void orvd_log_log(FILE *fp, const char *format, ...) {
  char text[ORVD_LOG_TEXT_MAX];
  va_list arguments;
  va_start(arguments, format);
  g_vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  orvd_log_message *message = orvd_log_message_new("log", 5, text);
  if (message == nullptr) return;
  orvd_log_format_log(fp, message);
  orvd_log_format_log(stdout, message);
  orvd_log_message_delete(message);
}

void orvd_log_handler(const gchar *log_domain, GLogLevelFlags log_level, const gchar *message,
                      gpointer) {
  // GLib's complaints raised inside the log thread must not wait on the
  // thread's own queue.
  if (log_domain != nullptr && g_ascii_strcasecmp(log_domain, "GLib") == 0 &&
      orvd_log_thread != nullptr && get_thread_ID() == g_atomic_int_get(&orvd_log_tid)) {
    orvd_log_log(orvd_log_main_stream(), ORVD_LOG_SELF_PREFIX ">> Log from log module: %s",
                 message ? message : "none");
    return;
  }
  orvd_log_message *record = orvd_log_message_new(log_domain, (int)log_level, message);
  if (record == nullptr) return;
  GAsyncQueue *queue = orvd_log_queue;
  if (orvd_log_thread == nullptr || queue == nullptr) {
    // The push hands the record to the queue; a path that ends before it has to delete the record
    // itself.
    orvd_log_message_delete(record);
    return;
  }
  // The length is negative while the log thread waits on an empty queue. Testing for more than 0
  // lets a message into an empty queue even with a limit of 0; with 10000, a message that finds
  // 10000 queued is dropped and counted.
  int queued = g_async_queue_length(queue);
  if (queued > 0 && queued >= orvd_log_queue_size) {
    g_atomic_int_inc(&q_drop_len);
    orvd_log_message_delete(record);
    return;
  }
  g_async_queue_push(queue, record);
}

void orvd_log_init(void) {
  if (orvd_log_path == nullptr) orvd_log_path = g_strdup(".");
  g_atomic_int_set(&orvd_log_stop, 0);
  if (orvd_log_queue == nullptr) {
    orvd_log_queue = g_async_queue_new();
    if (orvd_log_queue == nullptr) fprintf(stderr, "ERROR g_async_queue_new()\n");
  }
  // Drops the reference orvd_log_fini kept, so logging can be started again.
  if (orvd_log_thread != nullptr) {
    g_thread_unref(orvd_log_thread);
    orvd_log_thread = nullptr;
  }
  GError *error = nullptr;
  orvd_log_thread = g_thread_try_new("orvd_log", orvd_log_mainloop, nullptr, &error);
  if (orvd_log_thread == nullptr) {
    fprintf(stderr, "g_thread_create: %s\n", error != nullptr ? error->message : "unknown error");
    exit(255);
  }
  g_log_set_default_handler(orvd_log_handler, nullptr);
}

void orvd_log_fini(void) {
  g_atomic_int_set(&orvd_log_stop, 1);
  if (orvd_log_thread != nullptr) {
    // A reference is kept so the handler still sees a logger that was
    // started: messages after this point are queued and never written.
    g_thread_join(g_thread_ref(orvd_log_thread));
  }
  // Only the records go: the queue stays allocated because the handler may still push to it, and a
  // later orvd_log_init reuses it.
  if (orvd_log_queue != nullptr) {
    g_async_queue_lock(orvd_log_queue);
    gpointer record;
    while ((record = g_async_queue_try_pop_unlocked(orvd_log_queue)) != nullptr)
      orvd_log_message_delete(static_cast<orvd_log_message *>(record));
    g_async_queue_unlock(orvd_log_queue);
  }
  g_free(orvd_log_path);
  orvd_log_path = nullptr;
}

}  // extern "C"
