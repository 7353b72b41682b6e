// Feeding a sub-context or fork: pre-scan into its buffer, collect for the
// parent, sniff an unknown encoding, and lex; and passing a fork over bytes
// its reading takes no step in.
#include "bt_internal.h"
#include "orvd_log.h"
#include "scan_ctx.h"
#include "scan_loop.h"

namespace {

intmax_t position_of(const scan_ctx *ctx) { return static_cast<intmax_t>(ctx->position); }

// Appends a produced piece to the parent's collected text while the total
// stays within its limit; a piece that would pass it is dropped whole.
void collect(scan_ctx *ctx, const unsigned char *piece, size_t size) {
  scan_ctx *parent = ctx->parent;
  if (!(ctx->mask & SCAN_COLLECT) || !parent) return;
  if (parent->collected_len + size > SCAN_COLLECT_MAX) return;
  char *grown = static_cast<char *>(bt::reallocate(parent->collected, parent->collected_len + size));
  if (!grown) return;
  memcpy(grown + parent->collected_len, piece, size);
  parent->collected = grown;
  parent->collected_len += static_cast<uint32_t>(size);
}

scan_fork *first_sniffed_fork(const scan_ctx *ctx) {
  for (scan_fork *fork = ctx->forks; fork; fork = fork->next)
    if (fork->ctx->kind == FORK_SNIFFED_ENCODING) return fork;
  return nullptr;
}

// A decoder may hand over an odd number of bytes: the byte of a UTF-16 unit
// cut by the end of a piece is given again, from the context's buffer or
// look-behind, with the next piece, so the reading does not slip by a byte
// where the pieces end.
void feed_sniffed_fork(scan_fork *fork, const scan_ctx *ctx, const unsigned char *bytes, size_t size,
                       scan_handler_fn handler, int *result) {
  fork->ctx->mask |= ctx->mask & SCAN_FINAL;
  fork->quiet_ready = 0;
  const size_t carry = static_cast<size_t>(fork->backlog);
  if (carry != 0 && bytes - carry >= ctx->behind) {
    bytes -= carry;
    size += carry;
  }
  const size_t used = scan_next_buf(fork->ctx, pre_scan_copy, handler, bytes, size, ctx->sniffed_encoding,
                                    ctx->sniffed_encoding, 0, result);
  fork->backlog = used < size ? static_cast<int32_t>(size - used) : 0;
}

// Encoding of the context's buffer; lexes a UTF-16 reading in a kind-1 fork.
// Returns false while the encoding is still undecided.
bool settle_encoding(scan_ctx *ctx, scan_handler_fn handler, const unsigned char *produced, size_t size,
                     int buf_encoding, int *result) {
  if (buf_encoding == -1 && ctx->sniffed_encoding == -1) {
    ctx->sniffed_encoding = scan_sniff_encoding(ctx->data, static_cast<size_t>(ctx->data_end - ctx->data),
                                                (ctx->mask & SCAN_FINAL) != 0);
    if (ctx->sniffed_encoding == -1) return false;
    if (ctx->sniffed_encoding == 1 || ctx->sniffed_encoding == 2) {
      scan_fork *fork = scan_new_fork(ctx, 0, pre_scan_copy, handler);
      if (!fork) return true;
      fork->ctx->kind = FORK_SNIFFED_ENCODING;
      ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:Forked sniffed encoding stream - ctx(%d,%d) @%jd/%jd", ctx->kind,
               ctx->depth, fork->ctx->kind, fork->ctx->depth, position_of(ctx), position_of(ctx));
      scan_push_fork(ctx, fork);
      feed_sniffed_fork(fork, ctx, ctx->data, static_cast<size_t>(ctx->data_end - ctx->data), handler, result);
    }
    return true;
  }
  if (ctx->sniffed_encoding == 1 || ctx->sniffed_encoding == 2)
    if (scan_fork *fork = first_sniffed_fork(ctx)) feed_sniffed_fork(fork, ctx, produced, size, handler, result);
  return true;
}

// The look-behind and the bytes held go back to the front of the buffer
// (they slide forward as a context under the root is lexed): its room is
// then what it would be had they been moved after every lexer loop.
void to_front(scan_ctx *ctx) {
  unsigned char *const data = ctx->buf + SCAN_BEHIND;
  if (ctx->data == data) return;
  const size_t back = static_cast<size_t>(ctx->data - ctx->behind);
  const size_t held = static_cast<size_t>(ctx->data_end - ctx->data);
  memmove(data - back, ctx->behind, back + held);
  ctx->behind = data - back;
  ctx->data = data;
  ctx->data_end = data + held;
}

