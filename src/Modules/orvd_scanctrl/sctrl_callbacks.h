/* The engine callbacks every configured engine instance registers, and the
 * malware-type names detections are classified by. The callbacks run on the
 * scanning thread inside EZScanResource with the user data {scan result,
 * file-access plug-in or NULL}. */
#ifndef SCTRL_CALLBACKS_H
#define SCTRL_CALLBACKS_H

#include "keld.h"
#include "orvd_scan_records.h"

/* The pair handed to EZScanResource as its user data. */
typedef struct sctrl_scan_user_data {
  orvd_scan_result *result;
  EZIOPlugIn *plugin;
} sctrl_scan_user_data;

#define SCTRL_MALWARE_TYPE_COUNT 17
/* The index a major-type name that matches no entry stands for. */
#define SCTRL_MALWARE_TYPE_UNKNOWN 17

extern "C" {

/* Index = malware type (the kind of a virus-information entry and the index
 * into the profile's action tables). */
extern const char *const orvd_scan_malware_type_table[SCTRL_MALWARE_TYPE_COUNT];

int sctrl_process_file(EZHANDLE context, EZPFCB *pfcb, int time, int *action);
int sctrl_pre_exact_arch(EZHANDLE context, const char *path, const char *archive_name,
                         void *user_data);
int sctrl_post_exact_arch(EZHANDLE context, EZRESOURCE *resource, void *user_data);
int sctrl_process_ole_embed(EZHANDLE context, EZOLEEMBEDINFO *info, void *user_data);

}  // extern "C"

#endif
