// Base64 encoding, written in the scanner's encodings.
#include "codec_internal.h"

extern "C" {

int base64_encode(const void *src, int count, void *dst, int enc) {
  const unsigned char *in = static_cast<const unsigned char *>(src);
  unsigned char *out = static_cast<unsigned char *>(dst);
  const size_t unit = bt::unit_size(enc);
  if (count <= 0) {
    memset(out, 0, 4 * unit);
    return 0;
  }
  if (count > 3) count = 3;
  // Absent bytes count as zero bits and are not read from the source.
  const uint32_t bits = (static_cast<uint32_t>(in[0]) << 16) | (count > 1 ? static_cast<uint32_t>(in[1]) << 8 : 0) |
                        (count > 2 ? in[2] : 0);
  for (int i = 0; i < 4; ++i) {
    // count bytes fill count + 1 characters and the rest is padding: the single byte "M" (0x4D)
    // gives 19 and 16, so "TQ==".
    const unsigned char c = i <= count ? bt::base64_alphabet[(bits >> (18 - 6 * i)) & 0x3F] : '=';
    bt::put_ascii(out + i * unit, enc, c);
  }
  return count;
}

size_t bt_base64_encode(const void *src, size_t len, void *dst, size_t *dst_len, int enc) {
  const unsigned char *in = static_cast<const unsigned char *>(src);
  unsigned char *out = static_cast<unsigned char *>(dst);
  const size_t quantum = 4 * bt::unit_size(enc);
  const size_t cap = bt::whole_units(*dst_len, enc);
  size_t used = 0, written = 0;
  // Only whole quanta are written, so 10 bytes of 8-bit room take 8. A last group of one or two
  // bytes is padded at once, so a source passed in pieces needs pieces of a multiple of 3 to avoid
  // padding in the middle.
  while (used < len && written + quantum <= cap) {
    const int count = len - used < 3 ? static_cast<int>(len - used) : 3;
    base64_encode(in + used, count, out + written, enc);
    used += count;
    written += quantum;
  }
  *dst_len = written;
  return used;
}

}  // extern "C"
