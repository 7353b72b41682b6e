// The real-time hook module: receives scan control's purge-all-cache event
// and its unloaded announcement. It never sends to scan control: the purge
// arrives while scan control holds its lock, in scan control's thread.
#include <atomic>
#include <new>

#include "orvd_log.h"
#include "orvd_module.h"
#include "orvd_rthook.h"

namespace {

std::atomic<int64_t> purge_events{0};
std::atomic<int64_t> unloaded_events{0};

struct RtHook {};

void *rthook_init(const char *) {
  purge_events = 0;
  unloaded_events = 0;
  return new (std::nothrow) RtHook;
}

void rthook_destroy(void *handle) { delete static_cast<RtHook *>(handle); }

int rthook_start(void *) { return 0; }

int rthook_stop(void *) { return 0; }

uint32_t rthook_interested_event(void *) { return ORVD_MODULE_ID_RTSCAN; }

int rthook_receive(void *, _orvd_event *event, void **, uint64_t *) {
  switch (event->type) {
    case ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE:
      purge_events.fetch_add(1);
      ORVD_LOG(ORVD_LOG_NOTICE, "[RTHOOK] purge all cache requested by module 0x%.08x", event->source);
      return 0;
    case ORVD_EVENT_COMMON_SCANCTRL_UNLOADED:
      unloaded_events.fetch_add(1);
      ORVD_LOG(ORVD_LOG_NOTICE, "[RTHOOK] scan control unloaded, told by module 0x%.08x", event->source);
      return 0;
    default:
      return 0;
  }
}

uint32_t rthook_module_id() { return ORVD_MODULE_ID_RTSCAN; }

int rthook_notify_stop(void *) { return 0; }

_orvd_operations operations = {
    rthook_init,      rthook_destroy, rthook_start, rthook_stop,       rthook_interested_event,
    rthook_receive,   rthook_module_id, nullptr,    rthook_notify_stop,
};

}  // namespace

extern "C" {

_orvd_operations *get_orvd_operations(void) { return &operations; }

int64_t orvd_rthook_event_count(uint32_t event_id) {
  if (event_id == ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE) return purge_events.load();
  if (event_id == ORVD_EVENT_COMMON_SCANCTRL_UNLOADED) return unloaded_events.load();
  return 0;
}

}  // extern "C"
