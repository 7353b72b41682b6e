/* Reference-counted buffer. The count starts at 0: every holder, the creator
 * included, takes a reference with orvd_buffer_addref and gives it back with
 * orvd_buffer_release; the release that finds the count at 1 frees both. */
#ifndef ORVD_BUFFER_H
#define ORVD_BUFFER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvd_buffer {
  void *data; /* owned, freed with free() */
  int32_t ref_count;
} orvd_buffer_t;

orvd_buffer_t *orvd_buffer_alloc(void *data);
orvd_buffer_t *orvd_buffer_addref(orvd_buffer_t *buffer);
void orvd_buffer_release(orvd_buffer_t *buffer);

#ifdef __cplusplus
}
static_assert(sizeof(orvd_buffer_t) == 16, "buffer layout");
static_assert(offsetof(orvd_buffer_t, ref_count) == 8, "buffer layout");
#endif

#endif
