// Decoding base64 quantum by quantum, with optional percent-escapes.
#include "codec_internal.h"

namespace {

inline bool white(unsigned int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

namespace bt {

// Gathers four 6-bit values per quantum and writes bytes only once the quantum is complete.
// quantum_start marks where the current quantum began, so returning it makes the next call read
// that whole quantum again; no partial state is kept between calls.
size_t base64_decode(const void *src, size_t len, void *dst, size_t *dst_len, int enc, int flags, bool *invalid) {
  const unsigned char *in = static_cast<const unsigned char *>(src);
  unsigned char *out = static_cast<unsigned char *>(dst);
  const size_t unit = bt::unit_size(enc);
  len = bt::whole_units(len, enc);
  const size_t cap = *dst_len;
  const bool final = (flags & BT_DECODE_FINAL) != 0;
  size_t quantum_start = 0, pos = 0, written = 0, consumed = 0;
  unsigned int values[4];
  int have = 0, pads = 0;
  *invalid = false;
  if (len == 0 || cap == 0) {
    *dst_len = 0;
    return 0;
  }
  for (;;) {
    if (pos >= len) {
      // The source ends: between quanta all of it is used; inside one, keep
      // the quantum for the next call unless none will come.
      consumed = (have == 0 || final) ? len : quantum_start;
      break;
    }
    unsigned int c = bt_load_char(in + pos, enc);
    size_t step = unit;
    if (c == '%' && !(flags & BT_BASE64_NO_PERCENT)) {
      if (len - pos < 3 * unit) {
        consumed = final ? len : quantum_start;
        break;
      }
      uint32_t byte;
      if (bt_decode_percent(in + pos, &byte, enc) != static_cast<int>(3 * unit)) {
        consumed = len;  // "%" without two hexadecimal digits is invalid
        *invalid = true;
        break;
      }
      c = byte == '%' ? 0x100 : byte;  // an escaped "%" escapes nothing further
      step = 3 * unit;
    }
    bool valid = true;
    if (white(c)) {
      if (flags & BT_BASE64_WHITE_INVALID) {
        valid = false;
      } else {
        pos += step;
        // Between quanta the resume point moves past white space; inside a quantum it must stay at
        // the first character.
        if (have == 0) quantum_start = pos;
        continue;
      }
    } else if (c == '=') {
      // Padding can only be the third or fourth character, so "T=" is invalid.
      valid = have >= 2;
      values[have] = 0;
      ++pads;
    } else if (c < 0x100 && bt::base64_character(c)) {
      // No data may follow padding within a quantum: "TQ=A" is invalid.
      valid = pads == 0;
      values[have] = bt_base64_values[c];
    } else {
      valid = false;
    }
    if (!valid) {
      consumed = len;  // an invalid character ends decoding
      *invalid = true;
      break;
    }
    pos += step;
    if (++have < 4) continue;
    const size_t bytes = 3 - pads;
    // A quantum is written whole or not at all; one that does not fit is left for the next call.
    if (cap - written < bytes) {
      consumed = quantum_start;
      break;
    }
    // "TWFu" gives 19, 22, 5, 46, which join to 0x4D616E, the bytes "Man".
    const uint32_t bits = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
    const unsigned char decoded[3] = {static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 8),
                                      static_cast<unsigned char>(bits)};
    memcpy(out + written, decoded, bytes);
    written += bytes;
    // Padding ends only its own quantum, so decoding goes on after "TQ==".
    have = pads = 0;
    quantum_start = pos;
  }
  *dst_len = written;
  return consumed;
}

}  // namespace bt

extern "C" size_t bt_base64_decode(const void *src, size_t len, void *dst, size_t *dst_len, int enc, int flags) {
  bool invalid = false;
  return bt::base64_decode(src, len, dst, dst_len, enc, flags, &invalid);
}
