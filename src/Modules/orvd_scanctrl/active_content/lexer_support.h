// Small helpers of the state handlers: characters in the buffer's encoding.
#ifndef SCAN_LEXER_SUPPORT_H
#define SCAN_LEXER_SUPPORT_H

#include "bt_internal.h"
#include "scan_ctx.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scan {

// The end of the whole characters of a range.
inline const unsigned char *whole_end(const unsigned char *pos, size_t len, int enc) {
  return pos + bt::whole_units(len, enc);
}

// The first unit at or after pos that is the ASCII character c, or end.
inline const unsigned char *find_char(const unsigned char *pos, const unsigned char *end, int enc, unsigned char c) {
  if (enc == BT_ENC_8BIT) {
    if (pos >= end) return end;
    const void *hit = memchr(pos, c, static_cast<size_t>(end - pos));
    return hit ? static_cast<const unsigned char *>(hit) : end;
  }
  const size_t unit = bt::unit_size(enc);
  for (; pos + unit <= end; pos += unit)
    if (bt::unit_is(pos, enc, c)) return pos;
  return end;
}

// The first byte c from pos on in 8-bit text, or null, read where it is:
// no call, so a lexer step that searches saves no registers for it.
inline const unsigned char *find_byte_inline(const unsigned char *pos, const unsigned char *end, unsigned char c) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(c));
  for (; end - pos >= 16; pos += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pos));
    const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted));
    if (hits != 0) return pos + __builtin_ctz(static_cast<unsigned>(hits));
  }
#endif
  for (; pos < end; ++pos)
    if (*pos == c) return pos;
  return nullptr;
}

// The character at p: in 8-bit text the byte itself, without a call.
inline unsigned int load_char(const unsigned char *p, int enc) {
  return enc == BT_ENC_8BIT ? *p : bt_load_char(p, enc);
}

// The first character of the class from pos on, or end (pos <= end); 8-bit
// text is read here, the others through the table's function.
inline const unsigned char *find_class(const bt_chars *table, uint16_t bits, const unsigned char *pos,
                                       const unsigned char *end, int enc) {
  if (enc != BT_ENC_8BIT) return pos + bt_chars_find(table, bits, pos, static_cast<size_t>(end - pos), enc);
  // Four bytes to one test of the end: names and values run for several.
  for (; end - pos >= 4; pos += 4) {
    if (table->masks[pos[0]] & bits) return pos;
    if (table->masks[pos[1]] & bits) return pos + 1;
    if (table->masks[pos[2]] & bits) return pos + 2;
    if (table->masks[pos[3]] & bits) return pos + 3;
  }
  for (; pos < end; ++pos)
    if (table->masks[*pos] & bits) return pos;
  return end;
}

// The first character not of the class from pos on, or end (pos <= end).
inline const unsigned char *skip_class(const bt_chars *table, uint16_t bits, const unsigned char *pos,
                                       const unsigned char *end, int enc) {
  if (enc != BT_ENC_8BIT) return pos + bt_chars_skip(table, bits, pos, static_cast<size_t>(end - pos), enc);
  for (; pos < end; ++pos)
    if (!(table->masks[*pos] & bits)) return pos;
  return end;
}

// Whether the handler may rely on no more bytes coming.
inline bool final_input(const scan_ctx *ctx) { return (ctx->mask & SCAN_FINAL) != 0; }

// One call of a state handler: where it reads and how it answers.
struct Cursor {
  scan_ctx *ctx;
  const unsigned char *pos, *end;
  const unsigned char **next;
  int enc;
  size_t unit;

  Cursor(scan_ctx *c, const unsigned char *p, size_t len, const unsigned char **n, int e)
      : ctx(c), pos(p), end(whole_end(p, len, e)), next(n), enc(e), unit(bt::unit_size(e)) {}
  size_t left(const unsigned char *p) const { return static_cast<size_t>(end - p); }
  int to(const unsigned char *p, int result) const {
    *next = p;
    return result;
  }
  int to_state(const unsigned char *p, int state) const {
    ctx->state = static_cast<uint32_t>(state);
    return to(p, -1);
  }
};

}  // namespace scan

#endif
