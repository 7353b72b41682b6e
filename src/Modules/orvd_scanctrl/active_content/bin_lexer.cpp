// The outer handler of text and binary scans: the HTML lexer reads the
// buffer, every fork receives what it consumed, finished forks are
// destroyed, and the forks the lexer asks for are made.
#include <string.h>

#include "html_states.h"
#include "keyword_index.h"
#include "orvd_log.h"
#include "scan_loop.h"

namespace {

void destroy_fork(scan_ctx *ctx, scan_fork *fork, int result, const unsigned char *at) {
  ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:Destroy ctx(%d,%d) = %d @%jd/%jd", ctx->kind, ctx->depth, fork->ctx->kind,
           fork->ctx->depth, result, scan_stream_at(ctx, at), static_cast<intmax_t>(ctx->position));
  ctx->mask &= ~html::fork_bit(fork->ctx->kind);
  if (fork->prev) fork->prev->next = fork->next;
  else ctx->forks = fork->next;
  if (fork->next) fork->next->prev = fork->prev;
  scan_free_fork(fork);
}

// The span the forks are given, and where its first "<" and its first NUL
// byte are: looked for once, for every reading that asks.
class Span {
 public:
  Span(const unsigned char *p, size_t n) : p_(p), n_(n) {}
  const unsigned char *p() const { return p_; }
  size_t n() const { return n_; }
  const unsigned char *first_lt() {
    if (!lt_known_) {
      lt_ = find('<');
      lt_known_ = true;
    }
    return lt_;
  }
  bool has_nul() {
    if (nul_ == 0) nul_ = find(0) ? 2 : 1;
    return nul_ == 2;
  }

 private:
  // Most spans are a token of a few bytes: looked at byte by byte, with no
  // call.
  const unsigned char *find(unsigned char c) const {
    if (n_ > 16) return static_cast<const unsigned char *>(memchr(p_, c, n_));
    for (size_t i = 0; i < n_; ++i)
      if (p_[i] == c) return p_ + i;
    return nullptr;
  }

  const unsigned char *p_;
  size_t n_;
  const unsigned char *lt_ = nullptr;
  bool lt_known_ = false;
  uint8_t nul_ = 0;  // 0 not looked for yet, 1 absent, 2 present
};

// How the server-script reading in character data passes over [p, p + n):
// it stops only at a "<", which opens its tags ("<%", "<?php"). A "<" it
// holds from the last span and the first bytes here that open none of them
// are passed over, and so is a span that ends with its only "<": the
// reading holds that "<" for the next one. -1 when the reading takes a step.
long asp_quiet_keep(const scan_ctx *f, Span *span) {
  const unsigned char *p = span->p();
  const size_t n = span->n();
  const size_t held = static_cast<size_t>(f->data_end - f->data);
  const int final = (f->mask & SCAN_FINAL) != 0;
  const bt_str *tag = nullptr;
  const bt_gstrs *asp_tags = &bt_gstrs_asp_tags[BT_ENC_8BIT];
  if (held == 1 && f->data[0] == '<') {
    // Most tags' "<" is followed by a byte that continues no tag of the
    // reading: the walk of the tags' trie would stop on the "<" node, which
    // names no tag, and decide nothing is open.
    constexpr size_t kHead = 8;
    const size_t look = n < kHead - 1 ? n : kHead - 1;
    const bt::KeywordWalk &walk = bt::keyword_walks[bt::kIndexAspTags];
    if (bt::walk_serves(walk, asp_tags) && bt::walk_lt_matches_nothing(walk, p[0], look + 1))
      return span->first_lt() ? -1 : 0;
    unsigned char head[kHead] = {'<'};
    memcpy(head + 1, p, look);
    if (bt::indexed_match(bt::kIndexAspTags, asp_tags, head, look + 1, final, &tag) == 0 || tag) return -1;
    return span->first_lt() ? -1 : 0;
  }
  if (held != 0) return -1;
  const unsigned char *lt = span->first_lt();
  if (!lt) return 0;
  if (lt != p + n - 1) return -1;
  const unsigned char open = '<';
  return bt::indexed_match(bt::kIndexAspTags, asp_tags, &open, 1, final, &tag) == 0 && !tag ? 1 : -1;
}

