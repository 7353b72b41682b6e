/* Scan control's bridge into the active-content scanner: the scanner starts
 * and stops with the module, and each file scan settles the file's data type
 * and runs the active-content scan that suits it, before the engine sees
 * the file. A finding becomes a detection named QV_ACTIVE_CONTENT_... with
 * type 12, kind 8, and the result code 12. */
#ifndef SCTRL_AC_BRIDGE_H
#define SCTRL_AC_BRIDGE_H

#include <stdint.h>

#include "keld.h"
#include "keld_ioplugin.h"
#include "orvd_scan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result code and detection of an active-content finding. */
#define SCTRL_AC_RESULT_CODE 12
#define SCTRL_AC_VIRUS_TYPE 12
#define SCTRL_AC_VIRUS_KIND 8

/* Bits of the result's flags read here. */
#define SCTRL_FLAG_ACTIVE_CONTENT 0x04u /* the caller runs the active-content scan */
#define SCTRL_FLAG_RECLASSIFY 0x80u     /* re-classify the data type from the content */

/* Bytes of the binary scan of a file whose type has no scan of its own. */
#define SCTRL_AC_UNKNOWN_TYPE_LIMIT 1024

/* Builds the scanner's vocabulary: the result of sapscan_scan_init (minus the
 * number of records that failed to build when any failed, logged at level
 * 3). While scans of an earlier life are still running the vocabulary they
 * use is kept, not rebuilt (logged, 0). */
int am_engine_sap_init(void);
/* Frees the vocabulary. While scans are still running it is left in place
 * (logged at level 3): it leaks at exit rather than being freed under them. */
void am_engine_sap_fini(void);

/* Sets the result's data_type and data_subtype from the engine (or, with
 * sctrl_filetype_cache_enable, from the file-metadata library), -2 each when
 * the query fails; with flag bit 7 re-classifies them from the content.
 * 0, or the result of the re-classification when it ran. */
int am_engine_check_mime_type(EZHANDLE handle, EZIOPlugIn *plugin, orvd_scan_result *result);

/* Runs the active-content scan that suits the result's data type and, on a
 * finding, adds its detection and sets result_code 12 (at most one detection
 * per call). A scan that finds nothing or cannot read the file changes
 * nothing. Always 0. */
int am_engine_scan_active_content(EZIOPlugIn *plugin, orvd_scan_result *result);

/* Scans inside the two per-scan functions right now. */
int am_engine_sap_scans_in_flight(void);

#ifdef __cplusplus
}
#endif

#endif
