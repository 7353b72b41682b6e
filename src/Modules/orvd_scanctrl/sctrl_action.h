/* The configured actions on a scanned file after its engine scan. */
#ifndef SCTRL_ACTION_H
#define SCTRL_ACTION_H

#include "keld.h"
#include "orvd_scan_records.h"

extern "C" {

/* Takes the result's first action and, when it failed, the second: 0. */
int sctrl_engine_take_action_local(EZIOPlugIn *plugin, EZHANDLE child, orvd_scan_result *result);

}  // extern "C"

#endif
