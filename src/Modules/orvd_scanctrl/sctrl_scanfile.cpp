// The engine scan of one file. Only the refusal without an engine instance
// is here so far: with an instance the file is left unscanned and its
// result code stays 0 (no outcome), which answers a file access with
// "allow without a verdict".
#include "sctrl_scanfile.h"

#include "sctrl_log.h"

extern "C" {

int am_engine_scanfile_local(EZIOPlugIn *, scanctrl_am_engine_t *engine, const char *, orvd_scan_result *) {
  if (engine == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "sctrl_enginfo_scanfile_local(): enginfo is NULL.");
    return 14;
  }
  return 0;
}

}  // extern "C"
