// Helpers shared by the primitives' sources; not part of the exported
// interface.
#ifndef BT_INTERNAL_H
#define BT_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "bt_text.h"

namespace bt {

inline size_t unit_size(int enc) { return enc == BT_ENC_8BIT ? 1 : 2; }

// UTF-16 lengths are used in whole units only.
inline size_t whole_units(size_t len, int enc) {
  return enc == BT_ENC_8BIT ? len : (len & ~static_cast<size_t>(1));
}

inline int flags_encoding(uint32_t flags) {
  if (flags & BT_FLAG_UTF16LE) return BT_ENC_UTF16LE;
  if (flags & BT_FLAG_UTF16BE) return BT_ENC_UTF16BE;
  return BT_ENC_8BIT;
}

// Byte offset of the low (ASCII) byte inside one unit.
inline size_t low_byte_offset(int enc) { return enc == BT_ENC_UTF16BE ? 1 : 0; }

// Equality of n bytes at p with text, where each input byte is ORed with the
// mask byte first (case folding of ASCII letters); four bytes at a time.
inline bool masked_equal(const unsigned char *p, const unsigned char *text,
                         const unsigned char *mask, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t in, want, fold;
    memcpy(&in, p + i, 4);
    memcpy(&want, text + i, 4);
    memcpy(&fold, mask + i, 4);
    if ((in | fold) != want) return false;
  }
  for (; i < n; ++i)
    if ((p[i] | mask[i]) != text[i]) return false;
  return true;
}

// Exact or caseless equality, as the record's mask says.
inline bool keyword_equal(const unsigned char *p, const unsigned char *text,
                          const unsigned char *mask, size_t n) {
  return mask ? masked_equal(p, text, mask, n) : memcmp(p, text, n) == 0;
}

// The library's allocations, with a test hook that makes them fail.
void *allocate(size_t size);
void release(const void *block);

}  // namespace bt

extern "C" {
// Test hook: the next `allowed` allocations succeed and every later one fails;
// a negative value turns failures off (the default).
void bt_test_alloc_fail_after(long allowed);
}

#endif
