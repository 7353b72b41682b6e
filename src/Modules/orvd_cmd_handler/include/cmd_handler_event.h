// The records the bridge's report events carry and the builders of the
// agent's text events: scan states, the quarantine limit, health checks, the
// cloud-scan connection; and the relays of application-control and
// integrity reports.
#ifndef ORVD_CMD_HANDLER_CMD_HANDLER_EVENT_H
#define ORVD_CMD_HANDLER_CMD_HANDLER_EVENT_H

#include <stddef.h>
#include <stdint.h>

#include <wx/string.h>

#include "cmd_handler.h"
#include "orvd_event.h"
#include "orvd_payload_records.h"

// A scan's state from the VM scan module (0x132001 to 0x132005, 0x132009).
struct orvd_scan_vm_state {
  KxAm_VmId vm_id;
  uint32_t profile_type;  // 1 real-time, 2 manual, 3 scheduled, 4, 5 integrity, 6 AC, 7 IM
  uint32_t scan_type;     // 2 anti-malware, 3 integrity monitoring, 4 ignored
  int32_t reason;         // 0 completed, 1 cancelled, 2 start failed, else terminated
  int32_t rc;
  int32_t task_alive;
  uint32_t counter1;
  uint32_t counter2;
  uint32_t counter3;
  uint32_t counter4;
  uint32_t counter5;
  uint8_t unread_88[8];
  const char *path;  // the directory not scanned (0x132009)
};
static_assert(sizeof(orvd_scan_vm_state) == 104, "scan state layout");
static_assert(offsetof(orvd_scan_vm_state, profile_type) == 48, "scan state layout");
static_assert(offsetof(orvd_scan_vm_state, scan_type) == 52, "scan state layout");
static_assert(offsetof(orvd_scan_vm_state, reason) == 56, "scan state layout");
static_assert(offsetof(orvd_scan_vm_state, rc) == 60, "scan state layout");
static_assert(offsetof(orvd_scan_vm_state, task_alive) == 64, "scan state layout");
static_assert(offsetof(orvd_scan_vm_state, counter1) == 68, "scan state layout");
static_assert(offsetof(orvd_scan_vm_state, counter5) == 84, "scan state layout");
static_assert(offsetof(orvd_scan_vm_state, path) == 96, "scan state layout");

// The application-control inventory report (0x132010).
struct orvd_ac_inv_report {
  uint32_t code;  // the agent event type; 12 carries the numbers
  uint8_t reserved_4[4];
  int64_t first;
  int64_t second;
  int64_t third;
};
static_assert(sizeof(orvd_ac_inv_report) == 32, "inventory report layout");
static_assert(offsetof(orvd_ac_inv_report, first) == 8, "inventory report layout");
static_assert(offsetof(orvd_ac_inv_report, second) == 16, "inventory report layout");
static_assert(offsetof(orvd_ac_inv_report, third) == 24, "inventory report layout");

// Bytes of the current locale as wide text; each byte that does not start
// a valid character becomes one "?". Null gives "".
wxString cmd_handler_locale_text(const char *bytes);

// The VM id and the text event of a scan state; text stays empty for other
// events. Always 0.
int convert_agent_event(const _orvd_event *event, KxAm_VmId &vm, wxString &text);

// Hands a scan state on to another module, payload and all; the reply int,
// 0 without one, -1 when it cannot be sent (the payload is freed then).
int forward_scan_state_event(uint32_t target, uint32_t type, void *payload, int size,
                             orvd_free_fn payload_free);

extern "C" {
// Sends any text as a VM text event on "am".
int issue_agent_event(const char *vm, const char *message);
int issue_agent_event_vm_qtn_full(const orvd_qtn_full_t *record, uint64_t used_kb,
                                  uint64_t limit_mb, uint64_t file_size);
int issue_agent_event_sys_qtn_full(const orvd_qtn_full_t *record, uint64_t used_kb,
                                   uint64_t limit_mb, uint64_t file_size);
int issue_agent_event_hc_cat_common(int code, const char *text);
int issue_agent_event_pluv_server_connected(const char *server);
int issue_agent_event_pluv_server_disconnected(const char *server, const char *error);
}

#endif
