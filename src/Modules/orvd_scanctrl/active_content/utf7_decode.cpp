// Decoding UTF-7 (RFC 2152) in any of the scanner encodings; the caller
// carries the shift bit between calls.
#include "codec_internal.h"

namespace {

// Units of a group of `count` base64 characters (values in `sextets`).
size_t group_units(const unsigned int *sextets, size_t count, unsigned int units[3]) {
  uint64_t bits = 0;
  for (size_t i = 0; i < count; ++i) bits = (bits << 6) | sextets[i];
  const size_t total = 6 * count;
  if (count == 0) return 0;
  if (total < 16) {
    units[0] = static_cast<unsigned int>((bits << (16 - total)) & 0xFFFF);
    return 1;
  }
  const size_t n = count == 8 ? 3 : count >= 6 ? 2 : 1;
  for (size_t i = 0; i < n; ++i) units[i] = static_cast<unsigned int>((bits >> (total - 16 * (i + 1))) & 0xFFFF);
  return n;
}

}  // namespace

extern "C" size_t bt_utf7_decode(const void *src, size_t len, void *dst, size_t *dst_len, int enc, int *flags) {
  const unsigned char *in = static_cast<const unsigned char *>(src);
  unsigned char *out = static_cast<unsigned char *>(dst);
  const size_t unit = bt::unit_size(enc);
  len = bt::whole_units(len, enc);
  const size_t cap = bt::whole_units(*dst_len, enc);
  const bool final = (*flags & BT_DECODE_FINAL) != 0;
  bool shifted = (*flags & BT_UTF7_SHIFTED) != 0;
  size_t used = 0, written = 0;
  if (len == 0 || cap == 0) {
    *dst_len = 0;
    return 0;
  }
  while (used < len) {
    const unsigned char *at = in + used;
    if (!shifted) {
      if (written >= cap) break;
      if (!bt::unit_is(at, enc, '+')) {
        memcpy(out + written, at, unit);
        written += unit;
        used += unit;
      } else if (used + unit == len) {
        if (!final) break;  // "+-" or a run may follow
        written += bt::put_ascii(out + written, enc, '+');
        used += unit;
      } else if (bt::unit_is(at + unit, enc, '-')) {
        written += bt::put_ascii(out + written, enc, '+');
        used += 2 * unit;
      } else {
        shifted = true;
        used += unit;
      }
      continue;
    }
    unsigned int sextets[8];
    size_t count = 0, end = used;
    while (count < 8 && end < len) {
      const unsigned int c = bt_load_char(in + end, enc);
      if (c >= 0x100 || !bt::base64_character(c)) break;
      sextets[count++] = bt_base64_values[c];
      end += unit;
    }
    const bool run_ends = count < 8 && end < len;
    // A short group is complete only when the run ends after it or no more
    // data will come.
    if (count < 8 && !run_ends && !final) break;
    unsigned int units[3];
    const size_t n = group_units(sextets, count, units);
    unsigned char decoded[9];
    size_t size = 0;
    for (size_t i = 0; i < n; ++i) size += bt_put_value(decoded + size, sizeof decoded - size, units[i], enc);
    // A group that does not fit is left whole for the next call.
    if (size > cap - written) break;
    memcpy(out + written, decoded, size);
    written += size;
    used = end;
    if (run_ends) {
      shifted = false;
      if (bt::unit_is(in + end, enc, '-')) used += unit;
    } else if (count < 8) {
      break;  // final and the source ended inside the run
    }
  }
  *flags = shifted ? (*flags | BT_UTF7_SHIFTED) : (*flags & ~BT_UTF7_SHIFTED);
  *dst_len = written;
  return used;
}
