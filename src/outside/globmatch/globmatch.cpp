#include "globmatch.h"

#include <glib.h>

extern "C" int match_wildcard_utf8(const char *pattern, const char *text) {
  if (pattern == nullptr || text == nullptr) return 0;
  // GLib's matcher walks UTF-8 sequences; invalid input must not reach it.
  if (!g_utf8_validate(pattern, -1, nullptr) || !g_utf8_validate(text, -1, nullptr)) return 0;
  return g_pattern_match_simple(pattern, text) ? 1 : 0;
}
