// The event record's life: allocation, references, the two sends and the
// delivery routine that every pool thread runs.
#include "orvd_event.h"

#include <stdlib.h>

#include "event_gate.h"
#include "event_seams.h"
#include "orvd_atomic.h"
#include "orvd_ctx.h"
#include "orvd_log.h"
#include "orvd_time.h"

extern "C" {
int orvd_max_event = 5000;
}

namespace {

void free_with(orvd_free_fn free_fn, void *data) {
  if (data == nullptr) return;
  if (free_fn != nullptr)
    free_fn(data);
  else
    free(data);
}

void finish_pending(_orvd_ctx *ctx) {
  pthread_mutex_lock(&ctx->pending_mutex);
  --ctx->pending;
  pthread_mutex_unlock(&ctx->pending_mutex);
}

void count_latency(_orvd_ctx *ctx, const _orvd_event *event) {
  // A clock stepped back between send and delivery counts as no wait rather
  // than as a wrapped, enormous one.
  uint64_t latency_us = event->handle_ns >= event->send_ns
                            ? ORVDTimeNsToUs(event->handle_ns - event->send_ns)
                            : 0;
  orvd_stat_pair *pair = orvd_event_stat_pair(ctx, event->flags);
  orvd_atomic_add_u64(&pair->total_us, latency_us);
  orvd_atomic_increment_u64(&pair->count);
}

// Gives the event its sequence number and counts it pending; returns the
// new pending count.
int32_t begin_send(_orvd_ctx *ctx, _orvd_event *event) {
  event->send_ns = ORVDTimeGetTimeStampNS();
  orvd_event_retain(event);  // the delivery's reference
  pthread_mutex_lock(&ctx->pending_mutex);
  event->seq = ++ctx->seq;
  int32_t pending = ++ctx->pending;
  pthread_mutex_unlock(&ctx->pending_mutex);
  return pending;
}

// Gives back what the send took for an event that will not be delivered.
void undo_send(_orvd_ctx *ctx, _orvd_event *event) {
  orvd_event_release(event);
  finish_pending(ctx);
}

bool refuse_null(const _orvd_event *event) {
  if (event != nullptr) return false;
  ORVD_LOG(ORVD_LOG_ERR, "No event to send");
  return true;
}

}  // namespace

extern "C" {

_orvd_event *orvd_event_alloc(uint64_t payload_size) {
  auto *event = static_cast<_orvd_event *>(calloc(1, sizeof(_orvd_event)));
  if (event == nullptr) return nullptr;
  if (payload_size != 0) {
    event->payload = calloc(1, payload_size);
    if (event->payload == nullptr) {
      free(event);
      return nullptr;
    }
    event->payload_size = payload_size;
  }
  event->refcount = 1;
  return event;
}

void orvd_event_retain(_orvd_event *event) {
  if (event != nullptr) orvd_atomic_increment_32(&event->refcount);
}

int orvd_event_release(_orvd_event *event) {
  if (event == nullptr) return 1;
  int32_t old_count = __atomic_load_n(&event->refcount, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(&event->refcount, &old_count, old_count - 1, true,
                                      __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
  }
  if (old_count != 1) return 1;
  free_with(event->payload_free, event->payload);
  free_with(event->result_free, event->result_data);
  free(event);
  return 0;
}

int send_orvd_event_sync(_orvd_event *event) {
  if (refuse_null(event)) return 0;
  _orvd_ctx *ctx = orvd_require_ctx();
  event->is_sync = 1;
  begin_send(ctx, event);
  orvd_event_handler(event, nullptr);
  return 0;
}

int send_orvd_event_async(_orvd_event *event) {
  if (refuse_null(event)) return 0;
  _orvd_ctx *ctx = orvd_require_ctx();
  event->is_sync = 0;
  int32_t pending = begin_send(ctx, event);
  int max_event = orvd_max_event;
  if (max_event != 0 && pending > max_event && (event->flags & ORVD_EVENT_FLAG_DROPPABLE) != 0) {
    undo_send(ctx, event);
    orvd_atomic_increment_32(&ctx->dropped);
    return 0;
  }
  if (!orvd_event_pool_push(ctx, event)) {
    ORVD_LOG(ORVD_LOG_ERR, "Failed to queue event 0x%.08x to module ID 0x%.08x, skipped",
             event->type, event->target);
    undo_send(ctx, event);
  }
  return 0;
}

void orvd_event_handler(void *data, void *) {
  if (orvd_pool_front_run(data)) return;  // a drain task of a shared pool
  auto *event = static_cast<_orvd_event *>(data);
  _orvd_ctx *ctx = orvd_require_ctx();
  event->handle_ns = ORVDTimeGetTimeStampNS();
  if (!event->is_sync) count_latency(ctx, event);
  orvd_event_gate_wait(ctx, event);

  if (event->target == ORVD_MODULE_ID_CORE) {
    orvd_event_retain(event);  // the main loop's reference
    g_async_queue_push(ctx->main_queue, event);
  }

  void *out_result = nullptr;
  uint64_t out_size = 0;
  orvd_event_route(event, &out_result, &out_size);
  if (event->result_data == nullptr) {
    event->result_data = out_result;
    event->result_size = out_size;
  } else if (out_result != nullptr && out_result != event->result_data) {
    // The sender attached the result; out-values beside it would be lost.
    free(out_result);
  }

  orvd_event_release(event);
  finish_pending(ctx);
}

}  // extern "C"
