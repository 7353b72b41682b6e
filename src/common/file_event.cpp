/*
 * Creates, releases and logs the file event record, which owns a scan request and a subject
 * process. An event is handed out only with its request in place; if that cannot be allocated, the
 * record is freed and null returned. On release, header and request may point at the same I/O
 * plug-in, so the two pointers are compared to free it once.
 */
#include <stdlib.h>

#include "orvd_log.h"
#include "orvd_sensor_records.h"
#include "record_text.h"
#include "sensor_event_parts.h"

extern "C" {

orvd_file_common_t *ORVDFileCommonAlloc(void) {
  orvd_file_common_t *event = sensor_event_alloc<orvd_file_common_t>();
  if (event == nullptr) return nullptr;
  event->scan_request = orvd_event_new_scan_request();
  if (event->scan_request == nullptr) {
    free(event);
    return nullptr;
  }
  return event;
}

void ORVDFileCommonFree(orvd_file_common_t *event) {
  if (event == nullptr) return;
  // Read before ORVDObjectCommonUninit, which releases this plug-in; the value is needed
  // afterwards to recognise the request's pointer to it.
  EZIOPlugIn *header_plugin = event->header.plugin;
  ORVDObjectCommonUninit(&event->header);
  ORVDObjectProcessFree(event->subject);
  if (event->scan_request != nullptr) {
    // The request's plug-in is the header's, already freed above. A plug-in
    // of the request's own is still the request's to free.
    if (event->scan_request->io_plugin == header_plugin) event->scan_request->io_plugin = nullptr;
    orvd_event_free_scan_request(event->scan_request);
  }
  free(event);
}

void ORVDFileCommonDump(const orvd_file_common_t *event) {
  if (event == nullptr || !ORVD_LOG_ENABLED(ORVD_LOG_DEBUG)) return;
  const orvd_object_common &h = event->header;
  ORVD_LOG(ORVD_LOG_DEBUG, "Dump ORVD file common event start");
  ORVD_LOG(ORVD_LOG_DEBUG,
           "[FileCommonEvt] version=%d, uuid=%.48s, opType=0x%.08x, opTime=%llu, flags=0x%.08x",
           (int)h.version, h.uuid, h.opType, static_cast<unsigned long long>(h.opTime), h.flags);
  const orvd_scan_request *request = event->scan_request;
  if (request != nullptr)
    ORVD_LOG(ORVD_LOG_DEBUG, "[FileCommonEvt] dump scan_request: size=%ju, option=0x%.08x, path=%s",
             static_cast<uintmax_t>(request->size), request->flags, record_text(request->path));
  ORVD_LOG(ORVD_LOG_DEBUG, "Dump ORVD file common event end");
}
}
