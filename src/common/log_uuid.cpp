/*
 * Gives each thread its own uuid text in a buffer behind a pthread key, which is created once and
 * frees the buffer when the thread ends. Setting a uuid allocates the buffer on first use, and
 * reading returns that same buffer.
 */
#include <pthread.h>
#include <string.h>

#include "log_internal.h"

namespace {

pthread_key_t uuid_key;
pthread_once_t uuid_key_once = PTHREAD_ONCE_INIT;
bool uuid_key_made = false;

void xfree(void *buffer) { g_free(buffer); }

void make_uuid_key() { uuid_key_made = pthread_key_create(&uuid_key, xfree) == 0; }

char *thread_buffer() {
  pthread_once(&uuid_key_once, make_uuid_key);
  return uuid_key_made ? static_cast<char *>(pthread_getspecific(uuid_key)) : nullptr;
}

bool uuid_char_allowed(char c) { return g_ascii_isalnum(c) || c == '-'; }

}  // namespace

extern "C" {

void orvd_log_key_init(void) { pthread_once(&uuid_key_once, make_uuid_key); }

void orvd_log_set_uuid(const char *uuid) {
  if (uuid == nullptr) uuid = "";
  char *buffer = thread_buffer();
  if (buffer == nullptr) {
    // Without a key nothing can be stored; with one, null only means that this thread has no
    // buffer yet.
    if (!uuid_key_made) return;
    buffer = static_cast<char *>(g_try_malloc0(ORVD_LOG_UUID_MAX));
    if (buffer == nullptr) return;
    int rc = pthread_setspecific(uuid_key, buffer);
    if (rc != 0) {
      ORVD_LOG(ORVD_LOG_CRIT, "pthread_setspecific(): %s", g_strerror(rc));
      g_free(buffer);
      return;
    }
  }
  // Compares 47 characters, as many as the buffer holds, so setting the same overlong uuid again
  // does not count as a change.
  if (buffer[0] != '\0' && strncmp(buffer, uuid, ORVD_LOG_UUID_MAX - 1) != 0)
    ORVD_LOG(ORVD_LOG_NOTICE, "thread uuid change '%s' -> '%s'", buffer, uuid);
  g_strlcpy(buffer, uuid, ORVD_LOG_UUID_MAX);
}

const char *orvd_log_get_uuid(void) {
  const char *buffer = thread_buffer();
  if (buffer == nullptr) return nullptr;
  // One character outside letters, digits and hyphen makes the whole uuid count as absent.
  for (const char *c = buffer; *c != '\0'; ++c)
    if (!uuid_char_allowed(*c)) return nullptr;
  return buffer;
}

}  // extern "C"
