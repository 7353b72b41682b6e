// Where the scan cache's entries live: 2 MiB blocks (huge pages where the
// kernel gives them) cut into entries of one size. A lookup walks a tree of
// tens of thousands of entries; packed this way they cover a few pages, where
// single allocations spread them among every other allocation of the process
// and each step down the tree may miss the address translation too.
//
// Each thread keeps the entries it freed for its next allocations, and trades
// them with the other threads in batches, so a call takes the pool's mutex
// only once per batch. Blocks are never given back: the cache's entries are
// bounded by the slots' sizes, and freed entries are used again.
#ifndef ORVD_SCANCACHE_ENTRY_POOL_H
#define ORVD_SCANCACHE_ENTRY_POOL_H

#include <stddef.h>

namespace scancache {

constexpr size_t kPoolEntryBytes = 128;
constexpr size_t kPoolEntryAlign = 64;

// kPoolEntryBytes of memory aligned to kPoolEntryAlign, or NULL when no block
// can be had.
void *pool_allocate();
// Gives back what pool_allocate handed out; NULL is ignored.
void pool_release(void *entry);

}  // namespace scancache

#endif
