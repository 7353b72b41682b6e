// Where delivery hands an event to its target module.
#include <atomic>

#include "event_seams.h"
#include "orvd_log.h"

namespace {
// The default router: it leaves the out-values untouched, so the delivery sees no result.
int route_to_nobody(_orvd_event *event, void **, uint64_t *) {
  ORVD_LOG_AS("HandleEvent", ORVD_LOG_WARNING, "Event to module ID 0x%.08x is not found, skipped", event->target);
  return -1;
}

std::atomic<orvd_event_router_fn> event_router{route_to_nobody};
}  // namespace

int orvd_event_route(_orvd_event *event, void **result, uint64_t *result_size) {
  return event_router.load(std::memory_order_acquire)(event, result, result_size);
}

extern "C" orvd_event_router_fn orvd_test_set_event_router(orvd_event_router_fn router) {
  // A null router selects route_to_nobody, so event_router is never null and orvd_event_route can
  // call it unchecked. The exchange swaps and returns the previous router in one step.
  return event_router.exchange(router ? router : route_to_nobody, std::memory_order_acq_rel);
}
