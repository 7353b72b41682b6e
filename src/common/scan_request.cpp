/*
 * Creates zeroed scan requests and frees them together with the strings they own.
 */
#include <stdlib.h>

#include "orvd_record_alloc.h"
#include "orvd_scan_records.h"

extern "C" {

orvd_scan_request *orvd_event_new_scan_request(void) {
  return static_cast<orvd_scan_request *>(orvd_record_calloc(1, sizeof(orvd_scan_request)));
}

void orvd_event_free_scan_request(orvd_scan_request *request) {
  if (request == nullptr) return;
  free(request->path);
  free(request->aux_text);
  free(request->real_path);
  // The plugin goes to its own release call, not to free like the strings around it.
  orvd_ioplugin_release(request->io_plugin);
  free(request->process_image_path);
  free(request->container_id);
  free(request->aux_text_2);
  free(request->aux_text_3);
  // am_config is the sender's.
  free(request);
}
}