// Grows the buffer by what `rest` more bytes lack, once its bytes are at the
// front.
__attribute__((noinline)) bool grow_room(scan_ctx *ctx, size_t rest) {
  to_front(ctx);
  const size_t room = static_cast<size_t>(ctx->data_cap - ctx->data_end);
  if (room >= rest) return true;
  const int rc = scan_increase_buf(ctx, rest - room);
  if (rc != 0) {
    ORVD_LOG_AS("scan_next_buf", ORVD_LOG_NOTICE, "[%d:%d]:scan_increase_buf(%d) failed: %d", ctx->kind, ctx->depth,
                static_cast<int>(rest - room), rc);
    return false;
  }
  ORVD_LOG_AS("scan_next_buf", ORVD_LOG_NOTICE, "[%d:%d]:scan_increase_buf(%d) done: %ld/%d", ctx->kind, ctx->depth,
              static_cast<int>(rest - room), static_cast<long>(ctx->data_end - ctx->data),
              static_cast<int>(ctx->buf_size));
  return true;
}

// Room for `rest` more bytes; false when the buffer cannot grow (the bytes
// are then dropped, as a reading that cannot hold them).
inline bool make_room(scan_ctx *ctx, size_t rest) {
  return static_cast<size_t>(ctx->data_cap - ctx->data_end) >= rest || grow_room(ctx, rest);
}

// Appends 8-bit bytes there is room for, NUL bytes dropped when `strip`, as
// pre_scan_strip_nul or pre_scan_copy would; the count appended.
size_t append_8bit(scan_ctx *ctx, const unsigned char *src, size_t len, bool strip) {
  unsigned char *to = ctx->data_end;
  if (!strip) {
    memcpy(to, src, len);
    ctx->data_end = to + len;
    return len;
  }
  if (len >= 16) {
    size_t produced = 0;
    pre_scan_strip_nul(ctx, src, len, &produced, BT_ENC_8BIT, 0);
    return produced;
  }
  ctx->data_end = scan_store_without_nul(to, src, len);
  return static_cast<size_t>(ctx->data_end - to);
}

// The UTF-16 reading of a context whose encoding was sniffed gets the piece.
__attribute__((noinline)) int feed_sniffed(scan_ctx *ctx, scan_handler_fn handler, const unsigned char *piece,
                                           size_t size, int result) {
  settle_encoding(ctx, handler, piece, size, BT_ENC_8BIT, &result);
  return result;
}

// The look-behind becomes the last bytes of what it holds up to `end` (data
// or data_end) and of the `used` bytes at src, as when src is buffered and
// lexed.
void move_behind(scan_ctx *ctx, const unsigned char *end, const unsigned char *src, size_t used) {
  if (used >= SCAN_BEHIND) {
    unsigned char *const behind = ctx->data - SCAN_BEHIND;
    memcpy(behind, src + used - SCAN_BEHIND, SCAN_BEHIND);
    ctx->behind = behind;
  } else {
    const size_t held = static_cast<size_t>(end - ctx->behind);
    const size_t keep = held < SCAN_BEHIND - used ? held : SCAN_BEHIND - used;
    memmove(ctx->data - used - keep, end - keep, keep);
    memcpy(ctx->data - used, src, used);
    ctx->behind = ctx->data - used - keep;
  }
}

// A quiet pass that moves the look-behind (and writes the lag first).
__attribute__((noinline)) void pass_quiet_moving(scan_ctx *ctx, const unsigned char *src, size_t len, size_t kept) {
  if (!make_room(ctx, len)) return;
  ctx->position += len;
  if (ctx->lag) scan_settle_lag(ctx);
  // The bytes kept go to the front of the buffer.
  const size_t used = len - kept;
  move_behind(ctx, ctx->data_end, src, used);
  if (kept) memcpy(ctx->data, src + used, kept);
  ctx->data_end = ctx->data + kept;
}

}  // namespace

