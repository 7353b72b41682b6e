/* The engine callbacks every configured engine instance registers, the
 * detection handling behind them, and the names detections are classified
 * by. The callbacks run on the scanning thread inside EZScanResource with
 * the user data {scan result, file-access plug-in or NULL} and touch only
 * the scan result of their own scan. */
#ifndef SCTRL_CALLBACKS_H
#define SCTRL_CALLBACKS_H

#include <stddef.h>

#include "keld.h"
#include "orvd_scan_records.h"
#include "sctrl_action.h" /* the action codes */

/* The pair handed to EZScanResource as its user data. */
typedef struct sctrl_scan_user_data {
  orvd_scan_result *result;
  EZIOPlugIn *plugin;
} sctrl_scan_user_data;

#define SCTRL_MALWARE_TYPE_COUNT 17
/* The index a major-type name that matches no entry stands for. */
#define SCTRL_MALWARE_TYPE_UNKNOWN 17
/* Malware types the detection handling gives of itself. */
#define SCTRL_MALWARE_TYPE_GENERIC 6
#define SCTRL_MALWARE_TYPE_OTHER 7
#define SCTRL_MALWARE_TYPE_ACTIVE_CONTENT 8
#define SCTRL_MALWARE_TYPE_BLOCKED 9
#define SCTRL_MALWARE_TYPE_CVE_EXPLOIT 10
#define SCTRL_MALWARE_TYPE_HEURISTIC 11
#define SCTRL_MALWARE_TYPE_QHW 12
#define SCTRL_MALWARE_TYPE_UDF 13
#define SCTRL_MALWARE_TYPE_EZX 16

/* The three detection sources, index into the result's source_info. */
#define SCTRL_SOURCE_UDF 0
#define SCTRL_SOURCE_QHW 1
#define SCTRL_SOURCE_GLOBAL 2

#define SCTRL_OFFICE_MACRO_COUNT 9

/* Options in the low byte of the result's flags. */
#define SCTRL_SCAN_OBJECT_INFO 0x01u
#define SCTRL_SCAN_MIME_CHECK 0x02u
#define SCTRL_SCAN_ACTIVE_CONTENT 0x04u
#define SCTRL_SCAN_OLE_JS 0x08u
#define SCTRL_SCAN_ARCHIVE_ERRORS 0x10u
#define SCTRL_SCAN_BLOCK_UNSUITABLE 0x20u
#define SCTRL_SCAN_SHORT_ARCHIVE_PATH 0x40u
#define SCTRL_SCAN_RECLASSIFY 0x80u

/* Values the callbacks return to the engine besides 0. */
#define SCTRL_CB_APPLY 1
#define SCTRL_CB_ERROR 14

/* The archive path text's buffer. */
#define SCTRL_ARCHIVE_PATH_SIZE 4096

extern "C" {

/* Index = malware type (the kind of a virus-information entry and the index
 * into the profile's action tables). */
extern const char *const orvd_scan_malware_type_table[SCTRL_MALWARE_TYPE_COUNT];
/* Names of the three source blocks: "UDF", "QHW", "GLOBAL". */
extern const char *const orvd_scan_virus_detection_type_table[ORVD_SCAN_SOURCE_BLOCKS];
/* Virus names reported as active content when the scan asks for it. */
extern const char *const office_macros[SCTRL_OFFICE_MACRO_COUNT];

/* The process-file callback: dispatches by call time. */
int sctrl_process_file(EZHANDLE context, EZPFCB *pfcb, int time, int *action);
/* An object the engine reported with an error at time 1. 0. */
int sctrl_scan_error_callback(EZHANDLE context, EZPFCB *pfcb);
/* An object reported at time 1 with action -1: 0, or 14 after an engine
 * error that is no unscannable status. */
int sctrl_scan_callback(EZHANDLE context, EZPFCB *pfcb, int *action);
/* After the engine applied the first action to an object: 0 go on, 1 apply
 * the action now set, -88 stop the scan. */
int sctrl_action_callback(EZHANDLE context, EZPFCB *pfcb, int *action);
/* After the second action. 0. */
int sctrl_action2_callback(EZHANDLE context, EZPFCB *pfcb, int *action);
/* Stores an action and its result in the last virus-information entry as
 * its first (type 2) or second (type 3) action: 0, or -1 without an entry. */
int sctrl_scan_set_action_result(orvd_scan_result *result, int type, uint8_t action,
                                 uint32_t action_result);

int sctrl_pre_exact_arch(EZHANDLE context, const char *path, const char *archive_name,
                         void *user_data);
int sctrl_post_exact_arch(EZHANDLE context, EZRESOURCE *resource, void *user_data);
int sctrl_process_ole_embed(EZHANDLE context, EZOLEEMBEDINFO *info, void *user_data);
/* For the engine's advanced file information; not registered by the module. */
int sctrl_adv_file_info_callback(EZHANDLE context, const EZAFIHEADER *chain, void *user_data);

/* The archive path text of the object into buffer (SCTRL_ARCHIVE_PATH_SIZE
 * bytes): "(a(b(c)))" for c inside member b inside member a, "(c)" in the
 * short form, nothing at layer 0. Its length. */
int sctrl_format_archive_path(const EZPFCB *pfcb, char *buffer, int short_form);

/* Frees the texts of the three source blocks and clears them. */
void sctrl_clear_source_info(orvd_scan_result *result);

}  // extern "C"

#endif
