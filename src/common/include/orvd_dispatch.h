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
  /* An entry names no module: the list that carries it gives the module once for all its entries. */
  ORVD_EVENT_ID event;
  int32_t priority; /* receivers are called in ascending priority */
  /* Mode and flag are held as int32_t, although EventDispatchRegister takes them as their own
     types, so the entry stays four 4-byte words. */
  int32_t mode;
  int32_t flag;
} orvd_dispatch_event_entry;

/* Payload of 0x119017 and 0x119018, on the sender's stack during the send.
 * 0x119017 carries entries, 0x119018 bare event ids. */
typedef struct orvd_dispatch_event_list {
  /* One list speaks for one module; interests of two modules need two sends. */
  ORVD_MODULE_ID module;
  /* Counts elements, not bytes, of whichever array the union points to. */
  int32_t count;
  /* Nothing in the record tells which member is valid; only the event id does. Reading bare ids as
     entries would step 16 bytes per element instead of the size of one id and run past the
     caller's array. */
  union {
    /* Borrowed from the caller for the length of the send, as the list itself is; a receiver that
       needs the entries later must copy them. */
    const orvd_dispatch_event_entry *entries;
    const ORVD_EVENT_ID *ids;
  };
} orvd_dispatch_event_list;

/* Payload of the older single registration 0x119001 (heap, freed with the
 * event). The older withdrawal 0x119002 carries only the module id. */
typedef struct orvd_event_dispatch_register {
  /* The event comes before the module here, while EventDispatchRegister takes the module first;
     fill the record by field name, not by position. */
  ORVD_EVENT_ID event;
  ORVD_MODULE_ID module;
  /* The same three settings as in orvd_dispatch_event_entry, but they start at byte 8 instead of 4
     because the module id sits in between, so the two records can't be cast to each other. */
  int32_t priority;
  int32_t mode;
  int32_t flag;
} orvd_event_dispatch_register;

/* A fixed 32-bit type rather than an enum, so that action and type together fill the first 8 bytes
   of EventDispatchResult and size lands at byte 8. */
typedef int32_t ORVD_DISPATCH_RESULT_TYPE;
#define ORVD_DISPATCH_RESULT_TYPE_SCAN 1     /* 12 bytes: rc, CPU limit, flag */
#define ORVD_DISPATCH_RESULT_TYPE_QUERY_VM 5 /* 36 bytes: nine int32 states */
#define ORVD_DISPATCH_RESULT_TYPE_METRICS 6  /* orvd_dispatch_metrics */
/* Inclusive bound: it equals the highest type named here. The named types are not contiguous, so a
   value within the bound may still be none of them, such as 3. */
#define ORVD_DISPATCH_RESULT_TYPE_MAX 6

/* Three int32 words: 3 * 4 = 12. */
#define ORVD_DISPATCH_SCAN_DATA_SIZE 12
#define ORVD_DISPATCH_QUERY_VM_DATA_SIZE 36
/* Must equal sizeof(orvd_dispatch_metrics), which the size assertion near the end of the header
   enforces; change both together. */
#define ORVD_DISPATCH_METRICS_DATA_SIZE 16824

/* Verdicts for a file access. */
#define ORVD_DISPATCH_ACTION_ALLOW 1
/* Compare with the named values instead of testing for non-zero: both allowing verdicts and the
   denying one are non-zero, and 0 is none of the three. */
#define ORVD_DISPATCH_ACTION_ALLOW_NO_VERDICT 2
#define ORVD_DISPATCH_ACTION_DENY 3

/* The answer record of a dispatcher event, attached by the sender with
 * result_size 32 and result_free EventDispatchResultFree. */
