#include "kxa_core/utf8.h"

#include <cstring>

namespace KxaCore {

size_t Utf8SequenceAt(const char *text, size_t available, uint32_t *code_point) {
  if (available == 0) return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  uint32_t c = p[0];
  if (c < 0x80) {
    *code_point = c;
    return 1;
  }
  size_t trailing;
  uint32_t least;
  if (c >= 0xC2 && c <= 0xDF) {
    trailing = 1;
    c &= 0x1F;
    least = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    trailing = 2;
    c &= 0x0F;
    least = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    trailing = 3;
    c &= 0x07;
    least = 0x10000;
  } else {
    return 0;  // a trailing byte, C0/C1 (always overlong) or F5 and up
  }
  if (available < trailing + 1) return 0;
  for (size_t i = 1; i <= trailing; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *code_point = c;
  return trailing + 1;
}

bool IsValidUtf8(const char *text, size_t length) {
  size_t at = 0;
  while (at < length) {
    // ASCII runs are the common case in paths and versions.
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    uint32_t code_point;
    size_t used = Utf8SequenceAt(text + at, length - at, &code_point);
    if (used == 0) return false;
    at += used;
  }
  return true;
}

wxString FromStrictUtf8(const char *text) {
  return text == nullptr ? wxString() : FromStrictUtf8(text, std::strlen(text));
}

wxString FromStrictUtf8(const char *text, size_t length) {
  if (text == nullptr || length == 0 || !IsValidUtf8(text, length)) return wxString();
  return wxString::FromUTF8Unchecked(text, length);
}

}  // namespace KxaCore
