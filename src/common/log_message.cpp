/*
 * Builds, prints and frees the records that pass through the log queue. A new record gets time,
 * process, thread and sequence number plus bounded copies of the domain, the calling thread's uuid
 * and the text, so it no longer depends on the caller's buffers. Atomic counters track creations,
 * deletions and failures, since records are made on one thread and may be freed on another.
 */
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "log_internal.h"

extern "C" {

int g_log_new_count = 0;
int g_log_delete_count = 0;
int g_log_error_count = 0;

int get_thread_ID(void) { return (int)syscall(SYS_gettid); }

}  // extern "C"

namespace {

/* Counts up and goes back to 0 once the counter reached 0x7fffffff, so the
 * values handed out run from 1 to 0x7fffffff and start again at 1. */
int wrapping_increment(int *counter) {
  for (;;) {
    int old_value = g_atomic_int_get(counter);
    int value = old_value >= ORVD_LOG_COUNTER_WRAP ? 1 : old_value + 1;
    // An old value of 0x7ffffffe hands out 0x7fffffff but stores 0, so the next caller gets 1.
    int stored = value == ORVD_LOG_COUNTER_WRAP ? 0 : value;
    // When another thread changed the counter in between, the exchange fails and the loop computes
    // a new value.
    if (g_atomic_int_compare_and_exchange(counter, old_value, stored)) return value;
  }
}

/* A bounded copy that reports failure instead of aborting. */
bool copy_bounded(const char *source, size_t limit, char **target) {
  *target = nullptr;
  if (source == nullptr) return true;
  // Looks at no more than limit bytes, so a text of 3000 bytes is cut to its first 2048 and the
  // terminator comes on top.
  size_t length = strnlen(source, limit);
  char *copy = static_cast<char *>(g_try_malloc(length + 1));
  if (copy == nullptr) return false;
  memcpy(copy, source, length);
  copy[length] = '\0';
  *target = copy;
  return true;
}

void free_fields(orvd_log_message *message) {
  g_free(message->uuid);
  g_free(message->domain);
  g_free(message->text);
  g_free(message);
}

}  // namespace

extern "C" {

orvd_log_message *orvd_log_message_new(const char *domain, int level, const char *text) {
  auto *message = static_cast<orvd_log_message *>(g_try_malloc0(sizeof(orvd_log_message)));
  if (message == nullptr) {
    g_atomic_int_inc(&g_log_error_count);
    return nullptr;
  }
  gint64 now = g_get_real_time();
  message->level = level;
  message->create_time.tv_sec = now / G_USEC_PER_SEC;
  message->create_time.tv_usec = (glong)(now % G_USEC_PER_SEC);
  // The chain stops at the first failed allocation. Fields not reached are still null from the
  // zeroed allocation, which g_free accepts.
  if (!copy_bounded(domain, ORVD_LOG_DOMAIN_MAX, &message->domain) ||
      !copy_bounded(orvd_log_get_uuid(), ORVD_LOG_UUID_MAX, &message->uuid) ||
      !copy_bounded(text, ORVD_LOG_TEXT_MAX, &message->text)) {
    free_fields(message);
    g_atomic_int_inc(&g_log_error_count);
    return nullptr;
  }
  message->pid = (int)getpid();
  message->tid = get_thread_ID();
  // Taken last, so a record that could not be built uses up no sequence number.
  message->seq = wrapping_increment(&g_log_new_count);
  return message;
}

void orvd_log_message_delete(orvd_log_message *message) {
  if (message == nullptr) return;
  free_fields(message);
  wrapping_increment(&g_log_delete_count);
}

void orvd_log_format_log(FILE *fp, const orvd_log_message *message) {
  if (fp == nullptr || message == nullptr) return;
  char date[64] = "";
  time_t seconds = (time_t)message->create_time.tv_sec;
  struct tm local;
  if (localtime_r(&seconds, &local) != nullptr) strftime(date, sizeof(date), "%F %R:%S", &local);
  g_autofree char *line = g_strdup_printf(
      "%s.%06ld: %s | %X:%X:%d:%s:%s", date, (long)message->create_time.tv_usec,
      message->text ? message->text : "", (unsigned)message->pid, (unsigned)message->tid,
      message->seq, message->uuid ? message->uuid : "", message->domain ? message->domain : "");
  // Runs over the finished line, so a line break in the uuid or domain cannot split the record
  // either.
  for (char *c = line; *c != '\0'; ++c)
    if (*c == '\r' || *c == '\n') *c = ' ';
  fputs(line, fp);
  fputc('\n', fp);
}

}  // extern "C"