typedef struct EventDispatchResult {
  /* Independent of data: the verdict is held in the record itself, while type tells how the bytes
     behind data are to be read. */
  int32_t action;
  ORVD_DISPATCH_RESULT_TYPE type;
  uint64_t size;
  void *data;             /* owned */
  /* Plain free is enough for a flat block such as the 12-byte scan data. The metrics record owns
     further texts, which a plain free of the block would leak, so it needs a function that
     releases those as well. */
  orvd_free_fn data_free; /* NULL: plain free */
} EventDispatchResult;

/* Real-time scan's words at the start of the metrics record. */
typedef struct EventDispatchResultMetrics {
  /* Seven 64-bit words, 56 bytes in all, laid over the first part of the 312 bytes that open the
     metrics record. */
  uint64_t deferred_queue_full_drops;
  uint64_t deferred_no_memory_drops;
  uint64_t deferred_duplicate_drops;
  uint64_t deferred_queue_length;
  uint64_t deferred_scans_sent;
  /* The number in the name is the word's position counted from one: the sixth word is at byte 40
     and the seventh at byte 48. */
  uint64_t rtscan_counter_6;
  uint64_t rtscan_counter_7;
} EventDispatchResultMetrics;

/* Four counters of one event group, one hooked operation or one of its
 * consumers: count, total time in microseconds, and the same two for events
 * from other namespaces. */
typedef struct orvd_metrics_perf_group {
  /* A mean is total_us / count, for example 200 us over 4 events gives 50 us. The metrics record
     starts zeroed, so check for a zero count before dividing. */
  int64_t count;
  int64_t total_us;
  /* Kept as a second pair, so the mean for other namespaces is other_ns_total_us / other_ns_count
     and must not mix in the first pair. */
  int64_t other_ns_count;
  int64_t other_ns_total_us;
} orvd_metrics_perf_group;

/* One hooked operation: groups 0 to 6 are its consumers, in the order
 * Am, Ac, Im, Sensor, Pexlor, BmEngine, Vorra; group 7 the operation itself. */
#define ORVD_METRICS_OPERATION_GROUPS 8
/* The last index of the eight, so the operation's own group starts at byte 7 * 32 = 224 of its
   record. A new consumer would need a new group count and a new value here. */
#define ORVD_METRICS_OPERATION_SELF 7
typedef struct orvd_metrics_operation {
  /* Indexed by consumer number, so the order of the consumers is part of the layout; swapping two
     would credit one consumer's times to another. */
  orvd_metrics_perf_group groups[ORVD_METRICS_OPERATION_GROUPS];
} orvd_metrics_operation;

/* The counters of one event provider's group of events, then one record per
 * hooked operation. */
#define ORVD_METRICS_FILE_OPERATIONS 12
/* Each of the three operation counts is used twice in the metrics record, in the synchronous and
   the asynchronous half. One more operation adds 256 bytes to each half and moves everything
   behind it. */
#define ORVD_METRICS_PROCESS_OPERATIONS 13
#define ORVD_METRICS_NETWORK_OPERATIONS 4
typedef struct orvd_metrics_file_events {
  /* The group's own 32 bytes come first, so operation k starts at 32 + 256 * k. For operation 2
     that is byte 544, and its own totals (group 7) are at 544 + 224 = 768. */
  orvd_metrics_perf_group group;
  orvd_metrics_operation operations[ORVD_METRICS_FILE_OPERATIONS];
} orvd_metrics_file_events;
typedef struct orvd_metrics_process_events {
  /* Same shape as the file events with 13 operations, so the two types differ in size and are not
     interchangeable. */
  orvd_metrics_perf_group group;
  orvd_metrics_operation operations[ORVD_METRICS_PROCESS_OPERATIONS];
} orvd_metrics_process_events;
typedef struct orvd_metrics_network_events {
  /* Again one leading group, here followed by 4 operations. */
  orvd_metrics_perf_group group;
  orvd_metrics_operation operations[ORVD_METRICS_NETWORK_OPERATIONS];
} orvd_metrics_network_events;

