// Command 22: the daemon's metrics. One synchronous dispatcher event lets
// every interested module write its counters into one shared record; the
// record, the framework's counters and the bridge's own go into the metrics
// document.
#include "cmd_handler_metrics.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "cmd_handler.h"
#include "cmd_handler_kxam.h"
#include "metrics_event.h"
#include "orvd_atomic.h"
#include "orvd_ctx.h"
#include "orvd_dispatch.h"
#include "orvd_event.h"
#include "orvd_globals.h"
#include "orvd_ids.h"
#include "orvd_log.h"
#include "orvd_states.h"
#include "orvd_time.h"

using namespace KxaPluginAm;

namespace {

// The highest sizes seen by any request, shared by every command thread.
std::atomic<int> virtual_max_kb{0};
// Both maxima start at zero, rise only through raise_to and fall only through
// cmd_handler_reset_memory_maxima. They cover the moments at which a request sampled the process,
// so a peak between two requests is not seen.
std::atomic<int> resident_max_kb{0};

// Lifts a shared maximum without a lock. A failed exchange reloads seen, so the loop compares
// again with what another thread stored. With value 500 and seen 300, if another thread stores 600
// first, the exchange fails, seen becomes 600 and the loop ends with 600 kept.
void raise_to(std::atomic<int> &maximum, int value) {
  int seen = maximum.load();
  // The comparison comes first, so an equal or lower value never writes. The weak exchange may
  // also fail for no reason, which the loop absorbs by trying again.
  while (value > seen && !maximum.compare_exchange_weak(seen, value)) {
  }
}

// Writes one attribute and marks it as present. The member's address serves twice, as the target
// of the write and as the key by which the object finds the attribute, so the object passed must
// be the one that directly holds the member. The cast converts silently to the member's type, so a
// narrower member cuts a larger value without a warning.
template <class Member, class Value>
void Store(KxaCore::XMLObject &object, Member *member, Value value) {
  *member = static_cast<Member>(value);
  // The null mark is kept apart from the value. Without this call the value would be written while
  // its mark stayed as it was; with it, even a stored zero counts as a value.
  object.SetAttributeNull(member, false);
}

// A text held in place, read no further than its buffer.
std::string in_place_text(const char *buffer, size_t size) {
  // strnlen stops at the buffer's end when there is no terminator: a 4-byte buffer filled with
  // "abcd" gives all four characters, while "ab" followed by a zero byte gives two.
  return std::string(buffer, strnlen(buffer, size));
}

// Used for one consumer inside an operation and for the operation itself. Each group carries two
// count and time pairs, and both must be copied, as the setters take them separately.
void copy_group(const orvd_metrics_perf_group &group, CMetricsLinuxItemPerf &element) {
  element.SetMetrics(group.count, group.total_us);
  element.SetOtherNsMetrics(group.other_ns_count, group.other_ns_total_us);
}

// Used for the group that belongs to a whole event block, such as sync_file_events.group. The body
// matches copy_group, but the target type differs, so a field added to the group has to be handled
// in both.
void copy_group_counters(const orvd_metrics_perf_group &group, CProviderCommonMetrics &element) {
  element.SetMetrics(group.count, group.total_us);
  element.SetOtherNsMetrics(group.other_ns_count, group.other_ns_total_us);
}

// "/proc/self/status" as the kernel reports it: "VmSize:   1234 kB".
ProcessSizeRead read_proc_status_sizes(int *virtual_kb, int *resident_kb) {
  // The "e" flag opens the file close-on-exec, so a program started by another thread at this
  // moment does not inherit the descriptor.
  FILE *status = fopen("/proc/self/status", "re");
  if (status == nullptr) return ProcessSizeRead::kUnreadable;
  bool have_virtual = false;
  bool have_resident = false;
  char line[512];
  // Reads to the end of the file rather than stopping at the second match, so the result does not
  // depend on the order of the two lines.
  while (fgets(line, sizeof(line), status) != nullptr) {
    long value = 0;
    // The blank in the format matches any run of spaces or tabs, and a result of 1 means that both
    // the label and a number were found. "VmSize:   1234 kB" gives 1234, with the unit left
    // unread. The kernel reports kB, so no conversion follows.
    if (sscanf(line, "VmSize: %ld", &value) == 1) {
      *virtual_kb = static_cast<int>(value);
      have_virtual = true;
    } else if (sscanf(line, "VmRSS: %ld", &value) == 1) {
      *resident_kb = static_cast<int>(value);
      have_resident = true;
    }
  }
  fclose(status);
  // Both fields are required. When only one was found its output has already been written, so a
  // caller that gets kMissingFields must not use either number.
  return have_virtual && have_resident ? ProcessSizeRead::kRead : ProcessSizeRead::kMissingFields;
}

// One pool as copy_pool needs it: its slot in the document, the GLib pool, its counters and its
// thread limits. The pool may be null, but counters must point to a live pair because it is read
// without a test.
struct PoolRow {
  ThreadPoolIndex element;
  GThreadPool *pool;
  orvd_stat_pair *counters;
  int min_threads;
  int max_threads;
};

// Fills the one slot that row.element selects. A pool that does not exist still gets its slot
// filled, with its counters and limits but zero for the two values that have to be asked of GLib.
void copy_pool(const PoolRow &row, CPlatformSpecifiedThreadPoolEvent &pools) {
  CPlatformSpecifiedThreadPoolObject &element = pools.m_threadPools[row.element];
  // Count and time are two separate atomic reads. Each is whole in itself, but a task finishing
  // between them can show up in one and not in the other, so an average worked out from the pair
  // is approximate.
  Store(element, &element.m_totalDequeueCount, orvd_atomic_read_u64(&row.counters->count));
  Store(element, &element.m_totalDequeueTimeInUs, orvd_atomic_read_u64(&row.counters->total_us));
  Store(element, &element.m_minAllowedThreads, row.min_threads);
  Store(element, &element.m_maxAllowedThreads, row.max_threads);
  // This is the limit now set on the GLib pool, not the number of threads at work. It can differ
  // from the row's maximum if the pool's limit was changed after it was created.
  Store(element, &element.m_currentThreads,
        row.pool != nullptr ? g_thread_pool_get_max_threads(row.pool) : 0);
  // GLib counts here the tasks still waiting in the queue; those already handed to a thread are
  // not included.
  Store(element, &element.m_unprocessedDataCount,
        row.pool != nullptr ? g_thread_pool_unprocessed(row.pool) : 0);
}

// Writes the global event counters, then the pools that exist in the current mode. Slots that
// belong to the other mode are not touched, so they keep whatever state the document gave them.
void copy_thread_pools(orvd_ctx &ctx, CPlatformSpecifiedThreadPoolEvent &pools) {
  Store(pools, &pools.m_maxConcurrentEventCount, orvd_max_event);
  // Pending and dropped are read atomically but one after the other, so together they are no exact
  // snapshot of one instant.
  Store(pools, &pools.m_concurrentEventCount, orvd_atomic_read_32(&ctx.pending));
  Store(pools, &pools.m_dropEventCount, orvd_atomic_read_32(&ctx.dropped));
  Store(pools, &pools.m_mode, orvd_thread_pool_mode);
  // The mode decides which members of the context are looked at: two shared pools here, or three
  // pools split by kind of work in the other branch.
  if (orvd_thread_pool_mode == ORVD_THREAD_POOL_MODE_SHARED) {
    // The limits 8 to 64 and 8 to 32 are written out here and not asked of the pools, so they do
    // not follow a change made to the pools themselves.
    copy_pool({kSyncThreadPool, ctx.pool_default, &ctx.stat_default, 8, 64}, pools);
    copy_pool({kAsyncThreadPool, ctx.pool_common, &ctx.stat_common, 8, 32}, pools);
  } else {
    // Each split pool passes the same count as minimum and maximum, so it is reported as having a
    // fixed size. With a count of 4, both limits read 4.
    copy_pool({kSyncProcessThreadPool, ctx.pool_sync_process, &ctx.stat_sync_process,
               orvd_sync_process_tp_cnt, orvd_sync_process_tp_cnt},
              pools);
    copy_pool({kSyncFileThreadPool, ctx.pool_sync_file, &ctx.stat_sync_file,
               orvd_sync_file_tp_cnt, orvd_sync_file_tp_cnt},
              pools);
    copy_pool({kAsyncCommonThreadPool, ctx.pool_async_common, &ctx.stat_async_common,
               orvd_async_common_tp_cnt, orvd_async_common_tp_cnt},
              pools);
  }
  // The serial pool is reported in both modes, so it stays outside the branch. Its limits are both
  // one.
  copy_pool({kSingleThreadPool, ctx.pool_serial, &ctx.stat_serial, 1, 1}, pools);
}

}  // namespace

