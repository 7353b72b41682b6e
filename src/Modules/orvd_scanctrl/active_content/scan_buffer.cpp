// The lexer loop's entry points and its trace lines. The loop itself is
// inline (scan_loop.h), so that the fork feed runs it with no call between;
// its trace lines stay here, where the log names them.
#include "scan_loop.h"

namespace scan_loop {

void scan_log_doing(const scan_ctx *ctx, const unsigned char *pos) {
  ORVD_LOG_AS("scan_buf", ORVD_LOG_NOTICE,
              "[%d:%d]:active_content_text_buf(%ld,%ld) doing: state=%d,mask=%jx @%jd/%jd", ctx->kind, ctx->depth,
              static_cast<long>(pos - ctx->data), static_cast<long>(ctx->data_end - pos),
              static_cast<int>(ctx->state), static_cast<uintmax_t>(ctx->mask), scan_stream_at(ctx, pos),
              static_cast<intmax_t>(ctx->position));
}

void scan_log_done(const scan_ctx *ctx, const unsigned char *pos, const unsigned char *next, int result) {
  ORVD_LOG_AS("scan_buf", ORVD_LOG_NOTICE,
              "[%d:%d]:active_content_text_buf(%ld,%ld) done: rc=%d,state=%d,mask=%jx @%jd/%jd", ctx->kind,
              ctx->depth, static_cast<long>(pos - ctx->data), static_cast<long>(ctx->data_end - pos), result,
              static_cast<int>(ctx->state), static_cast<uintmax_t>(ctx->mask), scan_stream_at(ctx, next),
              static_cast<intmax_t>(ctx->position));
}

void scan_log_stuck(const scan_ctx *ctx, const unsigned char *next) {
  ORVD_LOG_AS("scan_buf", ORVD_LOG_ERR,
              "[%d:%d]:scan html content failed (get stuck): state=%d,mask=%jx @%jd/%jd", ctx->kind, ctx->depth,
              static_cast<int>(ctx->state), static_cast<uintmax_t>(ctx->mask), scan_stream_at(ctx, next),
              static_cast<intmax_t>(ctx->position));
}

}  // namespace scan_loop

extern "C" int scan_buf(scan_ctx *ctx, scan_handler_fn handler, int encoding) {
  // An 8-bit text or binary root reads through the HTML loop too: its calls
  // of the outer handler are then direct, with no wrapper between.
  if (encoding == BT_ENC_8BIT &&
      (handler == scan_text_buf_for_active_content || handler == scan_bin_buf_for_active_content))
    return scan_loop::lex_loop<true>(ctx, scan_bin_buf_for_active_content, BT_ENC_8BIT);
  return scan_loop::lex_loop<false>(ctx, handler, encoding);
}
