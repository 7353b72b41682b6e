// The data type of the file about to be scanned, from the file-metadata
// library or the engine. Re-classification from the content comes with the
// active-content scanner's bridge.
#include "keld.h"
#include "sctrl_ac_bridge.h"
#include "sctrl_content.h"
#include "sctrl_log.h"
#include "sctrl_module.h"

extern "C" int am_engine_check_mime_type(EZHANDLE handle, EZIOPlugIn *plugin, orvd_scan_result *result) {
  if (result == nullptr) return 0;
  result->data_type = -2;
  result->data_subtype = -2;
  if (sctrl_filetype_cache_enable) {
    int type = -2;
    int subtype = -2;
    if (am_engine_pexlor_filetype_query(handle, plugin, result, result->path,
                                        SCTRL_FILETYPE_QUERY_FILE, &type, &subtype) == 0) {
      result->data_type = type;
      result->data_subtype = subtype;
    }
  } else {
    int16_t type = -2;
    int16_t subtype = -2;
    int rc = EZResourceDataType(handle, plugin, EZ_RESOURCE_PLUGIN, 0, 0, &type, &subtype);
    if (rc < 0) {
      SCTRL_LOG(ORVD_LOG_NOTICE, "EZResourceDataType() failed: %d", rc);
      return 0;
    }
    result->data_type = type;
    result->data_subtype = subtype;
  }
  SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_check_dtype() doing: dt_type(%d,%d) path[%s]", result->data_type,
            result->data_subtype, result->path != nullptr ? result->path : "");
  return 0;
}
