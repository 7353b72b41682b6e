/* The detection, object and error lists of a scan result: nodes appended at
 * the tail, each list held to its module-wide cap (sctrl_caps.h), node texts
 * allocated the way orvd_event_free_scan_result frees them. */
#ifndef SCTRL_RESULT_LISTS_H
#define SCTRL_RESULT_LISTS_H

#include "orvd_scan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 when the list is at its cap or memory runs out. The name is cut
 * to 63 characters; the node takes the result's ctime, mtime and a copy of
 * its detected_sha1. */
int sctrl_scan_add_virus_info(orvd_scan_result *result, const char *member_path, const char *name, int32_t type,
                              int32_t kind);

/* The new node, or NULL when the list is at its cap or memory runs out. The
 * name is framed in parentheses; the MIME text is the data-type table's for
 * (type, subtype), row 0's for a type the table does not know. With an
 * extension and a place for it, *mismatch is set to 1 when the extension
 * does not belong to the type and to 0 when a row that claims it is of the
 * type; otherwise it is left as it was. */
orvd_scan_object_info *sctrl_scan_add_object_info(orvd_scan_result *result, const char *name, const char *extension,
                                                  int32_t data_type, int32_t data_subtype, int *mismatch);

/* The new node, or NULL when the list is at its cap or memory runs out. */
orvd_scan_error_info *sctrl_scan_add_error_info(orvd_scan_result *result, const char *text, int32_t status);

/* 1 when ";" + the lower-cased extension + ";" (cut to 63 characters)
 * occurs in the list, else 0. */
int sctrl_ext_in_list(const char *list, const char *extension);

#ifdef __cplusplus
}
#endif

#endif