/* The metrics record every receiver of the get-metrics event fills in its
 * own section; zeroed at creation. Owned texts (char *) are freed with free;
 * char arrays are texts held in place. Field names after the section prefix
 * are the names the agent reports them under. The reserved ranges and the
 * words before byte 312 other than real-time scan's belong to modules that
 * report them elsewhere. The real-time flags and schedule (rts_) are written
 * by no module of this system and report their zero defaults. */
typedef struct orvd_dispatch_metrics {
  /* The union keeps this region at 312 bytes whatever the size of the scan words inside it: they
     cover bytes 0 to 55, and bytes 56 to 311 are reachable only through reserved_0. */
  union {
    uint8_t reserved_0[312];
    EventDispatchResultMetrics amscan;
  };
  bool ods_mtOdsEnabled;
  /* Spells out the padding after the one-byte flag, so the next int32 is at 316. Explicit reserved
     bytes are zeroed with the record and keep the gap visible. */
  uint8_t reserved_313[3];
  int32_t ods_numOfThreadScanCount;
  int32_t ods_numOfQueuedTask;
  int32_t ods_numOfBypassScan;
  /* The flag with its padding and three int32 values take 16 bytes, so this section begins at 328,
     a multiple of 8, without a gap. */
  int64_t im_evtPostClose;
  int64_t im_evtPostRename;
  int64_t im_evtPostDelete;
  int64_t im_evtPostCHOWN;
  int64_t im_evtPostCHMOD;
  int64_t im_evtQFullDropped;
  int64_t im_evtDedupDropped;
  int64_t im_filterExtension;
  int64_t im_filterFolder;
  int64_t im_filterExclusion;
  int64_t im_ctrlSendReport;
  int64_t im_ctrlSendReportError;
  int64_t im_scanSuccess;
  int64_t im_scanRetries;
  int64_t im_scanFailedDirs;
  /* Owned by the record: store a heap text here, never a literal or a borrowed pointer, since it
     ends in free. Replacing a text that is already set requires freeing the old one first. */
  char *im_engine_text;
  /* Room for 31 characters and the terminating NUL; a longer version text must be cut when it is
     written. Being in place, it must never be passed to free. */
  char pexlor_engineVersion[32];
  int64_t pexlor_numOfCacheQuery;
  int64_t pexlor_numOfCacheMiss;
  int64_t pexlor_numOfCacheHit;
  int64_t pexlor_numOfCachePartialHit;
  int64_t pexlor_numOfCacheOutOfDate;
  int64_t pexlor_numOfCacheNodeWipeOut;
  int64_t pexlor_numOfFileTypeCacheHit;
  int64_t pexlor_numOfFileTypeCacheMiss;
  int64_t pexlor_numOfFileTypeCacheOutOfDate;
  int64_t pexlor_numOfFileTypeCacheNodeWipeOut;
  int64_t pexlor_numOfFileTypeHelpFuncCalled;
  /* Held in place like the engine version, with the same limit of 31 characters. */
  char pexlor_processTableVersion[32];
  int64_t pexlor_numOfProcessClone;
  int64_t pexlor_numOfProcessCreate;
  int64_t pexlor_numOfProcessNode;
  int64_t pexlor_numOfProcessQuery;
  int64_t pexlor_numOfProcessQueryMiss;
  int64_t pexlor_numOfProcessMemError;
  int64_t pexlor_numOfProcessTerminateNotRecv;
  int64_t pexlor_numOfProcessTerminateNotFound;
  int64_t pexlor_numOfProcessEventBypass;
  int64_t pexlor_numOfProcessActive;
  int64_t pexlor_numOfProcessInfoTableRebuild;
  int64_t pexlor_numOfHelpFuncCalled;
  int64_t pexlor_numOfWaitInHashCalculation;
  /* An owned pointer between two sections of plain numbers; copying the record byte by byte would
     give this text two owners and lead to a double free. */
  char *sensor_metrics_report;
  /* The synchronous half: 3104 + 3360 + 1056 = 7520 bytes, from 720 up to 8240. */
  orvd_metrics_file_events sync_file_events;
  orvd_metrics_process_events sync_process_events;
  orvd_metrics_network_events sync_network_events;
  /* The asynchronous half repeats the three types in the same order, so each record lies 7520
     bytes after its synchronous twin, for example process events at 3824 and at 11344. */
  orvd_metrics_file_events async_file_events;
  orvd_metrics_process_events async_process_events;
  orvd_metrics_network_events async_network_events;
  int32_t ac_inventoryBuildStatus;
  /* Fills the int32 status up to 8 bytes so that the times behind it start at 15768. The names of
     the reserved ranges from here on give their byte offset. */
  uint8_t reserved_15764[4];
  int64_t ac_inventoryScanTimeStart;
  int64_t ac_inventoryScanTimeEnd;
  /* Unlike the four bytes above, this range isn't alignment padding: the field before it already
     ends on a multiple of 8. Removing it would move all that follows. */
  uint8_t reserved_15784[8];
  /* From here to ac_engFlushDbBufferError come 86 adjacent int64 fields without a gap: 15792 + 86
     * 8 = 16480. Inserting one in the middle shifts all the later ones. */
  int64_t ac_inventoryDriveVisited;
  int64_t ac_inventoryAdsVisited;
  int64_t ac_inventoryCloudFileVisited;
  int64_t ac_inventoryFolderVisited;
  int64_t ac_inventoryItemsVisited;
  int64_t ac_inventoryItemsInventoried;
  int64_t ac_inventoryBytesInventoried;
  int64_t ac_inventoryAborted;
  int64_t ac_inventoryHashError;
  int64_t ac_inventoryStoreItemError;
  int64_t ac_importCount;
  int64_t ac_importSuccess;
  int64_t ac_importFail;
  int64_t ac_inventoryReportSent;
  int64_t ac_inventoryReportError;
  int64_t ac_eventReportSent;
  int64_t ac_eventReportError;
  int64_t ac_eventReportDedup;
  int64_t ac_eventReportDropped;
  int64_t ac_eventReportInQueue;
  int64_t ac_evtPreCreateProcess;
  int64_t ac_evtPreCreateProcessHandled;
  int64_t ac_evtPreMmapProcess;
  int64_t ac_evtPreMmapProcessHandled;
  int64_t ac_evtPreCreateProcessWithCmdLine;
  int64_t ac_acProcessAllowCache;
  int64_t ac_acProcessAllowBuilding;
  int64_t ac_acProcessAllowImportingRuleset;
  int64_t ac_acProcessErrorHash;
  int64_t ac_acProcessErrorSid;
  int64_t ac_acProcessErrorFileInfo;
  int64_t ac_acProcessErrorLongPath;
  int64_t ac_acProcessAllow;
  int64_t ac_acProcessBlock;
  int64_t ac_acProcessAllowUnrecognizedDetectOnly;
  int64_t ac_acProcessBlockUnrecognized;
  int64_t ac_evtFilePreCreate;
  int64_t ac_evtFilePreCreateHandled;
  int64_t ac_evtFilePostClose;
  int64_t ac_evtFilePostChmod;
  int64_t ac_evtFileRename;
  int64_t ac_evtFileCloudFileIgnore;
  int64_t ac_evtFileRemoteFileIgnore;
  int64_t ac_evtFileCloudFileExecution;
  int64_t ac_evtFileRemoteFileExecution;
  int64_t ac_evtFileNotInterestedFile;
  int64_t ac_acFileAllowCache;
  int64_t ac_acFileAllowBuilding;
  int64_t ac_acFileAllowImportingRuleset;
  int64_t ac_acFileAllow;
  int64_t ac_acFileBlock;
  int64_t ac_acFileUnrecognizedLockdown;
  int64_t ac_acFileUnrecognizedDetectOnly;
  int64_t ac_acFileDrift;
  int64_t ac_acFileErrorHash;
  int64_t ac_acFileProcessImgPath;
  int64_t ac_acFileErrorFileInfo;
  int64_t ac_evtFilePreCreateFromContainer;
  int64_t ac_evtFilePostCloseFromContainer;
  int64_t ac_evtFilePostChmodFromContainer;
  int64_t ac_evtFilePostRenameFromContainer;
  int64_t ac_evtPreCreateProcessFromContainer;
  int64_t ac_evtPreMmapProcessFromContainer;
  int64_t ac_ctrlInterpreterMatched;
  int64_t ac_ctrlMsiInstallationMatched;
  int64_t ac_ctrlNotInFixedDriveForWL;
  /* Ten engine operations, each with a field followed by its Error twin, 20 fields in 160 bytes.
     Keep the pairs adjacent when extending the list. */
  int64_t ac_engStart;
  int64_t ac_engStartError;
  int64_t ac_engStop;
  int64_t ac_engStopError;
  int64_t ac_engStoreItem;
  int64_t ac_engStoreItemError;
  int64_t ac_engAppCtl;
  int64_t ac_engAppCtlError;
  int64_t ac_engGetInventory;
  int64_t ac_engGetInventoryError;
  int64_t ac_engSetRuleset;
  int64_t ac_engSetRulesetError;
  int64_t ac_engGetMetrics;
  int64_t ac_engGetMetricsError;
  int64_t ac_engSetConfig;
  int64_t ac_engSetConfigError;
  int64_t ac_engPurgeDb;
  int64_t ac_engPurgeDbError;
  int64_t ac_engFlushDbBuffer;
  int64_t ac_engFlushDbBufferError;
  bool ac_acScanSuccess;
  /* Seven bytes bring the one-byte flag up to the next multiple of 8, where the int64 retries
     begin. */
  uint8_t reserved_16481[7];
  int64_t ac_acScanRetries;
  int64_t ac_acScanFailedDirs;
  char *ac_engine_text;
  uint8_t reserved_16512[16];
  /* The number in the name is the field's byte offset, as with the reserved ranges, so a field
     that moves must be renamed too. As a char * it is an owned text like the others. */
  char *outside_text_16528;
  uint8_t reserved_16536[16];
  char *outside_text_16552;
  uint8_t reserved_16560[24];
  /* Four one-byte flags in a row end at 16588; the schedule text needs no alignment and follows
     directly. */
  bool rts_soraqxFileScanEnabled;
  bool rts_hulvoEnabled;
  bool rts_hulvoReportEnabled;
  bool rts_scanEnabled;
  /* At most 171 characters and a NUL. The odd size makes the array end at 16588 + 172 = 16760, a
     multiple of 8, as the pointers behind it need. */
  char rts_scanSchedule[172];
  char *topn_scanned_files_text;
  char *topn_busy_processes_text;
  char *topn_directories_text;
  char *outside_text_16784;
  /* Two 32-bit words share 8 bytes, so the flag after them is at 16800. */
  uint32_t ezapix_scan_flag;
  uint32_t ezapix_disable_reason;
  bool ezapix_telemetry_enabled;
  uint8_t reserved_16801[7];
  char *ezapix_metrics_text;
  /* The last field: 16816 + 8 gives the record's 16824 bytes. The record has eleven owned char *
     fields in all; a new one must also be covered by the code that frees the record. */
  char *ezapix_telemetry_text;
} orvd_dispatch_metrics;

