/* Streaming decoders and encoders of the active-content scanner: HTML
 * character references, base64, percent-escapes and UTF-7.
 *
 * Common contract: (source, source length, destination, destination length
 * in/out, encoding, flags) returning the source bytes consumed; the
 * destination length becomes the bytes written. UTF-16 lengths are rounded
 * down to even (a byte destination is not rounded). An empty source or
 * destination yields 0 and 0. A decoder never reads past the source or writes
 * past the destination, allocates nothing and keeps no state (but the UTF-7
 * shift bit, which the caller carries); it stops before a construct that a
 * non-final source cuts off or that the destination cannot hold, so that a
 * call with the unconsumed rest continues exactly where it stopped. Text it
 * copies unchanged is copied byte for byte.
 *
 * The tables are built by bt_decode_init and read without locks afterwards. */
#ifndef BT_CODEC_H
#define BT_CODEC_H

#include <stddef.h>
#include <stdint.h>

#include "bt_text.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of the decoders and encoders. */
#define BT_DECODE_FINAL 0x01          /* no more data will come */
#define BT_HTML_DROP_WHITE 0x02       /* bt_html_decode: drop TAB, CR, LF */
#define BT_BASE64_NO_PERCENT 0x02     /* bt_base64_decode: "%" is invalid */
#define BT_BASE64_WHITE_INVALID 0x04  /* bt_base64_decode: white space is invalid */
#define BT_UTF7_SHIFTED 0x02          /* bt_utf7_decode: inside a shifted run */
#define BT_HTML_ENCODE_HEX 0x04       /* bt_html_encode: others as "&#x%x;" */
#define BT_HTML_ENCODE_DEC 0x08       /* bt_html_encode: others as "&#%u;" */
#define BT_UTF7_CLASS_OTHER 0x08      /* bt_utf7_encode: always encoded */
#define BT_UTF7_CLASS_DIRECT 0x10     /* bt_utf7_encode: also encode the direct set */
#define BT_UTF7_CLASS_OPTIONAL 0x20   /* bt_utf7_encode: also encode the optional set */

/* Ids of bt_html_entity_tags: 0..19 named characters, then the numeric forms. */
#define BT_HTML_ENTITY_HEX 20
#define BT_HTML_ENTITY_DEC 21
#define BT_HTML_ENTITY_ROWS 27
#define BT_HTML_ENCODE_TAGS 20

extern const bt_str bt_html_entity_tags[BT_HTML_ENTITY_ROWS];
/* The entity tags as one exact keyword set per encoding. */
extern bt_gstrs bt_gstrs_html_entity_tags[3];
/* 1 + id for each of the 20 named characters, 0 for other byte values. */
extern unsigned char bt_html_entity_index[256];
/* The reference the encoder writes for ids 0..19, e.g. "&amp;". */
extern const char *const bt_html_encode_tags[BT_HTML_ENCODE_TAGS];
/* Value of each character of the standard base64 alphabet, 0 for others. */
extern unsigned char bt_base64_values[256];
/* UTF-7 encoder classes: 16 direct, 32 optionally direct, 8 others. */
extern unsigned char bt_utf7_classes[256];

/* Builds the tables and entity sets; a second call does nothing until
 * bt_decode_fini. Returns 0, or a negative value when an entity set could not
 * be built (logged; that encoding then decodes no named reference). */
int bt_decode_init(void);
void bt_decode_fini(void);

/* The numeric reference "&#x..." (hex) or "&#..." at p: its digits, any
 * number of them, accumulate from 0 in 32 bits into *value, and one ";" right
 * after them is taken. Returns the bytes of the reference, or 0 when its
 * digits run to the end of the source and final is 0. */
size_t bt_html_decode_numeric(const void *p, size_t len, uint32_t *value, int enc, int hex, int final);
size_t bt_html_decode(const void *src, size_t len, void *dst, size_t *dst_len, int enc, int flags);
/* Id of the reference starting at p, or -1 (none, or no "&" at p). */
int bt_html_decode_get_type(const void *p, size_t len, int enc);
size_t bt_html_encode(const void *src, size_t len, void *dst, size_t *dst_len, int enc, int flags);

size_t bt_base64_decode(const void *src, size_t len, void *dst, size_t *dst_len, int enc, int flags);
/* One quantum of count (1 to 3) bytes as 4 characters with "=" padding, in
 * the encoding (8 bytes in UTF-16); returns count. A count of 0 writes 4 (or
 * 8) zero bytes and returns 0; a count above 3 encodes 3. */
int base64_encode(const void *src, int count, void *dst, int enc);
size_t bt_base64_encode(const void *src, size_t len, void *dst, size_t *dst_len, int enc);

/* Percent-escapes; the output is always 8-bit: escapes as raw bytes, other
 * code points of a UTF-16 source as UTF-8. Stops before a "%" with fewer than
 * two characters after it. */
size_t bt_url_decode(const void *src, size_t len, void *dst, size_t *dst_len, int enc);

/* *flags: BT_DECODE_FINAL in, BT_UTF7_SHIFTED in and out. */
size_t bt_utf7_decode(const void *src, size_t len, void *dst, size_t *dst_len, int enc, int *flags);
size_t bt_utf7_encode(const void *src, size_t len, void *dst, size_t *dst_len, int enc, int flags);

#ifdef __cplusplus
}
#endif

#endif
