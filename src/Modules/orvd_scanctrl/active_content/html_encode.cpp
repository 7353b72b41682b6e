// Encoding text with HTML character references.
#include <stdio.h>

#include "codec_internal.h"

// Writes a character as its named reference if it has one, else as a hexadecimal or decimal number
// if the flags ask for it, else unchanged. It stops before the first piece that does not fit, so
// no reference is cut; the return value and *dst_len tell how much was read and written.
extern "C" size_t bt_html_encode(const void *src, size_t len, void *dst, size_t *dst_len, int enc, int flags) {
  const unsigned char *in = static_cast<const unsigned char *>(src);
  unsigned char *out = static_cast<unsigned char *>(dst);
  const size_t unit = bt::unit_size(enc);
  len = bt::whole_units(len, enc);
  const size_t cap = bt::whole_units(*dst_len, enc);
  size_t used = 0, written = 0;
  while (used < len) {
    uint32_t value;
    const int step = bt_get_value(in + used, len - used, &value, enc);
    char reference[16];
    const char *piece = nullptr;
    // An index of 0 means the character has no name, so the names are stored one place lower than
    // their index.
    if (value < 256 && bt_html_entity_index[value])
      piece = bt_html_encode_tags[bt_html_entity_index[value] - 1];
    else if (flags & BT_HTML_ENCODE_HEX)
      piece = (snprintf(reference, sizeof reference, "&#x%x;", value), reference);
    else if (flags & BT_HTML_ENCODE_DEC)
      piece = (snprintf(reference, sizeof reference, "&#%u;", value), reference);
    if (!piece) {
      if (written + step > cap) break;
      memcpy(out + written, in + used, step);
      written += step;
    } else {
      const size_t size = strlen(piece) * unit;
      if (written + size > cap) break;
      for (const char *c = piece; *c; ++c) written += bt::put_ascii(out + written, enc, static_cast<unsigned char>(*c));
    }
    used += step;
  }
  *dst_len = written;
  return used;
}
