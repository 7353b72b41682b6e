/*
 * Wraps calloc and realloc so that a failure, real or injected through the shared countdown,
 * prints the caller's message and exits instead of returning NULL.
 */
#include "kxx_alloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

unsigned long fail_countdown = 0;

// From 2, the first call leaves 1 and returns false, the second reaches 0 and returns true; later
// calls stay false.
bool injected_failure() {
  if (fail_countdown == 0) return false;
  return --fail_countdown == 0;
}

[[noreturn]] void out_of_memory(const char *failure_message) {
  fputs(failure_message, stderr);
  exit(1);
}

}  // namespace

extern "C" void kxx_alloc_fail_at(unsigned long n) { fail_countdown = n; }

extern "C" void *kxx_calloc(size_t count, size_t size, const char *failure_message) {
  // calloc may return NULL for zero bytes, which would look like a failure.
  if (count == 0) count = 1;
  if (size == 0) size = 1;
  void *memory = injected_failure() ? nullptr : calloc(count, size);
  if (memory == nullptr) out_of_memory(failure_message);
  return memory;
}

extern "C" void *kxx_grow(void *array, size_t old_count, size_t new_count, size_t size,
                          const char *failure_message) {
  if (new_count == 0) new_count = 1;
  // Keeps the product passed to realloc from wrapping to a smaller size.
  if (size != 0 && new_count > SIZE_MAX / size) out_of_memory(failure_message);
  void *memory = injected_failure() ? nullptr : realloc(array, new_count * size);
  if (memory == nullptr) out_of_memory(failure_message);
  // realloc leaves added bytes undefined; when shrinking, the subtraction would wrap.
  if (new_count > old_count)
    memset(static_cast<char *>(memory) + old_count * size, 0, (new_count - old_count) * size);
  return memory;
}
