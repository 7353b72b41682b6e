#include "kxa_core/utf8.h"

#include <cstring>

#include <glib.h>

namespace KxaCore {

bool IsValidUtf8(const char *text, size_t length) {
  if (length == 0) return true;
  if (text == nullptr) return false;
  // GLib refuses overlong forms, surrogates, values past U+10FFFF and cut
  // sequences. U+0000 is UTF-8 too, but GLib stops at it: the text is judged
  // in the pieces between NULs. No object is longer than G_MAXSSIZE bytes.
  const char *end = text + length;
  while (true) {
    const char *nul = static_cast<const char *>(std::memchr(text, '\0', end - text));
    const char *piece_end = nul != nullptr ? nul : end;
    if (!g_utf8_validate(text, static_cast<gssize>(piece_end - text), nullptr)) return false;
    if (nul == nullptr) return true;
    text = nul + 1;
  }
}

wxString FromStrictUtf8(const char *text) {
  return text == nullptr ? wxString() : FromStrictUtf8(text, std::strlen(text));
}

wxString FromStrictUtf8(const char *text, size_t length) {
  if (text == nullptr || length == 0 || !IsValidUtf8(text, length)) return wxString();
  return wxString::FromUTF8Unchecked(text, length);
}

}  // namespace KxaCore
