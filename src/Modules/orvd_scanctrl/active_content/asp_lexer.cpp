// The server-script lexer: a second reading of the whole document that finds
// ASP blocks and PHP openers, skipping their comments and strings.
#include "bt_vocabulary.h"
#include "keyword_index.h"
#include "lexer_support.h"
#include "scan_lexers.h"

namespace {

// Walks a document one step per call, with the current state kept in the scan context so that a
// block, comment or string may run across buffers. The entry function picks the handler for the
// state, and the handler looks for the next character that matters there. A result of -1 means
// that the position or state moved on and scanning can continue; 0 means that the input is used up
// or too short to decide, with *next at the place to resume. Any other result is the id of a
// finding, returned without touching *next or the state.
enum AspState { kAspData = 0, kAspScript = 1, kAspSlComment = 2, kAspSlashComment = 3, kAspAspComment = 4,
                kAspDoubleQuote = 5 };

// The view of one call: the buffered range, the encoding and the size of a character in bytes.
// Positions move in multiples of unit, so with a unit of 2 the pair `%>` takes 4 bytes.
struct Asp {
  scan_ctx *ctx;
  const unsigned char *pos, *end;
  const unsigned char **next;
  int enc;
  size_t unit;

  const unsigned char *find(uint16_t bits) const {
    // The handlers take a result at or past the end as nothing found.
    return pos + bt_chars_find(&bt_chars_asp_chars, bits, pos, static_cast<size_t>(end - pos), enc);
  }
  bool is(const unsigned char *p, unsigned char c) const { return p + unit <= end && bt::unit_is(p, enc, c); }
  bool has(const unsigned char *p) const { return p + unit <= end; }
  int to(const unsigned char *p, int result) const {
    *next = p;
    return result;
  }
  int to_state(const unsigned char *p, int state) const {
    ctx->state = static_cast<uint32_t>(state);
    return to(p, -1);
  }
};

// A backslash escapes the next character when it is buffered.
int escape(const Asp &a, const unsigned char *p) {
  // When the backslash is the last character, the position stays on it, so the pair is seen
  // together next time. Otherwise an escaped quote split between buffers would end its string.
  return a.has(p + a.unit) ? a.to(p + 2 * a.unit, -1) : a.to(p, 0);
}

// `<%`, `<%--` or `<?php` at p; mismatches move one character.
int asp_tag(const Asp &a, const unsigned char *p, bool open_block) {
  const bt_str *tag = nullptr;
  const int answer = bt::indexed_match(bt::kIndexAspTags, &bt_gstrs_asp_tags[a.enc], p, static_cast<size_t>(a.end - p),
                                    (a.ctx->mask & SCAN_FINAL) != 0, &tag);
  // No tag and an answer of 0 means that the input so far could still become one, so wait at p;
  // any other answer rules a tag out.
  if (!tag) return answer == 0 ? a.to(p, 0) : a.to(p + a.unit, -1);
  if (tag->id == BT_ID_PHP) return BT_ID_PHP;
  if (tag->id == BT_ID_SERVER_COMMENT) return a.to_state(p + tag->size, kAspAspComment);
  // Inside a script a further `<%` opens nothing and is stepped over, while the comment and PHP
  // openers above are still honoured there.
  return open_block ? a.to_state(p + tag->size, kAspScript) : a.to(p + a.unit, -1);
}

// A literal at p: found moves past it into `state`, mismatch moves one character.
int literal(const Asp &a, const unsigned char *p, const bt_str *text, int state) {
  int matched = 0;
  const int answer = bt_str_match(text, p, static_cast<size_t>(a.end - p), &matched);
  if (matched) return a.to_state(p + text->size, state);
  return answer == 0 ? a.to(p, 0) : a.to(p + a.unit, -1);
}

int asp_data(const Asp &a) {
  const unsigned char *p = scan::find_char(a.pos, a.end, a.enc, '<');
  if (p >= a.end) return a.to(a.end, 0);
  return asp_tag(a, p, true);
}

// In `<% x = "a%>b" %>` the quote switches to the string state, where `%` has no meaning, so the
// first `%>` is passed over and the second one is reported.
int asp_script(const Asp &a) {
  const unsigned char *p = a.find(BT_ASP_CONTROL | BT_ASP_SPECIAL | BT_ASP_LT);
  if (p >= a.end) return a.to(a.end, 0);
  const unsigned int c = bt_load_char(p, a.enc);
  const unsigned char *after = p + a.unit;
  switch (c) {
    case '"': return a.to_state(after, kAspDoubleQuote);
    case '\'': return a.to_state(after, kAspSlComment);
    case '%':
      // A `%` at the end of the buffer is kept for the next call, or a `%>` cut in two would be
      // missed.
      if (!a.has(after)) return a.to(p, 0);
      // Moves past a single character, so that in `%%>` the second `%` is still tested against the
      // `>`.
      return a.is(after, '>') ? BT_ID_SERVER_SCRIPT : a.to(after, -1);
    case '/':
      if (!a.has(after)) return a.to(p, 0);
      if (a.is(after, '/')) return a.to_state(after + a.unit, kAspSlComment);
      if (a.is(after, '*')) return a.to_state(after + a.unit, kAspSlashComment);
      return a.to(after, -1);
    case '<': return asp_tag(a, p, false);
    case 'R':
    case 'r': return literal(a, p, &bt_str_asp_rem[a.enc], kAspSlComment);
    case '\\': return escape(a, p);
    default: return a.to_state(after, kAspData);  // bytes that do not occur in script text
  }
}

// A backslash directly before the line feed keeps the comment open, since escape skips both
// characters.
int asp_sl_comment(const Asp &a) {
  const unsigned char *p = a.find(BT_ASP_LF | BT_ASP_BACKSLASH);
  if (p >= a.end) return a.to(a.end, 0);
  if (a.is(p, '\\')) return escape(a, p);
  return a.to_state(p + a.unit, kAspScript);
}

int asp_slash_comment(const Asp &a) {
  const unsigned char *p = a.find(BT_ASP_STAR | BT_ASP_BACKSLASH);
  if (p >= a.end) return a.to(a.end, 0);
  if (a.is(p, '\\')) return escape(a, p);
  const unsigned char *after = p + a.unit;
  if (!a.has(after)) return a.to(p, 0);
  return a.is(after, '/') ? a.to_state(after + a.unit, kAspScript) : a.to(after, -1);
}

int asp_asp_comment(const Asp &a) {
  const unsigned char *p = a.find(BT_ASP_DASH | BT_ASP_BACKSLASH);
  if (p >= a.end) return a.to(a.end, 0);
  if (a.is(p, '\\')) return escape(a, p);
  return literal(a, p, &bt_str_asp_comment_end[a.enc], kAspScript);
}

// Of the tags, just the PHP opener counts inside a string; another `<` is ordinary text and is
// passed one character at a time.
int asp_double_quote(const Asp &a) {
  const unsigned char *p = a.find(BT_ASP_BACKSLASH | BT_ASP_LT | BT_ASP_DQUOTE);
  if (p >= a.end) return a.to(a.end, 0);
  if (a.is(p, '\\')) return escape(a, p);
  if (a.is(p, '"')) return a.to_state(p + a.unit, kAspScript);
  int matched = 0;
  const int answer = bt_str_match(&bt_str_asp_php[a.enc], p, static_cast<size_t>(a.end - p), &matched);
  if (matched) return BT_ID_PHP;
  return answer == 0 ? a.to(p, 0) : a.to(p + a.unit, -1);
}

}  // namespace

extern "C" int scan_asp_buf_for_active_content(scan_ctx *ctx, const unsigned char *, const unsigned char *pos,
                                               size_t len, const unsigned char **next, int enc) {
  const Asp a{ctx, pos, scan::whole_end(pos, len, enc), next, enc, bt::unit_size(enc)};
  // Past this check at least one character is buffered for the handlers.
  if (pos >= a.end) return a.to(a.end, 0);
  switch (ctx->state) {
    case kAspData: return asp_data(a);
    case kAspScript: return asp_script(a);
    case kAspSlComment: return asp_sl_comment(a);
    case kAspSlashComment: return asp_slash_comment(a);
    case kAspAspComment: return asp_asp_comment(a);
    case kAspDoubleQuote: return asp_double_quote(a);
    default: return a.to(a.end, 0);
  }
}
