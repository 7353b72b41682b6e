// Literal strings: one keyword prepared in an encoding, matched at a
// position or searched for in a buffer.
#include "bt_internal.h"

namespace {

// Keeps one keyword as bytes in a chosen encoding and compares input with them. bt_str_init
// converts the text and, for a caseless keyword, lowers it and builds a mask of the case bits.
// bt_str_search steps through a buffer by whole characters, filters on the first one and leaves
// the full comparison to bt_str_match. The record owns both buffers until bt_str_fini.
inline bool ascii_letter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Case mask of a prepared text: 0x20 at the low byte of each ASCII letter.
// Lowers those letters in place.
void fold_case(unsigned char *text, unsigned char *mask, size_t size, int enc) {
  const size_t unit = bt::unit_size(enc);
  const size_t low = bt::low_byte_offset(enc);
  for (size_t i = 0; i + unit <= size; i += unit) {
    unsigned char &c = text[i + low];
    // A wide unit is a letter only if its other byte is zero: U+0141 has the low byte 0x41 of 'A'
    // but must stay as it is.
    const bool ascii_unit = unit == 1 || text[i + 1 - low] == 0;
    if (ascii_unit && ascii_letter(c)) {
      c |= 0x20;
      mask[i + low] = 0x20;
    }
  }
}

}  // namespace

extern "C" {

// The record is overwritten unread, so it must own no buffers yet; after a failure it stays empty
// and matches nothing.
int bt_str_init(bt_str *str, const char *keyword, size_t size, uint32_t flags) {
  *str = bt_str{};
  const int enc = bt::flags_encoding(flags);
  if (size > 255 * (enc == BT_ENC_8BIT ? 1u : 2u)) return BT_ERR_INVALID;
  unsigned char *text = static_cast<unsigned char *>(bt::allocate(size * bt::unit_size(enc)));
  if (!text) return BT_ERR_NOMEM;
  size_t text_size = size;
  if (enc == BT_ENC_8BIT) {
    if (size) memcpy(text, keyword, size);
  } else {
    text_size = size * 2;
    const size_t consumed = bt_convert(keyword, size, BT_ENC_8BIT, text, &text_size, enc);
    // The size is kept in eight bits: 127 wide characters take 254 bytes and fit, 128 take 256 and
    // are refused.
    if (consumed != size || text_size > 255) {
      bt::release(text);
      return BT_ERR_INVALID;
    }
  }
  unsigned char *mask = nullptr;
  if (flags & BT_FLAG_NOCASE) {
    mask = static_cast<unsigned char *>(bt::allocate(text_size));
    if (!mask) {
      bt::release(text);
      return BT_ERR_NOMEM;
    }
    fold_case(text, mask, text_size, enc);
  }
  str->text = reinterpret_cast<const char *>(text);
  str->mask = mask;
  str->size = static_cast<uint8_t>(text_size);
  return 0;
}

void bt_str_fini(bt_str *str) {
  bt::release(str->text);
  bt::release(str->mask);
  *str = bt_str{};
}

int bt_str_match(const bt_str *str, const void *p, size_t n, int *matched) {
  if (!str->text || str->size == 0) {
    *matched = 0;
    return 1;
  }
  // Short input is answered without comparing a byte: 0 with matched clear asks for more, 0 with
  // matched set is a hit, 1 is a mismatch.
  if (n < str->size) {
    *matched = 0;
    return 0;
  }
  const bool equal = bt::keyword_equal(static_cast<const unsigned char *>(p),
                                       reinterpret_cast<const unsigned char *>(str->text),
                                       str->mask, str->size);
  *matched = equal ? 1 : 0;
  return equal ? 0 : 1;
}

size_t bt_str_search(const bt_str *str, const void *buf, size_t len, int enc, int *matched) {
  const unsigned char *bytes = static_cast<const unsigned char *>(buf);
  len = bt::whole_units(len, enc);
  const size_t unit = bt::unit_size(enc);
  if (!str->text || str->size < unit) return len;
  const unsigned char *text = reinterpret_cast<const unsigned char *>(str->text);
  // The first character is compared unit-wide; a caseless record folds the
  // input's letter byte so an upper-case first letter is found too.
  unsigned char first[2] = {text[0], unit == 2 ? text[1] : static_cast<unsigned char>(0)};
  unsigned char fold[2] = {str->mask ? str->mask[0] : static_cast<unsigned char>(0),
                           (str->mask && unit == 2) ? str->mask[1] : static_cast<unsigned char>(0)};
  for (size_t i = 0; i + unit <= len; i += unit) {
    // With the case bit ORed in, 'K' (0x4B) becomes 0x6B and meets the lowered 'k'; a zero mask
    // compares the byte exactly.
    if ((bytes[i] | fold[0]) != first[0]) continue;
    if (unit == 2 && (bytes[i + 1] | fold[1]) != first[1]) continue;
    const int result = bt_str_match(str, bytes + i, len - i, matched);
    // A 0 without a match means too few bytes are left for the keyword, so this position is
    // returned for another try with more input.
    if (*matched || result == 0) return i;
  }
  return len;
}

}  // extern "C"
