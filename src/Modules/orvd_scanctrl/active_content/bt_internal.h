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

inline uint32_t encoding_flags(int enc) {
  return enc == BT_ENC_UTF16LE ? BT_FLAG_UTF16LE : enc == BT_ENC_UTF16BE ? BT_FLAG_UTF16BE : 0;
}

// Whether the unit at p is the ASCII character c (a zero high byte in UTF-16).
inline bool unit_is(const unsigned char *p, int enc, unsigned char c) {
  if (enc == BT_ENC_8BIT) return p[0] == c;
  return enc == BT_ENC_UTF16LE ? (p[0] == c && p[1] == 0) : (p[0] == 0 && p[1] == c);
}

// The ASCII character c as one unit of the encoding at p (room is checked
// by the caller); returns the bytes written.
inline size_t put_ascii(unsigned char *p, int enc, unsigned char c) {
  if (enc == BT_ENC_8BIT) {
    p[0] = c;
    return 1;
  }
  p[enc == BT_ENC_UTF16BE ? 1 : 0] = c;
  p[enc == BT_ENC_UTF16BE ? 0 : 1] = 0;
  return 2;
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
void *allocate(size_t size);  // zeroed
void *reallocate(void *block, size_t size);
void release(const void *block);
// Whether the test hook has failures planned: then every block a reading
// would take is asked for, so the planned failure meets the same request.
bool failures_planned();
// The same, through a list of spare blocks of one size that a scan keeps:
// allocate_spare takes one when there is one (zeroed, the test hook asked
// as for any allocation), release_spare keeps the block for the next one,
// release_spares frees the whole list.
void *allocate_spare(void **spares, size_t size);
void release_spare(void **spares, void *block, size_t size);
void release_spares(void **spares);

}  // namespace bt

extern "C" {
// Test hooks: after `successes` more allocations succeed, the next `failures`
// fail (-1: all later ones); a negative `successes` turns failures off (the
// default). bt_test_alloc_fail_after(n) is bt_test_alloc_fail(n, -1).
void bt_test_alloc_fail(long successes, long failures);
void bt_test_alloc_fail_after(long allowed);
// Allocations the calling thread attempted so far, failed ones included.
long bt_test_alloc_count(void);
}

#endif
