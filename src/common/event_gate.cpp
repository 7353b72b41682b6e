#include "event_gate.h"

#include "event_seams.h"
#include "orvd_log.h"

namespace {
// The thread that closed the gate: a synchronous send from it while the gate
// is closed would wait for itself. Guarded by the context's gate_mutex.
pthread_t gate_closer;
bool gate_closer_known = false;
}  // namespace

void orvd_event_gate_wait(_orvd_ctx *ctx, const _orvd_event *event) {
  // Open is the steady state: a delivery then passes without the mutex. The
  // gate's writers still change it under the mutex, so the waits below cannot
  // miss an opening.
  if (__atomic_load_n(&ctx->running, __ATOMIC_ACQUIRE) != 0) return;
  pthread_mutex_lock(&ctx->gate_mutex);
  bool closed = ctx->running == 0;
  bool closed_by_me = closed && gate_closer_known && pthread_equal(gate_closer, pthread_self());
  pthread_mutex_unlock(&ctx->gate_mutex);
  if (!closed) return;

  if (event->is_sync && closed_by_me)
    ORVD_LOG(ORVD_LOG_ERR,
             "Synchronous event 0x%.08x to module ID 0x%.08x sent by the thread that holds "
             "delivery back; it waits until delivery is resumed",
             event->type, event->target);

  pthread_mutex_lock(&ctx->gate_mutex);
  while (ctx->running == 0) pthread_cond_wait(&ctx->gate_cond, &ctx->gate_mutex);
  pthread_mutex_unlock(&ctx->gate_mutex);
}

extern "C" {

int orvd_event_thread_stop(void) {
  _orvd_ctx *ctx = orvd_require_ctx();
  pthread_mutex_lock(&ctx->gate_mutex);
  __atomic_store_n(&ctx->running, 0, __ATOMIC_RELEASE);
  gate_closer = pthread_self();
  gate_closer_known = true;
  pthread_mutex_unlock(&ctx->gate_mutex);
  return 0;
}

int orvd_event_thread_resume(void) {
  _orvd_ctx *ctx = orvd_require_ctx();
  pthread_mutex_lock(&ctx->gate_mutex);
  __atomic_store_n(&ctx->running, 1, __ATOMIC_RELEASE);
  gate_closer_known = false;
  pthread_cond_broadcast(&ctx->gate_cond);
  pthread_mutex_unlock(&ctx->gate_mutex);
  return 0;
}

}  // extern "C"
