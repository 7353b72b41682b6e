/* Profile selection and the request scan of one file: which configuration
 * info a machine's record assigns to a scan at this moment, and the rules
 * (real-time event filter, size limit, network directories, exclusion
 * lists) before the engine scan of the file with that profile's instance in
 * the generation the scan runs on. Also the module-wide maximum file scan
 * size. */
#ifndef SCTRL_SCAN_H
#define SCTRL_SCAN_H

#include <stdint.h>
#include <time.h>

#include "keld_ioplugin.h"
#include "orvd_scan_records.h"
#include "sctrl_module.h"

/* Result codes of a scan result that this part and its callers set. */
#define SCTRL_RESULT_NONE 0
#define SCTRL_RESULT_CLEAN 1
#define SCTRL_RESULT_VIRUS 2
#define SCTRL_RESULT_SCAN_ERROR 3
#define SCTRL_RESULT_UNSCANNABLE 4
#define SCTRL_RESULT_SKIPPED 8
#define SCTRL_RESULT_EVENT_SKIPPED 14

/* The error status of a file skipped for its size or location. */
#define SCTRL_SKIP_ERROR_STATUS (-89)
#define SCTRL_DETECTED_ENGINE_TYPE 0x48000227u

extern "C" {

/* A referenced info or NULL; the caller releases it with
 * am_config_info_ref_dec. The uuid is compared exactly over its 48 bytes;
 * real-time scans take the hour slot of the current local time. */
scanctrl_am_config_info_t *sctrl_am_get_config_info_by_uuid(_sctrl_obj *obj, const char *uuid,
                                                            int profile_type);
/* The same at a given time (tests fix it). */
scanctrl_am_config_info_t *sctrl_am_get_config_info_at(_sctrl_obj *obj, const char *uuid,
                                                       int profile_type, time_t now);
/* The info's engine instance in the generation's own list, or NULL; takes
 * sctrl_mutex. */
scanctrl_am_engine_t *sctrl_engine_of(_sctrl_obj *obj, const scanctrl_am_config_info_t *info);

/* 3 no generation, 12 no profile, 0 for a skipped file, else the engine
 * scan's code. Everything is read from the result; the request is unused. */
int sctrl_do_scan(EZIOPlugIn *plugin, _sctrl_obj *obj, orvd_scan_request *request,
                  orvd_scan_result *result);

/* MB; 0 at load. The store is followed by a full barrier. */
uint32_t sctrl_get_max_file_scan_size(void);
/* The previous value. */
uint32_t sctrl_set_max_file_scan_size(uint32_t megabytes);
/* The byte limit a maximum stands for: 2 GiB for 0 or 2048 MB and more. */
uint64_t sctrl_file_scan_limit_bytes(uint32_t megabytes);

}  // extern "C"

#endif
