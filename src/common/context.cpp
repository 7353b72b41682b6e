// The daemon context: built once per process and kept until it ends.
#include <stdlib.h>

#include <atomic>
#include <mutex>

#include "event_seams.h"
#include "orvd_ctx.h"
#include "orvd_log.h"

namespace {

std::atomic<_orvd_ctx *> process_ctx{nullptr};
std::mutex build_mutex;  // one build at a time, even when first uses race

// Mode 2 pool sizes below 1 would give a pool that never runs (0) or none at
// all (negative).
int usable_thread_count(const char *setting, int configured, int fallback) {
  if (configured >= 1) return configured;
  ORVD_LOG(ORVD_LOG_WARNING, "%s is %d, using %d threads", setting, configured, fallback);
  return fallback;
}

// A mode pool that cannot be made leaves its slot NULL; its events then go to
// pool_serial.
GThreadPool *make_mode_pool(const char *name, int threads) {
  GError *error = nullptr;
  GThreadPool *pool = orvd_event_pool_new(threads, &error);
  if (pool == nullptr)
    ORVD_LOG(ORVD_LOG_CRIT, "Failed to create %s with %d threads (%s), its events go to pool_serial",
             name, threads, error ? error->message : "unknown error");
  g_clear_error(&error);
  return pool;
}

void free_pool(GThreadPool *pool) {
  if (pool != nullptr) g_thread_pool_free(pool, TRUE, TRUE);
}

// Gives back everything a failed build took; the record was never published.
void discard_ctx(_orvd_ctx *ctx, int locks_ready) {
  free_pool(ctx->pool_default);
  free_pool(ctx->pool_common);
  free_pool(ctx->pool_serial);
  free_pool(ctx->pool_sync_process);
  free_pool(ctx->pool_sync_file);
  free_pool(ctx->pool_async_common);
  if (ctx->main_queue != nullptr) g_async_queue_unref(ctx->main_queue);
  if (ctx->destructors != nullptr) g_hash_table_destroy(ctx->destructors);
  if (locks_ready > 0) pthread_mutex_destroy(&ctx->pending_mutex);
  if (locks_ready > 1) pthread_mutex_destroy(&ctx->destructors_mutex);
  if (locks_ready > 2) pthread_mutex_destroy(&ctx->gate_mutex);
  if (locks_ready > 3) pthread_cond_destroy(&ctx->gate_cond);
  free(ctx);
}

_orvd_ctx *build_ctx() {
  auto *ctx = static_cast<_orvd_ctx *>(calloc(1, sizeof(_orvd_ctx)));
  if (ctx == nullptr) return nullptr;
  // Each of these can fail; count how many are ready so a failure undoes
  // exactly those.
  int locks_ready = 0;
  if (pthread_mutex_init(&ctx->pending_mutex, nullptr) == 0) ++locks_ready;
  if (locks_ready == 1 && pthread_mutex_init(&ctx->destructors_mutex, nullptr) == 0) ++locks_ready;
  if (locks_ready == 2 && pthread_mutex_init(&ctx->gate_mutex, nullptr) == 0) ++locks_ready;
  if (locks_ready == 3 && pthread_cond_init(&ctx->gate_cond, nullptr) == 0) ++locks_ready;
  if (locks_ready != 4) {
    discard_ctx(ctx, locks_ready);
    return nullptr;
  }
  ctx->running = 1;

  if (orvd_thread_pool_mode == ORVD_THREAD_POOL_MODE_SHARED) {
    ctx->pool_default = make_mode_pool("pool_default", 8);
    ctx->pool_common = make_mode_pool("pool_common", 8);
    orvd_pool_front_attach(ctx->pool_default);
    orvd_pool_front_attach(ctx->pool_common);
  } else {
    ctx->pool_sync_process = make_mode_pool(
        "pool_sync_process",
        usable_thread_count("orvd_sync_process_tp_cnt", orvd_sync_process_tp_cnt, 8));
    ctx->pool_sync_file = make_mode_pool(
        "pool_sync_file", usable_thread_count("orvd_sync_file_tp_cnt", orvd_sync_file_tp_cnt, 8));
    ctx->pool_async_common = make_mode_pool(
        "pool_async_common",
        usable_thread_count("orvd_async_common_tp_cnt", orvd_async_common_tp_cnt, 16));
  }

  GError *error = nullptr;
  ctx->pool_serial = orvd_event_pool_new(1, &error);
  if (ctx->pool_serial == nullptr) {
    ORVD_LOG(ORVD_LOG_CRIT, "Failed to create pool_serial (%s)",
             error ? error->message : "unknown error");
    g_clear_error(&error);
    discard_ctx(ctx, locks_ready);
    return nullptr;
  }
  ctx->main_queue = g_async_queue_new();
  ctx->seq = 0;
  ctx->destructors = g_hash_table_new_full(g_int_hash, g_int_equal, free, free);
  if (ctx->main_queue == nullptr || ctx->destructors == nullptr) {
    ORVD_LOG(ORVD_LOG_CRIT, "Failed to create the main queue");
    discard_ctx(ctx, locks_ready);
    return nullptr;
  }
  return ctx;
}

}  // namespace

extern "C" {

_orvd_ctx *init_orvd_ctx(void) {
  std::lock_guard<std::mutex> lock(build_mutex);
  _orvd_ctx *ctx = process_ctx.load(std::memory_order_acquire);
  if (ctx != nullptr) return ctx;
  ctx = build_ctx();
  if (ctx != nullptr) process_ctx.store(ctx, std::memory_order_release);
  return ctx;
}

_orvd_ctx *get_orvd_ctx(void) {
  _orvd_ctx *ctx = process_ctx.load(std::memory_order_acquire);
  return ctx != nullptr ? ctx : init_orvd_ctx();
}

}  // extern "C"

_orvd_ctx *orvd_require_ctx() {
  _orvd_ctx *ctx = get_orvd_ctx();
  if (ctx == nullptr) {
    ORVD_LOG(ORVD_LOG_EMERG, "Failed to create the daemon context");
    abort();
  }
  return ctx;
}
