// Decoding HTML character references, buffer by buffer.
#include "codec_internal.h"

namespace {

// Turns HTML character references into characters, one buffer at a time. bt_html_decode copies
// other text as it stands and looks up a reference at each "&"; numeric ones go through
// bt_html_decode_numeric. The return value is the number of source bytes taken, and a caller has
// to offer the rest again, with more input or more room. *dst_len is the room on entry and the
// size written on return.
inline bool line_white(uint32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" {

size_t bt_html_decode_numeric(const void *p, size_t len, uint32_t *value, int enc, int hex, int final) {
  const unsigned char *at = static_cast<const unsigned char *>(p);
  const size_t unit = bt::unit_size(enc);
  len = bt::whole_units(len, enc);
  // The head is "&#" or "&#x", two or three characters, which the caller has matched already.
  const size_t head = (hex ? 3 : 2) * unit;
  if (len < head) return 0;
  uint32_t number = 0;
  const size_t digits = bt_decode_number(at + head, len - head, &number, enc, hex);
  size_t used = head + digits;
  if (used == len) {
    // A number at the very end may go on in the next buffer: "&#6" can be followed by "5;". Only
    // final input is taken as complete, also without the ";".
    if (!final) return 0;
  } else if (bt::unit_is(at + used, enc, ';')) {
    used += unit;
  }
  *value = number;
  return used;
}

int bt_html_decode_get_type(const void *p, size_t len, int enc) {
  len = bt::whole_units(len, enc);
  if (len == 0 || !bt::unit_is(static_cast<const unsigned char *>(p), enc, '&')) return -1;
  const bt_str *matched = nullptr;
  bt_gstrs_match(&bt_gstrs_html_entity_tags[enc], p, len, 1, &matched);
  return matched ? matched->id : -1;
}

size_t bt_html_decode(const void *src, size_t len, void *dst, size_t *dst_len, int enc, int flags) {
  const unsigned char *in = static_cast<const unsigned char *>(src);
  unsigned char *out = static_cast<unsigned char *>(dst);
  const size_t unit = bt::unit_size(enc);
  len = bt::whole_units(len, enc);
  // Rounded down to whole characters, so that written < cap leaves room for at least one unit.
  const size_t cap = bt::whole_units(*dst_len, enc);
  const bool final = (flags & BT_DECODE_FINAL) != 0;
  const bool drop_white = (flags & BT_HTML_DROP_WHITE) != 0;
  size_t used = 0, written = 0;
  while (used < len && written < cap) {
    if (enc == BT_ENC_8BIT && in[used] != '&') {
      // 8-bit text up to the next reference, byte by byte as below, in one loop.
      do {
        const unsigned char c = in[used++];
        if (!drop_white || !line_white(c)) out[written++] = c;
      } while (used < len && written < cap && in[used] != '&');
      continue;
    }
    const unsigned char *at = in + used;
    if (!bt::unit_is(at, enc, '&')) {
      if (drop_white && line_white(bt_load_char(at, enc))) {
        used += unit;
        continue;
      }
      memcpy(out + written, at, unit);
      written += unit;
      used += unit;
      continue;
    }
    const bt_str *matched = nullptr;
    const int answer = bt_gstrs_match(&bt_gstrs_html_entity_tags[enc], at, len - used, final, &matched);
    uint32_t value;
    size_t taken;
    if (matched && (matched->id == BT_HTML_ENTITY_HEX || matched->id == BT_HTML_ENTITY_DEC)) {
      taken = bt_html_decode_numeric(at, len - used, &value, enc, matched->id == BT_HTML_ENTITY_HEX, final);
      // The number may be unfinished; its "&" stays unconsumed for the next call.
      if (taken == 0) break;
    } else if (matched) {
      taken = matched->size;
      if (used + taken == len && !final) break;  // a ";" may follow in the next buffer
      if (used + taken < len && bt::unit_is(at + taken, enc, ';')) taken += unit;
      value = static_cast<unsigned char>(bt::html_entity_characters[matched->id]);
    } else if (answer == 0 && !final) {
      break;  // more data could complete a reference
    } else {
      memcpy(out + written, at, unit);  // the "&" stands for itself
      written += unit;
      used += unit;
      continue;
    }
    // White space written as a reference is dropped like the character itself: with
    // BT_HTML_DROP_WHITE, "&#10;" leaves nothing in the output but still counts as used.
    if (drop_white && line_white(value)) {
      used += taken;
      continue;
    }
    const int put = bt_put_value(out + written, cap - written, value, enc);
    // No room for the character. Stopping before `used` grows means the next call decodes the
    // whole reference again.
    if (put == 0) break;
    written += put;
    used += taken;
  }
  *dst_len = written;
  return used;
}

}  // extern "C"