// The process status code reads the sizes through this pointer, so another reader can be put in
// its place. It is called without a null test and is not atomic: it must point to a function at
// all times and should be changed only while no request is running.
process_size_reader_fn cmd_handler_process_size_reader = read_proc_status_sizes;

// Starts the maxima afresh, so the next request's own sizes become the new maxima. The two stores
// are separate, and a request running at the same time may raise either of them again at once.
void cmd_handler_reset_memory_maxima() {
  virtual_max_kb.store(0);
  resident_max_kb.store(0);
}

// Copies one operation: first the consumers' groups, each to its place in the document, then the
// operation's own group, which sits right after them in the same array.
void copy_provider_op_metrics(const orvd_metrics_operation &record,
                              CProviderLinuxPluginMetricsEvent &operation) {
  // The record keeps Pexlor before BmEngine; the document the other way round.
  static const size_t kConsumerOfGroup[kConsumerCount] = {0, 1, 2, 3, 5, 4, 6};
  // Group 4 goes to consumer 5 and group 5 to consumer 4; the rest keep their index. If a consumer
  // is added, the table needs an entry for it: an entry left out would be zero and send that group
  // over consumer 0.
  for (size_t group = 0; group < kConsumerCount; ++group)
    copy_group(record.groups[group], operation.m_consumers[kConsumerOfGroup[group]]);
  copy_group(record.groups[ORVD_METRICS_OPERATION_SELF], operation);
}

