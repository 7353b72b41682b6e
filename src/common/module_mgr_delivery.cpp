// Routing of every event to its module's receive_event. Runs on every pool
// thread and in every synchronous sender's thread, often while the module
// manager's lock is held by this very thread (a stop sending a withdrawal),
// so it never takes that lock: a per-record count of receives in progress
// lets an unload wait for them instead.
#include <vector>

#include "module_mgr_internal.h"
#include "orvd_log.h"
#include "orvd_module_mgr.h"

namespace {

thread_local std::vector<_orvd_module *> receiving;

}  // namespace

void module_receive_enter(_orvd_module *module) { receiving.push_back(module); }

void module_receive_leave() {
  if (!receiving.empty()) receiving.pop_back();
}

bool module_receive_inside(const _orvd_module *module) {
  for (const _orvd_module *entered : receiving)
    if (entered == module) return true;
  return false;
}

void ModuleMgr::FinishDelivery(_orvd_module *module) {
  __atomic_sub_fetch(&module->in_flight, 1, __ATOMIC_SEQ_CST);
  if (module_is_busy(module)) {
    std::lock_guard<std::mutex> wake_lock(flight_mutex);
    flight_done.notify_all();
  }
}

int ModuleMgr::Route(const char *member, ORVD_MODULE_ID id, _orvd_event *event, void **result,
                     uint64_t *result_size) {
  if (released.load()) return -1;
  auto found = modules.find(id);
  if (found == modules.end()) {
    ORVD_LOG_AS(member, ORVD_LOG_WARNING, "Event to module ID 0x%.08x is not found, skipped", id);
    return -1;
  }
  _orvd_module *module = found->second;
  if (module == nullptr) {
    ORVD_LOG_AS(member, ORVD_LOG_WARNING, "Module instance of module ID  0x%.08x is invalid, skipped",
                id);
    return -1;
  }
  // Counted before started is read: an unload clears started first and then
  // waits for the count, so either this call sees the module stopped or the
  // unload sees this call.
  __atomic_add_fetch(&module->in_flight, 1, __ATOMIC_SEQ_CST);
  if (!module_is_started(module) || module->ops->receive_event == nullptr) {
    FinishDelivery(module);
    return 0;
  }
  module_receive_enter(module);
  int rc = module->ops->receive_event(module->handle, event, result, result_size);
  module_receive_leave();
  FinishDelivery(module);
  return rc;
}

int ModuleMgr::HandleEvent(_orvd_event *event, void **result, uint64_t *result_size) {
  if (event == nullptr) return -1;
  return Route("HandleEvent", event->target, event, result, result_size);
}

int ModuleMgr::DeliverToModule(ORVD_MODULE_ID id, _orvd_event *event, void **result,
                               uint64_t *result_size) {
  return Route("DeliverToModule", id, event, result, result_size);
}
