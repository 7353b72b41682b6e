// The library's heap allocations, failable on purpose from tests so that
// out-of-memory paths of the builders can be exercised.
#include <mutex>
#include <stdlib.h>

#include "bt_internal.h"

namespace {
// Allocations still to succeed before failures start (-1: never fail), and
// how many then fail (-1: all of them).
std::mutex hook_mutex;
long successes_left = -1;
long failures_left = -1;
long allocations_made = 0;
}  // namespace

extern "C" long bt_test_alloc_count(void) {
  std::lock_guard<std::mutex> lock(hook_mutex);
  return allocations_made;
}

extern "C" void bt_test_alloc_fail(long successes, long failures) {
  std::lock_guard<std::mutex> lock(hook_mutex);
  successes_left = successes;
  failures_left = failures;
}

extern "C" void bt_test_alloc_fail_after(long allowed) { bt_test_alloc_fail(allowed, -1); }

namespace bt {

namespace {

// Whether the hook lets this allocation through.
bool allocation_allowed() {
  std::lock_guard<std::mutex> lock(hook_mutex);
  ++allocations_made;
  if (successes_left > 0) {
    --successes_left;
  } else if (successes_left == 0 && failures_left != 0) {
    if (failures_left > 0) --failures_left;
    return false;
  }
  return true;
}

}  // namespace

void *allocate(size_t size) { return allocation_allowed() ? calloc(1, size ? size : 1) : nullptr; }

void *reallocate(void *block, size_t size) { return allocation_allowed() ? realloc(block, size ? size : 1) : nullptr; }

void release(const void *block) { free(const_cast<void *>(block)); }

}  // namespace bt
