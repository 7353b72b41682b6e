/*
 * Allocates and frees the report record together with the 16 texts it owns. A new record is
 * zeroed, so texts that were never set are null and free() skips them.
 */
#include <stdlib.h>

#include "orvd_payload_records.h"
#include "orvd_record_alloc.h"

namespace {
using TextField = char *orvd_bm_report_event_t::*;

constexpr TextField kOwnedTexts[] = {
    &orvd_bm_report_event_t::policyId,    &orvd_bm_report_event_t::sectionId,
    &orvd_bm_report_event_t::infectedFilePath, &orvd_bm_report_event_t::commandLine,
    &orvd_bm_report_event_t::target,      &orvd_bm_report_event_t::userName,
    &orvd_bm_report_event_t::groupName,   &orvd_bm_report_event_t::fileMD5,
    &orvd_bm_report_event_t::fileSHA1,    &orvd_bm_report_event_t::fileSHA256,
    &orvd_bm_report_event_t::cve,         &orvd_bm_report_event_t::mitre,
    &orvd_bm_report_event_t::malwareName, &orvd_bm_report_event_t::targetMD5,
    &orvd_bm_report_event_t::targetSHA1,  &orvd_bm_report_event_t::targetSHA256,
};
// Catches a change in the length of the table at build time. A text missing from the table would
// leak whenever a report is freed.
static_assert(sizeof kOwnedTexts / sizeof kOwnedTexts[0] == 16, "the report owns 16 texts");
}  // namespace

extern "C" {

orvd_bm_report_event_t *orvd_event_bm_report_new(void) {
  return static_cast<orvd_bm_report_event_t *>(
      orvd_record_calloc(1, sizeof(orvd_bm_report_event_t)));
}

// The texts must come from malloc or a compatible allocator, as they are passed to free().
void orvd_event_bm_report_free(orvd_bm_report_event_t *report) {
  if (report == nullptr) return;
  for (TextField field : kOwnedTexts) free(report->*field);
  free(report);
}
}
