// The command operations of the command socket, one per command code. Each
// starts with the gate should_execute_ipc_command under its own name and
// answers -1 when refused. Replies that are records, texts or buffers come
// back malloc'd with their size.
#ifndef ORVD_CMD_HANDLER_CMD_HANDLER_KXAM_H
#define ORVD_CMD_HANDLER_CMD_HANDLER_KXAM_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <wx/string.h>

#include "cmd_handler.h"

namespace KxaPluginAm {
class CAmStatus;
class CKxvaStatus;
class CMetricsEvent;
}  // namespace KxaPluginAm

// The scan start's payload: a machine, what to scan for and how.
struct orvd_scan_vm_request {
  KxAm_VmId vm_id;       // NUL at byte 47
  int32_t profile_type;  // 2 manual, 3 scheduled, 4 integrity baseline, 5 incremental
  int32_t scan_type;     // 2 anti-malware, 3 integrity monitoring
  uint8_t reserved[8];
};
static_assert(sizeof(orvd_scan_vm_request) == 64, "scan start layout");
static_assert(offsetof(orvd_scan_vm_request, vm_id) == 0, "scan start layout");
static_assert(offsetof(orvd_scan_vm_request, profile_type) == 48, "scan start layout");
static_assert(offsetof(orvd_scan_vm_request, scan_type) == 52, "scan start layout");

// The cancel's payload: the machine and the manual profile type.
struct orvd_scan_vm_cancel {
  KxAm_VmId vm_id;
  int32_t profile_type;
};
static_assert(sizeof(orvd_scan_vm_cancel) == 52, "scan cancel layout");
static_assert(offsetof(orvd_scan_vm_cancel, profile_type) == 48, "scan cancel layout");

// The recommendation scan's payload; the request text is lent for the call.
struct orvd_recommendation_request {
  KxAm_VmId vm_id;
  int32_t timeout;
  const char *request;
};
static_assert(sizeof(orvd_recommendation_request) == 64, "recommendation layout");
static_assert(offsetof(orvd_recommendation_request, vm_id) == 0, "recommendation layout");
static_assert(offsetof(orvd_recommendation_request, timeout) == 48, "recommendation layout");
static_assert(offsetof(orvd_recommendation_request, request) == 56, "recommendation layout");

// Sends a synchronous request from the bridge; the reply int, or -1 without
// a reply or an event. The payload is the event's (freed with free).
int send_module_request(ORVD_MODULE_ID target, ORVD_EVENT_ID type, void *payload, uint64_t size);

// Seconds a recommendation scan may take; kept current by the reload.
extern int timeoutEpsecScanRequest;

// Codes 1 and 2 and their apply operations: cmd_handler_config.h.
int am_scan_enqueue_scheduled(const char *vm);
int am_scan_enqueue_manual(const char *vm);
int am_scan_sync_manual(const char *vm, const wxString &request, wxString &reply);
int am_scan_cancel(const char *vm);
int am_scan_get_status(const char *vm, KxaPluginAm::CAmStatus &status);
int am_update_engine();
int am_update_pattern();
int am_get_kxva_status(KxaPluginAm::CKxvaStatus &status);
int am_delete_vm(const char *vm);
int am_stop_vm(const char *vm);
int am_vmotion_save(const char *vm);
int am_vmotion_restore(const char *vm);
int im_scan_enqueue_baseline(const char *vm);
int im_scan_enqueue_incremental(const char *vm);
int am_quarantine_file_restore(const char *vm, const char *qid);
int am_recommendation_scan(const char *vm, int &timeout, const wxString &request, wxString &reply);
int am_notify(const char *vm, const char *body, uint32_t len);
int am_set_sapscan_ability(int enable);
int am_get_metrics(KxaPluginAm::CMetricsEvent &metrics);
int am_rts_schedule_check();
int ac_build_inventory(const char *vm, const char *body, uint32_t len);
int ac_get_inventory(const char *vm, const char *body, uint32_t len, char **text, size_t *size);
int ac_set_rulesets(const char *vm, const char *body, uint32_t len);
int ac_set_config(const char *vm, const char *body, uint32_t len);
int ac_get_status(const char *vm, const char *body, uint32_t len, void **record, size_t *size);
int ac_get_metrics(const char *vm, char **buffer, int *length);
int ac_check_running_process_status(const char *vm, const char *body, uint32_t len, void **record,
                                    size_t *size);
int am_get_sensor_indicator(wxString &reply, const char *body, uint32_t len);
int am_get_sensor_activity(wxString &reply, const char *body, uint32_t len);
int rtim_set_config(const char *vm, const char *body, uint32_t len);
int sensor_set_xdr_config(const char *vm, const char *body, uint32_t len);
int am_get_rts_topn_scanned_files(const char *body, uint32_t len);
int am_get_rts_topn_busy_process(const char *body, uint32_t len);
int am_get_rts_topn_dir_path(const char *body, uint32_t len);
int am_ipc_hang_test();
int sensor_handle_command(wxString &reply, const char *body, uint32_t len);
int am_set_self_protection(int enable);
int im_build_baseline(const char *vm, const char *body, uint32_t len);
int im_scan_for_changes(const char *vm, const char *body, uint32_t len);
int im_set_ruleset(const char *vm, const char *body, uint32_t len);
int im_get_status(const char *vm, const char *body, uint32_t len, void **record, size_t *size);
int im_migrate_baseline(const char *vm, const char *body, uint32_t len);
int im_get_baseline(const char *vm, const char *body, uint32_t len, char **text, size_t *size);
int sap_get_status(std::string &reply);
int am_quarantine_file_delete(const char *vm, const char *name);

#endif
