// The lexer loop over one context buffer, and the compaction that keeps a
// 64-byte look-behind before the first unconsumed byte: inline, so that the
// fork feed runs an HTML reading's loop with no call between.
#ifndef SCAN_LOOP_H
#define SCAN_LOOP_H

#include <string.h>

#include "html_states.h"
#include "orvd_log.h"
#include "scan_ctx.h"

namespace scan_loop {

// The loop's trace lines, written by the lexer loop's own source (where the
// log names them) and only when they are logged.
void scan_log_doing(const scan_ctx *ctx, const unsigned char *pos);
void scan_log_done(const scan_ctx *ctx, const unsigned char *pos, const unsigned char *next, int result);
void scan_log_stuck(const scan_ctx *ctx, const unsigned char *next);

// Called after every lexer loop of every context: the moves that would not
// change a byte are left out. The bytes of a context under the root stay
// where they are, the consumed ones before them its look-behind: its feeds
// append a few bytes at a time, and the buffer goes back to its front only
// when room is short (scan_next_buf). The root's reads are as large as its
// free space, so its bytes go to the front now.
__attribute__((always_inline)) inline void compact(scan_ctx *ctx, const unsigned char *next) {
  if (next == ctx->data) return;  // nothing consumed: look-behind and bytes stay where they are
  const size_t n = static_cast<size_t>(next - ctx->behind);
  if (ctx->parent) {
    unsigned char *const to = ctx->data + (next - ctx->data);  // next, as the buffer's own pointer
    if (n > SCAN_BEHIND) ctx->behind = to - SCAN_BEHIND;
    ctx->data = to;
    return;
  }
  if (n >= SCAN_BEHIND) {
    if (next - SCAN_BEHIND != ctx->behind_base) memmove(ctx->behind_base, next - SCAN_BEHIND, SCAN_BEHIND);
    ctx->behind = ctx->behind_base;
  } else {
    if (next != ctx->data) memmove(ctx->data - n, next - n, n);
    ctx->behind = ctx->data - n;
  }
  const size_t rest = static_cast<size_t>(ctx->data_end - next);
  if (rest != 0 && next != ctx->data) memmove(ctx->data, next, rest);
  ctx->data_end = ctx->data + rest;
}

// Before the loop returns, the forks it passed bytes quietly get their
// look-behind: the bytes are about to move.
inline void settle_lags(const scan_ctx *ctx) {
  for (const scan_fork *fork = ctx->forks; fork; fork = fork->next)
    if (fork->ctx->lag) scan_settle_lag(fork->ctx);
}

// The outer handler of text and binary scans, for a reading with no forks
// and no open-quote fork pending (most forks, on every turn): with nothing to
// feed and no quote to settle, it is the HTML lexer and, for a fork the lexer
// asks for, the step that makes it; called here, the turn has no handler call
// of its own. The lexer neither makes forks nor sets a pending quote.
inline int lex_html(scan_ctx *ctx, const unsigned char *pos, size_t len, const unsigned char **next, int encoding) {
  const unsigned char *behind = ctx->behind;
  const int r = html::lex(ctx, behind, pos, len, next, encoding);  // before *next is read
  return scan_html_after_lex(ctx, r, behind, *next, encoding);
}

// The lexer loop; `html8` when the handler is the HTML outer handler and the
// bytes are 8-bit, as for most forks, so the loop need not find that out.
template <bool html8>
__attribute__((always_inline)) inline int lex_loop(scan_ctx *ctx, scan_handler_fn handler, int encoding) {
  const unsigned char *pos = ctx->data;
  const unsigned char *last_pos = pos;
  uint64_t last_mask = ctx->mask;
  uint32_t last_state = ctx->state;
  int result = 0;
  const bool html =
      html8 || handler == scan_bin_buf_for_active_content || handler == scan_text_buf_for_active_content;
  while (pos < ctx->data_end) {
    const unsigned char *next = pos;
    if (ORVD_LOG_ENABLED(ORVD_LOG_NOTICE)) scan_log_doing(ctx, pos);
    const size_t len = static_cast<size_t>(ctx->data_end - pos);
    result = html && !ctx->forks && !ctx->quote_pending ? lex_html(ctx, pos, len, &next, encoding)
                                                        : handler(ctx, ctx->behind, pos, len, &next, encoding);
    if (ORVD_LOG_ENABLED(ORVD_LOG_NOTICE)) scan_log_done(ctx, pos, next, result);
    if (result > 0) {
      if (ctx->forks) settle_lags(ctx);
      return result;
    }
    // A handler may not move outside the unconsumed bytes.
    if (next < ctx->data) next = ctx->data;
    if (next > ctx->data_end) next = ctx->data_end;
    if (result == 0 || next == ctx->data_end) {
      if (ctx->forks) settle_lags(ctx);
      compact(ctx, next);
      return result;
    }
    if (ctx->state == last_state && ctx->mask == last_mask && next == last_pos) {
      if (ctx->forks) settle_lags(ctx);
      if (ORVD_LOG_ENABLED(ORVD_LOG_ERR)) scan_log_stuck(ctx, next);
      ctx->mask |= SCAN_DEAD;
      return result;
    }
    last_state = ctx->state;
    last_mask = ctx->mask;
    last_pos = next;
    pos = next;
  }
  if (ctx->forks) settle_lags(ctx);
  return result;
}

// The lexer loop of an 8-bit context, inline for an HTML reading.
inline int lex_8bit(scan_ctx *ctx, scan_handler_fn handler, bool html) {
  return html ? lex_loop<true>(ctx, scan_bin_buf_for_active_content, BT_ENC_8BIT)
              : scan_buf(ctx, handler, BT_ENC_8BIT);
}

}  // namespace scan_loop

/* scan_feed_8bit of a context known not to be finished, inline where forks
 * are fed. Most feeds are a few bytes for a NUL-dropping reading that has
 * room, collects nothing and has no UTF-16 reading: stored and lexed with no
 * call between. */
inline int scan_feed_8bit_live(scan_ctx *ctx, int strip_nul, scan_handler_fn handler, bool html,
                               const unsigned char *src, size_t len, int result) {
  const int sniffed = ctx->sniffed_encoding;
  if (strip_nul && len - 1 < 15 && static_cast<size_t>(ctx->data_cap - ctx->data_end) >= len &&
      !(ctx->mask & SCAN_COLLECT) && sniffed != 1 && sniffed != 2) {
    unsigned char *to = scan_store_without_nul(ctx->data_end, src, len);
    const size_t produced = static_cast<size_t>(to - ctx->data_end);
    ctx->data_end = to;
    ctx->position += produced;
    if (produced == 0 || result > 0) return result;
    return scan_loop::lex_8bit(ctx, handler, html);
  }
  return scan_feed_8bit_full(ctx, strip_nul, handler, src, len, result);
}

/* scan_feed_8bit, inline: a finished context takes no more input. */
inline int scan_feed_8bit_short(scan_ctx *ctx, int strip_nul, scan_handler_fn handler, const unsigned char *src,
                                size_t len, int result) {
  if (ctx->mask & SCAN_DEAD) return result;
  return scan_feed_8bit_live(ctx, strip_nul, handler, handler == scan_bin_buf_for_active_content, src, len, result);
}

#endif
