// A finished real-time scan handed to the AMRT cache: the request and the
// scan event with scan control's action word, as the scan paths leave them.
#ifndef TESTS_AMSCAN_VERDICT_H
#define TESTS_AMSCAN_VERDICT_H

#include <stdint.h>
#include <string.h>

#include "amscan_core.h"
#include "orvd_dispatch.h"
#include "orvd_event.h"
#include "orvd_scan_records.h"

inline void OfferVerdict(const char *path, int action, uint64_t size = 0, uint16_t profile_type = 1) {
  orvd_scan_request *request = orvd_event_new_scan_request();
  request->path = strdup(path);
  request->size = size;
  request->profile_type = profile_type;
  _orvd_event *scan = orvd_event_alloc(0);
  EventDispatchResult *result = EventDispatchResultCreate(ORVD_DISPATCH_RESULT_TYPE_SCAN);
  result->action = action;
  scan->result_data = result;
  scan->result_free = EventDispatchResultFree;
  AmscanCore::UpdateScanCacheByEvent(scan, request);
  orvd_event_release(scan);
  orvd_event_free_scan_request(request);
}

#endif
