// Blocks a thread keeps from one scan for its next: a scan of a small file
// would otherwise spend more on taking its records and first blocks from the
// heap, and giving them back, than on reading the file.
#ifndef KEPT_BLOCKS_H
#define KEPT_BLOCKS_H

#include <stddef.h>

namespace bt {

enum kept_kind { kept_forks, kept_contexts, kept_first_blocks, kept_kinds };

// A scan's spare lists (see allocate_spare) of forks, contexts and first
// blocks: take_kept hands the calling thread's list of a kind over (the
// thread keeps none of that kind meanwhile); keep_spares gives a list back
// when the thread keeps none of the kind, or frees it, and leaves it empty.
// A scan's lists hold no more blocks than it had live at once, so the thread
// keeps at most that.
void *take_kept(kept_kind kind);
void keep_spares(kept_kind kind, void **spares);

// Root blocks of kept_root_block_size bytes, two at most (a scan may run
// inside another on the same thread): allocate_root_block is allocate (the
// test hook asked as for any allocation), from a kept block when there is
// one; keep_root_block keeps the block when it can or frees it. `written`
// bounds the bytes the scan may have made other than 0: only those are
// zeroed when the block is taken again.
constexpr size_t kept_root_block_size = 4096;
void *allocate_root_block(size_t size);
void keep_root_block(void *block, size_t size, size_t written);

}  // namespace bt

#endif
