// Registering with the event dispatcher, withdrawing, and the dump request.
#include <stdlib.h>
#include <string.h>

#include "orvd_dispatch.h"
#include "orvd_log.h"

namespace {

// One synchronous event to the dispatcher carrying the caller's list, which
// lives on this stack frame: the payload is detached before the release.
int send_list(ORVD_EVENT_ID type, ORVD_MODULE_ID module, int count, const void *items) {
  // No payload is allocated here, because the event will borrow the list below. The -2 is kept
  // apart from the send's own codes so that callers can log an allocation failure differently.
  _orvd_event *event = orvd_event_alloc(0);
  if (event == nullptr) return -2;
  orvd_dispatch_event_list list{};
  list.module = module;
  list.count = count;
  if (type == ORVD_EVENT_DISPATCHER_REGISTER_LIST)
    list.entries = static_cast<const orvd_dispatch_event_entry *>(items);
  else
    list.ids = static_cast<const ORVD_EVENT_ID *>(items);
  event->target = ORVD_MODULE_ID_DISPATCHER;
  event->source = module;
  event->type = type;
  event->payload = &list;
  event->payload_size = sizeof list;
  // The synchronous send runs orvd_event_handler on this thread and returns after routing, waiting
  // first if the delivery gate is closed. That is why a list on this stack frame, and the caller's
  // array behind it, stay valid for the whole delivery.
  int rc = send_orvd_event_sync(event);
  // With no payload_free set, the last release would pass a non-null payload to free, and this one
  // is a stack address.
  event->payload = nullptr;
  orvd_event_release(event);
  return rc;
}

// A synchronous event to the dispatcher with a heap payload freed with it;
// -2 when nothing could be allocated.
int send_heap(ORVD_EVENT_ID type, ORVD_MODULE_ID module, const void *payload, uint64_t size) {
  _orvd_event *event = orvd_event_alloc(size);
  if (event == nullptr) return -2;
  // The event owns a copy, so the caller's payload may be a local variable. Size must not be 0:
  // orvd_event_alloc would then leave the payload null.
  memcpy(event->payload, payload, size);
  event->payload_free = free;
  event->target = ORVD_MODULE_ID_DISPATCHER;
  event->source = module;
  event->type = type;
  int rc = send_orvd_event_sync(event);
  orvd_event_release(event);
  return rc;
}

}  // namespace

extern "C" {

// Registers several events of one module in a single synchronous event. The entries are borrowed,
// not copied, and must stay unchanged until the call returns. A zero count, a zero module or null
// entries gives -1 before anything is sent.
int ORVDDispatchEventRegister(ORVD_MODULE_ID module, int count,
                              const orvd_dispatch_event_entry *entries) {
  if (count == 0 || module == 0 || entries == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "Invalid parameter, moduleID=0x%.08x", module);
    return -1;
  }
  int rc = send_list(ORVD_EVENT_DISPATCHER_REGISTER_LIST, module, count, entries);
  if (rc == -2) {
    ORVD_LOG(ORVD_LOG_ERR, "Unable to create register event to Event Dispatcher");
    return -1;
  }
  // A 0 means the event went through delivery. send_orvd_event_sync does not pass on the code that
  // the router returned, so this is no proof that the dispatcher accepted the entries.
  if (rc == 0)
    ORVD_LOG(ORVD_LOG_DEBUG, "Send register event to Event Dispatcher successfully: moduleID=0x%.08x",
             module);
  else
    ORVD_LOG(ORVD_LOG_ERR, "Send register event to Event Dispatcher failed: moduleID=0x%.08x", module);
  return rc;
}

