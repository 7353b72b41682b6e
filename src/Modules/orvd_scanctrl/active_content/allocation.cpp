// The library's heap allocations, failable on purpose from tests so that
// out-of-memory paths of the builders can be exercised.
#include <atomic>
#include <stdlib.h>

#include "bt_internal.h"

namespace {
std::atomic<long> allocations_left{-1};
}

extern "C" void bt_test_alloc_fail_after(long allowed) { allocations_left.store(allowed); }

namespace bt {

void *allocate(size_t size) {
  long left = allocations_left.load();
  while (left >= 0) {
    if (left == 0) return nullptr;
    if (allocations_left.compare_exchange_weak(left, left - 1)) break;
  }
  return calloc(1, size ? size : 1);
}

void release(const void *block) { free(const_cast<void *>(block)); }

}  // namespace bt
