/* Scan control's way into the active-content scanner: the data-type step
 * taken before the content checks. */
#ifndef SCTRL_AC_BRIDGE_H
#define SCTRL_AC_BRIDGE_H

#include "keld.h"
#include "orvd_scan_records.h"

extern "C" {

/* Sets the result's data_type and data_subtype (-2 each when they cannot
 * be told): 0. */
int am_engine_check_mime_type(EZHANDLE handle, EZIOPlugIn *plugin, orvd_scan_result *result);

}  // extern "C"

#endif
