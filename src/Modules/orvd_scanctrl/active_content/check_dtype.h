/* The data-type re-classification of the active-content scanner: refines the
 * scan engine's (data type, subtype) pair from the file's first bytes, its
 * text and its extension. */
#ifndef CHECK_DTYPE_H
#define CHECK_DTYPE_H

#include "keld_ioplugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Content flags of check_text_file besides the document kinds (2 HTML,
 * 6 HTML with script, 8 XML, 16 SVG, 32 XSL, 64 XHTML, 256 HTA). */
#define DTYPE_TEXT 1
#define DTYPE_DELIMITED 128

/* Rewrites *type and *subtype in place. The extension is given without its
 * dot, NULL or "" for none, and is compared without regard to case. The file
 * is read only through the plug-in. Returns 0. */
int sapscan_check_dtype(EZIOPlugIn *plugin, const char *extension, int *type, int *subtype);

/* Looks at no more than the first 4096 bytes, starting after `offset` bytes
 * (a byte-order mark). 0: not text or unreadable; else DTYPE_TEXT ORed with
 * the document-kind flags and DTYPE_DELIMITED. *lines (when not NULL) is the
 * number of line ends seen. */
int check_text_file(EZIOPlugIn *plugin, int offset, int encoding, int *lines);

/* The document-kind flags of the tag at pos (a "<" inside [start, end)), or
 * 0; `leading` picks the table of tags that may open a document. */
int match_tags(int leading, const unsigned char *start, const unsigned char *pos, const unsigned char *end,
               int encoding);

#ifdef __cplusplus
}
#endif

#endif