/* 16 bytes, zeroed at allocation; the first word is the user's. */
typedef struct EventDispatchNotifyData {
  /* Left to the user's meaning; if it carries a pointer, this type records no owner for it. */
  uint64_t word;
  char *text; /* owned */
} EventDispatchNotifyData;

/* The entries are only read and stay the caller's, so an array on the stack will do. The result
   reports on the send as a whole, not on each entry. */
int ORVDDispatchEventRegister(ORVD_MODULE_ID module, int count,
                              const orvd_dispatch_event_entry *entries);
/* ids are bare event ids; count 0 with NULL withdraws every registration of
 * the module. */
int ORVDDispatchEventUnregister(ORVD_MODULE_ID module, int count, const ORVD_EVENT_ID *ids);
/* Takes one event per call with the same five values that orvd_event_dispatch_register holds; for
   several events the array form above needs a single send. */
int EventDispatchRegister(ORVD_MODULE_ID module, ORVD_EVENT_ID event,
                          ORVD_DISPATCH_PRIORITY priority, ORVD_DISPATCH_MODE mode,
                          ORVD_DISPATCH_FLAG flag);
/* Has no event argument, so it can't withdraw a single event; for that, pass its id to
   ORVDDispatchEventUnregister. */
int EventDispatchUnregister(ORVD_MODULE_ID module);
/* Asks the dispatcher to log its registrations (asynchronous). */
void EventDispatchDump(void);

