// The end of a root context for the reader that fills it: it knows how far
// into the root's block it wrote, so the block the thread keeps for its next
// scan needs only that much zeroed.
#ifndef SCAN_ROOT_H
#define SCAN_ROOT_H

#include <stddef.h>

#include "scan_ctx.h"

extern "C" {
// scan_free_ctx of a root whose block holds nothing but 0 past its first
// `written` bytes.
void scan_free_root(scan_ctx *root, size_t written);
}

#endif
