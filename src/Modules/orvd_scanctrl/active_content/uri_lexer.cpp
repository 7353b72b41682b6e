// The URI lexer: the scheme of one URI decides (javascript:, vbscript:, and
// http(s) where the URI names an external style sheet); a data: URI has its
// parameters read and its payload decoded and lexed as HTML.
#include "bt_codec.h"
#include "bt_vocabulary.h"
#include "lexer_support.h"
#include "scan_lexers.h"

namespace {

enum UriState { kKeyword = 0, kMimeType = 1, kAttr = 2, kAttrSpace = 3, kCharsetSpace = 4, kCharsetValue = 5,
                kContent = 6, kPayload = 7, kDecided = 8 };

using Uri = scan::Cursor;

const unsigned char *skip(const Uri &u, uint16_t bits) {
  return u.pos + bt_chars_skip(&bt_chars_uri_chars, bits, u.pos, u.left(u.pos), u.enc);
}

// Once the scheme is decided nothing later in the same URI is looked at,
// whatever the read boundaries were.
int decided(const Uri &u) {
  u.ctx->state = kDecided;
  return u.to(u.end, -1);
}

int keyword(const Uri &u) {
  const unsigned char *p = skip(u, BT_URI_SPACE | BT_URI_CONTROL);
  if (p >= u.end) return u.to(u.end, 0);
  const bt_str *tag = nullptr;
  const int answer = bt_gstrs_match(&bt_gstrs_uri_scheme_tags[u.enc], p, u.left(p), scan::final_input(u.ctx), &tag);
  if (answer != 0) return decided(u);
  if (!tag) return u.to(p, 0);
  switch (tag->id) {
    case BT_ID_DATA_URI: return u.to_state(p + tag->size, kMimeType);
    case BT_ID_WEB_URI: return (u.ctx->mask & SCAN_URI_EXTERNAL) ? BT_ID_WEB_URI : decided(u);
    default: return tag->id;
  }
}

int mime_type(const Uri &u) {
  const unsigned char *p = skip(u, BT_URI_SPACE);
  if (p >= u.end) return u.to(u.end, 0);
  return u.to_state(p, kAttr);
}

int attr(const Uri &u) {
  const unsigned char *p = u.pos + bt_chars_find(&bt_chars_uri_chars, BT_URI_SEPARATOR, u.pos, u.left(u.pos), u.enc);
  if (p >= u.end) return u.to(u.end, 0);
  return u.to_state(p + u.unit, bt::unit_is(p, u.enc, ',') ? kContent : kAttrSpace);
}

// A literal parameter name at p: found moves past it into `state`, a mismatch
// moves one character into state 2.
int parameter(const Uri &u, const unsigned char *p, const bt_str *text, int state, uint64_t bit) {
  int matched = 0;
  const int answer = bt_str_match(text, p, u.left(p), &matched);
  if (matched) {
    u.ctx->mask |= bit;
    return u.to_state(p + text->size, state);
  }
  return answer == 0 ? u.to(p, 0) : u.to_state(p + u.unit, kAttr);
}

int attr_space(const Uri &u) {
  const unsigned char *p = skip(u, BT_URI_SPACE);
  if (p >= u.end) return u.to(u.end, 0);
  switch (bt_load_char(p, u.enc)) {
    case ',': return u.to_state(p + u.unit, kContent);
    case ';': return u.to_state(p + u.unit, kAttrSpace);
    case 'b':
    case 'B': return parameter(u, p, &bt_str_uri_base64[u.enc], kAttr, URI_BASE64);
    case 'c':
    case 'C': return parameter(u, p, &bt_str_uri_charset[u.enc], kCharsetSpace, 0);
    default: return u.to_state(p + u.unit, kAttr);
  }
}

int charset_space(const Uri &u) {
  const unsigned char *p = skip(u, BT_URI_SPACE);
  if (p >= u.end) return u.to(u.end, 0);
  const unsigned int c = bt_load_char(p, u.enc);
  return u.to_state(p + u.unit, c == ',' ? kContent : c == '=' ? kCharsetValue : kAttrSpace);
}

int charset_value(const Uri &u) {
  const unsigned char *p = skip(u, BT_URI_SPACE);
  if (p >= u.end) return u.to(u.end, 0);
  const unsigned int c = bt_load_char(p, u.enc);
  if (c == ',') return u.to_state(p + u.unit, kContent);
  if (c == ';') return u.to_state(p + u.unit, kAttrSpace);
  const bt_str *tag = nullptr;
  const int answer = bt_gstrs_match(&bt_gstrs_uri_charset_tags[u.enc], p, u.left(p), scan::final_input(u.ctx), &tag);
  if (answer != 0) return u.to_state(p + u.unit, kAttrSpace);
  if (!tag) return u.to(p, 0);
  if (tag->id == BT_ID_CHARSET_UTF16) u.ctx->mask |= URI_UTF16LE;
  if (tag->id == BT_ID_CHARSET_UTF16BE) u.ctx->mask |= URI_UTF16BE;
  return u.to_state(p + tag->size, kAttrSpace);
}

int content(const Uri &u) {
  const unsigned char *p = skip(u, BT_URI_SPACE);
  if (p >= u.end) return u.to(u.end, 0);
  scan_free_ctx(u.ctx->child);
  u.ctx->child = scan_new_ctx(u.ctx, SCAN_SUB_BUF, 0);
  return u.to_state(p, kPayload);
}

int payload(const Uri &u) {
  scan_ctx *ctx = u.ctx;
  if (!ctx->child) return u.to(u.pos, 0);  // stays buffered: nothing can come of it
  const bool final = scan::final_input(ctx);
  if (final) ctx->child->mask |= SCAN_FINAL;
  const bool base64 = (ctx->mask & URI_BASE64) != 0;
  const int child_enc = (ctx->mask & URI_UTF16LE) ? BT_ENC_UTF16LE : (ctx->mask & URI_UTF16BE) ? BT_ENC_UTF16BE : -1;
  // Until the URI is complete its last character stays here, so that the end
  // of the URI, even when it comes alone, reaches the payload's context.
  const size_t count = final ? u.left(u.pos) : u.left(u.pos) - u.unit;
  if (count == 0) return u.to(u.pos, 0);
  int result = 0;
  const size_t used = scan_next_buf(ctx->child, base64 ? pre_scan_base64_decode : pre_scan_url_decode,
                                    scan_html_buf_for_active_content, u.pos, count, u.enc, child_enc,
                                    base64 && final ? BT_DECODE_FINAL : 0, &result);
  *u.next = u.pos + used;
  return result > 0 ? result : 0;
}

}  // namespace

extern "C" int scan_uri_buf_for_active_content(scan_ctx *ctx, const unsigned char *, const unsigned char *pos,
                                               size_t len, const unsigned char **next, int enc) {
  const Uri u(ctx, pos, len, next, enc);
  if (pos >= u.end) return u.to(u.end, 0);
  switch (ctx->state) {
    case kKeyword: return keyword(u);
    case kMimeType: return mime_type(u);
    case kAttr: return attr(u);
    case kAttrSpace: return attr_space(u);
    case kCharsetSpace: return charset_space(u);
    case kCharsetValue: return charset_value(u);
    case kContent: return content(u);
    case kPayload: return payload(u);
    default: return u.to(u.end, 0);
  }
}
