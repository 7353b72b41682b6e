// Decoding percent-escapes into 8-bit text.
#include "codec_internal.h"

extern "C" size_t bt_url_decode(const void *src, size_t len, void *dst, size_t *dst_len, int enc) {
  const unsigned char *in = static_cast<const unsigned char *>(src);
  unsigned char *out = static_cast<unsigned char *>(dst);
  const size_t unit = bt::unit_size(enc);
  len = bt::whole_units(len, enc);
  const size_t cap = *dst_len;
  size_t used = 0, written = 0;
  while (used < len && written < cap) {
    const unsigned char *at = in + used;
    if (bt::unit_is(at, enc, '%')) {
      if (len - used < 3 * unit) break;  // more data may complete the escape
      uint32_t byte;
      const int taken = bt_decode_percent(at, &byte, enc);
      out[written++] = static_cast<unsigned char>(byte);
      used += taken;
      continue;
    }
    if (enc == BT_ENC_8BIT) {
      // 8-bit text is copied as it is, also where it is no valid UTF-8.
      out[written++] = *at;
      used += 1;
      continue;
    }
    uint32_t value;
    const int step = bt_get_value(at, len - used, &value, enc);
    const int put = bt_put_value(out + written, cap - written, value, BT_ENC_8BIT);
    if (put == 0) break;
    written += put;
    used += step;
  }
  *dst_len = written;
  return used;
}
