// Placeholder until the actions on scanned files are built: no action is
// taken and -99 says so, so a caller never mistakes it for a success.
#include "sctrl_action.h"

extern "C" int sctrl_engine_take_action_local(EZIOPlugIn *, EZHANDLE, orvd_scan_result *) {
  return -99;
}
