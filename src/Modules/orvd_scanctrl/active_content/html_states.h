// Shared pieces of the HTML state handler: the view of one call (context,
// bytes, encoding) and the steps that several states end with.
#ifndef SCAN_HTML_STATES_H
#define SCAN_HTML_STATES_H

#include "bt_vocabulary.h"
#include "lexer_support.h"
#include "scan_lexers.h"

namespace html {

// Cleared together when an attribute ends.
constexpr uint64_t kAttrBits = SCAN_VALUE_SQUOTE | SCAN_VALUE_DQUOTE | SCAN_VALUE_BQUOTE | SCAN_ATTR_HTML |
                               SCAN_ATTR_URI | SCAN_ATTR_XSL_NAME | SCAN_ATTR_META_CONTENT | SCAN_ATTR_STYLE |
                               SCAN_ATTR_META_CHARSET | SCAN_COLLECT_VALUE;
// Cleared together when a start tag ends (not SCAN_PCDATA, not the xsl name bits).
constexpr uint64_t kTagBits = SCAN_VALUE_SQUOTE | SCAN_VALUE_DQUOTE | SCAN_TAG_IFRAME | SCAN_TAG_XML_STYLESHEET |
                              SCAN_ATTR_HTML | SCAN_ATTR_URI | SCAN_TAG_XSL_ELEMENT | SCAN_TAG_XSL_ATTRIBUTE |
                              SCAN_ATTR_XSL_NAME | SCAN_TAG_META | SCAN_ATTR_META_CONTENT | SCAN_ATTR_STYLE |
                              SCAN_TAG_STYLE | SCAN_VALUE_BQUOTE | SCAN_ATTR_META_CHARSET | SCAN_COLLECT_VALUE;
// An attribute value with any of these is fed to a sub-context.
constexpr uint64_t kChildBits = SCAN_ATTR_HTML | SCAN_ATTR_URI | SCAN_ATTR_XSL_NAME | SCAN_ATTR_META_CONTENT |
                                SCAN_ATTR_STYLE | SCAN_ATTR_META_CHARSET;

enum State {
  kData = 0,
  kTagName = 1,
  kElem = 2,
  kAttrName = 3,
  kAttrSpaceEqual = 4,
  kAttrEqualSpace = 5,
  kAttrValue = 6,
  kMlComment = 7,
  kSlComment = 8,
  kPcdata = 9,
  kExcludingCondReveal = 10,
};

constexpr unsigned char kNul = 0, kVt = 0x0B;

struct Lex {
  scan_ctx *ctx;
  const unsigned char *behind;
  const unsigned char *pos;
  const unsigned char *end;
  const unsigned char **next;
  int enc;
  size_t unit;

  bool ie() const { return (ctx->mask & SCAN_IE_MODE) != 0; }
  bool ie_fork() const { return (ctx->mask & SCAN_FORK_IE_MODE) != 0; }
  bool final_input() const { return (ctx->mask & SCAN_FINAL) != 0; }
  unsigned int at(const unsigned char *p) const { return scan::load_char(p, enc); }
  bool is(const unsigned char *p, unsigned char c) const { return bt::unit_is(p, enc, c); }
  bool has(const unsigned char *p) const { return p + unit <= end; }
  // First character of the class from p on, or end.
  const unsigned char *find(uint16_t bits, const unsigned char *p) const {
    return scan::find_class(&bt_chars_html_chars, bits, p, end, enc);
  }
  const unsigned char *skip(uint16_t bits, const unsigned char *p) const {
    return scan::skip_class(&bt_chars_html_chars, bits, p, end, enc);
  }
  int consume_to(const unsigned char *p, int result) const {
    *next = p;
    return result;
  }
  int consume_all() const { return consume_to(end, 0); }
  // Another browser family reads what is here differently: ask for its fork.
  int request_ie_fork() const { return consume_to(pos, -FORK_IE_MODE); }
  intmax_t stream_at(const unsigned char *p) const { return scan_stream_at(ctx, p); }
};

inline bool is_space(unsigned int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
// Frees the child and, when `make`, gives the context a fresh one.
void replace_child(scan_ctx *ctx, bool make);
inline void renew_child(scan_ctx *ctx, bool make) {
  ctx->child_skip = 0;
  if (make || ctx->child) replace_child(ctx, make);  // not for most "<" of character data
}
// How many of the next `count` bytes meant for the child it has read already.
size_t skip_child_read(scan_ctx *ctx, size_t count);
// Marks the first fork of the kind finished (its reading ended with the parent's).
void end_first_fork(scan_ctx *ctx, int kind);

inline int end_of_attribute(scan_ctx *ctx) {
  ctx->mask &= ~kAttrBits;
  ctx->state = kElem;
  renew_child(ctx, false);
  return -1;
}

inline int end_of_start_tag(scan_ctx *ctx) {
  const uint64_t was = ctx->mask;
  ctx->mask &= ~kTagBits;
  if (was & SCAN_TAG_STYLE) {
    ctx->state = kPcdata;
    renew_child(ctx, true);
  } else if (was & SCAN_PCDATA) {
    ctx->state = kPcdata;
    renew_child(ctx, false);
  } else if (was & SCAN_TAG_XSL_ATTRIBUTE) {
    ctx->state = kData;
    ctx->mask |= SCAN_XSL_ATTRIBUTE_CONTENT;
    renew_child(ctx, true);
  } else {
    ctx->state = kData;
    renew_child(ctx, false);
  }
  return -1;
}

// The handler's states without the fork-refusal fallback: the outer handler
// of text and binary scans turns its fork requests into forks.
int lex(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos, size_t len, const unsigned char **next,
        int enc);

// Fork kinds: the parent bit of each (0 for none) and the text of its log line.
uint64_t fork_bit(int kind);
const char *fork_name(int kind);
// A fork that cannot be made: the context reads on as if it existed, so
// nothing after the construct goes unscanned. Logged once per context.
void refuse_fork(scan_ctx *ctx, int kind, intmax_t at);

int ml_comment(const Lex &lx);
int sl_comment(const Lex &lx);
int pcdata(const Lex &lx);
int excluding_cond_reveal(const Lex &lx);

}  // namespace html

#endif
