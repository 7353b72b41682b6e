// Pre-scan functions: how a sub-context or fork receives its parent's
// bytes, unchanged or decoded, appended after its buffered data.
#include "codec_internal.h"
#include "orvd_log.h"
#include "scan_ctx.h"

namespace {

size_t free_space(const scan_ctx *ctx) { return static_cast<size_t>(ctx->data_cap - ctx->data_end); }

// 8-bit input: short pieces byte by byte, the runs between NUL bytes of
// longer ones copied whole.
size_t strip_nul_bytes(scan_ctx *ctx, const unsigned char *src, size_t len, size_t *out) {
  size_t used = 0, produced = 0;
  if (len < 16) {
    unsigned char *to = ctx->data_end;
    size_t room = free_space(ctx);
    for (; used < len; ++used) {
      if (src[used] == 0) continue;
      if (room == 0) break;
      *to++ = src[used];
      --room;
    }
    produced = static_cast<size_t>(to - ctx->data_end);
    ctx->data_end = to;
    *out = produced;
    return used;
  }
  while (used < len) {
    const void *nul = memchr(src + used, 0, len - used);
    const size_t stop = nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - src) : len;
    const size_t run = stop - used;
    const size_t room = free_space(ctx);
    const size_t n = run < room ? run : room;
    memcpy(ctx->data_end, src + used, n);
    ctx->data_end += n;
    produced += n;
    used += n;
    if (n < run) break;  // the first byte that has no room stays unread
    while (used < len && src[used] == 0) ++used;
  }
  *out = produced;
  return used;
}

}  // namespace

extern "C" {

size_t pre_scan_copy(scan_ctx *ctx, const unsigned char *src, size_t len, size_t *out, int enc, int) {
  len = bt::whole_units(len, enc);
  size_t n = len < free_space(ctx) ? len : free_space(ctx);
  n = bt::whole_units(n, enc);
  memcpy(ctx->data_end, src, n);
  ctx->data_end += n;
  *out = n;
  return n;
}

size_t pre_scan_strip_nul(scan_ctx *ctx, const unsigned char *src, size_t len, size_t *out, int enc, int) {
  if (enc == BT_ENC_8BIT) return strip_nul_bytes(ctx, src, len, out);
  const size_t unit = bt::unit_size(enc);
  len = bt::whole_units(len, enc);
  size_t used = 0, produced = 0;
  for (; used < len; used += unit) {
    const bool nul = unit == 1 ? src[used] == 0 : (src[used] == 0 && src[used + 1] == 0);
    if (nul) continue;
    if (free_space(ctx) < unit) break;
    memcpy(ctx->data_end, src + used, unit);
    ctx->data_end += unit;
    produced += unit;
  }
  *out = produced;
  return used;
}

size_t pre_scan_url_decode(scan_ctx *ctx, const unsigned char *src, size_t len, size_t *out, int enc, int param) {
  size_t written = free_space(ctx);
  const size_t used = bt_url_decode(src, len, ctx->data_end, &written, enc);
  ctx->data_end += written;
  *out = written;
  ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:pre_scan_url_decode(%d) = in[%zu/%zu],out[%zu]", ctx->kind, ctx->depth, param,
           used, len, written);
  return used;
}

size_t pre_scan_base64_decode(scan_ctx *ctx, const unsigned char *src, size_t len, size_t *out, int enc, int param) {
  // An invalid character ends the payload, not only the piece it came in:
  // the answer must not depend on where the reads cut the payload.
  if (ctx->mask & SCAN_BASE64_ENDED) {
    *out = 0;
    return bt::whole_units(len, enc);
  }
  size_t written = free_space(ctx);
  bool invalid = false;
  const size_t used = bt::base64_decode(src, len, ctx->data_end, &written, enc, param, &invalid);
  if (invalid) ctx->mask |= SCAN_BASE64_ENDED;
  ctx->data_end += written;
  *out = written;
  return used;
}

size_t pre_scan_utf7_decode(scan_ctx *ctx, const unsigned char *src, size_t len, size_t *out, int enc, int param) {
  int flags = param | ((ctx->mask & SCAN_UTF7_SHIFTED) ? BT_UTF7_SHIFTED : 0);
  size_t written = free_space(ctx);
  const size_t used = bt_utf7_decode(src, len, ctx->data_end, &written, enc, &flags);
  if (flags & BT_UTF7_SHIFTED)
    ctx->mask |= SCAN_UTF7_SHIFTED;
  else
    ctx->mask &= ~SCAN_UTF7_SHIFTED;
  ctx->data_end += written;
  *out = written;
  return used;
}

}  // extern "C"
