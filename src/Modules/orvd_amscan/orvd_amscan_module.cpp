// The real-time scan module's entry: the table of nine operations that the
// module manager calls, each forwarding to the AmscanCore that init creates.
#include <new>

#include "amscan_core.h"
#include "orvd_build_paths.h"
#include "orvd_dispatch.h"
#include "orvd_ids.h"
#include "orvd_log.h"
#include "orvd_module.h"

#define AMSCAN_EXPORT __attribute__((visibility("default")))

extern "C" {
// A const object at namespace scope has internal linkage in C++. This earlier extern declaration
// gives the definition below external linkage, so the symbol can be exported.
AMSCAN_EXPORT extern const char procexcept_ini[];
const char procexcept_ini[] = ORVD_INSTALL_BASE_DIR "am/procexcept.ini";
}

namespace {

AmscanCore *core_of(void *handle) { return static_cast<AmscanCore *>(handle); }

void *amscan_init(const char *args) {
  // With nothrow, running out of memory becomes a null handle for the caller instead of an
  // exception crossing the operations table.
  AmscanCore *core = new (std::nothrow) AmscanCore();
  if (core == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "[AMSCAN] Failed to init AMSCAN");
    return nullptr;
  }
  core->configured = false;
  core->am_feature = false;
  core->SetIsGoingToStop(false);
  core->ParseArg(args);
  ORVD_LOG(ORVD_LOG_ERR, "[AMSCAN] AMSCAN is inited");
  return core;
}

void amscan_destroy(void *handle) { delete core_of(handle); }

int amscan_start(void *handle) {
  if (handle == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "[AMSCAN] Cannot find module context");
    return -1;
  }
  static const orvd_dispatch_event_entry kEvents[] = {
      {ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG, 2, 0, 0},   {ORVD_EVENT_DISPATCHER_VM_CONFIG, 2, 0, 0},
      {ORVD_EVENT_DISPATCHER_GET_METRICS, 2, 0, 0},     {ORVD_EVENT_DISPATCHER_AM_SCAN_REQUEST, 2, 0, 0},
      {ORVD_EVENT_DISPATCHER_PATTERN_UPDATE, 2, 0, 0},  {ORVD_EVENT_DISPATCHER_RTS_SCHEDULE_CHECK, 2, 0, 0},
  };
  // The count comes from the table itself, so a new row needs no second change.
  ORVDDispatchEventRegister(AMSCAN_MODULE_ID, (int)(sizeof(kEvents) / sizeof(kEvents[0])), kEvents);
  return 0;
}

// Just logs; the actual shutdown work is done in amscan_notify_stop.
int amscan_stop(void * /*handle*/) {
  ORVD_LOG(ORVD_LOG_DEBUG, "[AMSCAN] AMSCAN stopped");
  return 0;
}

uint32_t amscan_interested_event(void * /*handle*/) { return AMSCAN_MODULE_ID; }

// The handle is used without a test, so it must be one that amscan_init returned successfully.
int amscan_receive_event(void *handle, _orvd_event *event, void **result, uint64_t *result_size) {
  return core_of(handle)->RecvEvent(event, result, result_size);
}

uint32_t amscan_module_id() { return AMSCAN_MODULE_ID; }

void amscan_crash(void * /*handle*/) { ORVD_LOG(ORVD_LOG_ERR, "[AMSCAN] AMSCAN is crashed"); }

// Unregisters from the dispatcher first, then marks the core as stopping, and stops the deferred
// and synchronous scan workers last. A null handle still unregisters the module. The core stays
// allocated until amscan_destroy.
int amscan_notify_stop(void *handle) {
  ORVD_LOG(ORVD_LOG_DEBUG, "[AMSCAN] Stopping AMSCAN");
  ORVDDispatchEventUnregister(AMSCAN_MODULE_ID, 0, nullptr);
  if (handle != nullptr) {
    AmscanCore *core = core_of(handle);
    core->SetIsGoingToStop(true);
    core->StopDeferScan();
    core->StopODSSyncWorkers();
  }
  return 0;
}

// Filled by position: the entries must keep the field order of _orvd_operations.
_orvd_operations amscan_module_ops = {
    amscan_init,      amscan_destroy,       amscan_start,     amscan_stop,       amscan_interested_event,
    amscan_receive_event, amscan_module_id, amscan_crash,     amscan_notify_stop,
};

}  // namespace

// The table has internal linkage and static storage, so this function hands it out and the caller
// must not free it.
extern "C" AMSCAN_EXPORT _orvd_operations *get_orvd_operations(void) { return &amscan_module_ops; }
