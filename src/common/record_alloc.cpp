#include "orvd_record_alloc.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {
std::atomic<int> allocations_before_failure{-1};

// True when the seam asks this allocation to fail; errno is then ENOMEM, as
// the C library reports it, so callers' messages read the same.
bool seam_fails_now() {
  int left = allocations_before_failure.load(std::memory_order_relaxed);
  while (left >= 0) {
    const int next = left == 0 ? -1 : left - 1;
    if (allocations_before_failure.compare_exchange_weak(left, next, std::memory_order_relaxed)) {
      if (left != 0) return false;
      errno = ENOMEM;
      return true;
    }
  }
  return false;
}
}  // namespace

extern "C" {

void *orvd_record_calloc(size_t count, size_t size) {
  if (seam_fails_now()) return nullptr;
  return calloc(count, size);
}

char *orvd_record_strdup(const char *text) {
  if (text == nullptr) return nullptr;
  if (seam_fails_now()) return nullptr;
  return strdup(text);
}

void orvd_record_free_secret(char *text) {
  if (text == nullptr) return;
  explicit_bzero(text, strlen(text));
  free(text);
}

void orvd_record_alloc_fail_after(int allocations_left) {
  allocations_before_failure.store(allocations_left < 0 ? -1 : allocations_left,
                                   std::memory_order_relaxed);
}
}
