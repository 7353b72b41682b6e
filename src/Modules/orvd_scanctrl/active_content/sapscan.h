/* Entry points of the active-content scanner and its XSLT hook. */
#ifndef SAPSCAN_H
#define SAPSCAN_H

#include <stdint.h>

#include "keld_ioplugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Builds the whole vocabulary (XSLT hook, decoder tables, keyword sets,
 * literal strings, class tables). Returns the number of records built when
 * every build succeeded, or a negative value (minus the number of failed
 * builds) when any failed; each failure is logged and leaves its record empty
 * ("no keyword"), the others are built all the same. Calling it again
 * rebuilds from scratch. */
int sapscan_scan_init(void);
/* Frees everything sapscan_scan_init built, also after a partial failure. */
void sapscan_scan_fini(void);

/* The encoding a byte-order mark at the start of the file declares (0 with
 * none or when the file cannot be read); *sniffed is the encoding to try
 * next (the sniffer's guess when there is no mark). */
int sapscan_get_encoding(EZIOPlugIn *plugin, int *sniffed);

/* Scans of one kind of content: a detection id above 0, or <= 0 for none.
 * The limit is in bytes (0: the whole file); the file is read only through
 * the plug-in. */
int sapscan_scan_text(EZIOPlugIn *plugin, const char *path, uint64_t limit, int encoding);
int sapscan_scan_bin(EZIOPlugIn *plugin, const char *path, uint64_t limit, int encoding);
int sapscan_scan_pdf(EZIOPlugIn *plugin, const char *path, uint64_t limit, int encoding);
int sapscan_scan_gifar(EZIOPlugIn *plugin, const char *path, uint64_t limit, int encoding);
/* Reads at most the first 6 bytes, whatever the encoding. */
int sapscan_scan_gifar_jar(EZIOPlugIn *plugin, const char *path, int encoding);

/* What the XSLT hook hands back with each piece of transformed output: the
 * sub-context that scans it and its encoding. */
struct scan_ctx;
typedef struct xslt_scan_record {
  struct scan_ctx *ctx;
  int encoding;
} xslt_scan_record;

/* Called with each piece of output (text, length, record); returns length. */
typedef int (*xslt_result_callback)(const char *text, int len, xslt_scan_record *record);
/* Called once when the transformation has finished. */
typedef void (*xslt_final_callback)(xslt_scan_record *record);

/* This system transforms nothing: a real processor would load style sheets
 * named by the documents being scanned. xslt_init and xslt_transform return
 * 0; xslt_transform never calls back. */
int xslt_init(void);
int xslt_transform(const char *path, const char *stylesheet, xslt_scan_record *record,
                   xslt_result_callback result, xslt_final_callback final_callback);
void xslt_fini(void);

#ifdef __cplusplus
}
#endif

#endif
