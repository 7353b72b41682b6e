/* The allocation road of the payload records: every block and text a
 * record constructor or copy makes comes from here, so a test can make the
 * n-th allocation fail and watch the failure path. */
#ifndef ORVD_RECORD_ALLOC_H
#define ORVD_RECORD_ALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* calloc and strdup of the records; NULL when memory runs out. A NULL text
 * duplicates to NULL. */
void *orvd_record_calloc(size_t count, size_t size);
char *orvd_record_strdup(const char *text);

/* Frees a text that holds a secret, wiping it first. NULL is ignored. */
void orvd_record_free_secret(char *text);

/* Test seam: after `allocations_left` more successful allocations the next
 * one fails, and the seam switches itself off. A negative value switches it
 * off at once (the default). */
void orvd_record_alloc_fail_after(int allocations_left);

#ifdef __cplusplus
}
#endif

#endif
