// The on-demand synchronous scan request as the peer sends it: any bytes
// must convert or be refused, and the record must free cleanly either way.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "cmd_handler_ods_sync.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  orvd_ods_sync_request *request = orvd_event_new_ods_sync_request();
  if (request == nullptr) return 0;
  if (convert_ods_sync_request(request, text.c_str()) == 0) {
    // A converted record is one the report can echo.
    std::string report = convert_ods_sync_report(0, request, nullptr);
    (void)report;
  }
  orvd_event_free_ods_sync_request(request);
  return 0;
}
