// The style-sheet lexer: "expression(" is a detection and the value of
// "url(" is handed to a URI sub-context. Its pre-scan decodes character
// references and removes comments, also when they are split across inputs.
#include "bt_vocabulary.h"
#include "keyword_index.h"
#include "lexer_support.h"
#include "orvd_log.h"
#include "scan_lexers.h"

#include <string.h>

namespace {

enum CssState { kData = 0, kUrl = 1, kUrlContent = 2 };

// Rewrites the decoded characters [from, ctx->data_end) in place.
class CommentStrip {
 public:
  CommentStrip(scan_ctx *ctx, unsigned char *from, int enc, bool final)
      : ctx_(ctx), r_(from), w_(from), end_(ctx->data_end), enc_(enc), unit_(bt::unit_size(enc)), final_(final) {}

  void run() {
    if (!pending()) {
      while (r_ < end_) (ctx_->mask & CSS_IN_COMMENT) ? comment() : text();
    }
    ctx_->data_end = w_;
  }

 private:
  bool at(const unsigned char *p, unsigned char c) const { return p + unit_ <= end_ && bt::unit_is(p, enc_, c); }
  // Nothing moves until a comment has been taken out.
  void keep(size_t units) {
    if (w_ != r_) memmove(w_, r_, units * unit_);
    w_ += units * unit_;
    r_ += units * unit_;
  }

  // The character held back by the previous input; true while it stays held.
  bool pending() {
    if (ctx_->mask & CSS_SLASH_PENDING) {
      if (r_ >= end_) {
        if (!final_) return true;
        put_back_slash();
      } else if (at(r_, '*')) {
        ctx_->mask |= CSS_IN_COMMENT;
        r_ += unit_;
      } else {
        put_back_slash();
      }
      ctx_->mask &= ~CSS_SLASH_PENDING;
    } else if (ctx_->mask & CSS_STAR_PENDING) {
      if (r_ >= end_) return true;
      // Only a "/" ends the comment; any other character is read as comment
      // text, so that "**/" split after its first "*" still ends it.
      if (at(r_, '/')) {
        ctx_->mask &= ~CSS_IN_COMMENT;
        r_ += unit_;
      }
      ctx_->mask &= ~CSS_STAR_PENDING;
    }
    return false;
  }

  // The held "/" goes back in front of the new text, into the character of
  // room the pre-scan kept for it (when there was none, it is lost).
  void put_back_slash() {
    if (static_cast<size_t>(ctx_->data_cap - end_) < unit_) return;
    memmove(r_ + unit_, r_, static_cast<size_t>(end_ - r_));
    end_ += unit_;
    bt::put_ascii(w_, enc_, '/');
    w_ += unit_;
    r_ += unit_;
  }

  void comment() {
    for (; r_ < end_; r_ += unit_) {
      if (!at(r_, '*')) continue;
      if (r_ + unit_ >= end_) {
        ctx_->mask |= CSS_STAR_PENDING;
        r_ = end_;
        return;
      }
      if (at(r_ + unit_, '/')) {
        r_ += 2 * unit_;
        ctx_->mask &= ~CSS_IN_COMMENT;
        return;
      }
    }
  }

  void text() {
    const uint64_t mask = ctx_->mask;
    // The run of characters kept as they are, moved at once.
    size_t units = 0;
    for (const unsigned char *p = r_; p < end_; p += unit_, ++units) {
      const unsigned int c = scan::load_char(p, enc_);
      if (mask & CSS_IN_DQUOTE) {
        if (c == '"') break;
      } else if (mask & CSS_IN_SQUOTE) {
        if (c == '\'') break;
      } else if (c == '"' || c == '\'' || c == '/') {
        break;
      }
    }
    keep(units);
    if (r_ >= end_) return;
    const unsigned int c = scan::load_char(r_, enc_);
    if (c == '"' || c == '\'') {
      ctx_->mask ^= c == '"' ? CSS_IN_DQUOTE : CSS_IN_SQUOTE;
      keep(1);
    } else if (r_ + unit_ >= end_) {
      if (final_) {
        keep(1);
      } else {
        ctx_->mask |= CSS_SLASH_PENDING;
        r_ = end_;
      }
    } else if (at(r_ + unit_, '*')) {
      ctx_->mask |= CSS_IN_COMMENT;
      r_ += 2 * unit_;
    } else {
      keep(1);
    }
  }

