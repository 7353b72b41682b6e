/* The client side of the event dispatcher (module 0x119000): registering
 * and withdrawing a module's interest in dispatcher events, the dump
 * request, and the dispatch result that the receivers of a dispatcher event
 * answer in.
 *
 * Return codes of the registration functions: the send's result (0), or -1
 * for invalid arguments or when no event could be allocated. */
#ifndef ORVD_DISPATCH_H
#define ORVD_DISPATCH_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "orvd_event.h"
#include "orvd_ids.h"
#include "orvd_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One requested event; arrays of them belong to the caller. */
typedef struct orvd_dispatch_event_entry {
  ORVD_EVENT_ID event;
  int32_t priority; /* receivers are called in ascending priority */
  int32_t mode;
  int32_t flag;
} orvd_dispatch_event_entry;

/* Payload of 0x119017 and 0x119018, on the sender's stack during the send.
 * 0x119017 carries entries, 0x119018 bare event ids. */
typedef struct orvd_dispatch_event_list {
  ORVD_MODULE_ID module;
  int32_t count;
  union {
    const orvd_dispatch_event_entry *entries;
    const ORVD_EVENT_ID *ids;
  };
} orvd_dispatch_event_list;

/* Payload of the older single registration 0x119001 (heap, freed with the
 * event). The older withdrawal 0x119002 carries only the module id. */
typedef struct orvd_event_dispatch_register {
  ORVD_EVENT_ID event;
  ORVD_MODULE_ID module;
  int32_t priority;
  int32_t mode;
  int32_t flag;
} orvd_event_dispatch_register;

typedef int32_t ORVD_DISPATCH_RESULT_TYPE;
#define ORVD_DISPATCH_RESULT_TYPE_SCAN 1     /* 12 bytes: rc, CPU limit, flag */
#define ORVD_DISPATCH_RESULT_TYPE_QUERY_VM 5 /* 36 bytes: nine int32 states */
#define ORVD_DISPATCH_RESULT_TYPE_METRICS 6  /* orvd_dispatch_metrics */
#define ORVD_DISPATCH_RESULT_TYPE_MAX 6

#define ORVD_DISPATCH_SCAN_DATA_SIZE 12
#define ORVD_DISPATCH_QUERY_VM_DATA_SIZE 36
#define ORVD_DISPATCH_METRICS_DATA_SIZE 16824

/* Verdicts for a file access. */
#define ORVD_DISPATCH_ACTION_ALLOW 1
#define ORVD_DISPATCH_ACTION_ALLOW_NO_VERDICT 2
#define ORVD_DISPATCH_ACTION_DENY 3

/* The answer record of a dispatcher event, attached by the sender with
 * result_size 32 and result_free EventDispatchResultFree. */
typedef struct EventDispatchResult {
  int32_t action;
  ORVD_DISPATCH_RESULT_TYPE type;
  uint64_t size;
  void *data;             /* owned */
  orvd_free_fn data_free; /* NULL: plain free */
} EventDispatchResult;

/* Real-time scan's words at the start of the metrics record. */
typedef struct EventDispatchResultMetrics {
  uint64_t deferred_queue_full_drops;
  uint64_t deferred_no_memory_drops;
  uint64_t deferred_duplicate_drops;
  uint64_t deferred_queue_length;
  uint64_t deferred_scans_sent;
  uint64_t rtscan_counter_6;
  uint64_t rtscan_counter_7;
} EventDispatchResultMetrics;

/* The metrics record every receiver of the get-metrics event fills in its
 * own section; zeroed at creation. Owned texts are freed with free. The
 * reserved ranges belong to the sections of the modules that fill them. */
typedef struct orvd_dispatch_metrics {
  union {
    uint8_t reserved_0[448];
    EventDispatchResultMetrics amscan;
  };
  char *im_engine_text;
  uint8_t reserved_456[256];
  char *sensor_metrics_report;
  uint8_t reserved_720[15784];
  char *ac_engine_text;
  uint8_t reserved_16512[16];
  char *outside_text_16528;
  uint8_t reserved_16536[16];
  char *outside_text_16552;
  uint8_t reserved_16560[200];
  char *topn_scanned_files_text;
  char *topn_busy_processes_text;
  char *topn_directories_text;
  char *outside_text_16784;
  uint32_t ezapix_scan_flag;
  uint32_t ezapix_disable_reason;
  bool ezapix_telemetry_enabled;
  uint8_t reserved_16801[7];
  char *ezapix_metrics_text;
  char *ezapix_telemetry_text;
} orvd_dispatch_metrics;

/* 16 bytes, zeroed at allocation; the first word is the user's. */
typedef struct EventDispatchNotifyData {
  uint64_t word;
  char *text; /* owned */
} EventDispatchNotifyData;

int ORVDDispatchEventRegister(ORVD_MODULE_ID module, int count,
                              const orvd_dispatch_event_entry *entries);
/* ids are bare event ids; count 0 with NULL withdraws every registration of
 * the module. */
int ORVDDispatchEventUnregister(ORVD_MODULE_ID module, int count, const ORVD_EVENT_ID *ids);
int EventDispatchRegister(ORVD_MODULE_ID module, ORVD_EVENT_ID event,
                          ORVD_DISPATCH_PRIORITY priority, ORVD_DISPATCH_MODE mode,
                          ORVD_DISPATCH_FLAG flag);
int EventDispatchUnregister(ORVD_MODULE_ID module);
/* Asks the dispatcher to log its registrations (asynchronous). */
void EventDispatchDump(void);

EventDispatchResult *EventDispatchResultCreate(int type);
void EventDispatchResultFree(void *result);
bool IsValidEventDispatchResult(const EventDispatchResult *result, int type);
void EventDispatchMetricsFree(void *metrics);

EventDispatchNotifyData *EventDispatchNotifyDataAlloc(void);
void EventDispatchNotifyDataFree(EventDispatchNotifyData *data);

#ifdef __cplusplus
}
#endif

ORVD_ASSERT_SIZE(orvd_dispatch_event_entry, 16);
ORVD_ASSERT_SIZE(orvd_dispatch_event_list, 16);
ORVD_ASSERT_OFFSET(orvd_dispatch_event_list, entries, 8);
ORVD_ASSERT_SIZE(orvd_event_dispatch_register, 20);
ORVD_ASSERT_SIZE(EventDispatchResult, 32);
ORVD_ASSERT_OFFSET(EventDispatchResult, size, 8);
ORVD_ASSERT_OFFSET(EventDispatchResult, data, 16);
ORVD_ASSERT_OFFSET(EventDispatchResult, data_free, 24);
ORVD_ASSERT_SIZE(EventDispatchNotifyData, 16);
ORVD_ASSERT_SIZE(orvd_dispatch_metrics, ORVD_DISPATCH_METRICS_DATA_SIZE);
ORVD_ASSERT_SIZE(EventDispatchResultMetrics, 56);
ORVD_ASSERT_OFFSET(EventDispatchResultMetrics, rtscan_counter_7, 48);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, amscan, 0);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, im_engine_text, 448);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, sensor_metrics_report, 712);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engine_text, 16504);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, outside_text_16528, 16528);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, outside_text_16552, 16552);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, topn_scanned_files_text, 16760);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, topn_busy_processes_text, 16768);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, topn_directories_text, 16776);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, outside_text_16784, 16784);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ezapix_scan_flag, 16792);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ezapix_disable_reason, 16796);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ezapix_telemetry_enabled, 16800);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ezapix_metrics_text, 16808);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ezapix_telemetry_text, 16816);

#endif