/* The type fixes the kind of data for the record's whole life, so choose it for the event being
   sent. Pair the result with EventDispatchResultFree, not with free, which would lose the owned
   data. */
EventDispatchResult *EventDispatchResultCreate(int type);
/* Takes void * because it is attached to the event as its result_free; once attached, the event's
   clean-up calls it, and the sender must not free the record a second time. */
void EventDispatchResultFree(void *result);
/* The expected type is passed in because data is untyped: reading a 12-byte scan answer as the
   16824-byte metrics record would run far past its end. Check before casting. */
bool IsValidEventDispatchResult(const EventDispatchResult *result, int type);
/* Takes void * as a data destructor does. It concerns the metrics block, not the
   EventDispatchResult around it. */
void EventDispatchMetricsFree(void *metrics);

/* The text pointer starts as NULL because the record is zeroed, so a record whose text was never
   set can still be released. */
EventDispatchNotifyData *EventDispatchNotifyDataAlloc(void);
/* Use this instead of free, since the record owns its text; don't keep a pointer to that text
   afterwards. */
void EventDispatchNotifyDataFree(EventDispatchNotifyData *data);

#ifdef __cplusplus
}
#endif

/* The assertions stand outside the C++ guard, so they bind C and C++ users alike, who must agree
   on every byte they exchange. */
