// The dispatch result record, its metrics data and the notify-data record.
#include <stdlib.h>

#include "orvd_dispatch.h"

namespace {

// Clearing the pointer after the free makes a second call on the same field harmless, since free
// accepts null.
void free_owned(char **text) {
  free(*text);
  *text = nullptr;
}

// The data size a result type carries; 0 for the types without data.
size_t data_size_of(int type) {
  switch (type) {
    case ORVD_DISPATCH_RESULT_TYPE_SCAN: return ORVD_DISPATCH_SCAN_DATA_SIZE;
    case ORVD_DISPATCH_RESULT_TYPE_QUERY_VM: return ORVD_DISPATCH_QUERY_VM_DATA_SIZE;
    case ORVD_DISPATCH_RESULT_TYPE_METRICS: return ORVD_DISPATCH_METRICS_DATA_SIZE;
    default: return 0;
  }
}

}  // namespace

extern "C" {

// Frees the texts the metrics record owns, then the record itself. It takes void * so that it can
// serve as a result's data_free; a new owned text field must be added here or it leaks.
void EventDispatchMetricsFree(void *data) {
  auto *metrics = static_cast<orvd_dispatch_metrics *>(data);
  if (metrics == nullptr) return;
  free_owned(&metrics->sensor_metrics_report);
  free_owned(&metrics->topn_scanned_files_text);
  free_owned(&metrics->topn_busy_processes_text);
  free_owned(&metrics->topn_directories_text);
  free_owned(&metrics->ezapix_metrics_text);
  free_owned(&metrics->ezapix_telemetry_text);
  free_owned(&metrics->outside_text_16528);
  free_owned(&metrics->outside_text_16552);
  free_owned(&metrics->outside_text_16784);
  free_owned(&metrics->ac_engine_text);
  free_owned(&metrics->im_engine_text);
  free(metrics);
}

// Returns a zeroed result with zeroed data of the size its type calls for, or null when either
// allocation fails. A type without data, unknown ones included, keeps null data and size 0.
EventDispatchResult *EventDispatchResultCreate(int type) {
  auto *result = static_cast<EventDispatchResult *>(calloc(1, sizeof(EventDispatchResult)));
  if (result == nullptr) return nullptr;
  result->type = type;
  size_t size = data_size_of(type);
  if (size == 0) return result;
  // Metrics data holds further allocations, so a plain free of the block would leak its texts.
  if (type == ORVD_DISPATCH_RESULT_TYPE_METRICS) result->data_free = EventDispatchMetricsFree;
  result->data = calloc(1, size);
  if (result->data == nullptr) {
    free(result);
    return nullptr;
  }
  result->size = size;
  return result;
}

// Takes void * so it can be used as a generic free function. Data without a data_free goes to
// free, so it must come from malloc or calloc.
void EventDispatchResultFree(void *record) {
  auto *result = static_cast<EventDispatchResult *>(record);
  if (result == nullptr) return;
  if (result->data != nullptr) {
    if (result->data_free != nullptr)
      result->data_free(result->data);
    else
      free(result->data);
  }
  result->data = nullptr;
  free(result);
}

bool IsValidEventDispatchResult(const EventDispatchResult *result, int type) {
  // The unsigned cast turns a negative type into a huge value, so this one comparison rejects both
  // ends: -1 becomes 4294967295.
  if (result == nullptr || result->type != type ||
      (uint32_t)result->type > (uint32_t)ORVD_DISPATCH_RESULT_TYPE_MAX)
    return false;
  size_t size = data_size_of(type);
  // Types without data pass whatever their data fields hold; the others need data of exactly the
  // expected size.
  return size == 0 || (result->data != nullptr && result->size == size);
}

EventDispatchNotifyData *EventDispatchNotifyDataAlloc(void) {
  return static_cast<EventDispatchNotifyData *>(calloc(1, sizeof(EventDispatchNotifyData)));
}

// Also frees the text, which must therefore be heap memory owned by the record.
void EventDispatchNotifyDataFree(EventDispatchNotifyData *data) {
  if (data == nullptr) return;
  free_owned(&data->text);
  free(data);
}

}  // extern "C"
