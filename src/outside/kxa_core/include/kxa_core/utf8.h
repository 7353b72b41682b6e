// Strict UTF-8: the only way text in UTF-8 becomes the framework's string.
// Overlong forms, surrogates, values past U+10FFFF and cut sequences are not
// UTF-8; text holding any of them gives the empty text, never a near copy.
#ifndef KXA_CORE_UTF8_H
#define KXA_CORE_UTF8_H

#include <cstddef>
#include <cstdint>

#include <wx/string.h>

namespace KxaCore {

// Whether the |length| bytes at |text| are UTF-8 (a NUL among them is U+0000).
bool IsValidUtf8(const char *text, size_t length);

// |text| read as UTF-8; NULL or text that is not valid UTF-8 gives the empty
// text.
wxString FromStrictUtf8(const char *text);
wxString FromStrictUtf8(const char *text, size_t length);

// A character that XML 1.0 allows in a document: TAB, LF, CR, U+0020 to
// U+D7FF, U+E000 to U+FFFD and U+10000 to U+10FFFF.
inline bool IsXmlChar(uint32_t c) {
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  if (c <= 0xD7FF) return true;
  if (c < 0xE000) return false;
  if (c <= 0xFFFD) return true;
  return c >= 0x10000 && c <= 0x10FFFF;
}

}  // namespace KxaCore

#endif
