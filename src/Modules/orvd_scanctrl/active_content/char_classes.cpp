// Character-class tables: find or skip runs of characters of a class,
// forwards and backwards, in any of the scanner encodings.
#include "bt_internal.h"

namespace {

// Whether the character at p belongs to the class; a UTF-16 unit whose high
// byte is not 0 belongs to none.
inline bool in_class(const bt_chars *table, uint16_t bits, const unsigned char *p, int enc) {
  // A byte may carry several class bits, and sharing one bit with the request is enough to belong.
  if (enc == BT_ENC_8BIT) return (table->masks[p[0]] & bits) != 0;
  const unsigned char low = p[bt::low_byte_offset(enc)];
  const unsigned char high = p[1 - bt::low_byte_offset(enc)];
  // The high byte is tested because U+0122 has the low byte 0x22 and would otherwise pass for a
  // double quote.
  return high == 0 && (table->masks[low] & bits) != 0;
}

// Returns the byte offset of the first character whose membership equals `wanted`, or the
// whole-unit length when there is none, so a result equal to that length means "not found".
size_t forward(const bt_chars *table, uint16_t bits, const void *start, size_t len, int enc,
               bool wanted) {
  const unsigned char *p = static_cast<const unsigned char *>(start);
  len = bt::whole_units(len, enc);
  if (enc == BT_ENC_8BIT) {
    for (size_t i = 0; i < len; ++i)
      if (((table->masks[p[i]] & bits) != 0) == wanted) return i;
    return len;
  }
  for (size_t i = 0; i < len; i += 2)
    if (in_class(table, bits, p + i, enc) == wanted) return i;
  return len;
}

// Returns the distance in bytes from the end of the text back to the start of the character found.
// In 8-bit "ab>" a search for ">" gives 1 and one for "a" gives 3. As the full length is thus a
// real hit on the first character, a miss is reported as one unit more, here 4.
size_t backward(const bt_chars *table, uint16_t bits, const void *start, size_t len, int enc,
                bool wanted) {
  const unsigned char *p = static_cast<const unsigned char *>(start);
  const size_t unit = bt::unit_size(enc);
  len = bt::whole_units(len, enc);
  for (size_t distance = unit; distance <= len; distance += unit)
    if (in_class(table, bits, p + len - distance, enc) == wanted) return distance;
  return len + unit;
}

}  // namespace

extern "C" {

// Must run before bt_chars_add, which only ORs bits into what the table already holds.
int bt_chars_init(bt_chars *table) {
  memset(table->masks, 0, sizeof table->masks);
  return 0;
}

// The explicit count lets NUL be a member, and ORing keeps bits from earlier calls. The cast keeps
// bytes from 0x80 up from becoming negative indexes where char is signed.
size_t bt_chars_add(bt_chars *table, const char *chars, size_t count, uint16_t bits) {
  for (size_t i = 0; i < count; ++i) table->masks[static_cast<unsigned char>(chars[i])] |= bits;
  return count;
}

size_t bt_chars_find(const bt_chars *table, uint16_t bits, const void *start, size_t len, int enc) {
  return forward(table, bits, start, len, enc, true);
}

size_t bt_chars_skip(const bt_chars *table, uint16_t bits, const void *start, size_t len, int enc) {
  return forward(table, bits, start, len, enc, false);
}

size_t bt_chars_rfind(const bt_chars *table, uint16_t bits, const void *start, size_t len,
                      int enc) {
  return backward(table, bits, start, len, enc, true);
}

size_t bt_chars_rskip(const bt_chars *table, uint16_t bits, const void *start, size_t len,
                      int enc) {
  return backward(table, bits, start, len, enc, false);
}

}  // extern "C"
