// Reading and writing one code point in the scanner's encodings, and
// unit-by-unit conversion between them.
#include "bt_internal.h"

namespace {

// Any encoding other than UTF-16BE is read as little-endian, so callers must have dealt with 8-bit
// text before. Two readable bytes are required.
inline unsigned int load_unit(const unsigned char *p, int enc) {
  if (enc == BT_ENC_UTF16BE) return (static_cast<unsigned int>(p[0]) << 8) | p[1];
  return p[0] | (static_cast<unsigned int>(p[1]) << 8);
}

inline void store_unit(unsigned char *p, unsigned int unit, int enc) {
  if (enc == BT_ENC_UTF16BE) {
    p[0] = static_cast<unsigned char>(unit >> 8);
    p[1] = static_cast<unsigned char>(unit);
  } else {
    p[0] = static_cast<unsigned char>(unit);
    p[1] = static_cast<unsigned char>(unit >> 8);
  }
}

inline bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// One UTF-8 sequence; an invalid or cut one reads as U+DC00 + its first byte.
int utf8_value(const unsigned char *p, size_t len, uint32_t *value) {
  // Read without a length check: bt_get_value has already returned for empty input.
  const unsigned char b0 = p[0];
  if (b0 <= 0x7F) {
    *value = b0;
    return 1;
  }
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (len >= 2 && continuation(p[1])) {
      *value = (static_cast<uint32_t>(b0 & 0x1F) << 6) | (p[1] & 0x3F);
      return 2;
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    // 0xED stays unrestricted: surrogate code points can result.
    if (len >= 3 && continuation(p[1]) && continuation(p[2]) && (b0 != 0xE0 || p[1] >= 0xA0)) {
      *value = (static_cast<uint32_t>(b0 & 0x0F) << 12) |
               (static_cast<uint32_t>(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      // For example E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC. The 0xA0 bound after 0xE0
      // rejects overlong forms of values below U+0800.
      return 3;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    // After 0xF0 the 0x90 bound rejects overlong forms of values below U+10000; after 0xF4 the
    // 0x8F bound keeps the result within U+10FFFF.
    if (len >= 4 && continuation(p[1]) && continuation(p[2]) && continuation(p[3]) &&
        (b0 != 0xF0 || p[1] >= 0x90) && (b0 != 0xF4 || p[1] <= 0x8F)) {
      *value = (static_cast<uint32_t>(b0 & 0x07) << 18) |
               (static_cast<uint32_t>(p[1] & 0x3F) << 12) |
               (static_cast<uint32_t>(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      return 4;
    }
  }
  *value = 0xDC00 + b0;
  // Only the first byte is consumed, so reading resumes at the very next byte and a valid
  // character after a broken sequence is not swallowed. A lone FF gives U+DCFF.
  return 1;
}

// Joins a surrogate pair into one value: D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600.
// A surrogate without its partner, or cut off by the end of the input, is returned as it stands
// with a length of 2.
int utf16_value(const unsigned char *p, size_t len, uint32_t *value, int enc) {
  const unsigned int unit = load_unit(p, enc);
  if (unit >= 0xD800 && unit <= 0xDBFF && len >= 4) {
    const unsigned int low = load_unit(p + 2, enc);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      *value = 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00);
      return 4;
    }
  }
  *value = unit;
  return 2;
}

}  // namespace

extern "C" {

// Yields the raw unit without decoding: a UTF-8 lead byte or a surrogate comes back as is. No
// length is checked, so the caller must know that a whole unit is there.
unsigned int bt_load_char(const void *p, int enc) {
  const unsigned char *bytes = static_cast<const unsigned char *>(p);
  return enc == BT_ENC_8BIT ? bytes[0] : load_unit(bytes, enc);
}

// Returns the number of bytes consumed, which is 0 only when no whole unit is left; bt_convert
// takes that as its signal to stop.
int bt_get_value(const void *p, size_t len, uint32_t *value, int enc) {
  len = bt::whole_units(len, enc);
  if (len == 0) {
    *value = 0;
    return 0;
  }
  const unsigned char *bytes = static_cast<const unsigned char *>(p);
  return enc == BT_ENC_8BIT ? utf8_value(bytes, len, value) : utf16_value(bytes, len, value, enc);
}

// Returns the number of bytes written, or 0 with the destination untouched when the whole
// character does not fit.
int bt_put_value(void *dst, size_t capacity, uint32_t value, int enc) {
  unsigned char *out = static_cast<unsigned char *>(dst);
  // The clamp keeps the value within four UTF-8 bytes or one surrogate pair.
  if (value > 0x10FFFF) value = 0x10FFFF;
  if (enc != BT_ENC_8BIT) {
    // Surrogate values are not rejected here, so a lone surrogate read by bt_get_value is written
    // back unchanged.
    if (value <= 0xFFFF) {
      if (capacity < 2) return 0;
      store_unit(out, value, enc);
      return 2;
    }
    if (capacity < 4) return 0;
    // The remaining 20 bits are split into two halves of ten: U+1F600 leaves 0xF600, which becomes
    // D83D and DE00.
    const uint32_t offset = value - 0x10000;
    store_unit(out, 0xD800 + (offset >> 10), enc);
    store_unit(out + 2, 0xDC00 + (offset & 0x3FF), enc);
    return 4;
  }
  if (value <= 0x7F) {
    if (capacity < 1) return 0;
    out[0] = static_cast<unsigned char>(value);
    return 1;
  }
  if (value <= 0x7FF) {
    if (capacity < 2) return 0;
    out[0] = static_cast<unsigned char>(0xC0 | (value >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    return 2;
  }
  if (value <= 0xFFFF) {
    if (capacity < 3) return 0;
    out[0] = static_cast<unsigned char>(0xE0 | (value >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    return 3;
  }
  if (capacity < 4) return 0;
  out[0] = static_cast<unsigned char>(0xF0 | (value >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (value & 0x3F));
  return 4;
}

// Writes exactly one output unit for each code point read. *dst_capacity holds the room in bytes
// on entry and the bytes written on return; the result is the number of source bytes consumed,
// from which a caller can continue when the output filled up first.
size_t bt_convert(const void *src, size_t src_len, int src_enc, void *dst,
                  size_t *dst_capacity, int dst_enc) {
  const unsigned char *in = static_cast<const unsigned char *>(src);
  unsigned char *out = static_cast<unsigned char *>(dst);
  const size_t in_len = bt::whole_units(src_len, src_enc);
  const size_t out_cap = bt::whole_units(*dst_capacity, dst_enc);
  const size_t out_unit = bt::unit_size(dst_enc);
  size_t consumed = 0, written = 0;
  while (written + out_unit <= out_cap && consumed < in_len) {
    uint32_t value;
    const int step = bt_get_value(in + consumed, in_len - consumed, &value, src_enc);
    if (step == 0) break;
    // The value is truncated, not encoded: 8-bit output of U+20AC is the byte AC, and UTF-16
    // output of U+1F600 is the unit F600. An invalid source byte, read as U+DC00 plus itself, gets
    // its own value back in 8-bit output.
    if (dst_enc == BT_ENC_8BIT)
      out[written] = static_cast<unsigned char>(value);
    else
      store_unit(out + written, value & 0xFFFF, dst_enc);
    consumed += step;
    written += out_unit;
  }
  *dst_capacity = written;
  return consumed;
}

}  // extern "C"