// Withdraws the listed event ids of a module. Only the module is checked here: unlike
// registration, a zero count or null ids are sent on to the dispatcher as given.
int ORVDDispatchEventUnregister(ORVD_MODULE_ID module, int count, const ORVD_EVENT_ID *ids) {
  if (module == 0) {
    ORVD_LOG(ORVD_LOG_ERR, "Invalid parameter, moduleID=0x%.08x", module);
    return -1;
  }
  int rc = send_list(ORVD_EVENT_DISPATCHER_UNREGISTER_LIST, module, count, ids);
  if (rc == -2) {
    ORVD_LOG(ORVD_LOG_ERR, "Unable to create unregister event to Event Dispatcher");
    return -1;
  }
  if (rc == 0)
    ORVD_LOG(ORVD_LOG_DEBUG,
             "Send unregister event to Event Dispatcher successfully: moduleID=0x%.08x", module);
  else
    ORVD_LOG(ORVD_LOG_ERR, "Send unregister event to Event Dispatcher failed: moduleID=0x%.08x",
             module);
  return rc;
}

// Registers one event through a heap payload rather than a list. The arguments are not checked
// here, so a zero module is sent as it is. An allocation failure becomes -1; other codes come
// straight from the send.
int EventDispatchRegister(ORVD_MODULE_ID module, ORVD_EVENT_ID event_id,
                          ORVD_DISPATCH_PRIORITY priority, ORVD_DISPATCH_MODE mode,
                          ORVD_DISPATCH_FLAG flag) {
  // The casts store priority, mode and flag as 32-bit values, which also suits the %d in the log
  // lines below.
  orvd_event_dispatch_register payload{event_id, module, (int32_t)priority, (int32_t)mode,
                                       (int32_t)flag};
  int rc = send_heap(ORVD_EVENT_DISPATCHER_REGISTER, module, &payload, sizeof payload);
  if (rc == -2) {
    ORVD_LOG(ORVD_LOG_ERR,
             "Unable to create register event to Event Dispatcher: moduleID=0x%.08x, "
             "eventID=0x%.08x, priority=%d, mode=%d, flag=%d",
             module, event_id, payload.priority, payload.mode, payload.flag);
    return -1;
  }
  if (rc == 0)
    ORVD_LOG(ORVD_LOG_DEBUG,
             "Send register event to Event Dispatcher successfully: moduleID=0x%.08x, "
             "eventID=0x%.08x, priority=%d, mode=%d, flag=%d",
             module, event_id, payload.priority, payload.mode, payload.flag);
  else
    ORVD_LOG(ORVD_LOG_ERR,
             "Send register event to Event Dispatcher failed: moduleID=0x%.08x, "
             "eventID=0x%.08x, priority=%d, mode=%d, flag=%d, rc=%d",
             module, event_id, payload.priority, payload.mode, payload.flag, rc);
  return rc;
}

// Withdraws a module by its id alone, with no event ids. The payload is just a copy of the module
// id, which also stands in the event's source.
int EventDispatchUnregister(ORVD_MODULE_ID module) {
  int rc = send_heap(ORVD_EVENT_DISPATCHER_UNREGISTER, module, &module, sizeof module);
  if (rc == -2) {
    ORVD_LOG(ORVD_LOG_ERR, "Unable to create unregister event to Event Dispatcher: moduleID=0x%.08x",
             module);
    return -1;
  }
  if (rc == 0)
    ORVD_LOG(ORVD_LOG_ERR,
             "Send unregister event to Event Dispatcher successfully: moduleID=0x%.08x", module);
  else
    ORVD_LOG(ORVD_LOG_ERR,
             "Send unregister event to Event Dispatcher failed: moduleID=0x%.08x, rc=%d", module, rc);
  return rc;
}

// Asks the dispatcher for a dump without waiting for it. An allocation failure is only logged, as
// there is no return value to carry it.
void EventDispatchDump(void) {
  _orvd_event *event = orvd_event_alloc(0);
  if (event == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "Can out allocate event to dump event dispatcher");
    return;
  }
  event->target = ORVD_MODULE_ID_DISPATCHER;
  event->source = ORVD_MODULE_ID_CORE;
  event->type = ORVD_EVENT_DISPATCHER_DUMP;
  // The event's flags are zero from allocation, so it is not droppable and a backlog above
  // orvd_max_event does not discard it.
  send_orvd_event_async(event);
  // This gives back only the creator's reference. The send took another for the delivery, so the
  // event outlives this call while it is queued.
  orvd_event_release(event);
}

}  // extern "C"
