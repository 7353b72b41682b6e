// Pieces shared by the decoders and encoders.
#ifndef BT_CODEC_INTERNAL_H
#define BT_CODEC_INTERNAL_H

#include "bt_codec.h"
#include "bt_internal.h"

namespace bt {

// The character of each named reference id (0..19).
extern const char html_entity_characters[BT_HTML_ENCODE_TAGS + 1];

inline bool base64_character(unsigned int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

extern const char base64_alphabet[65];

// bt_base64_decode that also tells whether an invalid character ended it, so
// that a caller decoding one payload in pieces can end the whole payload.
size_t base64_decode(const void *src, size_t len, void *dst, size_t *dst_len, int enc, int flags, bool *invalid);

}  // namespace bt

#endif
