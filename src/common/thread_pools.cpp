// The event pools: which pool and which statistics pair an asynchronous
// event takes, and how the shared pools' thread limits follow the load.
#include <algorithm>
#include <atomic>

#include "event_seams.h"
#include "orvd_ctx.h"
#include "orvd_event.h"

namespace {

constexpr int kMode2PoolBits = 0x3c;
constexpr int kThreadStep = 8;

// Exclusive means that the threads belong to this pool alone and GLib starts them right away, so
// creation itself can fail and set the error.
GThreadPool *new_exclusive_pool(int threads, GError **error) {
  return g_thread_pool_new(orvd_event_handler, nullptr, threads, TRUE, error);
}

gboolean push_to_pool(GThreadPool *pool, void *event, GError **error) {
  return orvd_pool_front_push(pool, event, error);
}

// Atomic, so that the test setters can swap a function while other threads create pools or push
// events.
std::atomic<orvd_pool_new_fn> pool_new{new_exclusive_pool};
std::atomic<orvd_pool_push_fn> pool_push{push_to_pool};

bool shared_mode() { return orvd_thread_pool_mode == ORVD_THREAD_POOL_MODE_SHARED; }

}  // namespace

GThreadPool *orvd_event_pool_new(int threads, GError **error) {
  return pool_new.load(std::memory_order_acquire)(threads, error);
}

// Picks a pool by mode and flags, lets a shared pool adapt its size, then pushes. Returns false
// when there is no pool or the push fails; the event is not freed here. It is not touched after
// the push either, since a pool thread may already be handling it.
bool orvd_event_pool_push(_orvd_ctx *ctx, _orvd_event *event) {
  const int flags = event->flags;
  GThreadPool *pool = nullptr;
  int lower = 0, upper = 0;  // upper 0: the pool's size is fixed
  if (shared_mode()) {
    if (flags & ORVD_EVENT_FLAG_SERIAL) {
      pool = ctx->pool_serial;
    } else if (flags & ORVD_EVENT_FLAG_ASYNC_COMMON) {
      pool = ctx->pool_common;
      lower = 8, upper = 32;
    } else {
      pool = ctx->pool_default;
      lower = 8, upper = 64;
    }
  } else {
    // The masked bits are compared as a whole, so a value that is not exactly one of the listed
    // flags goes to pool_serial.
    switch (flags & kMode2PoolBits) {
      case ORVD_EVENT_FLAG_SYNC_PROCESS: pool = ctx->pool_sync_process; break;
      case ORVD_EVENT_FLAG_SYNC_FILE: pool = ctx->pool_sync_file; break;
      case ORVD_EVENT_FLAG_ASYNC_COMMON: pool = ctx->pool_async_common; break;
      default: pool = ctx->pool_serial; break;
    }
  }
  if (pool == nullptr) {
    // The fallback is not paced, because lower and upper were meant for the pool that is absent.
    pool = ctx->pool_serial;  // the mode pool could not be created
  } else if (upper != 0) {
    orvd_pool_pace(pool, lower, upper);
  }
  if (pool == nullptr) return false;
  GError *error = nullptr;
  gboolean pushed = pool_push.load(std::memory_order_acquire)(pool, event, &error);
  // The caller learns only success or failure; the error's text is dropped.
  g_clear_error(&error);
  return pushed;
}

// Looks at the mode and flags alone, so an event that fell back to pool_serial is still counted
// under its own kind.
orvd_stat_pair *orvd_event_stat_pair(_orvd_ctx *ctx, int flags) {
  if (shared_mode()) {
    // Tests 0x8 before 0x4, the reverse of the pool choice: an event with both
    // runs on pool_serial and is counted in stat_common.
    if (flags & ORVD_EVENT_FLAG_ASYNC_COMMON) return &ctx->stat_common;
    if (flags & ORVD_EVENT_FLAG_SERIAL) return &ctx->stat_serial;
    return &ctx->stat_default;
  }
  switch (flags & kMode2PoolBits) {
    case ORVD_EVENT_FLAG_SYNC_PROCESS: return &ctx->stat_sync_process;
    case ORVD_EVENT_FLAG_SYNC_FILE: return &ctx->stat_sync_file;
    case ORVD_EVENT_FLAG_ASYNC_COMMON: return &ctx->stat_async_common;
    default: return &ctx->stat_serial;
  }
}

extern "C" {

int orvd_sync_process_tp_cnt = 8;
int orvd_sync_file_tp_cnt = 8;
int orvd_async_common_tp_cnt = 16;

// Moves the thread limit one step by the backlog and returns 0 for no change, 1 for grown, 2 for
// shrunk, 3 for a backlog at the upper bound. With bounds 8 and 32, a limit of 28 with work
// waiting becomes min(36, 32) = 32, and an idle limit of 12 becomes max(4, 8) = 8.
int orvd_thread_pool_adjust(GThreadPool *pool, int lower, int upper) {
  if (pool == nullptr) return 0;
  const int limit = g_thread_pool_get_max_threads(pool);
  if (g_thread_pool_unprocessed(pool) > 0) {
    if (limit >= upper) return 3;
    g_thread_pool_set_max_threads(pool, std::min(limit + kThreadStep, upper), nullptr);
    return 1;
  }
  if (limit <= lower) return 0;
  g_thread_pool_set_max_threads(pool, std::max(limit - kThreadStep, lower), nullptr);
  return 2;
}

// Null restores the built-in function. The previous one is returned so that a test can put it
// back.
orvd_pool_new_fn orvd_test_set_pool_new(orvd_pool_new_fn fn) {
  return pool_new.exchange(fn ? fn : new_exclusive_pool, std::memory_order_acq_rel);
}

orvd_pool_push_fn orvd_test_set_pool_push(orvd_pool_push_fn fn) {
  return pool_push.exchange(fn ? fn : push_to_pool, std::memory_order_acq_rel);
}

}  // extern "C"
