// The entry pool: per-thread stacks of free entries in batches, a shared
// list of full batches and the block that new entries are cut from.
#include "entry_pool.h"

#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>

#include "orvd_lock.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POOL_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define POOL_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define POOL_POISON(address, size) ((void)(address), (void)(size))
#define POOL_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace scancache {

namespace {

constexpr size_t kBlockBytes = 2u << 20;
constexpr unsigned kBatch = 64;

// A free entry: the next one of its batch, and the next batch while the
// batch waits in the shared list. Only these words of a free entry are
// readable under AddressSanitizer.
struct FreeEntry {
  FreeEntry *next;
  FreeEntry *next_batch;
};
static_assert(sizeof(FreeEntry) <= kPoolEntryBytes, "a free entry holds its links");

class SharedPool {
 public:
  // A batch of at most kBatch entries, NULL when no block can be had.
  FreeEntry *take_batch() {
    ScopeLock lock(&mutex_);
    if (batches_ != nullptr) {
      FreeEntry *batch = batches_;
      batches_ = batch->next_batch;
      return batch;
    }
    FreeEntry *batch = nullptr;
    for (unsigned i = 0; i < kBatch; ++i) {
      if (carve_at_ == carve_end_ && !new_block()) break;
      FreeEntry *entry = reinterpret_cast<FreeEntry *>(carve_at_);
      carve_at_ += kPoolEntryBytes;
      POOL_UNPOISON(entry, sizeof *entry);
      entry->next = batch;
      batch = entry;
    }
    return batch;
  }

  void give_batch(FreeEntry *batch) {
    if (batch == nullptr) return;
    ScopeLock lock(&mutex_);
    batch->next_batch = batches_;
    batches_ = batch;
  }

 private:
  bool new_block() {
    void *block = aligned_alloc(kBlockBytes, kBlockBytes);
    if (block == nullptr) return false;
    madvise(block, kBlockBytes, MADV_HUGEPAGE);  // only a hint
    POOL_POISON(block, kBlockBytes);
    carve_at_ = static_cast<char *>(block);
    carve_end_ = carve_at_ + kBlockBytes;
    return true;
  }

  LockMutex mutex_;  // guards everything below
  FreeEntry *batches_ = nullptr;
  char *carve_at_ = nullptr;
  char *carve_end_ = nullptr;
};

// Built on first use and never destroyed: entries outlive every thread.
SharedPool &shared_pool() {
  static SharedPool *pool = new SharedPool;
  return *pool;
}

// A thread's free entries: the batch it takes from and a full one in
// reserve, so that freeing and allocating around a batch's edge does not
// trade with the shared list on every call.
struct ThreadEntries {
  FreeEntry *current = nullptr;
  unsigned count = 0;
  FreeEntry *reserve = nullptr;  // a batch of kBatch, or NULL
  ~ThreadEntries() {
    shared_pool().give_batch(current);
    shared_pool().give_batch(reserve);
  }
};

ThreadEntries &thread_entries() {
  thread_local ThreadEntries entries;
  return entries;
}

}  // namespace

void *pool_allocate() {
  ThreadEntries &mine = thread_entries();
  if (mine.current == nullptr) {
    if (mine.reserve != nullptr) {
      mine.current = mine.reserve;
      mine.reserve = nullptr;
      mine.count = kBatch;
    } else {
      mine.current = shared_pool().take_batch();
      mine.count = 0;
      for (FreeEntry *entry = mine.current; entry != nullptr; entry = entry->next) ++mine.count;
    }
    if (mine.current == nullptr) return nullptr;
  }
  FreeEntry *entry = mine.current;
  mine.current = entry->next;
  --mine.count;
  POOL_UNPOISON(entry, kPoolEntryBytes);
  return entry;
}

void pool_release(void *memory) {
  if (memory == nullptr) return;
  ThreadEntries &mine = thread_entries();
  if (mine.count == kBatch) {
    // The current batch is full: it becomes the reserve, and a reserve
    // already there goes to the other threads.
    shared_pool().give_batch(mine.reserve);
    mine.reserve = mine.current;
    mine.current = nullptr;
    mine.count = 0;
  }
  FreeEntry *entry = static_cast<FreeEntry *>(memory);
  POOL_POISON(entry, kPoolEntryBytes);
  POOL_UNPOISON(entry, sizeof *entry);
  entry->next = mine.current;
  mine.current = entry;
  ++mine.count;
}

}  // namespace scancache