ORVD_ASSERT_SIZE(orvd_dispatch_event_entry, 16);
ORVD_ASSERT_SIZE(orvd_dispatch_event_list, 16);
/* Two 4-byte words precede the pointer. With 4-byte pointers the list would be 12 bytes and the
   size check would fail, so this layout holds for 64-bit builds only. */
ORVD_ASSERT_OFFSET(orvd_dispatch_event_list, entries, 8);
ORVD_ASSERT_SIZE(orvd_event_dispatch_register, 20);
/* 4 + 4 + 8 + 8 + 8 = 32, the result_size a sender must give with the event. */
ORVD_ASSERT_SIZE(EventDispatchResult, 32);
ORVD_ASSERT_OFFSET(EventDispatchResult, size, 8);
ORVD_ASSERT_OFFSET(EventDispatchResult, data, 16);
ORVD_ASSERT_OFFSET(EventDispatchResult, data_free, 24);
ORVD_ASSERT_SIZE(EventDispatchNotifyData, 16);
/* Ties the struct to the size constant; a field added at the end is caught here even though no
   offset before it changes. */
ORVD_ASSERT_SIZE(orvd_dispatch_metrics, ORVD_DISPATCH_METRICS_DATA_SIZE);
ORVD_ASSERT_SIZE(EventDispatchResultMetrics, 56);
ORVD_ASSERT_OFFSET(EventDispatchResultMetrics, rtscan_counter_7, 48);
ORVD_ASSERT_SIZE(orvd_metrics_perf_group, 32);
ORVD_ASSERT_SIZE(orvd_metrics_operation, 256);
/* 32 + 12 * 256 = 3104; the next two follow the same sum, 32 + 13 * 256 = 3360 and 32 + 4 * 256 =
   1056. */
