// Encoding into UTF-7 (RFC 2152) in any of the scanner encodings.
#include "codec_internal.h"

namespace {

struct Source {
  const unsigned char *bytes;
  size_t len;
  int enc;
  unsigned int classes;

  bool needs_encoding(uint32_t value) const { return value > 0xFF || (bt_utf7_classes[value] & classes) != 0; }
};

}  // namespace

extern "C" size_t bt_utf7_encode(const void *src, size_t len, void *dst, size_t *dst_len, int enc, int flags) {
  unsigned char *out = static_cast<unsigned char *>(dst);
  const size_t unit = bt::unit_size(enc);
  const Source source{static_cast<const unsigned char *>(src), bt::whole_units(len, enc), enc,
                      static_cast<unsigned int>((flags | BT_UTF7_CLASS_OTHER) &
                                                (BT_UTF7_CLASS_OTHER | BT_UTF7_CLASS_DIRECT | BT_UTF7_CLASS_OPTIONAL))};
  const size_t cap = bt::whole_units(*dst_len, enc);
  size_t used = 0, written = 0;
  bool in_run = false;
  while (used < source.len) {
    uint32_t value;
    const int step = bt_get_value(source.bytes + used, source.len - used, &value, enc);
    if (!source.needs_encoding(value)) {
      // Room for the "-" that ends a run, and the character as it is.
      if (written + (in_run ? unit : 0) + step > cap) break;
      if (in_run) written += bt::put_ascii(out + written, enc, '-');
      in_run = false;
      memcpy(out + written, source.bytes + used, step);
      written += step;
      used += step;
      continue;
    }
    // Up to three consecutive characters to encode form a group.
    unsigned int units[3];
    size_t count = 0, end = used;
    while (count < 3 && end < source.len) {
      uint32_t next;
      const int next_step = bt_get_value(source.bytes + end, source.len - end, &next, enc);
      if (!source.needs_encoding(next)) break;
      units[count++] = next & 0xFFFF;
      end += next_step;
    }
    const size_t chars = count == 1 ? 3 : count == 2 ? 6 : 8;
    // The group, the "+" that opens a run and room for the "-" that closes it.
    if (written + ((in_run ? 0 : 1) + chars + 1) * unit > cap) break;
    if (!in_run) written += bt::put_ascii(out + written, enc, '+');
    in_run = true;
    uint64_t bits = 0;
    for (size_t i = 0; i < count; ++i) bits = (bits << 16) | units[i];
    bits <<= 6 * chars - 16 * count;
    for (size_t i = 0; i < chars; ++i)
      written += bt::put_ascii(out + written, enc, bt::base64_alphabet[(bits >> (6 * (chars - 1 - i))) & 0x3F]);
    used = end;
  }
  if (in_run) written += bt::put_ascii(out + written, enc, '-');
  *dst_len = written;
  return used;
}
