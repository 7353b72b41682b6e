// Building the scanner's keyword sets and literal strings at start-up, with
// every failure logged under the record's name and encoding.
#ifndef BT_RECORD_BUILD_H
#define BT_RECORD_BUILD_H

#include <stddef.h>
#include <stdint.h>

#include "bt_internal.h"

namespace bt {

// Encoding flags of a case-insensitive record of encoding `enc`.
inline uint32_t caseless_flags(int enc) {
  return BT_FLAG_NOCASE | encoding_flags(enc);
}

// 0 on success, else the builder's code (already logged at level 3).
int build_set(const char *name, int enc, bt_gstrs *set, const bt_str *rows, size_t count, uint32_t flags);
int build_str(const char *name, int enc, bt_str *str, const char *text, size_t size, uint32_t flags);

}  // namespace bt

#endif
