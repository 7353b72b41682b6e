// Decimal and hexadecimal numbers: the 8-bit readers and the
// encoding-aware digit decoders that resume across buffers.
#include "bt_internal.h"

namespace {

// Turns runs of digits into unsigned values, stopping at the first character that is no digit of
// the base, which digit_of_base marks with -1. The bt_dec and bt_hex readers take 8-bit text and
// start from zero. bt_decode_number loads characters by encoding and goes on from the value passed
// in, so a number cut by the end of a buffer can be resumed. Overflow is not reported: the value
// wraps.
inline int hex_digit(unsigned int c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

inline int digit_of_base(unsigned int c, bool hex) {
  if (hex) return hex_digit(c);
  return (c >= '0' && c <= '9') ? static_cast<int>(c - '0') : -1;
}

template <typename Value>
Value read_number(const char *p, size_t count, const char **end, bool hex) {
  Value value = 0;
  size_t i = 0;
  for (; i < count; ++i) {
    const int digit = digit_of_base(static_cast<unsigned char>(p[i]), hex);
    if (digit < 0) break;
    value = value * (hex ? 16u : 10u) + static_cast<Value>(digit);
  }
  // Without any digit the result is 0 and *end equals p, which tells this case from a real 0.
  if (end) *end = p + i;
  return value;
}

}  // namespace

extern "C" {

uint32_t bt_dec32(const char *p, size_t count, const char **end) {
  return read_number<uint32_t>(p, count, end, false);
}
uint64_t bt_dec64(const char *p, size_t count, const char **end) {
  return read_number<uint64_t>(p, count, end, false);
}
uint64_t bt_dec(const char *p, size_t count, const char **end) {
  // Nine decimal digits reach at most 999999999, which 32 bits hold; ten may not fit.
  return count < 10 ? bt_dec32(p, count, end) : bt_dec64(p, count, end);
}
uint32_t bt_hex32(const char *p, size_t count, const char **end) {
  return read_number<uint32_t>(p, count, end, true);
}
uint64_t bt_hex64(const char *p, size_t count, const char **end) {
  return read_number<uint64_t>(p, count, end, true);
}
uint64_t bt_hex(const char *p, size_t count, const char **end) {
  // Eight hex digits reach at most 0xFFFFFFFF, so the 32-bit reader is enough below nine.
  return count < 9 ? bt_hex32(p, count, end) : bt_hex64(p, count, end);
}

int bt_digit_value(const void *p, int enc, int hex) {
  return digit_of_base(bt_load_char(p, enc), hex != 0);
}

size_t bt_decode_number(const void *p, size_t len, uint32_t *value, int enc, int hex) {
  const unsigned char *bytes = static_cast<const unsigned char *>(p);
  const size_t unit = bt::unit_size(enc);
  len = bt::whole_units(len, enc);
  // The caller zeroes *value before a new number: 12 left by one buffer and the digits 34 of the
  // next give 123, then 1234.
  uint32_t accumulated = *value;
  size_t used = 0;
  for (; used < len; used += unit) {
    const int digit = bt_digit_value(bytes + used, enc, hex);
    if (digit < 0) break;
    accumulated = accumulated * (hex ? 16u : 10u) + static_cast<uint32_t>(digit);
  }
  *value = accumulated;
  return used;
}

size_t bt_decode_hex(const void *p, size_t len, uint32_t *value, int enc) {
  return bt_decode_number(p, len, value, enc, 1);
}

size_t bt_decode_dec(const void *p, size_t len, uint32_t *value, int enc) {
  return bt_decode_number(p, len, value, enc, 0);
}

// No length is passed, so the caller must have three whole characters at p. %41 gives 4 * 16 + 1 =
// 65 and uses three units; %4G gives the percent sign itself and uses one, so that 4 and G are
// read again as plain text.
int bt_decode_percent(const void *p, uint32_t *value, int enc) {
  const unsigned char *bytes = static_cast<const unsigned char *>(p);
  const int unit = static_cast<int>(bt::unit_size(enc));
  const int high = bt_digit_value(bytes + unit, enc, 1);
  const int low = high < 0 ? -1 : bt_digit_value(bytes + 2 * unit, enc, 1);
  if (low < 0) {
    *value = '%';
    return unit;
  }
  *value = static_cast<uint32_t>(high * 16 + low);
  return 3 * unit;
}

}  // extern "C"
