/* Text primitives of the active-content scanner: code points in the three
 * scanner encodings, number readers, character-class tables, literal strings
 * and keyword sets. Plain C records and functions, exported unmangled so that
 * the scan-control module can export them.
 *
 * Encodings (the `enc` argument of every primitive):
 *   BT_ENC_8BIT     0  8-bit text, read as UTF-8 where code points are needed
 *   BT_ENC_UTF16LE  1  UTF-16, host order (little-endian on every target)
 *   BT_ENC_UTF16BE  2  UTF-16, network order
 * A byte length given for a UTF-16 encoding is rounded down to even; a trailing
 * odd byte is never read. An invalid UTF-8 byte b reads as U+DC00 + b.
 *
 * No function here allocates while matching, keeps state or reads or writes
 * outside the lengths it is given; all may be called from any thread. Only the
 * init and fini functions write records. */
#ifndef BT_TEXT_H
#define BT_TEXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BT_ENC_8BIT 0
#define BT_ENC_UTF16LE 1
#define BT_ENC_UTF16BE 2

/* Flags of bt_str_init and bt_gstrs_init (and the `flags` field of a set).
 * Neither encoding flag means encoding 0. */
#define BT_FLAG_NOCASE 0x08
#define BT_FLAG_UTF16LE 0x10
#define BT_FLAG_UTF16BE 0x20

/* Result codes of the build functions. */
#define BT_ERR_FAILED (-1)   /* bt_gstrs_init: an entry or the array could not be made */
#define BT_ERR_NOMEM (-12)   /* bt_str_init: out of memory */
#define BT_ERR_INVALID (-22) /* keyword too long once widened; bad entry count */

/* Character-class table: one class mask per byte value. In UTF-16 a character
 * is looked up by its low byte and belongs to no class unless its high byte
 * is 0. */
typedef struct bt_chars {
  uint16_t masks[256];
} bt_chars;

/* Literal string, also the row type of the keyword tables (where only text,
 * size and id are filled). An empty record (text NULL, size 0) matches
 * nothing. */
typedef struct bt_str {
  const unsigned char *mask; /* 0x20 at each ASCII letter's low byte, or NULL: exact */
  const char *text;          /* keyword in the record's encoding, letters lowered when caseless */
  uint8_t size;              /* bytes of text */
  uint8_t last;              /* in a set, first entry of a bucket: index of its last entry */
  uint16_t id;
} bt_str;

/* Keyword set with a common prefix and a first-byte index after it. A set
 * with count 0 (never built, failed build, after fini) answers "no keyword"
 * at every position. */
typedef struct bt_gstrs {
  uint32_t flags;
  uint8_t bucket[256]; /* 1 + index of the first entry with that byte after the prefix; 0 none */
  uint8_t prefix[32];
  uint8_t prefix_mask[32];
  uint32_t prefix_len; /* shorter than every entry */
  uint32_t max_size;
  uint32_t min_size;
  uint32_t count;
  bt_str *entries; /* sorted by byte order, a text before its extensions */
} bt_gstrs;

#ifdef __cplusplus
#define BT_STATIC_ASSERT static_assert
#else
#define BT_STATIC_ASSERT _Static_assert
#endif
BT_STATIC_ASSERT(sizeof(bt_chars) == 512, "bt_chars is 256 16-bit masks");
BT_STATIC_ASSERT(offsetof(bt_str, mask) == 0 && offsetof(bt_str, text) == 8 &&
                     offsetof(bt_str, size) == 16 && offsetof(bt_str, last) == 17 &&
                     offsetof(bt_str, id) == 18 && sizeof(bt_str) == 24,
                 "bt_str layout");
BT_STATIC_ASSERT(offsetof(bt_gstrs, bucket) == 4 && offsetof(bt_gstrs, prefix) == 260 &&
                     offsetof(bt_gstrs, prefix_mask) == 292 &&
                     offsetof(bt_gstrs, prefix_len) == 324 &&
                     offsetof(bt_gstrs, max_size) == 328 &&
                     offsetof(bt_gstrs, min_size) == 332 && offsetof(bt_gstrs, count) == 336 &&
                     offsetof(bt_gstrs, entries) == 344 && sizeof(bt_gstrs) == 352,
                 "bt_gstrs layout");

/* A table row of an 8-bit keyword literal and its id. */
#define BT_ROW(text, id) {NULL, text, sizeof(text) - 1, 0, id}

/* ---- Code points ---- */

/* The unit at p: the byte (0), or the 16-bit unit in the encoding's order. */
unsigned int bt_load_char(const void *p, int enc);

/* Reads one code point; returns the bytes consumed (1 to 4), or 0 with
 * *value = 0 when len (rounded for UTF-16) is 0. */
int bt_get_value(const void *p, size_t len, uint32_t *value, int enc);

/* Writes one code point (above U+10FFFF written as U+10FFFF); returns the
 * bytes written, or 0 when the whole character does not fit (nothing written). */
int bt_put_value(void *dst, size_t capacity, uint32_t value, int enc);