ORVD_ASSERT_SIZE(orvd_metrics_file_events, 3104);
ORVD_ASSERT_SIZE(orvd_metrics_process_events, 3360);
ORVD_ASSERT_SIZE(orvd_metrics_network_events, 1056);
/* The offsets are checked field by field, so a build error names the first field that moved. To
   add a field without moving others, take its bytes from a reserved range and shrink that range by
   as much. */
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, amscan, 0);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ods_mtOdsEnabled, 312);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ods_numOfThreadScanCount, 316);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ods_numOfQueuedTask, 320);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ods_numOfBypassScan, 324);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, im_evtPostClose, 328);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, im_evtPostRename, 336);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, im_evtPostDelete, 344);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, im_evtPostCHOWN, 352);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, im_evtPostCHMOD, 360);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, im_evtQFullDropped, 368);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, im_evtDedupDropped, 376);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, im_filterExtension, 384);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, im_filterFolder, 392);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, im_filterExclusion, 400);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, im_ctrlSendReport, 408);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, im_ctrlSendReportError, 416);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, im_scanSuccess, 424);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, im_scanRetries, 432);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, im_scanFailedDirs, 440);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, im_engine_text, 448);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_engineVersion, 456);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfCacheQuery, 488);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfCacheMiss, 496);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfCacheHit, 504);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfCachePartialHit, 512);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfCacheOutOfDate, 520);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfCacheNodeWipeOut, 528);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfFileTypeCacheHit, 536);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfFileTypeCacheMiss, 544);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfFileTypeCacheOutOfDate, 552);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfFileTypeCacheNodeWipeOut, 560);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfFileTypeHelpFuncCalled, 568);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_processTableVersion, 576);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfProcessClone, 608);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfProcessCreate, 616);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfProcessNode, 624);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfProcessQuery, 632);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfProcessQueryMiss, 640);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfProcessMemError, 648);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfProcessTerminateNotRecv, 656);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfProcessTerminateNotFound, 664);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfProcessEventBypass, 672);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfProcessActive, 680);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfProcessInfoTableRebuild, 688);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfHelpFuncCalled, 696);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, pexlor_numOfWaitInHashCalculation, 704);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, sensor_metrics_report, 712);
/* Each block's offset is the previous one plus its size: 720 + 3104 = 3824, then + 3360 = 7184,
   then + 1056 = 8240. */
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, sync_file_events, 720);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, sync_process_events, 3824);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, sync_network_events, 7184);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, async_file_events, 8240);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, async_process_events, 11344);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, async_network_events, 14704);
/* Also confirms the end of the asynchronous half: 8240 + 7520 = 15760. */
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_inventoryBuildStatus, 15760);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_inventoryScanTimeStart, 15768);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_inventoryScanTimeEnd, 15776);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_inventoryDriveVisited, 15792);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_inventoryAdsVisited, 15800);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_inventoryCloudFileVisited, 15808);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_inventoryFolderVisited, 15816);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_inventoryItemsVisited, 15824);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_inventoryItemsInventoried, 15832);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_inventoryBytesInventoried, 15840);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_inventoryAborted, 15848);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_inventoryHashError, 15856);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_inventoryStoreItemError, 15864);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_importCount, 15872);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_importSuccess, 15880);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_importFail, 15888);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_inventoryReportSent, 15896);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_inventoryReportError, 15904);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_eventReportSent, 15912);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_eventReportError, 15920);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_eventReportDedup, 15928);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_eventReportDropped, 15936);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_eventReportInQueue, 15944);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtPreCreateProcess, 15952);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtPreCreateProcessHandled, 15960);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtPreMmapProcess, 15968);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtPreMmapProcessHandled, 15976);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtPreCreateProcessWithCmdLine, 15984);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acProcessAllowCache, 15992);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acProcessAllowBuilding, 16000);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acProcessAllowImportingRuleset, 16008);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acProcessErrorHash, 16016);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acProcessErrorSid, 16024);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acProcessErrorFileInfo, 16032);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acProcessErrorLongPath, 16040);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acProcessAllow, 16048);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acProcessBlock, 16056);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acProcessAllowUnrecognizedDetectOnly, 16064);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acProcessBlockUnrecognized, 16072);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtFilePreCreate, 16080);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtFilePreCreateHandled, 16088);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtFilePostClose, 16096);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtFilePostChmod, 16104);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtFileRename, 16112);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtFileCloudFileIgnore, 16120);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtFileRemoteFileIgnore, 16128);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtFileCloudFileExecution, 16136);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtFileRemoteFileExecution, 16144);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtFileNotInterestedFile, 16152);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acFileAllowCache, 16160);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acFileAllowBuilding, 16168);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acFileAllowImportingRuleset, 16176);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acFileAllow, 16184);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acFileBlock, 16192);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acFileUnrecognizedLockdown, 16200);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acFileUnrecognizedDetectOnly, 16208);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acFileDrift, 16216);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acFileErrorHash, 16224);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acFileProcessImgPath, 16232);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acFileErrorFileInfo, 16240);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtFilePreCreateFromContainer, 16248);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtFilePostCloseFromContainer, 16256);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtFilePostChmodFromContainer, 16264);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtFilePostRenameFromContainer, 16272);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtPreCreateProcessFromContainer, 16280);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_evtPreMmapProcessFromContainer, 16288);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_ctrlInterpreterMatched, 16296);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_ctrlMsiInstallationMatched, 16304);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_ctrlNotInFixedDriveForWL, 16312);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engStart, 16320);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engStartError, 16328);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engStop, 16336);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engStopError, 16344);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engStoreItem, 16352);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engStoreItemError, 16360);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engAppCtl, 16368);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engAppCtlError, 16376);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engGetInventory, 16384);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engGetInventoryError, 16392);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engSetRuleset, 16400);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engSetRulesetError, 16408);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engGetMetrics, 16416);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engGetMetricsError, 16424);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engSetConfig, 16432);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engSetConfigError, 16440);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engPurgeDb, 16448);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engPurgeDbError, 16456);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engFlushDbBuffer, 16464);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engFlushDbBufferError, 16472);
/* First offset after the unbroken run of int64 fields; a field added to or dropped from that run
   shows up here at the latest. */
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acScanSuccess, 16480);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acScanRetries, 16488);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_acScanFailedDirs, 16496);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ac_engine_text, 16504);
/* 16504 + 8 for the engine text + 16 reserved bytes = 16528, which matches the number in the name. */
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, outside_text_16528, 16528);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, outside_text_16552, 16552);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, rts_soraqxFileScanEnabled, 16584);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, rts_hulvoEnabled, 16585);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, rts_hulvoReportEnabled, 16586);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, rts_scanEnabled, 16587);
/* Not a multiple of 4 by need but by the four flags before it; a fifth flag would have to come out
   of the array's 172 bytes. */
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, rts_scanSchedule, 16588);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, topn_scanned_files_text, 16760);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, topn_busy_processes_text, 16768);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, topn_directories_text, 16776);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, outside_text_16784, 16784);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ezapix_scan_flag, 16792);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ezapix_disable_reason, 16796);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ezapix_telemetry_enabled, 16800);
/* The flag at 16800 and its 7 reserved bytes end here; the reserved bytes must shrink if another
   flag is put beside it. */
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ezapix_metrics_text, 16808);
ORVD_ASSERT_OFFSET(orvd_dispatch_metrics, ezapix_telemetry_text, 16816);

#endif
