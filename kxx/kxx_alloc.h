// Allocation for the filter-policy compiler: every failure ends the program.
#ifndef KXX_ALLOC_H
#define KXX_ALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Zeroed room for count items of size bytes (never NULL, even for count 0).
// On failure prints failure_message to standard error and exits with status 1.
void *kxx_calloc(size_t count, size_t size, const char *failure_message);

// Grows an array from old_count to new_count items, zeroing the new items;
// failures end the program as kxx_calloc does.
void *kxx_grow(void *array, size_t old_count, size_t new_count, size_t size,
               const char *failure_message);

// Test seam: the n-th allocation from now fails (n >= 1); 0 turns it off.
void kxx_alloc_fail_at(unsigned long n);

#ifdef __cplusplus
}
#endif

#endif