// Whether the HTML reading passes over [p, p + n) in its state (character
// data or a comment, nothing held, no open-quote fork pending): character
// data stops only at a "<", a comment only at a ">" (and a NUL byte, which
// may not be there: the HTML pre-scans drop or keep them).
bool html_quiet(const scan_ctx *f, Span *span) {
  constexpr uint64_t data_steps =
      SCAN_XSL_ATTRIBUTE_CONTENT | SCAN_XSL_NAME_HTML | SCAN_XSL_NAME_URI | SCAN_CHARSET_UTF7;
  if (f->state == html::kData) {
    if ((f->mask & data_steps) || span->first_lt()) return false;
  } else if (memchr(span->p(), '>', span->n())) {
    return false;
  }
  return !span->has_nul();
}

// Whether what of the fork's reading only its own steps change allows a
// quiet pass: no bytes to be given again, no forks of its own and no decoding
// between.
bool quiet_settings(const scan_fork *fork, bool asp) {
  const scan_ctx *f = fork->ctx;
  return (fork->reading & (asp ? FORK_FEED_COPY : FORK_FEED_STRIP_NUL | FORK_FEED_COPY)) != 0 &&
         fork->backlog == 0 && !f->forks && !f->child_skip && !(f->mask & (SCAN_DEAD | SCAN_COLLECT)) &&
         f->sniffed_encoding != 1 && f->sniffed_encoding != 2;
}

// Whether the fork's reading passes over the span without a step, and how
// many of its last bytes it then holds (-1: it takes a step). An HTML
// reading holds nothing back.
long quiet_keep(scan_fork *fork, Span *span, int enc) {
  const scan_ctx *f = fork->ctx;
  // The reading's state first: most calls find the HTML readings inside a
  // tag.
  const bool asp = (fork->reading & FORK_READS_ASP) != 0;
  if (asp ? f->state != 0
          : !(fork->reading & FORK_READS_HTML) || f->data_end != f->data || f->quote_pending ||
                (f->state != html::kData && f->state != html::kMlComment && f->state != html::kSlComment))
    return -1;
  if (enc != BT_ENC_8BIT || span->n() == 0) return -1;
  if (!fork->quiet_ready) {
    if (!quiet_settings(fork, asp)) return -1;
    fork->quiet_ready = 1;
  }
  if (asp) return asp_quiet_keep(f, span);
  return html_quiet(f, span) ? 0 : -1;
}

