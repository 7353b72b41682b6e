// Bit-parallel extended patterns: a small regular-expression subset of at most
// 32 character positions, one bit per position.
#ifndef BPSTRING_H
#define BPSTRING_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { BP_MAX_POSITIONS = 32, BP_MAX_TOKENS = 255, BP_ANCHORED = 0x01 };

// 263 words; bit j of a word stands for character position j.
typedef struct bp_pattern {
  uint32_t optional;      // positions marked by ? or *
  uint32_t block_start;   // per run of optional positions, the position before it
  uint32_t block_end;     // per run of optional positions, its last position
  uint32_t mask[256];     // per byte value, the positions that accept it
  uint32_t repeatable;    // positions marked by * or +
  uint32_t start;         // injected at every step
  uint32_t accepting;
  uint8_t flags;          // BP_ANCHORED: the pattern began with '^'
  uint8_t reserved[3];
} bp_pattern;

static_assert(sizeof(bp_pattern) == 1052, "bit-parallel pattern record is 1,052 bytes");
static_assert(offsetof(bp_pattern, block_start) == 4 * 1, "word 1");
static_assert(offsetof(bp_pattern, block_end) == 4 * 2, "word 2");
static_assert(offsetof(bp_pattern, mask) == 4 * 3, "words 3-258");
static_assert(offsetof(bp_pattern, repeatable) == 4 * 259, "word 259");
static_assert(offsetof(bp_pattern, start) == 4 * 260, "word 260");
static_assert(offsetof(bp_pattern, accepting) == 4 * 261, "word 261");
static_assert(offsetof(bp_pattern, flags) == 4 * 262, "word 262");

// Compiles the NUL-terminated pattern text (length is not used). Returns 0, or
// -1 for a pattern that cannot be compiled (the record is then undefined). An
// empty pattern leaves the record as it is.
int bpreg_compile(const char *text, int length, bp_pattern *pattern);

// Runs the automaton over data from the saved state word. Returns the index of
// the byte at which an accepting position became active, or, for an anchored
// pattern whose state became empty, that byte's index with *state 0; -1 when
// the data ends first (*state then holds the active positions).
int bpreg_scan(const bp_pattern *pattern, uint32_t *state, const unsigned char *data, int length);

// Adds the bytes of class letter `letter` (a d w s p c, upper case for the
// complement, or '.' for every byte) to `position`, or, with a negation buffer
// of 256 flags, marks them there instead.
void fillspecial(bp_pattern *pattern, int position, int letter, unsigned char *negation);

#ifdef __cplusplus
}
#endif

#endif
