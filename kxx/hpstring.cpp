/*
 * Finds one literal in a buffer by comparing backwards from the end of a window and, on a
 * mismatch, moving the window by the skip stored for its last byte; hp_prep must fill the table
 * before hp_scan uses it.
 */
#include "hpstring.h"

#include "kxc_globals.h"

extern "C" void hp_prep(unsigned char *pattern, int length, hp_table *table, int nocase) {
  // For the pattern abc, a skips 2, b skips 1 and everything else, c included, skips 3.
  for (int byte = 0; byte < 256; ++byte) table->skip[byte] = length;
  for (int at = 0; at < length - 1; ++at) {
    const int32_t distance = length - 1 - at;
    if (nocase) {
      pattern[at] = trlower[pattern[at]];
      // hp_scan looks up the skip by the unlowered data byte, so both cases need the distance.
      table->skip[trupper[pattern[at]]] = distance;
    }
    table->skip[pattern[at]] = distance;
  }
  table->length = length;
}

extern "C" int hp_scan(const hp_table *table, const unsigned char *pattern,
                       const unsigned char *data, int length, int start) {
  const int pattern_length = table->length;
  if (start < 0 || start > length) return -1;
  // An empty pattern matches where the search starts; skipping by 0 would never end.
  if (pattern_length <= 0) return start;
  for (int window_end = start + pattern_length - 1; window_end < length;) {
    int matched = 0;
    while (matched < pattern_length) {
      unsigned char byte = data[window_end - matched];
      if (table->nocase) byte = trlower[byte];
      if (byte != pattern[pattern_length - 1 - matched]) break;
      ++matched;
    }
    if (matched == pattern_length) return window_end + 1;
    const int32_t skip = table->skip[data[window_end]];
    window_end += skip > 0 ? skip : 1;
  }
  return -1;
}
