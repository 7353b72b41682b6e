/* The engine scan of one file with one configured engine instance, called
 * by the request scan after the exclusions and size checks. */
#ifndef SCTRL_SCANFILE_H
#define SCTRL_SCANFILE_H

#include "keld_ioplugin.h"
#include "orvd_scan_records.h"
#include "sctrl_engine.h"

extern "C" {

/* 0 when the scan ended without an action to report, 14 without an engine
 * instance or on failure; the path is not used. */
int am_engine_scanfile_local(EZIOPlugIn *plugin, scanctrl_am_engine_t *engine, const char *path,
                             orvd_scan_result *result);

}  // extern "C"

#endif
