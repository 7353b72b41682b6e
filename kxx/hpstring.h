// Single literal strings searched with Boyer-Moore-Horspool skips.
#ifndef HPSTRING_H
#define HPSTRING_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 259 words.
typedef struct hp_table {
  int32_t skip[256];      // skip distance per byte value
  int32_t length;         // pattern length
  int32_t pool_offset;    // the pattern in byte_pool (set by the lexer-type compiler)
  int32_t nocase;         // case-insensitive (set by the lexer-type compiler)
} hp_table;

static_assert(sizeof(hp_table) == 1036, "Horspool record is 1,036 bytes");
static_assert(offsetof(hp_table, length) == 4 * 256, "word 256");
static_assert(offsetof(hp_table, pool_offset) == 4 * 257, "word 257");
static_assert(offsetof(hp_table, nocase) == 4 * 258, "word 258");

// Fills the skip table and the length. With nocase set the pattern is to be
// lowered already; each byte but the last is lowered in place once more.
void hp_prep(unsigned char *pattern, int length, hp_table *table, int nocase);

// End offset (match start + pattern length) of the first match at or after
// start, or -1.
int hp_scan(const hp_table *table, const unsigned char *pattern, const unsigned char *data,
            int length, int start);

#ifdef __cplusplus
}
#endif

#endif