// Copies only the operations of the block. The block's own group is left to copy_group_counters,
// so a caller needs both calls. Operations are matched by position alone.
void copy_file_event_metrics(const orvd_metrics_file_events &block,
                             CProviderLinuxFileMetricsEvent &events) {
  for (size_t i = 0; i < kFileOperationCount; ++i)
    copy_provider_op_metrics(block.operations[i], events.m_operations[i]);
}

// The process side of the same scheme: entry i of the record fills entry i of the document, and
// the block's own group is again the caller's task.
void copy_process_event_metrics(const orvd_metrics_process_events &block,
                                CProviderLinuxProcMetricsEvent &events) {
  for (size_t i = 0; i < kProcessOperationCount; ++i)
    copy_provider_op_metrics(block.operations[i], events.m_operations[i]);
}

// The network side, with the same split between operations and the block's own group.
void copy_network_event_metrics(const orvd_metrics_network_events &block,
                                CProviderLinuxNetMetricsEvent &events) {
  for (size_t i = 0; i < kNetworkOperationCount; ++i)
    copy_provider_op_metrics(block.operations[i], events.m_operations[i]);
}

// The copy loops run to the document's counts and index the record's arrays with them. If one side
// grew alone, a loop would read past the record or leave operations out, so a difference stops the
// build. Only the counts are checked; the order of the operations must be kept equal by hand.
static_assert(ORVD_METRICS_FILE_OPERATIONS == kFileOperationCount, "file operations");
static_assert(ORVD_METRICS_PROCESS_OPERATIONS == kProcessOperationCount, "process operations");
static_assert(ORVD_METRICS_NETWORK_OPERATIONS == kNetworkOperationCount, "network operations");
// Ensures that the operation's own group comes directly after the last consumer, so that the
// consumer loop never takes it for a consumer.
static_assert(ORVD_METRICS_OPERATION_SELF == kConsumerCount, "consumers before the operation");

// Samples the process at the time of the request: reads the sizes, raises the shared maxima,
// fetches the restart counts and only then writes the attributes. A failed step is logged and
// reported as zeros; it does not stop the rest.
void get_orvd_process_status_metrics(CPlatformSpecifiedProcessStatusMetricsEvent &status) {
  const int pid = static_cast<int>(getpid());
  const int ppid = static_cast<int>(getppid());
  int virtual_kb = 0;
  int resident_kb = 0;
  switch (cmd_handler_process_size_reader(&virtual_kb, &resident_kb)) {
    case ProcessSizeRead::kRead: break;
    case ProcessSizeRead::kMissingFields:
      // The reader may have written one of the two sizes before it found the other missing, so
      // both are cleared to avoid reporting half a result.
      virtual_kb = resident_kb = 0;
      ORVD_LOG(ORVD_LOG_ERR, "[ORVD_PROC_STATUS] Convert memory metrics failed");
      break;
    case ProcessSizeRead::kUnreadable:
      // A zero size passes through raise_to without effect. After a failed read the document
      // therefore shows a current size of 0 beside the maxima of earlier requests.
      virtual_kb = resident_kb = 0;
      ORVD_LOG(ORVD_LOG_ERR, "[ORVD_PROC_STATUS] Execute memory metrics command failed");
      break;
  }
  // Raising comes before loading so that the maximum takes in this request's own size. With an
  // earlier maximum of 1200 and 1000 now, 1200 is reported; with 1500 now, 1500.
  raise_to(virtual_max_kb, virtual_kb);
  raise_to(resident_max_kb, resident_kb);
  const int virtual_max = virtual_max_kb.load();
  const int resident_max = resident_max_kb.load();

  orvd_restart_reason_count_t restarts{};
  if (!ORVDStates::GetInstance().GetRestartReasonCount(restarts)) {
    ORVD_LOG(ORVD_LOG_ERR, "Get restart reason count failed");
    // Cleared again because the failed call received the structure by reference and may have
    // filled part of it.
    restarts = orvd_restart_reason_count_t{};
  }
  // Integer division drops the remainder: a limit of 1048576 gives 1024, and 1500 gives 1.
  const int limit_kb = orvd_mem_limit / 1024;

  Store(status, &status.m_pid, pid);
  Store(status, &status.m_ppid, ppid);
  // This and the next four attributes are fixed zeros, not measurements. Going through Store still
  // marks them as present.
  Store(status, &status.m_threads, 0);
  Store(status, &status.m_heapMemAllocatedSizeInKb, 0);
  Store(status, &status.m_heapMemAllocatedMaxSizeInKb, 0);
  Store(status, &status.m_heapMemAllocatedInUsedSizeInKb, 0);
  Store(status, &status.m_heapMemFreedSizeInKb, 0);
  Store(status, &status.m_heapMemLimitSizeInKb, limit_kb);
  Store(status, &status.m_virtualMemSizeInKb, virtual_kb);
  Store(status, &status.m_virtualMemMaxSizeInKb, virtual_max);
  Store(status, &status.m_physicalMemSizeInKb, resident_kb);
  Store(status, &status.m_physicalMemMaxSizeInKb, resident_max);
  Store(status, &status.m_outOfMemRestartCount, restarts.oom);
  Store(status, &status.m_cmdThreadHangedRestartCount, restarts.ipc_hang);
  Store(status, &status.m_threadPoolModeChangedRestartCount, restarts.change_thread_pool);
  // The four leading zeros are the heap values written above; the limit, the four sizes and the
  // three restart counts follow, twelve in all. The counts are cast because a variadic call does
  // not convert them to the int that %d reads.
  ORVD_LOG(ORVD_LOG_DEBUG, "[ORVD_PROC_STATUS] %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d", 0,
           0, 0, 0, limit_kb, virtual_kb, virtual_max, resident_kb, resident_max,
           static_cast<int>(restarts.oom), static_cast<int>(restarts.ipc_hang),
           static_cast<int>(restarts.change_thread_pool));
}

