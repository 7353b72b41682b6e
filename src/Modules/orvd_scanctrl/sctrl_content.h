/* The checks that classify a file before the engine scans it: its data
 * type, the object information with the MIME type of the data-type table,
 * the extension check and a pinned profile's MIME lists; the file-type
 * query through the file-metadata library; and the file hashes taken after
 * a detection. */
#ifndef SCTRL_CONTENT_H
#define SCTRL_CONTENT_H

#include "keld.h"
#include "orvd_scan_records.h"

/* Result codes the checks set. */
#define SCTRL_RC_MIME_EXCLUDED 10
#define SCTRL_RC_MIME_BLOCKED 11
#define SCTRL_RC_UNSUITABLE_EXTENSION 13

/* The caller flags of the file-type query. */
#define SCTRL_FILETYPE_QUERY_MEMBER 0
#define SCTRL_FILETYPE_QUERY_FILE 1

extern "C" {

/* The result code after the checks: 0 lets the engine scan the file. */
int am_engine_scan_content(EZHANDLE child, EZIOPlugIn *plugin, orvd_scan_result *result);

/* Asks the file-metadata library for the engine-style data type of the
 * file read through the plug-in: 0 with *type and *subtype written, or the
 * library's code with both left as they were. */
int am_engine_pexlor_filetype_query(EZHANDLE context, EZIOPlugIn *plugin, orvd_scan_result *result,
                                    const char *name, int flag, int *type, int *subtype);

/* The hashes the result's settings want, through the plug-in; a failure is
 * logged and leaves the result without them. */
void sctrl_engine_hash_file(EZIOPlugIn *plugin, orvd_scan_result *result);

}  // extern "C"

#endif
