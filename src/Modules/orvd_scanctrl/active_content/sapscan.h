/* Entry points of the active-content scanner and its XSLT hook. */
#ifndef SAPSCAN_H
#define SAPSCAN_H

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