// Feeds every fork [pos, end); a detection of a fork that is not deferred.
int feed_forks(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos, const unsigned char *end,
               bool all_consumed, int enc) {
  Span span(pos, static_cast<size_t>(end - pos));
  // Feeding the forks leaves the parent's end of input as it is.
  const bool final = (ctx->mask & SCAN_FINAL) && all_consumed;
  for (scan_fork *fork = ctx->forks, *after = nullptr; fork; fork = after) {
    after = fork->next;
    scan_ctx *fctx = fork->ctx;
    if (fctx->mask & SCAN_DEAD) {
      destroy_fork(ctx, fork, 0, pos);
      continue;
    }
    if (final) fctx->mask |= SCAN_FINAL;
    const size_t backlog = static_cast<size_t>(fork->backlog);
    if (backlog != 0 && (!behind || static_cast<size_t>(pos - behind) < backlog)) {
      ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]: scan_righ ctx(%d,%d): can't backward(%d) @%jd/%jd", ctx->kind, ctx->depth,
               fctx->kind, fctx->depth, fork->backlog, scan_stream_at(ctx, pos), static_cast<intmax_t>(ctx->position));
      fctx->mask |= SCAN_DEAD;
      continue;
    }
    const unsigned char *start = pos - backlog;
    // Only a fork with no bytes to be given again passes over [pos, end).
    const long kept = quiet_keep(fork, &span, enc);
    if (kept >= 0) {
      if (!scan_pass_quiet_lagging(fctx, pos, span.n(), static_cast<size_t>(kept)))
        scan_pass_quiet(fctx, pos, span.n(), static_cast<size_t>(kept));
      continue;
    }
    if (fctx->lag) scan_settle_lag(fctx);
    fork->quiet_ready = 0;  // a step may change what allows a quiet pass
    int result = 0;
    const size_t size = static_cast<size_t>(end - start);
    if (enc == BT_ENC_8BIT && (fork->reading & (FORK_FEED_STRIP_NUL | FORK_FEED_COPY))) {
      // Not finished: it was looked at above, and nothing since ends it.
      result = scan_feed_8bit_live(fctx, fork->reading & FORK_FEED_STRIP_NUL, fork->handler,
                                   (fork->reading & FORK_READS_HTML) != 0, start, size, 0);
      fork->backlog = 0;
    } else {
      const size_t used = scan_next_buf(fctx, fork->pre_scan, fork->handler, start, size, enc, enc, 0, &result);
      fork->backlog = static_cast<int32_t>(size - used);
    }
    if (result > 0) {
      const int slot = fctx->kind == FORK_OPEN_ML_COMMENT ? 0 : fctx->kind == FORK_OPEN_QUOTE ? 1 : -1;
      if (slot < 0) return result;
      // An unclosed comment or quote counts only when nothing else is found.
      fctx->mask |= SCAN_DEAD;
      if (ctx->matched[slot] == 0) ctx->matched[slot] = result;
    }
    if (fctx->mask & SCAN_DEAD) destroy_fork(ctx, fork, result, end);
  }
  return 0;
}

// The start of the construct the parent is in, copied so that the IE-mode
// fork reads it again its own way.
void refill_ie_fork(scan_ctx *parent, scan_ctx *fctx, const unsigned char *behind, const unsigned char *next,
                    int enc) {
  const size_t unit = bt::unit_size(enc);
  size_t n = behind && next > behind ? static_cast<size_t>(next - behind) : 0;
  const size_t room = static_cast<size_t>(fctx->data_cap - fctx->data_end);
  if (n > SCAN_BEHIND) n = SCAN_BEHIND;
  if (n > room) n = room;
  n = bt::whole_units(n, enc);
  const unsigned char *from = next - n;
  // Distance back from next to the character after the last one of the class.
  auto after_last = [&](uint16_t bits, size_t *count) {
    const size_t back = bt_chars_rfind(&bt_chars_html_chars, bits, from, n, enc);
    if (back > n) return false;
    *count = back - unit;
    return true;
  };
  // A tag name or an attribute name may hold a "<" or a quote itself: its
  // start is where the lexer saw it begin, not the last such character, or
  // the fork would read a different name at each read unit.
  auto from_start = [&](size_t *count) {
    const uint64_t at = static_cast<uint64_t>(scan_stream_at(parent, next));
    if (parent->construct_start > at || at - parent->construct_start > n) return false;
    *count = static_cast<size_t>(at - parent->construct_start);
    return true;
  };
  size_t count = 0;
  bool copy = false;
  switch (fctx->state) {
    case html::kTagName:
      copy = from_start(&count);
      if (copy) {
        fctx->state = html::kData;
        fctx->tag_id = 0;
        fctx->mask &= ~html::kTagBits;
      }
      break;
    case html::kPcdata:
      copy = after_last(BT_HTML_LT, &count);
      if (copy) count += unit;  // from the "<" itself
      break;
    case html::kAttrName:
      copy = from_start(&count);
      if (copy) {
        fctx->state = html::kElem;
        fctx->mask &= ~html::kAttrBits;
      }
      break;
    case html::kAttrValue:
      if (parent->mask & SCAN_VALUE_SQUOTE)
        copy = after_last(BT_HTML_SQUOTE, &count);
      else if (parent->mask & SCAN_VALUE_DQUOTE)
        copy = after_last(BT_HTML_DQUOTE, &count);
      else
        copy = after_last(BT_HTML_SPACE | BT_HTML_EQUALS, &count);
      break;
    case html::kMlComment:
      count = 3 * unit;
      copy = n >= count;
      break;
    default: break;
  }
  // The clone's child goes on from where the parent's child stands: what of
  // the refill that child has read already is not fed to it again, or the
  // fork would see it twice.
  if (fctx->child && (fctx->state == html::kAttrValue || fctx->state == html::kPcdata))
    fctx->child_skip = copy ? static_cast<uint32_t>(count) : 0;
  if (!copy || count == 0) return;
  memcpy(fctx->data_end, next - count, count);
  fctx->data_end += count;
  fctx->position += count;
}

