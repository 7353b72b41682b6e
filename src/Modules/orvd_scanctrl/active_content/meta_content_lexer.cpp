// The meta-content lexer: the refresh form (a delay, ";", url= and a URL)
// and the content-type form (a media type, ";", charset= and a name). A
// javascript: URL is a detection, a data: URL is lexed by a URI sub-context
// and a utf-7 charset marks the document for a UTF-7 reading.
#include "bt_vocabulary.h"
#include "lexer_support.h"
#include "scan_lexers.h"

namespace {

enum MetaState { kKeyword = 0, kContent = 1, kKeywordSpace = 2, kEqualSpace = 3, kUri = 4 };

using Meta = scan::Cursor;

const unsigned char *skip_space(const Meta &m) {
  return m.pos + bt_chars_skip(&bt_chars_meta_content_chars, BT_META_SPACE, m.pos, m.left(m.pos), m.enc);
}

int other(const Meta &m, const unsigned char *p) { return m.to_state(p + m.unit, kContent); }

// A literal at p: found sets `bit` and moves past it into `state`.
int literal(const Meta &m, const unsigned char *p, const bt_str *text, uint64_t bit, int state) {
  int matched = 0;
  const int answer = bt_str_match(text, p, m.left(p), &matched);
  if (matched) {
    m.ctx->mask |= bit;
    return m.to_state(p + text->size, state);
  }
  return answer == 0 ? m.to(p, 0) : other(m, p);
}

int utf7(const Meta &m, const unsigned char *p) {
  int matched = 0;
  const bt_str *text = &bt_str_meta_content_utf7[m.enc];
  const int answer = bt_str_match(text, p, m.left(p), &matched);
  if (matched) {
    if (m.ctx->parent) m.ctx->parent->mask |= SCAN_CHARSET_UTF7;
    return m.to_state(p + text->size, kContent);
  }
  return answer == 0 ? m.to(p, 0) : other(m, p);
}

int scheme(const Meta &m, const unsigned char *p) {
  const bt_str *tag = nullptr;
  const int answer = bt_gstrs_match(&bt_gstrs_uri_scheme_tags[m.enc], p, m.left(p), scan::final_input(m.ctx), &tag);
  if (answer != 0) return other(m, p);
  if (!tag) return m.to(p, 0);
  if (tag->id != BT_ID_DATA_URI) return tag->id;
  scan_free_ctx(m.ctx->child);
  m.ctx->child = scan_new_ctx(m.ctx, SCAN_SUB_BUF, 0);
  return m.to_state(p, kUri);  // the URI lexer reads the whole URI
}

int keyword(const Meta &m) {
  const unsigned char *p = skip_space(m);
  if (p >= m.end) return m.to(m.end, 0);
  switch (bt_load_char(p, m.enc)) {
    case 'd':
    case 'D':
    case 'j':
    case 'J': return scheme(m, p);
    case 'u':
    case 'U': return literal(m, p, &bt_str_meta_content_url[m.enc], META_URL, kKeywordSpace);
    case 'c':
    case 'C': return literal(m, p, &bt_str_meta_content_charset[m.enc], META_CHARSET, kKeywordSpace);
    default: return other(m, p);
  }
}

int content(const Meta &m) {
  const unsigned char *p =
      m.pos + bt_chars_find(&bt_chars_meta_content_chars, BT_META_SEPARATOR, m.pos, m.left(m.pos), m.enc);
  if (p >= m.end) return m.to(m.end, 0);
  m.ctx->mask &= ~(META_URL | META_CHARSET);
  return m.to_state(p + m.unit, kKeyword);
}

int keyword_space(const Meta &m) {
  const unsigned char *p = skip_space(m);
  if (p >= m.end) return m.to(m.end, 0);
  return m.to_state(p + m.unit, bt::unit_is(p, m.enc, '=') ? kEqualSpace : kContent);
}

int equal_space(const Meta &m) {
  scan_ctx *ctx = m.ctx;
  const unsigned char *p = skip_space(m);
  if (p >= m.end) return m.to(m.end, 0);
  switch (bt_load_char(p, m.enc)) {
    case '"': ctx->mask |= META_DQUOTE; return m.to(p + m.unit, -1);
    case '\'': ctx->mask |= META_SQUOTE; return m.to(p + m.unit, -1);
    case 'd':
    case 'D':
    case 'j':
    case 'J': return (ctx->mask & META_URL) ? scheme(m, p) : other(m, p);
    case 'u':
    case 'U': return (ctx->mask & META_CHARSET) ? utf7(m, p) : other(m, p);
    default: ctx->mask &= ~(META_URL | META_CHARSET); return other(m, p);
  }
}

int uri(const Meta &m) {
  scan_ctx *ctx = m.ctx;
  const unsigned char *stop = (ctx->mask & META_SQUOTE)   ? scan::find_char(m.pos, m.end, m.enc, '\'')
                              : (ctx->mask & META_DQUOTE) ? scan::find_char(m.pos, m.end, m.enc, '"')
                                                          : m.end;
  // The end of a complete content value also ends an unquoted URL.
  const bool found = stop < m.end || scan::final_input(ctx);
  // Until then its last character stays here, so that the end of the value,
  // even when it comes alone, reaches the URI's context.
  size_t count = static_cast<size_t>(stop - m.pos);
  if (!found) count -= m.unit;
  if (count == 0 && !found) return m.to(m.pos, 0);
  size_t used = count;  // without a sub-context the URL is skipped
  int result = 0;
  if (ctx->child) {
    if (found) ctx->child->mask |= SCAN_FINAL;
    used = scan_next_buf(ctx->child, pre_scan_copy, scan_uri_buf_for_active_content, m.pos, count, m.enc, m.enc,
                         found ? 1 : 0, &result);
  }
  if (result > 0) return result;
  if (!found) return m.to(m.pos + used, 0);
  return m.to_state(stop, kContent);
}

}  // namespace

extern "C" int scan_meta_content_buf_for_active_content(scan_ctx *ctx, const unsigned char *,
                                                        const unsigned char *pos, size_t len,
                                                        const unsigned char **next, int enc) {
  const Meta m(ctx, pos, len, next, enc);
  if (pos >= m.end) return m.to(m.end, 0);
  switch (ctx->state) {
    case kKeyword: return keyword(m);
    case kContent: return content(m);
    case kKeywordSpace: return keyword_space(m);
    case kEqualSpace: return equal_space(m);
    case kUri: return uri(m);
    default: return m.to(m.end, 0);
  }
}
