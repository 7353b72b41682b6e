/* Scan control's event entry: every event the module receives, the scan
 * road from a scan request to its result, the verdict written into the
 * sender's dispatch result and the result event to the agent bridge; and the
 * configuration events (global and machine), with the real-time filter of a
 * profile and the unused builders beside it. */
#ifndef SCTRL_EVENTS_H
#define SCTRL_EVENTS_H

#include <stdint.h>

#include "orvd_event.h"
#include "orvd_global_config.h"
#include "orvd_payload_records.h"
#include "orvd_scan_records.h"
#include "orvd_vm_config.h"
#include "sctrl_module.h"

/* Codes of the entry itself. */
#define SCTRL_RC_NO_EVENT 8
#define SCTRL_RC_NO_REQUEST 12
#define SCTRL_RC_BAD_RESULT 15
/* The query answers when no profile is found. */
#define SCTRL_NO_PROFILE (-2)
/* More profiles than this in one machine configuration are refused. */
#define SCTRL_MAX_VM_PROFILES 1024

extern "C" {

/* Slot 5 of the operations table. */
int scanctrl_orvd_module_receive_event(void *handle, _orvd_event *event, void **result,
                                       uint64_t *result_size);

/* Sets the action word (preset by the caller) and the result's send_flag. */
void scanctrl_determine_send_dispatch_result(orvd_scan_result *result, int32_t *action);
/* Hands the result to the agent bridge; the caller no longer owns it. */
void sctrl_send_scan_result_event(orvd_scan_result *result);
/* Logs the record at level 7, without any of its secrets. */
void dump_global_config(const orvd_global_config *config);

/* The configuration handlers, with sctrl_mutex held; the out-pointers are
 * not used. */
int scanctrl_orvd_module_handle_global_config_event(_sctrl_manager *manager, _orvd_event *event,
                                                    void **result, uint64_t *result_size);
/* 0 applied or skipped, -1 refused. */
int scanctrl_orvd_module_handle_am_assignment_event(_sctrl_manager *manager, _orvd_event *event,
                                                    void **result, uint64_t *result_size);

orvd_rtscan_filter *generate_rtscan_filter(const scanctrl_am_config_info_t *info);
void rtscan_filter_delete(orvd_rtscan_filter *filter);
/* One filter per given info, in order (a failed one stays NULL). */
orvd_rtscan_config *generate_rtscan_config(const orvd_vm_config *config,
                                           scanctrl_am_config_info_t *const *infos);
void rtscan_config_delete(orvd_rtscan_config *config);
void sctrl_scan_report(uint8_t type, const char *text);

}  // extern "C"

#endif