int scan_feed_8bit_full(scan_ctx *ctx, int strip_nul, scan_handler_fn handler, const unsigned char *src, size_t len,
                        int result) {
  if (!make_room(ctx, len)) return result;
  // All of it fits: one pre-scan consumes it, and the lexer runs once.
  const size_t produced = append_8bit(ctx, src, len, strip_nul != 0);
  if (produced != 0) {
    ctx->position += produced;
    const unsigned char *piece = ctx->data_end - produced;
    collect(ctx, piece, produced);
    const int sniffed = ctx->sniffed_encoding;
    if (sniffed == 1 || sniffed == 2) result = feed_sniffed(ctx, handler, piece, produced, result);
    if (result > 0) return result;
    // The longer spans are most of the rest of the forks' feeds.
    return scan_loop::lex_8bit(ctx, handler, handler == scan_bin_buf_for_active_content);
  }
  if (len == 0 && (ctx->mask & SCAN_FINAL) && ctx->data_end > ctx->data) return scan_buf(ctx, handler, BT_ENC_8BIT);
  return result;
}

extern "C" int scan_feed_8bit(scan_ctx *ctx, int strip_nul, scan_handler_fn handler, const unsigned char *src,
                              size_t len, int result) {
  return scan_feed_8bit_short(ctx, strip_nul, handler, src, len, result);
}

extern "C" void scan_settle_lag(scan_ctx *ctx) {
  const size_t used = ctx->lag;
  ctx->lag = 0;
  move_behind(ctx, ctx->data, ctx->lag_end - used, used);
}

extern "C" void scan_pass_quiet(scan_ctx *ctx, const unsigned char *src, size_t len, size_t kept) {
  if (!scan_pass_quiet_lagging(ctx, src, len, kept)) pass_quiet_moving(ctx, src, len, kept);
}

extern "C" size_t scan_next_buf(scan_ctx *ctx, scan_pre_scan_fn pre_scan, scan_handler_fn handler,
                                const unsigned char *src, size_t len, int src_encoding, int buf_encoding, int param,
                                int *result) {
  if (src_encoding == 1 || src_encoding == 2) len &= ~static_cast<size_t>(1);
  if (!ctx) {
    ORVD_LOG(ORVD_LOG_NOTICE, "[NULL]:invalid context");
    return 0;
  }
  if (src_encoding == BT_ENC_8BIT && buf_encoding == BT_ENC_8BIT &&
      (pre_scan == pre_scan_strip_nul || pre_scan == pre_scan_copy)) {
    *result = scan_feed_8bit(ctx, pre_scan == pre_scan_strip_nul, handler, src, len, *result);
    return len;
  }
  // A finished context takes no more input: re-lexing could report stale bytes.
  if (ctx->mask & SCAN_DEAD) return len;
  size_t consumed = 0;
  // Decoding can produce more than it consumes: pre-scan and lex again while
  // input remains and the pre-scan makes progress.
  do {
    // A pre-scan produces as much as there is room for.
    to_front(ctx);
    const size_t rest = len - consumed;
    if (!make_room(ctx, rest)) return len;
    size_t produced = 0;
    const size_t used = pre_scan(ctx, src + consumed, rest, &produced, src_encoding, param);
    consumed += used;
    if (produced == 0) {
      if (used == 0) break;
      continue;
    }
    ctx->position += produced;
    const unsigned char *piece = ctx->data_end - produced;
    collect(ctx, piece, produced);
    // Most contexts have their encoding and no UTF-16 reading: no call.
    const int sniffed = ctx->sniffed_encoding;
    if (((buf_encoding == -1 && sniffed == -1) || sniffed == 1 || sniffed == 2) &&
        !settle_encoding(ctx, handler, piece, produced, buf_encoding, result))
      break;
    if (*result > 0) return len;
    *result = scan_buf(ctx, handler, buf_encoding == -1 ? 0 : buf_encoding);
    if (*result > 0) return len;
    if (ctx->mask & SCAN_DEAD) return len;
  } while (consumed < len);
  // Bytes still undecided when no more input will come are decided and lexed now.
  if (buf_encoding == -1 && ctx->sniffed_encoding == -1 && (ctx->mask & SCAN_FINAL) && ctx->data_end > ctx->data &&
      settle_encoding(ctx, handler, ctx->data_end, 0, buf_encoding, result)) {
    if (*result > 0) return len;
    *result = scan_buf(ctx, handler, 0);
    if (*result > 0) return len;
  } else if (len == 0 && (ctx->mask & SCAN_FINAL) && ctx->data_end > ctx->data) {
    // The end arrived alone: what the handler kept waiting for more is lexed
    // once more, now that none will come.
    *result = scan_buf(ctx, handler, buf_encoding == -1 ? 0 : buf_encoding);
    if (*result > 0) return len;
  }
  return consumed;
}
