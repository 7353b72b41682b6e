// The XSLT step of the HTML data state: the document and the style sheet it
// names go to the XSLT hook, whose output is lexed as HTML in a sub-context.
#include "bt_text.h"
#include "orvd_log.h"
#include "sapscan.h"
#include "scan_lexers.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The collected reference as 8-bit NUL-terminated text, or NULL.
char *reference_text(const scan_ctx *ctx, int encoding) {
  if (!ctx->collected || ctx->collected_len == 0) return nullptr;
  const size_t len = ctx->collected_len;
  char *text = static_cast<char *>(malloc(len + 1));
  if (!text) return nullptr;
  size_t written = len;
  if (encoding == BT_ENC_UTF16LE || encoding == BT_ENC_UTF16BE) {
    bt_convert(ctx->collected, len, encoding, text, &written, BT_ENC_8BIT);
  } else {
    memcpy(text, ctx->collected, len);
  }
  text[written] = '\0';
  return text;
}

}  // namespace

extern "C" int scan_html_xslt(scan_ctx *ctx, int encoding) {
  char *reference = reference_text(ctx, encoding);
  const char *path = ctx->root ? ctx->root->path : nullptr;
  if (reference && path && strcmp(reference, "#") == 0) {  // the document itself
    free(reference);
    reference = strdup(path);
  }
  int found = 0;
  if (reference && path && reference[0] != '\0') {
    scan_free_ctx(ctx->child);
    ctx->child = scan_new_ctx(ctx, SCAN_SUB_BUF, 0);
    if (ctx->child) {
      ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:scan_html_xslt(%s,%s) doing", ctx->kind, ctx->depth, path, reference);
      xslt_scan_record record = {ctx->child, encoding};
      const int rc = xslt_transform(path, reference, &record, scan_html_xslt_result, scan_html_xslt_result_final);
      ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:scan_html_xslt(%s,%s) done = %d", ctx->kind, ctx->depth, path, reference,
               rc);
      if (rc == 0) {
        found = (ctx->child->mask & SCAN_XSLT_HIT) ? 1 : 0;
        scan_free_ctx(ctx->child);
        ctx->child = nullptr;
      }
    }
  }
  free(reference);
  return found;
}
