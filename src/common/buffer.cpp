/*
 * Wraps a heap block in a reference-counted holder that frees both when the last reference is
 * released.
 */
#include "orvd_buffer.h"

#include <stdlib.h>

#include "orvd_atomic.h"

extern "C" {

orvd_buffer_t *orvd_buffer_alloc(void *data) {
  // The count starts at 0, so the first holder also has to call orvd_buffer_addref before its
  // release can free anything.
  orvd_buffer_t *buffer = static_cast<orvd_buffer_t *>(calloc(1, sizeof(orvd_buffer_t)));
  if (buffer != nullptr) buffer->data = data;
  return buffer;
}

orvd_buffer_t *orvd_buffer_addref(orvd_buffer_t *buffer) {
  if (buffer != nullptr) orvd_atomic_increment_32(&buffer->ref_count);
  return buffer;
}

void orvd_buffer_release(orvd_buffer_t *buffer) {
  if (buffer == nullptr) return;
  int32_t old_count = __atomic_load_n(&buffer->ref_count, __ATOMIC_SEQ_CST);
  // A failed exchange reloads old_count, so exactly one caller sees the step from 1 to 0 and does
  // the freeing.
  while (!__atomic_compare_exchange_n(&buffer->ref_count, &old_count, old_count - 1, false,
                                      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
  if (old_count == 1) {
    free(buffer->data);
    free(buffer);
  }
}

}  // extern "C"
