// The command operations. Until each is built it passes the gate and answers
// -1; the stop-process command is complete.
#include "cmd_handler_kxam.h"

#include "cmd_handler.h"
#include "orvd_log.h"
#include "orvd_module.h"

#define KXAM_NOT_BUILT()                             \
  do {                                               \
    if (!should_execute_ipc_command(__func__)) return -1; \
    return -1;                                       \
  } while (0)

int am_scan_enqueue_scheduled(const char *) { KXAM_NOT_BUILT(); }
int am_scan_enqueue_manual(const char *) { KXAM_NOT_BUILT(); }
int am_scan_sync_manual(const char *, const wxString &, wxString &) { KXAM_NOT_BUILT(); }
int am_scan_cancel(const char *) { KXAM_NOT_BUILT(); }
int am_scan_get_status(const char *, KxaPluginAm::CAmStatus &) { KXAM_NOT_BUILT(); }
int am_update_engine() { KXAM_NOT_BUILT(); }
int am_update_pattern() { KXAM_NOT_BUILT(); }
int am_get_kxva_status(KxaPluginAm::CKxvaStatus &) { KXAM_NOT_BUILT(); }
int am_stop_vm(const char *) { KXAM_NOT_BUILT(); }
int am_vmotion_save(const char *) { KXAM_NOT_BUILT(); }
int am_vmotion_restore(const char *) { KXAM_NOT_BUILT(); }
int im_scan_enqueue_baseline(const char *) { KXAM_NOT_BUILT(); }
int im_scan_enqueue_incremental(const char *) { KXAM_NOT_BUILT(); }
int am_quarantine_file_restore(const char *, const char *) { KXAM_NOT_BUILT(); }
int am_recommendation_scan(const char *, int &, const wxString &, wxString &) { KXAM_NOT_BUILT(); }
int am_notify(const char *, const char *, uint32_t) { KXAM_NOT_BUILT(); }
int am_set_sapscan_ability(int) { KXAM_NOT_BUILT(); }
int am_get_metrics(KxaPluginAm::CMetricsEvent &) { KXAM_NOT_BUILT(); }
int am_rts_schedule_check() { KXAM_NOT_BUILT(); }
int ac_build_inventory(const char *, const char *, uint32_t) { KXAM_NOT_BUILT(); }
int ac_get_inventory(const char *, const char *, uint32_t, char **, size_t *) { KXAM_NOT_BUILT(); }
int ac_set_rulesets(const char *, const char *, uint32_t) { KXAM_NOT_BUILT(); }
int ac_set_config(const char *, const char *, uint32_t) { KXAM_NOT_BUILT(); }
int ac_get_status(const char *, const char *, uint32_t, void **, size_t *) { KXAM_NOT_BUILT(); }
int ac_get_metrics(const char *, char **, int *) { KXAM_NOT_BUILT(); }
int ac_check_running_process_status(const char *, const char *, uint32_t, void **, size_t *) {
  KXAM_NOT_BUILT();
}
int am_get_sensor_indicator(wxString &, const char *, uint32_t) { KXAM_NOT_BUILT(); }
int am_get_sensor_activity(wxString &, const char *, uint32_t) { KXAM_NOT_BUILT(); }
int rtim_set_config(const char *, const char *, uint32_t) { KXAM_NOT_BUILT(); }
int sensor_set_xdr_config(const char *, const char *, uint32_t) { KXAM_NOT_BUILT(); }
int am_get_rts_topn_scanned_files(const char *, uint32_t) { KXAM_NOT_BUILT(); }
int am_get_rts_topn_busy_process(const char *, uint32_t) { KXAM_NOT_BUILT(); }
int am_get_rts_topn_dir_path(const char *, uint32_t) { KXAM_NOT_BUILT(); }
int am_ipc_hang_test() { KXAM_NOT_BUILT(); }
int sensor_handle_command(wxString &, const char *, uint32_t) { KXAM_NOT_BUILT(); }
int am_set_self_protection(int) { KXAM_NOT_BUILT(); }
int im_build_baseline(const char *, const char *, uint32_t) { KXAM_NOT_BUILT(); }
int im_scan_for_changes(const char *, const char *, uint32_t) { KXAM_NOT_BUILT(); }
int im_set_ruleset(const char *, const char *, uint32_t) { KXAM_NOT_BUILT(); }
int im_get_status(const char *, const char *, uint32_t, void **, size_t *) { KXAM_NOT_BUILT(); }
int im_migrate_baseline(const char *, const char *, uint32_t) { KXAM_NOT_BUILT(); }
int im_get_baseline(const char *, const char *, uint32_t, char **, size_t *) { KXAM_NOT_BUILT(); }
int sap_get_status(std::string &) { KXAM_NOT_BUILT(); }
int am_quarantine_file_delete(const char *, const char *) { KXAM_NOT_BUILT(); }

extern "C" int am_stop_process() {
  if (!should_execute_ipc_command("am_stop_process")) return -1;
  ORVD_LOG(ORVD_LOG_DEBUG, "Receive shutdown notifitcation from agent");
  _orvd_event *event = orvd_event_alloc(0);
  if (!event) {
    ORVD_LOG(ORVD_LOG_ERR, "Failed to allocate event to shutdown process");
    return -1;
  }
  event->target = ORVD_MODULE_ID_CORE;
  event->source = ORVD_MODULE_ID_CMDHANDLER;
  event->type = ORVD_EVENT_CORE_EXIT;
  send_orvd_event_async(event);
  orvd_event_release(event);
  {
    std::lock_guard<std::mutex> lock(am_cmd_handler_stop_mutex);
    am_cmd_handler_stop.store(1);
  }
  ORVD_LOG(ORVD_LOG_CRIT, "[CmdHandler] Stop IPC channel, ORVD is going to shutdown");
  ORVD_LOG(ORVD_LOG_NOTICE, "cmd_handler - %s() done (rc=%d)", __func__, 0);
  return 0;
}
