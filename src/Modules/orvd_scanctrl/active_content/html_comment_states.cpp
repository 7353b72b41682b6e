// The HTML states where browser families part ways: markup and bogus
// comments, the character data of script-like elements, and the part of a
// downlevel-revealed conditional block that one family skips.
#include "html_states.h"
#include "keyword_index.h"
#include "orvd_log.h"

namespace html {

namespace {

// Whether the literal ends exactly at the character `last` (looking back).
bool ends_at(const Lex &lx, const bt_str *literal, const unsigned char *last, size_t chars) {
  // Keeps the look-back inside the buffer: in 8-bit text with `last` at behind + 1 there are two
  // characters, so a literal of three cannot end there.
  if (static_cast<size_t>(last - lx.behind) + lx.unit < chars * lx.unit) return false;
  const unsigned char *from = last + lx.unit - chars * lx.unit;
  int matched = 0;
  bt_str_match(literal, from, chars * lx.unit, &matched);
  return matched != 0;
}

struct PcdataFind {
  const unsigned char *to;  // end of what the step consumes
  // A positive result is a keyword id, or 46 for the end of a comment; 0 waits for more data; -1
  // goes on behind `to`; other negative numbers ask for the fork of that kind.
  int result;
};

PcdataFind find_pcdata_tag(const Lex &lx) {
  scan_ctx *ctx = lx.ctx;
  uint16_t bits = BT_HTML_LT;
  if (ctx->mask & SCAN_PCDATA_COMMENT) bits |= BT_HTML_GT;
  // The families differ on NUL, so it stops the search only while this is not the IE reading and
  // no IE fork exists. Once the fork is there, NUL is ordinary text.
  if (!lx.ie() && !lx.ie_fork()) bits |= BT_HTML_NUL;
  const unsigned char *p;
  if (lx.enc == BT_ENC_8BIT && !(bits & BT_HTML_GT)) {
    // "<" and NUL are their classes' only characters: two searches over long text.
    p = scan::find_char(lx.pos, lx.end, lx.enc, '<');
    // Only the bytes before the "<" are searched, so the earlier of the two characters wins, as in
    // the class search below.
    const void *nul = (bits & BT_HTML_NUL) && p > lx.pos ? memchr(lx.pos, 0, static_cast<size_t>(p - lx.pos)) : nullptr;
    if (nul) p = static_cast<const unsigned char *>(nul);
  } else {
    p = lx.find(bits, lx.pos);
  }
  if (p >= lx.end) return {lx.end, 0};
  const unsigned int c = lx.at(p);
  if (c == kNul) return {p, -FORK_IE_MODE};
  if (c == '>') {
    if (ends_at(lx, &bt_str_html_comment_end[lx.enc], p, 3))
      return {p + lx.unit, 46};  // the comment in the character data closes
    return {p + lx.unit, -1};
  }
  const bool ignored_element = ctx->tag_id == BT_ID_IFRAME || ctx->tag_id == BT_ID_NOFRAMES ||
                               ctx->tag_id == BT_ID_NOSCRIPT;
  const bool block_read = (ctx->mask & (SCAN_IGNORED_BLOCK | SCAN_FORK_IGNORED_BLOCK)) != 0;
  const bt_str *tag = nullptr;
  const int answer = bt::indexed_match(bt::kIndexHtmlPcdataEndTags, &bt_gstrs_html_pcdata_end_tags[lx.enc], p,
                                      static_cast<size_t>(lx.end - p), lx.final_input(), &tag);
  if (tag) {
    if (tag->id == ctx->tag_id) {
      // Inside a comment the element's end tag is read both ways. The parent first asks for a
      // fork, with the tag unconsumed, and then ends the element here; the fork gets the same id,
      // but pcdata() lets it pass over the tag.
      if ((ctx->mask & SCAN_PCDATA_COMMENT) && !(ctx->mask & SCAN_FORK_PCDATA_COMMENT)) {
        if (ctx->kind == FORK_PCDATA_COMMENT) return {p + tag->size, tag->id};
        return {p, -FORK_PCDATA_COMMENT};
      }
      return {p + tag->size, tag->id};
    }
    // In an iframe, noframes or noscript, the first "<" that is not the element's own end tag asks
    // for a fork. It stays unconsumed, and either of the two mask bits keeps the question from
    // being asked again.
    if (ignored_element && !block_read) return {p, -FORK_IGNORED_BLOCK};
    return {p + tag->size, tag->id};
  }
  if (answer != 0) {
    if (ignored_element && !block_read) return {p, -FORK_IGNORED_BLOCK};
    return {p + lx.unit, -1};
  }
  // Undecided: the "<" is kept until more data show which tag it starts.
  return {p, 0};
}

}  // namespace

int ml_comment(const Lex &lx) {
  scan_ctx *ctx = lx.ctx;
  const bool nul = !lx.ie() && !lx.ie_fork();
  const unsigned char *p = lx.find(BT_HTML_GT | (nul ? BT_HTML_NUL : 0), lx.pos);
  if (p >= lx.end) return lx.consume_all();
  if (lx.is(p, kNul)) return lx.request_ie_fork();
  const unsigned char *after = p + lx.unit;
  if (static_cast<size_t>(p - lx.behind) < 3 * lx.unit) return lx.consume_to(after, -1);
  // This ending splits the families: IE reads on inside the comment, the others leave it. The
  // request for the fork leaves the ">" unconsumed, so the ending is met again afterwards.
  if (ends_at(lx, &bt_str_html_comment_excl_end[lx.enc], p, 4)) {
    if (lx.ie()) return lx.consume_to(after, -1);
    if (!lx.ie_fork()) return lx.consume_to(p, -FORK_IE_MODE);
    ctx->state = kData;
    return lx.consume_to(after, -1);
  }
  if (ends_at(lx, &bt_str_html_comment_end[lx.enc], p, 3)) {
    // The fork reads the comment only up to the next ">", which matters for a comment that never
    // closes. This one has closed, so the fork is marked dead.
    if (ctx->mask & SCAN_FORK_OPEN_ML_COMMENT) end_first_fork(ctx, FORK_OPEN_ML_COMMENT);
    ctx->state = kData;
    ctx->matched[0] = 0;
  }
  return lx.consume_to(after, -1);
}

int sl_comment(const Lex &lx) {
  scan_ctx *ctx = lx.ctx;
  const unsigned char *p = scan::find_char(lx.pos, lx.end, lx.enc, '>');
  if (p >= lx.end) return lx.consume_all();
  if (ctx->mask & SCAN_COND_REVEAL) {
    ctx->mask &= ~SCAN_COND_REVEAL;
    ctx->state = kExcludingCondReveal;
  } else {
    ctx->state = kData;
  }
  // The ">" is left in place; to kData it is ordinary character data.
  return lx.consume_to(p, -1);
}

int excluding_cond_reveal(const Lex &lx) {
  scan_ctx *ctx = lx.ctx;
  const bt_str *end_text = &bt_str_html_cond_reveal_end[lx.enc];
  int matched = 0;
  const size_t at = bt_str_search(end_text, lx.pos, static_cast<size_t>(lx.end - lx.pos), lx.enc, &matched);
  // Without a match, only the part before `at` is given up; the rest is searched again with the
  // next buffer, so an end text cut in two is still found.
  if (!matched) return lx.consume_to(lx.pos + at, 0);
  const scan_ctx *parent = ctx->parent;
  if (parent && parent->state == kData && parent->ignored_tag_id == 0 && ctx->ignored_tag_id == 0)
    ctx->mask |= SCAN_DEAD;  // the rest reads alike in both families
  ctx->state = kData;
  ctx->mask &= ~SCAN_PCDATA;
  ctx->tag_id = 0;
  return lx.consume_to(lx.pos + at + end_text->size, -1);
}

int pcdata(const Lex &lx) {
  scan_ctx *ctx = lx.ctx;
  const PcdataFind found = find_pcdata_tag(lx);
  const size_t n = static_cast<size_t>(found.to - lx.pos);
  const int r = found.result;
  ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:find_pcdata_tag(%d) = %d@%jd/%jd", ctx->kind, ctx->depth, ctx->tag_id, r,
           lx.stream_at(lx.pos), static_cast<intmax_t>(ctx->position));
  if (ctx->tag_id == BT_ID_STYLE && ctx->child) {
    // A result other than 0 ends this piece of style text, and the child has to know that before
    // it reads the bytes.
    if (r != 0) ctx->child->mask |= SCAN_FINAL;
    int result = 0;
    const size_t skipped = skip_child_read(ctx, n);
    const size_t used = skipped + scan_next_buf(ctx->child, pre_scan_css, scan_css_buf_for_active_content,
                                                lx.pos + skipped, n - skipped, lx.enc, lx.enc, r != 0 ? 3 : 2,
                                                &result);
    if (result > 0) return result;
    // While the step is undecided, what the child did not use is kept for the next call. Once it
    // is decided, the position found counts, whatever the child used.
    if (r == 0 && used < n) return lx.consume_to(lx.pos + used, 0);
  }
  if (r < 0) return lx.consume_to(found.to, r);
  if (r != 0 && r == ctx->tag_id) {
    *lx.next = found.to;
    if (ctx->kind == FORK_PCDATA_COMMENT && (ctx->mask & SCAN_PCDATA_COMMENT)) return -1;
    // The rest of the end tag is read by the attribute states like that of a start tag, so
    // SCAN_PCDATA has to be cleared, or the text behind the tag would still count as the element's
    // content.
    ctx->state = kElem;
    ctx->mask &= ~(SCAN_PCDATA | SCAN_PCDATA_COMMENT);
    ctx->tag_id = 0;
    return -1;
  }
  if (r == BT_ID_COMMENT) {
    ctx->mask |= SCAN_PCDATA_COMMENT;
    return lx.consume_to(found.to, -1);
  }
  if (r == 46) {
    ctx->mask &= ~SCAN_PCDATA_COMMENT;
    return lx.consume_to(found.to, -1);
  }
  // Nothing could be consumed, so the answer is 0 for more data; -1 would bring the same bytes
  // back unchanged.
  if (n == 0) return lx.consume_to(lx.pos, 0);
  return lx.consume_to(found.to, -1);
}

}  // namespace html
