/* The file-access plug-in the real-time scan module builds over an open
 * descriptor and hands to the scan engine with each scan request. */
#ifndef AMSCAN_IOPLUGIN_H
#define AMSCAN_IOPLUGIN_H

#include "keld_ioplugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new table over `fd`, which the plug-in owns from then on; with fd -1 the
 * path is opened read-only (a regular file only). NULL on failure. The two
 * parameters and texts are kept for the caller and read by no callback; an
 * extra text makes deletion skip the path and remove the opened file by the
 * name its descriptor has now. */
EZIOPlugIn *CreateAmscanIOPlugin(const char *path, const char *second_text, int parameter1,
                                 int parameter2, int fd, const char *extra_text);
/* cf_Free: closes the descriptor, frees the texts, the handle and the table;
 * NULL is ignored. */
void FreeAmscanIOPlugin(EZIOPlugIn *plugin);

#ifdef __cplusplus
}
#endif

#endif
