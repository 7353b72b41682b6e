#include <stdlib.h>

#include "orvd_payload_records.h"

extern "C" {

void orvd_event_free_hc_cat_common(orvd_hc_cat_common *record) {
  if (record == nullptr) return;
  free(record->text);
  free(record);
}

void orvd_event_free_pluv_connection(orvd_pluv_connection *record) {
  if (record == nullptr) return;
  free(record->text_1);
  free(record->text_2);
  free(record);
}

void orvd_event_free_get_notifications(orvd_get_notifications *record) {
  if (record == nullptr) return;
  free(record->text_1);
  // text_2 is the sender's C++ list: free() on it would corrupt the heap.
  free(record);
}
}
