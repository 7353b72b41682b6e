// The root reader: feeds a root context from the file-access plug-in and
// judges what it found when the input ends.
#include "orvd_log.h"
#include "scan_ctx.h"
#include "scan_root.h"

extern "C" {

int sctrl_debug_read_unit = 0x7FFFFFFF;

int scan_eval_ctx(scan_ctx *root) {
  auto first_match = [](const scan_ctx *ctx, int *found) {
    for (int i = 0; i < 2; ++i)
      if (ctx->matched[i] > 0) {
        ORVD_LOG(ORVD_LOG_NOTICE, "scan_eval_ctx(): matched[%d]=%d of ctx(%d,%d)", i, ctx->matched[i], ctx->kind,
                 ctx->depth);
        *found = ctx->matched[i];
        return true;
      }
    return false;
  };
  int found = 0;
  if (first_match(root, &found)) return found;
  for (const scan_fork *fork = root->forks; fork; fork = fork->next)
    if (first_match(fork->ctx, &found)) return found;
  return 0;
}

int scan_file(EZIOPlugIn *plugin, const char *path, uint64_t limit, int encoding, scan_handler_fn handler) {
  const size_t size = (limit > 0 && limit <= SCAN_ROOT_BUF_MAX - SCAN_BEHIND - 1) ? limit + SCAN_BEHIND
                                                                                  : SCAN_ROOT_BUF_MAX;
  scan_ctx *root = scan_new_ctx(nullptr, size, 0);
  if (!root) {
    ORVD_LOG(ORVD_LOG_ERR, "scan_new_ctx() failed");
    return 0;
  }
  root->path = path;
  // How far into the root's block the reads went: the lexers write nothing
  // into the root's bytes but what the compaction moves, which stays below.
  // A block grown on the way may hold anything past its first size.
  size_t written = 0;
  auto end = [&] { scan_free_root(root, root->buf_size == size ? written : root->buf_size); };
  int result = 0;
  uint32_t offset = 0;
  const int seek = plugin->cf_Seek(plugin->user_data, 0, &offset, 0);
  if (seek != 0 || offset != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "ezioplugin->cf_Seek() = %d failed: %d", static_cast<int>(offset), seek);
  } else {
    while (!(root->mask & SCAN_DEAD)) {
      if (limit != 0 && root->position >= limit) break;
      size_t want = static_cast<size_t>(root->data_cap - root->data_end);
      if (want == 0) break;  // a handler that keeps a full buffer waits for nothing more
      if (sctrl_debug_read_unit > 0 && static_cast<size_t>(sctrl_debug_read_unit) < want)
        want = static_cast<size_t>(sctrl_debug_read_unit);
      uint32_t got = 0;
      const int rc = plugin->cf_Read(plugin->user_data, root->data_end, static_cast<uint32_t>(want), &got);
      if (rc != 0) {
        ORVD_LOG(ORVD_LOG_DEBUG, "ezioplugin->cf_Read(%ld) = %d failed: %d", static_cast<long>(want),
                 static_cast<int>(got), rc);
        break;
      }
      if (got == 0) break;
      if (got > want) got = static_cast<uint32_t>(want);
      root->data_end += got;
      root->position += got;
      if (static_cast<size_t>(root->data_end - root->buf) > written)
        written = static_cast<size_t>(root->data_end - root->buf);
      result = scan_buf(root, handler, encoding);
      if (result > 0) {
        ORVD_LOG(ORVD_LOG_NOTICE, "scna_file() EOF: found = %d", result);
        end();
        return result;
      }
    }
  }
  // A stuck root is judged on what it found before; its bytes are not lexed again.
  if (!(root->mask & SCAN_DEAD)) {
    root->mask |= SCAN_FINAL;
    result = scan_buf(root, handler, encoding);
    ORVD_LOG(ORVD_LOG_NOTICE, "scna_file() EOF: scan_buf() = %d", result);
    if (result > 0) {
      end();
      return result;
    }
  }
  const int deferred = scan_eval_ctx(root);
  if (deferred > 0) result = deferred;
  ORVD_LOG(ORVD_LOG_NOTICE, "scna_file() EOF: scan_eval_ctx() = %d", result);
  end();
  return result;
}

}  // extern "C"