// Out of line: most requests are open quotes, set pending with no fork made,
// and their path saves no registers for this one.
__attribute__((noinline)) int fork_scan_right_ctx(scan_ctx *ctx, int request, const unsigned char *behind,
                                                  const unsigned char *next, int enc) {
  const int kind = -request;
  const bool clone = kind == FORK_IE_MODE || kind == FORK_UTF7 || kind == FORK_PCDATA_COMMENT;
  scan_pre_scan_fn pre_scan = pre_scan_strip_nul;
  scan_handler_fn handler = scan_bin_buf_for_active_content;
  if (kind == FORK_SERVER_SCRIPT) {
    pre_scan = pre_scan_copy;
    handler = scan_asp_buf_for_active_content;
  } else if (kind == FORK_UTF7) {
    pre_scan = pre_scan_utf7_decode;
  } else if (kind == FORK_PCDATA_COMMENT) {
    pre_scan = pre_scan_copy;
  }
  scan_fork *fork = scan_new_fork(ctx, clone ? 1 : 0, pre_scan, handler);
  if (!fork) {
    if (kind != FORK_COND_HIDDEN && kind != FORK_COND_REVEAL) html::refuse_fork(ctx, kind, scan_stream_at(ctx, next));
    return -1;
  }
  scan_ctx *fctx = fork->ctx;
  fctx->kind = static_cast<uint8_t>(kind);
  if (clone) {
    // A clone takes its parent's fork bits, so it makes no fork of a kind
    // its parent already reads. The IE reading of a root is the one depth-1
    // context that opens comments the IE way: its own comment fork is not
    // the root's. The kind-4 bit marks the revealed reading of this context.
    fctx->mask &= ~SCAN_FORK_COND_HIDDEN;
    if (fctx->depth == 1 && kind == FORK_IE_MODE) fctx->mask &= ~SCAN_FORK_OPEN_ML_COMMENT;
  }
  switch (kind) {
    case FORK_SERVER_SCRIPT: fctx->state = 0; break;
    case FORK_IE_MODE:
      fctx->mask |= SCAN_IE_MODE;
      refill_ie_fork(ctx, fctx, behind, next, enc);
      break;
    case FORK_COND_HIDDEN: fctx->mask |= SCAN_IE_MODE | SCAN_COND_HIDDEN; fctx->state = html::kSlComment; break;
    case FORK_COND_REVEAL: fctx->mask |= SCAN_IE_MODE | SCAN_COND_REVEAL; fctx->state = html::kSlComment; break;
    case FORK_OPEN_ML_COMMENT: fctx->mask |= SCAN_IE_MODE; fctx->state = html::kSlComment; break;
    case FORK_UTF7: fctx->mask |= SCAN_UTF7_STREAM; break;
    case FORK_IGNORED_BLOCK:
      fctx->mask |= SCAN_IE_MODE | SCAN_IGNORED_BLOCK;
      fctx->state = html::kData;
      fctx->tag_id = 0;
      fctx->ignored_tag_id = static_cast<uint32_t>(ctx->tag_id);
      break;
    case FORK_OPEN_QUOTE: fctx->mask |= SCAN_IE_MODE; fctx->state = html::kData; break;
    default: break;
  }
  if (clone) {
    // Where the parent's current construct began, in the clone's own stream
    // (which starts with the refill): unknown when it began before that.
    const uint64_t at = static_cast<uint64_t>(scan_stream_at(ctx, next));
    const uint64_t back = at - ctx->construct_start;
    fctx->construct_start =
        ctx->construct_start <= at && back <= fctx->position ? fctx->position - back : UINT64_MAX;
  }
  ctx->mask |= html::fork_bit(kind);
  ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:%s - ctx(%d,%d) @%jd/%jd", ctx->kind, ctx->depth, html::fork_name(kind),
           fctx->kind, fctx->depth, scan_stream_at(ctx, next), static_cast<intmax_t>(ctx->position));
  scan_push_fork(ctx, fork);
  return request;
}

