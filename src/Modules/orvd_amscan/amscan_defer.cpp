// AmscanCore's side of deferred scanning: the object's lifetime under the
// config lock, and the hand-over of a deferrable access to its queue.
#include <new>

#include "amscan_core.h"
#include "deferred_scan.h"
#include "orvd_dispatch.h"
#include "orvd_ids.h"
#include "orvd_log.h"

namespace {

constexpr uint32_t kRtHook = 0x319000;
constexpr uint64_t kScanRequestSize = 320;

// The hook module's duplicate of the lent request, taken out of the reply;
// NULL when none came.
orvd_scan_request *DuplicateRequest(orvd_scan_request *request) {
  _orvd_event *ask = orvd_event_alloc(0);
  if (ask == nullptr) return nullptr;
  ask->target = kRtHook;
  ask->source = AMSCAN_MODULE_ID;
  ask->type = ORVD_EVENT_RTSCAN_DUP_SCAN_REQUEST;
  ask->payload = request;
  ask->payload_size = kScanRequestSize;
  orvd_scan_request *duplicate = nullptr;
  if (send_orvd_event_sync(ask) == 0 && ask->result_data != nullptr) {
    duplicate = static_cast<orvd_scan_request *>(ask->result_data);
    ask->result_data = nullptr;
    ask->result_size = 0;
    ask->result_free = nullptr;
  }
  // The request stays the received event's.
  ask->payload = nullptr;
  ask->payload_size = 0;
  orvd_event_release(ask);
  return duplicate;
}

}  // namespace

std::shared_ptr<DeferredScan> AmscanCore::CurrentDeferredScan() {
  ScopeLock guard(&config_lock);
  return deferred_scan;
}

std::shared_ptr<DeferredScan> AmscanCore::NewDeferredScan() {
  auto *made = new (std::nothrow) DeferredScan(deferred_scan_workers, deferred_scan_queue_size,
                                               _deferred_scan_pause_interval, _deferred_scan_rest_interval);
  if (made == nullptr) return nullptr;
  if (!made->IsCreated()) {
    delete made;
    return nullptr;
  }
  try {
    return std::shared_ptr<DeferredScan>(made);  // deletes it when it throws
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void AmscanCore::StopDeferScan() {
  std::shared_ptr<DeferredScan> deferred = CurrentDeferredScan();
  if (deferred != nullptr) deferred->StopDeferScan();
}

void AmscanCore::SendToDeferScan(_orvd_event *event, _orvd_event *scan, orvd_scan_request *request,
                                 DeferredScan *deferred) {
  SetAction(event, ORVD_DISPATCH_ACTION_ALLOW_NO_VERDICT);
  orvd_scan_request *duplicate = DuplicateRequest(request);
  if (duplicate == nullptr) {
    orvd_event_release(scan);
    ORVD_LOG(ORVD_LOG_ERR, "[AMSCAN] Failed to allocate duplicated scan request data");
    return;
  }
  duplicate->flags |= ORVD_SCAN_REQUEST_ASYNC_EVENT;
  scan->payload = duplicate;
  scan->payload_size = kScanRequestSize;
  scan->payload_free = reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_request);
  EventDispatchResult *verdict = EventDispatchResultCreate(ORVD_DISPATCH_RESULT_TYPE_SCAN);
  // Without a record of its own the scan could not be answered: the event
  // is dropped as when the queue runs out of memory.
  int rc = -1;
  if (verdict != nullptr) {
    scan->result_data = verdict;
    scan->result_size = sizeof(EventDispatchResult);
    scan->result_free = EventDispatchResultFree;
    rc = deferred->Enqueue(scan);
  }
  switch (rc) {
    case 0:
      ORVD_LOG(ORVD_LOG_DEBUG, "[AMSCAN] enqueued: %s", request->path != nullptr ? request->path : "");
      return;
    case -1:
      ORVD_LOG(ORVD_LOG_NOTICE, "[AMSCAN] out of memory, drop a new event");
      break;
    case -2:
      ORVD_LOG(ORVD_LOG_INFO, "[AMSCAN] drop duplicated events");
      break;
    case -3:
      ORVD_LOG(ORVD_LOG_NOTICE, "[AMSCAN] deferred queue is full, drop a new event");
      break;
    default:
      ORVD_LOG(ORVD_LOG_ERR, "[AMSCAN] Unknown error while pushing in deferred scan queue");
      break;
  }
  orvd_event_release(scan);
}
