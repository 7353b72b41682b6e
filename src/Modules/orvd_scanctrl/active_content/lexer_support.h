// Small helpers of the state handlers: characters in the buffer's encoding.
#ifndef SCAN_LEXER_SUPPORT_H
#define SCAN_LEXER_SUPPORT_H

#include "bt_internal.h"
#include "scan_ctx.h"

namespace scan {

// The end of the whole characters of a range.
inline const unsigned char *whole_end(const unsigned char *pos, size_t len, int enc) {
  return pos + bt::whole_units(len, enc);
}

// The first unit at or after pos that is the ASCII character c, or end.
inline const unsigned char *find_char(const unsigned char *pos, const unsigned char *end, int enc, unsigned char c) {
  const size_t unit = bt::unit_size(enc);
  for (; pos + unit <= end; pos += unit)
    if (bt::unit_is(pos, enc, c)) return pos;
  return end;
}

// Whether the handler may rely on no more bytes coming.
inline bool final_input(const scan_ctx *ctx) { return (ctx->mask & SCAN_FINAL) != 0; }

}  // namespace scan

#endif
