// Fills a metrics record so that every field the agent bridge reports holds
// a value derived from its own byte offset: a 64-bit or 32-bit counter holds
// its offset, a flag 1, a text (owned or in place) "t<offset>". A report
// then shows at once which record field each attribute was read from.
#ifndef TESTS_COMMON_MODULES_METRICS_STAMP_H
#define TESTS_COMMON_MODULES_METRICS_STAMP_H

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvd_dispatch.h"

// Writes the offset as text, so 16528 becomes "t16528", seven bytes with the terminator. snprintf
// cuts the text to the buffer's size and still terminates it.
inline void MetricsStampText(char *buffer, size_t size, size_t offset) {
  snprintf(buffer, size, "t%zu", offset);
}

// The record must come in zeroed or already validly filled, because its owned text pointers are
// freed before they are replaced. The new texts are heap copies that belong to the record.
inline void StampMetricsRecord(orvd_dispatch_metrics *record) {
  char *bytes = reinterpret_cast<char *>(record);
  // Runs of 64-bit counters, [begin, end).
  const size_t runs[][2] = {
      {offsetof(orvd_dispatch_metrics, im_evtPostClose), offsetof(orvd_dispatch_metrics, im_engine_text)},
      {offsetof(orvd_dispatch_metrics, pexlor_numOfCacheQuery),
       offsetof(orvd_dispatch_metrics, pexlor_processTableVersion)},
      {offsetof(orvd_dispatch_metrics, pexlor_numOfProcessClone),
       offsetof(orvd_dispatch_metrics, sensor_metrics_report)},
      {offsetof(orvd_dispatch_metrics, sync_file_events),
       offsetof(orvd_dispatch_metrics, ac_inventoryBuildStatus)},
      {offsetof(orvd_dispatch_metrics, ac_inventoryScanTimeStart), 15784},
      {offsetof(orvd_dispatch_metrics, ac_inventoryDriveVisited),
       offsetof(orvd_dispatch_metrics, ac_acScanSuccess)},
      {offsetof(orvd_dispatch_metrics, ac_acScanRetries), offsetof(orvd_dispatch_metrics, ac_engine_text)},
  };
  // Ends are exclusive: three runs stop right at im_engine_text, sensor_metrics_report and
  // ac_engine_text, since a counter written over such a pointer would later reach free() as an
  // address.
  for (const auto &run : runs)
    for (size_t at = run[0]; at < run[1]; at += 8) {
      int64_t value = static_cast<int64_t>(at);
      // memcpy copies the bytes without treating the raw position as an int64_t object, so
      // alignment and aliasing rules don't matter.
      memcpy(bytes + at, &value, sizeof value);
    }
  // These fields are four bytes wide, so they are stamped apart from the runs; an eight-byte write
  // would spill into the neighbouring field.
  for (size_t at : {offsetof(orvd_dispatch_metrics, ods_numOfThreadScanCount),
                    offsetof(orvd_dispatch_metrics, ods_numOfQueuedTask),
                    offsetof(orvd_dispatch_metrics, ods_numOfBypassScan),
                    offsetof(orvd_dispatch_metrics, ac_inventoryBuildStatus),
                    offsetof(orvd_dispatch_metrics, ezapix_scan_flag),
                    offsetof(orvd_dispatch_metrics, ezapix_disable_reason)}) {
    int32_t value = static_cast<int32_t>(at);
    memcpy(bytes + at, &value, sizeof value);
  }
  // A bool has no room for an offset, so two flags swapped in a report look the same.
  for (bool *flag : {&record->ods_mtOdsEnabled, &record->ac_acScanSuccess,
                     &record->rts_soraqxFileScanEnabled, &record->rts_hulvoEnabled,
                     &record->rts_hulvoReportEnabled, &record->rts_scanEnabled,
                     &record->ezapix_telemetry_enabled})
    *flag = true;
  struct InPlace {
    char *buffer;
    size_t size;
  };
  // sizeof is taken on the array members here, because the size is lost once they become char
  // pointers.
  for (const InPlace &text : {InPlace{record->pexlor_engineVersion, sizeof record->pexlor_engineVersion},
                              InPlace{record->pexlor_processTableVersion,
                                      sizeof record->pexlor_processTableVersion},
                              InPlace{record->rts_scanSchedule, sizeof record->rts_scanSchedule}})
    MetricsStampText(text.buffer, text.size, static_cast<size_t>(text.buffer - bytes));
  // The stamp is the offset of the pointer field within the record, not of the string it points
  // to.
  for (char **owned : {&record->im_engine_text, &record->sensor_metrics_report,
                       &record->ac_engine_text, &record->outside_text_16528,
                       &record->outside_text_16552, &record->topn_scanned_files_text,
                       &record->topn_busy_processes_text, &record->topn_directories_text,
                       &record->outside_text_16784, &record->ezapix_metrics_text,
                       &record->ezapix_telemetry_text}) {
    // Enough for "t", the 20 digits of the largest 64-bit offset and the terminator.
    char text[24];
    MetricsStampText(text, sizeof text, static_cast<size_t>(reinterpret_cast<char *>(owned) - bytes));
    // Freeing first lets a record be stamped again without leaking; a null pointer is fine.
    free(*owned);
    *owned = strdup(text);
  }
}

#endif