// Turns the record into the document and adds what the record does not hold: the times, the
// process status, the thread pools and the command threads. The record's texts are read through
// its pointers during the call, so it must stay alive until this returns.
void cmd_handler_fill_metrics(const orvd_dispatch_metrics &r, CMetricsEvent &metrics) {
  Store(metrics, &metrics.m_startTimeInUs, orvd_started_time_us);
  // The clock gives nanoseconds and is converted, so that the current time has the same unit as
  // the start time and the two can be subtracted.
  Store(metrics, &metrics.m_currentTimeInUs, ORVDTimeNsToUs(ORVDTimeGetTimeStampNS()));

  CIMMetricsEvent &im = metrics.m_im;
  // The pairs below are matched by name only. Store casts whatever it is given, so a counter
  // paired with the wrong member would still compile; check both names when adding a line.
  Store(im, &im.m_evtPostClose, r.im_evtPostClose);
  Store(im, &im.m_evtPostRename, r.im_evtPostRename);
  Store(im, &im.m_evtPostDelete, r.im_evtPostDelete);
  Store(im, &im.m_evtPostCHOWN, r.im_evtPostCHOWN);
  Store(im, &im.m_evtPostCHMOD, r.im_evtPostCHMOD);
  Store(im, &im.m_evtQFullDropped, r.im_evtQFullDropped);
  Store(im, &im.m_evtDedupDropped, r.im_evtDedupDropped);
  Store(im, &im.m_filterExtension, r.im_filterExtension);
  Store(im, &im.m_filterFolder, r.im_filterFolder);
  Store(im, &im.m_filterExclusion, r.im_filterExclusion);
  Store(im, &im.m_ctrlSendReport, r.im_ctrlSendReport);
  Store(im, &im.m_ctrlSendReportError, r.im_ctrlSendReportError);
  Store(im, &im.m_scanSuccess, r.im_scanSuccess);
  Store(im, &im.m_scanRetries, r.im_scanRetries);
  Store(im, &im.m_scanFailedDirs, r.im_scanFailedDirs);
  // A null text means that no module supplied one. The setter is then skipped and the attribute
  // stays as the document had it.
  if (r.im_engine_text != nullptr) im.SetIMEngine(r.im_engine_text);

  CPexlorMetricsEvent &px = metrics.m_pexlor;
  // The version lies in a fixed buffer inside the record, so its read is bounded by the buffer's
  // size. The temporary string lives until the setter returns.
  px.SetEngineVersion(in_place_text(r.pexlor_engineVersion, sizeof(r.pexlor_engineVersion)).c_str());
  Store(px, &px.m_numOfCacheQuery, r.pexlor_numOfCacheQuery);
  Store(px, &px.m_numOfCacheMiss, r.pexlor_numOfCacheMiss);
  Store(px, &px.m_numOfCacheHit, r.pexlor_numOfCacheHit);
  Store(px, &px.m_numOfCachePartialHit, r.pexlor_numOfCachePartialHit);
  Store(px, &px.m_numOfCacheOutOfDate, r.pexlor_numOfCacheOutOfDate);
  Store(px, &px.m_numOfCacheNodeWipeOut, r.pexlor_numOfCacheNodeWipeOut);
  Store(px, &px.m_numOfFileTypeCacheHit, r.pexlor_numOfFileTypeCacheHit);
  Store(px, &px.m_numOfFileTypeCacheMiss, r.pexlor_numOfFileTypeCacheMiss);
  Store(px, &px.m_numOfFileTypeCacheOutOfDate, r.pexlor_numOfFileTypeCacheOutOfDate);
  Store(px, &px.m_numOfFileTypeCacheNodeWipeOut, r.pexlor_numOfFileTypeCacheNodeWipeOut);
  Store(px, &px.m_numOfFileTypeHelpFuncCalled, r.pexlor_numOfFileTypeHelpFuncCalled);
  // Also a buffer inside the record, which is why sizeof gives its true length here; on a pointer
  // it would give the pointer's size.
  px.SetProcessTableVersion(
      in_place_text(r.pexlor_processTableVersion, sizeof(r.pexlor_processTableVersion)).c_str());
  Store(px, &px.m_numOfProcessClone, r.pexlor_numOfProcessClone);
  Store(px, &px.m_numOfProcessCreate, r.pexlor_numOfProcessCreate);
  Store(px, &px.m_numOfProcessNode, r.pexlor_numOfProcessNode);
  Store(px, &px.m_numOfProcessQuery, r.pexlor_numOfProcessQuery);
  Store(px, &px.m_numOfProcessQueryMiss, r.pexlor_numOfProcessQueryMiss);
  Store(px, &px.m_numOfProcessMemError, r.pexlor_numOfProcessMemError);
  Store(px, &px.m_numOfProcessTerminateNotRecv, r.pexlor_numOfProcessTerminateNotRecv);
  Store(px, &px.m_numOfProcessTerminateNotFound, r.pexlor_numOfProcessTerminateNotFound);
  Store(px, &px.m_numOfProcessEventBypass, r.pexlor_numOfProcessEventBypass);
  Store(px, &px.m_numOfProcessActive, r.pexlor_numOfProcessActive);
  Store(px, &px.m_numOfProcessInfoTableRebuild, r.pexlor_numOfProcessInfoTableRebuild);
  Store(px, &px.m_numOfHelpFuncCalled, r.pexlor_numOfHelpFuncCalled);
  Store(px, &px.m_numOfWaitInHashCalculation, r.pexlor_numOfWaitInHashCalculation);

  // A missing sensor report is logged as an error but does not end the request; the remaining
  // sections are still filled.
  if (r.sensor_metrics_report != nullptr) {
    ORVD_LOG(ORVD_LOG_INFO, "Got Sensor Metrics");
    ORVD_LOG(ORVD_LOG_INFO, "sensor_metrics_data: %s", r.sensor_metrics_report);
    metrics.m_sensor.SetMetricsReport(r.sensor_metrics_report);
  } else {
    ORVD_LOG(ORVD_LOG_ERR, "No Sensor Metrics");
  }

  CPlatformSpecifiedMetricsEvent &platform = metrics.m_platform;
  CProviderLinuxSyncMetrics &sync = platform.m_eventProvider.m_sync;
  CProviderLinuxAsyncMetrics &async = platform.m_eventProvider.m_async;
  // Each of the six blocks takes two calls, one for the block's own group and one for its
  // operations. A new block needs both, or part of its numbers stays unset.
  copy_group_counters(r.sync_file_events.group, sync.m_fileEvents);
  copy_file_event_metrics(r.sync_file_events, sync.m_fileEvents);
  copy_group_counters(r.sync_process_events.group, sync.m_processEvents);
  copy_process_event_metrics(r.sync_process_events, sync.m_processEvents);
  copy_group_counters(r.sync_network_events.group, sync.m_networkEvents);
  copy_network_event_metrics(r.sync_network_events, sync.m_networkEvents);
  copy_group_counters(r.async_file_events.group, async.m_fileEvents);
  copy_file_event_metrics(r.async_file_events, async.m_fileEvents);
  copy_group_counters(r.async_process_events.group, async.m_processEvents);
  copy_process_event_metrics(r.async_process_events, async.m_processEvents);
  copy_group_counters(r.async_network_events.group, async.m_networkEvents);
  copy_network_event_metrics(r.async_network_events, async.m_networkEvents);

  CAcMetricsEvent &ac = metrics.m_ac;
  // This long run pairs each ac_ field of the record with the m_ member of the same name. The
  // values are taken as they are, with no sums or checks between them.
  Store(ac, &ac.m_inventoryBuildStatus, r.ac_inventoryBuildStatus);
  Store(ac, &ac.m_inventoryScanTimeStart, r.ac_inventoryScanTimeStart);
  Store(ac, &ac.m_inventoryScanTimeEnd, r.ac_inventoryScanTimeEnd);
  Store(ac, &ac.m_inventoryDriveVisited, r.ac_inventoryDriveVisited);
  Store(ac, &ac.m_inventoryAdsVisited, r.ac_inventoryAdsVisited);
  Store(ac, &ac.m_inventoryCloudFileVisited, r.ac_inventoryCloudFileVisited);
  Store(ac, &ac.m_inventoryFolderVisited, r.ac_inventoryFolderVisited);
  Store(ac, &ac.m_inventoryItemsVisited, r.ac_inventoryItemsVisited);
  Store(ac, &ac.m_inventoryItemsInventoried, r.ac_inventoryItemsInventoried);
  Store(ac, &ac.m_inventoryBytesInventoried, r.ac_inventoryBytesInventoried);
  Store(ac, &ac.m_inventoryAborted, r.ac_inventoryAborted);
  Store(ac, &ac.m_inventoryHashError, r.ac_inventoryHashError);
  Store(ac, &ac.m_inventoryStoreItemError, r.ac_inventoryStoreItemError);
  Store(ac, &ac.m_importCount, r.ac_importCount);
  Store(ac, &ac.m_importSuccess, r.ac_importSuccess);
  Store(ac, &ac.m_importFail, r.ac_importFail);
  Store(ac, &ac.m_inventoryReportSent, r.ac_inventoryReportSent);
  Store(ac, &ac.m_inventoryReportError, r.ac_inventoryReportError);
  Store(ac, &ac.m_eventReportSent, r.ac_eventReportSent);
  Store(ac, &ac.m_eventReportError, r.ac_eventReportError);
  Store(ac, &ac.m_eventReportDedup, r.ac_eventReportDedup);
  Store(ac, &ac.m_eventReportDropped, r.ac_eventReportDropped);
  Store(ac, &ac.m_eventReportInQueue, r.ac_eventReportInQueue);
  Store(ac, &ac.m_evtPreCreateProcess, r.ac_evtPreCreateProcess);
  Store(ac, &ac.m_evtPreCreateProcessHandled, r.ac_evtPreCreateProcessHandled);
  Store(ac, &ac.m_evtPreMmapProcess, r.ac_evtPreMmapProcess);
  Store(ac, &ac.m_evtPreMmapProcessHandled, r.ac_evtPreMmapProcessHandled);
  Store(ac, &ac.m_evtPreCreateProcessWithCmdLine, r.ac_evtPreCreateProcessWithCmdLine);
  Store(ac, &ac.m_acProcessAllowCache, r.ac_acProcessAllowCache);
  Store(ac, &ac.m_acProcessAllowBuilding, r.ac_acProcessAllowBuilding);
  Store(ac, &ac.m_acProcessAllowImportingRuleset, r.ac_acProcessAllowImportingRuleset);
  Store(ac, &ac.m_acProcessErrorHash, r.ac_acProcessErrorHash);
  Store(ac, &ac.m_acProcessErrorSid, r.ac_acProcessErrorSid);
  Store(ac, &ac.m_acProcessErrorFileInfo, r.ac_acProcessErrorFileInfo);
  Store(ac, &ac.m_acProcessErrorLongPath, r.ac_acProcessErrorLongPath);
  Store(ac, &ac.m_acProcessAllow, r.ac_acProcessAllow);
  Store(ac, &ac.m_acProcessBlock, r.ac_acProcessBlock);
  Store(ac, &ac.m_acProcessAllowUnrecognizedDetectOnly, r.ac_acProcessAllowUnrecognizedDetectOnly);
  Store(ac, &ac.m_acProcessBlockUnrecognized, r.ac_acProcessBlockUnrecognized);
  Store(ac, &ac.m_evtFilePreCreate, r.ac_evtFilePreCreate);
  Store(ac, &ac.m_evtFilePreCreateHandled, r.ac_evtFilePreCreateHandled);
  Store(ac, &ac.m_evtFilePostClose, r.ac_evtFilePostClose);
  Store(ac, &ac.m_evtFilePostChmod, r.ac_evtFilePostChmod);
  Store(ac, &ac.m_evtFileRename, r.ac_evtFileRename);
  Store(ac, &ac.m_evtFileCloudFileIgnore, r.ac_evtFileCloudFileIgnore);
  Store(ac, &ac.m_evtFileRemoteFileIgnore, r.ac_evtFileRemoteFileIgnore);
  Store(ac, &ac.m_evtFileCloudFileExecution, r.ac_evtFileCloudFileExecution);
  Store(ac, &ac.m_evtFileRemoteFileExecution, r.ac_evtFileRemoteFileExecution);
  Store(ac, &ac.m_evtFileNotInterestedFile, r.ac_evtFileNotInterestedFile);
  Store(ac, &ac.m_acFileAllowCache, r.ac_acFileAllowCache);
  Store(ac, &ac.m_acFileAllowBuilding, r.ac_acFileAllowBuilding);
  Store(ac, &ac.m_acFileAllowImportingRuleset, r.ac_acFileAllowImportingRuleset);
  Store(ac, &ac.m_acFileAllow, r.ac_acFileAllow);
  Store(ac, &ac.m_acFileBlock, r.ac_acFileBlock);
  Store(ac, &ac.m_acFileUnrecognizedLockdown, r.ac_acFileUnrecognizedLockdown);
  Store(ac, &ac.m_acFileUnrecognizedDetectOnly, r.ac_acFileUnrecognizedDetectOnly);
  Store(ac, &ac.m_acFileDrift, r.ac_acFileDrift);
  Store(ac, &ac.m_acFileErrorHash, r.ac_acFileErrorHash);
  Store(ac, &ac.m_acFileProcessImgPath, r.ac_acFileProcessImgPath);
  Store(ac, &ac.m_acFileErrorFileInfo, r.ac_acFileErrorFileInfo);
  Store(ac, &ac.m_evtFilePreCreateFromContainer, r.ac_evtFilePreCreateFromContainer);
  Store(ac, &ac.m_evtFilePostCloseFromContainer, r.ac_evtFilePostCloseFromContainer);
  Store(ac, &ac.m_evtFilePostChmodFromContainer, r.ac_evtFilePostChmodFromContainer);
  Store(ac, &ac.m_evtFilePostRenameFromContainer, r.ac_evtFilePostRenameFromContainer);
  Store(ac, &ac.m_evtPreCreateProcessFromContainer, r.ac_evtPreCreateProcessFromContainer);
  Store(ac, &ac.m_evtPreMmapProcessFromContainer, r.ac_evtPreMmapProcessFromContainer);
  Store(ac, &ac.m_ctrlInterpreterMatched, r.ac_ctrlInterpreterMatched);
  Store(ac, &ac.m_ctrlMsiInstallationMatched, r.ac_ctrlMsiInstallationMatched);
  Store(ac, &ac.m_ctrlNotInFixedDriveForWL, r.ac_ctrlNotInFixedDriveForWL);
  Store(ac, &ac.m_engStart, r.ac_engStart);
  Store(ac, &ac.m_engStartError, r.ac_engStartError);
  Store(ac, &ac.m_engStop, r.ac_engStop);
  Store(ac, &ac.m_engStopError, r.ac_engStopError);
  Store(ac, &ac.m_engStoreItem, r.ac_engStoreItem);
  Store(ac, &ac.m_engStoreItemError, r.ac_engStoreItemError);
  Store(ac, &ac.m_engAppCtl, r.ac_engAppCtl);
  Store(ac, &ac.m_engAppCtlError, r.ac_engAppCtlError);
  Store(ac, &ac.m_engGetInventory, r.ac_engGetInventory);
  Store(ac, &ac.m_engGetInventoryError, r.ac_engGetInventoryError);
  Store(ac, &ac.m_engSetRuleset, r.ac_engSetRuleset);
  Store(ac, &ac.m_engSetRulesetError, r.ac_engSetRulesetError);
  Store(ac, &ac.m_engGetMetrics, r.ac_engGetMetrics);
  Store(ac, &ac.m_engGetMetricsError, r.ac_engGetMetricsError);
  Store(ac, &ac.m_engSetConfig, r.ac_engSetConfig);
  Store(ac, &ac.m_engSetConfigError, r.ac_engSetConfigError);
  Store(ac, &ac.m_engPurgeDb, r.ac_engPurgeDb);
  Store(ac, &ac.m_engPurgeDbError, r.ac_engPurgeDbError);
  Store(ac, &ac.m_engFlushDbBuffer, r.ac_engFlushDbBuffer);
  Store(ac, &ac.m_engFlushDbBufferError, r.ac_engFlushDbBufferError);
  Store(ac, &ac.m_acScanSuccess, r.ac_acScanSuccess);
  Store(ac, &ac.m_acScanRetries, r.ac_acScanRetries);
  Store(ac, &ac.m_acScanFailedDirs, r.ac_acScanFailedDirs);
  // As with the other engine text, null leaves the attribute alone instead of writing an empty
  // one.
  if (r.ac_engine_text != nullptr) ac.SetACEngine(r.ac_engine_text);

  // From here to the command thread counts the values come from the running process, not from the
  // record, so they are slightly newer than the counters above.
  get_orvd_process_status_metrics(platform.m_processStatus);

  // Without a context there are no pools to ask, so the whole thread pool section is skipped and
  // keeps its earlier state.
  if (orvd_ctx *ctx = get_orvd_ctx()) copy_thread_pools(*ctx, platform.m_threadPoolEvent);

  // Zeroed before the call, so a field that the call does not set is reported as 0 and not as
  // stray memory.
  cmd_handler_ipc_info_t ipc{};
  get_orvd_ipc_cmd_thread_info(ipc);
  CPlatformSpecifiedIPCStatusEvent &ipc_status = platform.m_ipcStatus;
  Store(ipc_status, &ipc_status.m_numOfActiveCmdThreads, ipc.numOfActiveCmdThreads);
  Store(ipc_status, &ipc_status.m_numOfActiveCmdThreadsOverTimeout,
        ipc.numOfActiveCmdThreadsOverTimeout);

  Store(metrics, &metrics.m_KxspState, 0);

  CRTScanConfigurationMetrics &rts = metrics.m_am.m_scanConfiguration.m_realtimeScan;
  // The owner passed to Store is the nested object, not rts, because the null mark belongs to the
  // object that directly holds the attribute. The same holds for the behaviour monitor lines
  // below.
  Store(rts.m_machineLearning, &rts.m_machineLearning.m_soraqxFileScanEnabled,
        r.rts_soraqxFileScanEnabled);
  Store(rts.m_behaviorMonitor, &rts.m_behaviorMonitor.m_hulvoEnabled, r.rts_hulvoEnabled);
  Store(rts.m_behaviorMonitor, &rts.m_behaviorMonitor.m_hulvoReportEnabled,
        r.rts_hulvoReportEnabled);
  Store(rts, &rts.m_scanEnabled, r.rts_scanEnabled);
  rts.SetScanSchedule(in_place_text(r.rts_scanSchedule, sizeof(r.rts_scanSchedule)).c_str());

  CTelemetryMetricsEvent &telemetry = platform.m_telemetry;
  // The three texts are tested one by one, so one that is missing does not hold back the others.
  if (r.topn_scanned_files_text != nullptr) telemetry.SetTopNScannedFiles(r.topn_scanned_files_text);
  if (r.topn_busy_processes_text != nullptr) telemetry.SetTopNBusyProcess(r.topn_busy_processes_text);
  if (r.topn_directories_text != nullptr) telemetry.SetTopNDirPath(r.topn_directories_text);

  // These values go under the platform branch's m_am, while the scan configuration above and the
  // ezapi values below go under the m_am of the document itself.
  CODScanLinuxMetricsEvent &ods = platform.m_am.m_odsScan;
  Store(ods, &ods.m_mtOdsEnabled, r.ods_mtOdsEnabled);
  Store(ods, &ods.m_numOfThreadScanCount, r.ods_numOfThreadScanCount);
  Store(ods, &ods.m_numOfQueuedTask, r.ods_numOfQueuedTask);
  Store(ods, &ods.m_numOfBypassScan, r.ods_numOfBypassScan);

  CEzapiEngineMetrics &ezapi = metrics.m_am.m_ezapi.m_ezapiEngine;
  Store(ezapi, &ezapi.m_scanFlag, r.ezapix_scan_flag);
  Store(ezapi, &ezapi.m_disableReason, r.ezapix_disable_reason);
  Store(ezapi, &ezapi.m_telemetryEnable, r.ezapix_telemetry_enabled);
  ezapi.SetMetrics(r.ezapix_metrics_text);
  ezapi.SetTelemetry(r.ezapix_telemetry_text);
}

