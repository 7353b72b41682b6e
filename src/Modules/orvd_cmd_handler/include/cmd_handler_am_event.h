// Detections to the host agent: every detection of a scan result becomes one
// "AntiMalwareEvent" document (event type 2), every behaviour-monitoring
// report one "AntiMalwareVandrelEvent" (event type 17).
#ifndef ORVD_CMD_HANDLER_CMD_HANDLER_AM_EVENT_H
#define ORVD_CMD_HANDLER_CMD_HANDLER_AM_EVENT_H

#include <stdint.h>

#include "cmd_handler.h"
#include "events.h"
#include "orvd_payload_records.h"
#include "orvd_scan_records.h"

// The daemon's action code as the agent's; deny access is 5 only for a
// real-time scan (profile type 1), 1 otherwise.
int convert_scan_action(uint32_t action, int profile_type);
// The mapping for results of configuration id -1: deny access is 5 for every
// profile and 5 has no agent action (0).
int convert_scan_action_unconfigured(uint32_t action);

// Fills |vm| and |event| from one detection of |result|; 0, or -1 with
// nothing filled when |result| is null. A null |detection| fills only the
// result's part.
int convert_am_event(const orvd_scan_result *result, const orvd_scan_virus_info *detection,
                     KxAm_VmId &vm, KxaPluginAm::CSqlAmEvent &event);
// Always 0; a null |report| fills nothing.
int convert_bm_event(const orvd_bm_report_event_t *report, KxAm_VmId &vm,
                     KxaPluginAm::CSqlVandrelEvent &event);

// The documents on the "am" socket.
int kxam_amEvent(const KxAm_VmId &vm, const KxaPluginAm::CSqlAmEvent &event);
int kxam_bmEvent(const KxAm_VmId &vm, const KxaPluginAm::CSqlVandrelEvent &event);

#endif
