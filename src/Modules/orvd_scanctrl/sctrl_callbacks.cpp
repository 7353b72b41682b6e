// The engine callbacks. Only their guard steps are here so far: every
// object is let through without a change to the scan result.
#include "sctrl_callbacks.h"

#include "sctrl_log.h"

namespace {

orvd_scan_result *result_of(void *user_data) {
  return user_data == nullptr ? nullptr : static_cast<sctrl_scan_user_data *>(user_data)->result;
}

}  // namespace

extern "C" {

const char *const orvd_scan_malware_type_table[SCTRL_MALWARE_TYPE_COUNT] = {
    "Joke",           "Trojan",        "Virus",           "Test_Virus",  "Spyware",
    "Packer",         "Generic",       "Other",           "Active Content",
    "Blocked File Type", "CVE Exploit", "Heuristic File", "QHW_",        "UDF_",
    "Vandrel",        "Vandrel Adc",   "Predictive Detection"};

int sctrl_process_file(EZHANDLE /*context*/, EZPFCB *pfcb, int /*time*/, int * /*action*/) {
  if (pfcb == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "%s: pfcb NULL", __func__);
    return 0;
  }
  if (result_of(pfcb->UserData) == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "%s: sresult NULL", __func__);
    return 0;
  }
  return 0;
}

int sctrl_pre_exact_arch(EZHANDLE /*context*/, const char *path, const char *archive_name,
                         void *user_data) {
  orvd_scan_result *result = result_of(user_data);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%d] path=[%s] archivename=[%s]",
            result != nullptr ? (int)result->scan_id : 0, path != nullptr ? path : "",
            archive_name != nullptr ? archive_name : "");
  return 0;
}

int sctrl_post_exact_arch(EZHANDLE /*context*/, EZRESOURCE *resource, void *user_data) {
  if (resource == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "%s: NULL Res", __func__);
    return 0;
  }
  if (result_of(user_data) == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "%s: NULL sresult", __func__);
    return 0;
  }
  return 0;
}

int sctrl_process_ole_embed(EZHANDLE /*context*/, EZOLEEMBEDINFO *info, void *user_data) {
  orvd_scan_result *result = result_of(user_data);
  if (result == nullptr) return 0;
  if (info == nullptr) {
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] sctrl_process_ole_embed(%d) oei=NULL", result->scan_id,
              0);
    return 0;
  }
  return 0;
}

}  // extern "C"
