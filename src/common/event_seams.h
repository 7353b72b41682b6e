// Internal hooks of the event spine. Module headers do not declare these:
// only the library and its tests use them.
#ifndef ORVD_EVENT_SEAMS_H
#define ORVD_EVENT_SEAMS_H

#include <glib.h>
#include <stdint.h>

#include "orvd_ctx.h"
#include "orvd_event.h"

extern "C" {

// Hands an event to its target module; returns the receiver's code.
typedef int (*orvd_event_router_fn)(_orvd_event *event, void **result, uint64_t *result_size);

// Makes a pool of the given thread count that runs orvd_event_handler.
typedef GThreadPool *(*orvd_pool_new_fn)(int threads, GError **error);
typedef gboolean (*orvd_pool_push_fn)(GThreadPool *pool, void *event, GError **error);

// Each returns the function in use before; NULL restores the default.
orvd_event_router_fn orvd_test_set_event_router(orvd_event_router_fn router);
orvd_pool_new_fn orvd_test_set_pool_new(orvd_pool_new_fn pool_new);
orvd_pool_push_fn orvd_test_set_pool_push(orvd_pool_push_fn pool_push);

}  // extern "C"

// Used inside the library.
int orvd_event_route(_orvd_event *event, void **result, uint64_t *result_size);
GThreadPool *orvd_event_pool_new(int threads, GError **error);
// Picks the pool for an asynchronous event (letting the shared pools'
// thread limits follow the load first) and pushes it; false when nothing
// took the event.
bool orvd_event_pool_push(_orvd_ctx *ctx, _orvd_event *event);
// The hand-off in front of the mode-1 shared pools: attach makes the ring
// for a pool, push is the default push for every pool (a pool without a ring
// gets a task per event), and run takes a pool task that is a drain task,
// returning false for an event.
void orvd_pool_front_attach(GThreadPool *pool);
gboolean orvd_pool_front_push(GThreadPool *pool, void *event, GError **error);
bool orvd_pool_front_run(void *task);
// Lets a shared pool's thread limit follow the load through
// orvd_thread_pool_adjust, at a pace that keeps it from swinging.
void orvd_pool_pace(GThreadPool *pool, int lower, int upper);
// Asks for a look at a paced pool within a millisecond, without a push.
void orvd_pool_look_soon(GThreadPool *pool);
// The statistics pair an asynchronous event of these flags is counted in.
orvd_stat_pair *orvd_event_stat_pair(_orvd_ctx *ctx, int flags);
// The context, or the end of the process when it cannot be built.
_orvd_ctx *orvd_require_ctx();

#endif