// An open-quote fork lives from the call that opens the value to the call
// that closes it, and is given only what the calls between consume: a value
// closed by the very next call needs none. So the fork is made when that
// call leaves the value open, as it would have been made before it (its bit
// and its place in the count of contexts meanwhile). Only where it could be
// made now: a refusal takes the fork path.
bool pend_quote(scan_ctx *ctx) {
  if (ctx->root->ctx_count >= SCAN_MAX_CONTEXTS || bt::failures_planned()) return false;
  ctx->quote_pending = 1;
  ctx->quote_ignored_tag_id = ctx->ignored_tag_id;
  ctx->mask |= SCAN_FORK_OPEN_QUOTE;
  ++ctx->root->ctx_count;
  return true;
}

// After the call that follows the opening: the fork ends unmade, or is made
// as it would have been, at the head of the forks, before they are fed.
void settle_quote(scan_ctx *ctx) {
  const bool closed = ctx->quote_pending == 2;
  ctx->quote_pending = 0;
  if (ctx->root->ctx_count > 0) --ctx->root->ctx_count;
  if (closed) {
    ctx->mask &= ~SCAN_FORK_OPEN_QUOTE;
    return;
  }
  scan_fork *fork = scan_new_fork(ctx, 0, pre_scan_strip_nul, scan_bin_buf_for_active_content);
  if (!fork) return;  // the bit stays: the context reads on as if it had the fork
  scan_ctx *fctx = fork->ctx;
  fctx->kind = FORK_OPEN_QUOTE;
  fctx->ignored_tag_id = ctx->quote_ignored_tag_id;
  fctx->mask |= SCAN_IE_MODE;
  fctx->state = html::kData;
  scan_push_fork(ctx, fork);
}

}  // namespace

int scan_html_fork_request(scan_ctx *ctx, int request, const unsigned char *behind, const unsigned char *next,
                           int encoding) {
  if (request == -FORK_OPEN_QUOTE && pend_quote(ctx)) return request;
  return fork_scan_right_ctx(ctx, request, behind, next, encoding);
}

extern "C" {

int scan_bin_buf_for_active_content(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos, size_t len,
                                    const unsigned char **next, int encoding) {
  const int r = html::lex(ctx, behind, pos, len, next, encoding);
  if (r > 0) return r;
  if (ctx->quote_pending) settle_quote(ctx);
  const size_t consumed = *next > pos ? static_cast<size_t>(*next - pos) : 0;
  const unsigned char *end = pos + bt::whole_units(consumed, encoding);
  if (ctx->forks) {
    const int found = feed_forks(ctx, behind, pos, end, *next >= pos + len, encoding);
    if (found > 0) return found;
  }
  return scan_html_after_lex(ctx, r, behind, *next, encoding);
}

int scan_text_buf_for_active_content(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos, size_t len,
                                     const unsigned char **next, int encoding) {
  return scan_bin_buf_for_active_content(ctx, behind, pos, len, next, encoding);
}

}  // extern "C"