/* Converts code point by code point, cutting each to one unit of the
 * destination (16 or 8 low bits). Returns the source bytes consumed;
 * *dst_capacity becomes the bytes written. src and dst may not overlap. */
size_t bt_convert(const void *src, size_t src_len, int src_enc, void *dst,
                  size_t *dst_capacity, int dst_enc);

/* ---- Numbers in 8-bit text: at most count bytes, no sign or prefix,
 * unsigned and wrapping. *end (when end is not NULL) is set to the first byte
 * not read as a digit. ---- */
uint32_t bt_dec32(const char *p, size_t count, const char **end);
uint64_t bt_dec64(const char *p, size_t count, const char **end);
uint64_t bt_dec(const char *p, size_t count, const char **end); /* 64-bit reader from count 10 */
uint32_t bt_hex32(const char *p, size_t count, const char **end);
uint64_t bt_hex64(const char *p, size_t count, const char **end);
uint64_t bt_hex(const char *p, size_t count, const char **end); /* 64-bit reader from count 9 */

/* Digit value of the character at p (0-9; 10-15 for a-f, A-F when hex),
 * -1 otherwise. Reads one unit. */
int bt_digit_value(const void *p, int enc, int hex);

/* Accumulates digits into *value (32-bit, wrapping), stopping at the first
 * non-digit; returns the bytes of digits consumed. *value is written back
 * even when no digit was found, so a number split between buffers decodes
 * by continuing with the same value. */
size_t bt_decode_number(const void *p, size_t len, uint32_t *value, int enc, int hex);
size_t bt_decode_hex(const void *p, size_t len, uint32_t *value, int enc);
size_t bt_decode_dec(const void *p, size_t len, uint32_t *value, int enc);

/* p points at a "%"; three characters of the encoding must be readable there.
 * Returns 3 units with the value of the two hex digits, or 1 unit with the
 * value 37 ("%" itself) when either is not a hex digit. */
int bt_decode_percent(const void *p, uint32_t *value, int enc);

/* ---- Character classes ---- */

int bt_chars_init(bt_chars *table);                                          /* 0 */
size_t bt_chars_add(bt_chars *table, const char *chars, size_t count, uint16_t bits); /* count */

/* Offset of the first character of (find) or not of (skip) the class; the
 * length in whole characters when there is none. */
size_t bt_chars_find(const bt_chars *table, uint16_t bits, const void *start, size_t len, int enc);
size_t bt_chars_skip(const bt_chars *table, uint16_t bits, const void *start, size_t len, int enc);

/* Distance from the end of the range (length rounded to whole characters)
 * back to the start of the last character of (rfind) or not of (rskip) the
 * class; with no such character, the rounded length plus one unit. */
size_t bt_chars_rfind(const bt_chars *table, uint16_t bits, const void *start, size_t len, int enc);
size_t bt_chars_rskip(const bt_chars *table, uint16_t bits, const void *start, size_t len, int enc);

/* ---- Literal strings ---- */

/* Builds the record from an 8-bit keyword: 0, BT_ERR_NOMEM, or BT_ERR_INVALID
 * when the keyword (widened for UTF-16) exceeds 255 bytes or does not convert
 * whole. On failure the record is left empty. */
int bt_str_init(bt_str *str, const char *keyword, size_t size, uint32_t flags);
void bt_str_fini(bt_str *str);

/* Compares the keyword at p with n bytes available. Fewer than size bytes:
 * *matched = 0, result 0 (undecided). Otherwise result 0 with *matched = 1
 * on a match, result 1 with *matched = 0 on a mismatch. */
int bt_str_match(const bt_str *str, const void *p, size_t n, int *matched);

/* Offset of the first place where the keyword matches (*matched = 1) or is cut
 * by the end of the buffer (*matched = 0); the rounded length when there is
 * none. *matched is written only when a candidate was examined, so callers set
 * it to 0 first. A caseless record looks for its first letter in either case. */
size_t bt_str_search(const bt_str *str, const void *buf, size_t len, int enc, int *matched);

/* ---- Keyword sets ---- */

/* Builds a set from rows of which only text, size and id are read. Returns 0;
 * BT_ERR_INVALID for a count of 0 or above 255 (the bucket index and `last`
 * are 8-bit); BT_ERR_FAILED when the array or an entry cannot be made (out of
 * memory, too long once widened, empty). On failure the set is left empty. */
int bt_gstrs_init(bt_gstrs *set, const bt_str *rows, size_t count, uint32_t flags);
void bt_gstrs_fini(bt_gstrs *set);

/* Which keyword starts at p, with n bytes available:
 *   1                    no keyword here;
 *   0, *matched set      the longest keyword that matches;
 *   0, *matched NULL     wait for more data (never when final and a shorter
 *                        keyword matched: final keeps it).
 * With fewer bytes than the shortest keyword the result is 0 and *matched
 * stays as the caller set it. */
int bt_gstrs_match(const bt_gstrs *set, const void *p, size_t n, int final,
                   const bt_str **matched);

#ifdef __cplusplus
}
#endif

#endif
