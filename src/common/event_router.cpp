// Where delivery hands an event to its target module.
#include <atomic>

#include "event_seams.h"
#include "orvd_module_mgr.h"

namespace {
int route_to_module(_orvd_event *event, void **result, uint64_t *result_size) {
  return ModuleMgr::GetInstance().HandleEvent(event, result, result_size);
}

std::atomic<orvd_event_router_fn> event_router{route_to_module};
}  // namespace

int orvd_event_route(_orvd_event *event, void **result, uint64_t *result_size) {
  return event_router.load(std::memory_order_acquire)(event, result, result_size);
}

extern "C" orvd_event_router_fn orvd_test_set_event_router(orvd_event_router_fn router) {
  return event_router.exchange(router ? router : route_to_module, std::memory_order_acq_rel);
}
