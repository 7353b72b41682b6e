// The results of the XSLT hook: the transformation output is lexed as HTML
// in the record's context, and a detection marks that context.
#include "orvd_log.h"
#include "sapscan.h"
#include "scan_lexers.h"

namespace {

constexpr int kChunk = 4032;  // one root buffer block less its look-behind

}  // namespace

extern "C" {

int scan_html_xslt_result(const char *text, int len, struct xslt_scan_record *record) {
  scan_ctx *ctx = record ? record->ctx : nullptr;
  if (!ctx || !text || len <= 0 || (ctx->mask & SCAN_XSLT_HIT)) return len;
  ORVD_LOG(ORVD_LOG_NOTICE, "scan_html_xslt_result(): [%d]: %.*s", len, len, text);
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
  for (int done = 0; done < len;) {
    const int chunk = len - done < kChunk ? len - done : kChunk;
    int result = 0;
    ORVD_LOG(ORVD_LOG_NOTICE, "scan_next_buf(%d): doing @%jd/%jd", chunk, static_cast<intmax_t>(done),
             static_cast<intmax_t>(ctx->position));
    const size_t used = scan_next_buf(ctx, pre_scan_copy, scan_html_buf_for_active_content, bytes + done,
                                      static_cast<size_t>(chunk), record->encoding, record->encoding, 0, &result);
    ORVD_LOG(ORVD_LOG_NOTICE, "scan_next_buf() = %d: done @%jd/%jd", result, static_cast<intmax_t>(done),
             static_cast<intmax_t>(ctx->position));
    if (result > 0) {
      ctx->mask |= SCAN_XSLT_HIT;
      break;
    }
    if (used == 0) break;
    done += static_cast<int>(used);
  }
  return len;
}

void scan_html_xslt_result_final(struct xslt_scan_record *record) {
  scan_ctx *ctx = record ? record->ctx : nullptr;
  if (!ctx || (ctx->mask & SCAN_XSLT_HIT)) return;
  static const unsigned char kEmpty[1] = {0};
  int result = 0;
  scan_next_buf(ctx, pre_scan_copy, scan_html_buf_for_active_content, kEmpty, 0, record->encoding,
                record->encoding, 1, &result);
  ORVD_LOG(ORVD_LOG_NOTICE, "scan_next_buf() final: %d", result);
  if (result > 0) ctx->mask |= SCAN_XSLT_HIT;
}

}  // extern "C"