  scan_ctx *ctx_;
  unsigned char *r_, *w_, *end_;
  int enc_;
  size_t unit_;
  bool final_;
};

using Css = scan::Cursor;

int css_data(const Css &s) {
  const unsigned char *p = scan::find_class(&bt_chars_css_chars, BT_CSS_START, s.pos, s.end, s.enc);
  if (p >= s.end) return s.to(s.end, 0);
  const bt_str *tag = nullptr;
  const int answer =
      bt::indexed_match(bt::kIndexCssTags, &bt_gstrs_css_tags[s.enc], p, s.left(p), scan::final_input(s.ctx), &tag);
  ORVD_LOG(ORVD_LOG_NOTICE, "bt_gstrs_match(bt_gstrs_css_tags[%d],%x) = %d,%d@%jd/%jd", s.enc,
           bt_load_char(p, s.enc), answer, tag ? tag->id : 0, static_cast<intmax_t>(p - s.pos),
           static_cast<intmax_t>(s.ctx->position));
  if (answer != 0) return s.to(p + s.unit, -1);
  if (!tag) return s.to(p, 0);
  if (tag->id == BT_ID_CSS_EXPRESSION) return BT_ID_CSS_EXPRESSION;
  return s.to_state(p + tag->size, kUrl);
}

int css_url(const Css &s) {
  const unsigned char *p = scan::skip_class(&bt_chars_css_chars, BT_CSS_SPACE, s.pos, s.end, s.enc);
  if (p >= s.end) return s.to(s.end, 0);
  if (bt::unit_is(p, s.enc, '"')) {
    s.ctx->mask |= CSS_URL_DQUOTE;
    p += s.unit;
  } else if (bt::unit_is(p, s.enc, '\'')) {
    s.ctx->mask |= CSS_URL_SQUOTE;
    p += s.unit;
  }
  scan_free_ctx(s.ctx->child);
  s.ctx->child = scan_new_ctx(s.ctx, SCAN_SUB_BUF, 0);
  return s.to_state(p, kUrlContent);
}

int css_url_content(const Css &s) {
  scan_ctx *ctx = s.ctx;
  const uint16_t ends = (ctx->mask & CSS_URL_DQUOTE)   ? BT_CSS_DQUOTE
                        : (ctx->mask & CSS_URL_SQUOTE) ? BT_CSS_SQUOTE
                                                       : (BT_CSS_RPAREN | BT_CSS_SPACE);
  const unsigned char *stop = scan::find_class(&bt_chars_css_chars, ends, s.pos, s.end, s.enc);
  const bool found = stop < s.end;
  size_t used = static_cast<size_t>(stop - s.pos);  // without a sub-context the value is skipped
  if (ctx->child) {
    if (found) ctx->child->mask |= SCAN_FINAL;
    int result = 0;
    const int param = found ? 1 : 0;
    ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:scan_next_buf(scan_uri_buf_for_active_content,%d) doing: @%jd/%jd", ctx->kind,
             ctx->depth, param, static_cast<intmax_t>(s.pos - ctx->data), static_cast<intmax_t>(ctx->position));
    // The URL decoder writes 8-bit text whatever the style sheet's encoding,
    // so the URI's context reads it as 8-bit.
    used = scan_next_buf(ctx->child, pre_scan_url_decode, scan_uri_buf_for_active_content, s.pos, used, s.enc,
                         BT_ENC_8BIT, param, &result);
    ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:scan_next_buf(scan_html_buf_for_active_content,%d) done: %d(%d/%d)@%jd/%jd",
             ctx->kind, ctx->depth, param, result, static_cast<int>(used), static_cast<int>(stop - s.pos),
             static_cast<intmax_t>(s.pos - ctx->data), static_cast<intmax_t>(ctx->position));
    if (result > 0) return result;
  }
  if (!found) return s.to(s.pos + used, 0);
  ctx->mask &= ~(CSS_URL_DQUOTE | CSS_URL_SQUOTE);
  return s.to_state(stop, kData);
}

}  // namespace

extern "C" {

int scan_css_buf_for_active_content(scan_ctx *ctx, const unsigned char *, const unsigned char *pos, size_t len,
                                    const unsigned char **next, int enc) {
  const Css s(ctx, pos, len, next, enc);
  if (pos >= s.end) return s.to(s.end, 0);
  switch (ctx->state) {
    case kData: return css_data(s);
    case kUrl: return css_url(s);
    case kUrlContent: return css_url_content(s);
    default: return s.to(s.end, 0);
  }
}

size_t pre_scan_css(scan_ctx *ctx, const unsigned char *src, size_t len, size_t *out, int enc, int param) {
  const size_t unit = bt::unit_size(enc);
  size_t reserve = 0;
  if (ctx->mask & CSS_SLASH_PENDING) {
    // Room for the held "/" to go back in front of the new text.
    const size_t room = static_cast<size_t>(ctx->data_cap - ctx->data_end);
    if (room <= (unit == 1 ? 1u : 3u)) {
      const int rc = scan_increase_buf(ctx, unit);
      if (rc != 0)
        ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:scan_increase_buf(%d) failed: %d", ctx->kind, ctx->depth,
                 static_cast<int>(unit), rc);
      else
        ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:scan_increase_buf(%d) done: %ld/%d", ctx->kind, ctx->depth,
                 static_cast<int>(unit), static_cast<long>(ctx->data_end - ctx->data), static_cast<int>(ctx->buf_size));
    }
    // After a failed growth there may be no room at all: keep none then.
    const size_t free_now = static_cast<size_t>(ctx->data_cap - ctx->data_end);
    reserve = free_now < unit ? free_now : unit;
  }
  // An offset: decoding may grow (move) the buffer.
  const ptrdiff_t start = ctx->data_end - ctx->buf;
  ctx->data_cap -= reserve;
  const size_t used = pre_scan_html_decode(ctx, src, len, out, enc, param);
  ctx->data_cap = ctx->buf + ctx->buf_size;
  CommentStrip(ctx, ctx->buf + start, enc, (param & 1) != 0).run();
  *out = static_cast<size_t>(ctx->data_end - ctx->buf - start);
  ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d][%d]:pre_scan_css(%d,%x) = in[%d/%d],out[%d]{%.*s}", ctx->kind, ctx->depth,
           static_cast<int>(ctx->state), enc, param, static_cast<int>(used), static_cast<int>(len),
           static_cast<int>(*out), static_cast<int>(*out), reinterpret_cast<const char *>(ctx->buf + start));
  return used;
}

}  // extern "C"
