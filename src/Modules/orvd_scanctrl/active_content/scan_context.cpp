// Scan contexts and forks: creation with their buffers, freeing of whole
// trees, buffer growth, and the character tests the lexers share.
#include <string.h>

#include "bt_internal.h"
#include "kept_blocks.h"
#include "scan_root.h"
#include "scan_ctx.h"
#include "scan_lexers.h"

static_assert(bt::kept_root_block_size == SCAN_ROOT_BUF_MAX, "a thread keeps full root blocks");

namespace {

// Gives `to` the buffered bytes and look-behind of `from`; false when its
// buffer cannot grow to hold them.
bool copy_buffer(scan_ctx *to, const scan_ctx *from) {
  const size_t behind = static_cast<size_t>(from->data - from->behind);
  const size_t held = static_cast<size_t>(from->data_end - from->data);
  const size_t room = static_cast<size_t>(to->data_cap - to->data);
  if (held > room && scan_increase_buf(to, held - room) != 0) return false;
  to->behind = to->data - behind;
  memcpy(to->behind, from->behind, behind + held);
  to->data_end = to->data + held;
  to->position = from->position;
  return true;
}

scan_ctx *copy_sub_context(scan_ctx *parent, const scan_ctx *from);

// What a context holds besides its own blocks: its child, its forks and
// what it collected.
void free_under(scan_ctx *ctx) {
  scan_free_ctx(ctx->child);
  for (scan_fork *fork = ctx->forks; fork;) {
    scan_fork *next = fork->next;
    scan_free_fork(fork);
    fork = next;
  }
  bt::release(ctx->collected);
}

// Copies of the forks of `from` (a sub-context's are its UTF-16 readings),
// in the same order, into `copy`.
bool copy_forks(scan_ctx *copy, const scan_ctx *from) {
  const scan_fork *last = from->forks;
  while (last && last->next) last = last->next;
  for (const scan_fork *fork = last; fork; fork = fork->prev) {
    scan_fork *twin = static_cast<scan_fork *>(bt::allocate_spare(&copy->root->spare_forks, sizeof(scan_fork)));
    if (!twin) return false;
    memset(twin, 0, sizeof *twin);
    twin->pre_scan = fork->pre_scan;
    twin->handler = fork->handler;
    twin->reading = fork->reading;
    twin->backlog = fork->backlog;
    twin->ctx = copy_sub_context(copy, fork->ctx);
    if (!twin->ctx) {
      bt::release_spare(&copy->root->spare_forks, twin, sizeof(scan_fork));
      return false;
    }
    scan_push_fork(copy, twin);
  }
  return true;
}

// A copy of the sub-context `from` and of the contexts under it, made under
// `parent`: the copy goes on reading from where `from` stands, with the bytes
// it holds unread. None when a context cannot be made.
scan_ctx *copy_sub_context(scan_ctx *parent, const scan_ctx *from) {
  scan_ctx *copy = scan_new_ctx(parent, SCAN_SUB_BUF, 0);
  if (!copy) return nullptr;
  copy->mask = from->mask;
  copy->state = from->state;
  copy->pending_value = from->pending_value;
  copy->tag_id = from->tag_id;
  copy->ignored_tag_id = from->ignored_tag_id;
  copy->sniffed_encoding = from->sniffed_encoding;
  copy->construct_start = from->construct_start;
  copy->kind = from->kind;
  if (!copy_buffer(copy, from) || (from->child && !(copy->child = copy_sub_context(copy, from->child))) ||
      !copy_forks(copy, from)) {
    scan_free_ctx(copy);
    return nullptr;
  }
  return copy;
}

}  // namespace