// Serves the command: builds an event with an empty result record, sends it round, copies the
// record and releases the event. It returns -1 if the command is refused or an allocation fails,
// with metrics untouched. A return of 0 means that the event was sent, not that a record was
// copied.
int am_get_metrics(CMetricsEvent &metrics) {
  // The function's own name is the key handed to the gate, so renaming the function changes what
  // the gate is asked about.
  if (!should_execute_ipc_command(__func__)) return -1;
  ORVD_LOG(ORVD_LOG_INFO, "am_get_metrics");
  _orvd_event *event = orvd_event_alloc(0);
  if (event == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "Allocate event failed");
    return -1;
  }
  EventDispatchResult *result = EventDispatchResultCreate(ORVD_DISPATCH_RESULT_TYPE_METRICS);
  if (result == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR,
             "Can not allocate event dispatch result for ORVD_DISPATCH_RESULT_TYPE_METRICS");
    // The result does not exist yet, so the event is the only thing to give back on this path.
    orvd_event_release(event);
    return -1;
  }
  event->target = ORVD_MODULE_ID_DISPATCHER;
  event->source = ORVD_MODULE_ID_CMDHANDLER;
  event->type = ORVD_EVENT_DISPATCHER_GET_METRICS;
  // From here the event carries the result together with its free function, and this function no
  // longer frees the result itself.
  event->result_data = result;
  event->result_size = sizeof(EventDispatchResult);
  event->result_free = EventDispatchResultFree;
  // The send must be synchronous: the record is read on the next lines, and the modules have to be
  // done writing by then.
  send_orvd_event_sync(event);
  // A receiver may have replaced the record; only one of the full size is read.
  const auto *record = static_cast<const orvd_dispatch_metrics *>(result->data);
  // A record smaller than the structure would be read past its end, so it is skipped and metrics
  // stays as it came in. A larger one is accepted, and only its leading part is used.
  if (record != nullptr && result->size >= sizeof(orvd_dispatch_metrics))
    cmd_handler_fill_metrics(*record, metrics);
  // Released only after the copy, because the record is reached through the result that the event
  // carries.
  orvd_event_release(event);
  return 0;
}
