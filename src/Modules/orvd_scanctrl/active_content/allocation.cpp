// The library's heap allocations, failable on purpose from tests so that
// out-of-memory paths of the builders can be exercised.
#include <atomic>
#include <mutex>
#include <stdlib.h>
#include <string.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "bt_internal.h"
#include "kept_blocks.h"

namespace {
// Allocations still to succeed before failures start (-1: never fail), and
// how many then fail (-1: all of them).
std::mutex hook_mutex;
long successes_left = -1;
long failures_left = -1;
// The scanner allocates per fork, so the usual case, no failures planned,
// takes no lock; every allocation of every thread reads the flag, and only a
// test writes it, so it has a cache line of its own.
struct alignas(64) Planned {
  std::atomic<bool> value{false};
};
Planned planned;
// Counted per thread: one count for all would be a line every allocation of
// every thread writes, which scans on many threads at once wait for.
thread_local long allocations_made = 0;
}  // namespace

extern "C" long bt_test_alloc_count(void) { return allocations_made; }

extern "C" void bt_test_alloc_fail(long successes, long failures) {
  std::lock_guard<std::mutex> lock(hook_mutex);
  successes_left = successes;
  failures_left = failures;
  planned.value = successes_left >= 0 && failures_left != 0;
}

extern "C" void bt_test_alloc_fail_after(long allowed) { bt_test_alloc_fail(allowed, -1); }

namespace bt {

namespace {

// Whether the hook lets this allocation through.
bool allocation_allowed() {
  ++allocations_made;
  if (!planned.value.load(std::memory_order_relaxed)) return true;
  std::lock_guard<std::mutex> lock(hook_mutex);
  if (successes_left > 0) {
    --successes_left;
  } else if (successes_left == 0 && failures_left != 0) {
    if (failures_left > 0) --failures_left;
    return false;
  }
  return true;
}

}  // namespace

// Small blocks come from malloc and are zeroed here: calloc bypasses the
// per-thread cache that makes a fork's short-lived blocks cheap. The empty
// statement hides where the block came from, or the compiler would join
// malloc and memset into calloc again.
void *allocate(size_t size) {
  if (!allocation_allowed()) return nullptr;
  if (size > 1024) return calloc(1, size);
  void *block = malloc(size ? size : 1);
  if (!block) return nullptr;
  asm("" : "+r"(block));
  return memset(block, 0, size ? size : 1);
}

void *reallocate(void *block, size_t size) { return allocation_allowed() ? realloc(block, size ? size : 1) : nullptr; }

void release(const void *block) { free(const_cast<void *>(block)); }

bool failures_planned() { return planned.value.load(std::memory_order_relaxed); }

namespace {

void poison(void *block, size_t size) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(block, size);
#else
  (void)block;
  (void)size;
#endif
}

// A kept block is poisoned past its link, so a use after its release is
// still reported by the address sanitizer although the heap never sees it.
void poison_spare(void *block, size_t size) {
  poison(static_cast<char *>(block) + sizeof(void *), size - sizeof(void *));
}

void unpoison_spare(void *block, size_t size) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(block, size);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace

// A spare block holds the next spare in its first bytes.
void *allocate_spare(void **spares, size_t size) {
  if (!*spares || size < sizeof(void *)) return allocate(size);
  if (!allocation_allowed()) return nullptr;
  void *block = *spares;
  memcpy(spares, block, sizeof(void *));
  unpoison_spare(block, size);
  memset(block, 0, size);
  return block;
}

void release_spare(void **spares, void *block, size_t size) {
  if (!block) return;
  if (size < sizeof(void *)) {
    release(block);
    return;
  }
  memcpy(block, spares, sizeof(void *));
  poison_spare(block, size);
  *spares = block;
}

void release_spares(void **spares) {
  while (void *block = *spares) {
    memcpy(spares, block, sizeof(void *));
    free(block);
  }
}

namespace {

// Kept blocks stay spare blocks (poisoned past their link), a kept root
// block is poisoned whole; whatever a thread still keeps is freed when it
// ends.
struct KeptBlocks {
  void *lists[kept_kinds] = {};
  // Root blocks with how many of their first bytes may not be 0.
  void *roots[2] = {};
  size_t written[2] = {};
  size_t root_count = 0;
  ~KeptBlocks() {
    for (void *&list : lists) release_spares(&list);
    while (root_count > 0) free(roots[--root_count]);
  }
};

thread_local KeptBlocks kept;

}  // namespace

void *take_kept(kept_kind kind) {
  KeptBlocks &k = kept;
  void *list = k.lists[kind];
  k.lists[kind] = nullptr;
  return list;
}

void keep_spares(kept_kind kind, void **spares) {
  KeptBlocks &k = kept;
  if (k.lists[kind]) {
    release_spares(spares);
    return;
  }
  k.lists[kind] = *spares;
  *spares = nullptr;
}

void *allocate_root_block(size_t size) {
  KeptBlocks &k = kept;
  if (size != kept_root_block_size || k.root_count == 0) return allocate(size);
  if (!allocation_allowed()) return nullptr;
  --k.root_count;
  void *block = k.roots[k.root_count];
  unpoison_spare(block, size);
  // The bytes past those the last scan wrote are still 0.
  memset(block, 0, k.written[k.root_count]);
  return block;
}

void keep_root_block(void *block, size_t size, size_t written) {
  KeptBlocks &k = kept;
  if (!block) return;
  if (size != kept_root_block_size || k.root_count == sizeof k.roots / sizeof k.roots[0]) {
    release(block);
    return;
  }
  k.roots[k.root_count] = block;
  k.written[k.root_count] = written < size ? written : size;
  ++k.root_count;
  poison(block, size);
}

}  // namespace bt