extern "C" {

scan_ctx *scan_new_ctx(scan_ctx *parent, size_t size, int clone) {
  if (size <= SCAN_BEHIND || size > UINT32_MAX) return nullptr;
  if (parent && parent->root->ctx_count >= SCAN_MAX_CONTEXTS) return nullptr;
  scan_ctx *ctx;
  if (parent) {
    ctx = static_cast<scan_ctx *>(bt::allocate_spare(&parent->root->spare_ctxs, sizeof(scan_ctx)));
  } else {
    // A root takes its thread's kept blocks, its own record among them.
    void *contexts = bt::take_kept(bt::kept_contexts);
    ctx = static_cast<scan_ctx *>(bt::allocate_spare(&contexts, sizeof(scan_ctx)));
    if (!ctx) {
      bt::keep_spares(bt::kept_contexts, &contexts);
      return nullptr;
    }
    ctx->spare_ctxs = contexts;
    ctx->spare_forks = bt::take_kept(bt::kept_forks);
    ctx->spare_bufs = bt::take_kept(bt::kept_first_blocks);
  }
  if (!ctx) return nullptr;
  if (parent) {
    ctx->parent = parent;
    ctx->depth = static_cast<uint8_t>(parent->depth + 1);
    ctx->mask = parent->mask & (SCAN_IE_MODE | SCAN_IGNORED_BLOCK);
    ctx->ignored_tag_id = parent->ignored_tag_id;
    ctx->root = parent->root;
    ++ctx->root->ctx_count;
  } else {
    ctx->root = ctx;
    ctx->ctx_count = 1;
  }
  ctx->sniffed_encoding = -1;
  ctx->buf = static_cast<unsigned char *>(
      parent ? (size == SCAN_SUB_BUF ? bt::allocate_spare(&ctx->root->spare_bufs, size) : bt::allocate(size))
             : bt::allocate_root_block(size));
  if (!ctx->buf) {
    scan_free_ctx(ctx);
    return nullptr;
  }
  ctx->buf_size = static_cast<uint32_t>(size);
  ctx->behind_base = ctx->buf;
  ctx->data = ctx->behind = ctx->data_end = ctx->buf + SCAN_BEHIND;
  ctx->data_cap = ctx->buf + size;
  if (parent && clone) {
    ctx->mask = parent->mask;
    ctx->state = parent->state;
    ctx->pending_value = parent->pending_value;
    ctx->tag_id = parent->tag_id;
    ctx->ignored_tag_id = parent->ignored_tag_id;
    if (parent->child && !(ctx->child = copy_sub_context(ctx, parent->child))) {
      scan_free_ctx(ctx);
      return nullptr;
    }
  }
  return ctx;
}

void scan_free_ctx(scan_ctx *ctx) {
  if (!ctx) return;
  if (ctx->root == ctx) {
    scan_free_root(ctx, ctx->buf_size);
    return;
  }
  free_under(ctx);
  scan_ctx *root = ctx->root;
  // An open-quote fork not made yet counts as one of the contexts it ends.
  if (ctx->quote_pending && root->ctx_count > 0) --root->ctx_count;
  if (ctx->buf_size == SCAN_SUB_BUF) bt::release_spare(&root->spare_bufs, ctx->buf, SCAN_SUB_BUF);
  else bt::release(ctx->buf);
  if (root->ctx_count > 0) --root->ctx_count;
  bt::release_spare(&root->spare_ctxs, ctx, sizeof(scan_ctx));
}

void scan_free_root(scan_ctx *root, size_t written) {
  free_under(root);
  // The thread keeps a scan's blocks for its next scan: no more than the
  // scan had live at once (at most SCAN_MAX_CONTEXTS contexts, each with its
  // fork record and first block), and its root block.
  bt::keep_root_block(root->buf, root->buf_size, written);
  bt::keep_spares(bt::kept_forks, &root->spare_forks);
  bt::keep_spares(bt::kept_first_blocks, &root->spare_bufs);
  void *contexts = root->spare_ctxs;
  bt::release_spare(&contexts, root, sizeof(scan_ctx));
  bt::keep_spares(bt::kept_contexts, &contexts);
}

scan_fork *scan_new_fork(scan_ctx *parent, int clone, scan_pre_scan_fn pre_scan, scan_handler_fn handler) {
  scan_fork *fork = static_cast<scan_fork *>(bt::allocate_spare(&parent->root->spare_forks, sizeof(scan_fork)));
  if (!fork) return nullptr;
  fork->ctx = scan_new_ctx(parent, SCAN_SUB_BUF, clone);
  if (!fork->ctx) {
    bt::release_spare(&parent->root->spare_forks, fork, sizeof(scan_fork));
    return nullptr;
  }
  fork->pre_scan = pre_scan;
  fork->handler = handler;
  fork->reading = static_cast<uint8_t>(
      (pre_scan == pre_scan_strip_nul ? FORK_FEED_STRIP_NUL : pre_scan == pre_scan_copy ? FORK_FEED_COPY : 0) |
      (handler == scan_bin_buf_for_active_content  ? FORK_READS_HTML
       : handler == scan_asp_buf_for_active_content ? FORK_READS_ASP
                                                    : 0));
  return fork;
}

void scan_free_fork(scan_fork *fork) {
  if (!fork) return;
  scan_ctx *root = fork->ctx ? fork->ctx->root : nullptr;
  scan_free_ctx(fork->ctx);
  if (root) bt::release_spare(&root->spare_forks, fork, sizeof(scan_fork));
  else bt::release(fork);
}

void scan_push_fork(scan_ctx *ctx, scan_fork *fork) {
  fork->prev = nullptr;
  fork->next = ctx->forks;
  if (ctx->forks) ctx->forks->prev = fork;
  ctx->forks = fork;
}

int scan_increase_buf(scan_ctx *ctx, size_t extra) {
  const size_t size = static_cast<size_t>(ctx->buf_size) + extra;
  if (size > UINT32_MAX) return -12;
  unsigned char *old = ctx->buf;
  unsigned char *block = static_cast<unsigned char *>(bt::reallocate(old, size));
  if (!block) return -12;
  // The bytes keep their offsets: a context under the root may hold them
  // further on than the front of its buffer.
  const ptrdiff_t behind = ctx->behind - old, data = ctx->data - old, data_end = ctx->data_end - old;
  ctx->buf = ctx->behind_base = block;
  ctx->data = block + data;
  ctx->behind = block + behind;
  ctx->data_end = block + data_end;
  ctx->data_cap = block + size;
  ctx->buf_size = static_cast<uint32_t>(size);
  return 0;
}

int scan_is_letter(const unsigned char *p, int encoding) {
  const unsigned int c = bt_load_char(p, encoding);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int scan_is_char(const unsigned char *p, int c, int encoding) {
  return bt::unit_is(p, encoding, static_cast<unsigned char>(c)) ? 1 : 0;
}

}  // extern "C"
