// The daemon events the bridge reports to the host agent: scan states as
// text events (or handed back to the application-control and integrity
// modules they belong to), the quarantine limit, health checks, the
// cloud-scan connection, and the relays of application-control and
// integrity reports. A payload the handler cannot read whole is refused
// with a line and nothing is sent.
#include "cmd_handler_event.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include <wx/log.h>

#include "cmd_handler_am_event_ipc.h"
#include "cmd_handler_events.h"
#include "orvd_ids.h"
#include "orvd_log.h"

namespace {

// Turns daemon events into calls on the host agent. Each handler first passes its event through
// payload_of or relay_size, and touches the payload only if that check succeeds. Scan states then
// become text in convert_agent_event, while the relays pass their payload on as raw bytes. The
// texts are fields separated by bars, led by a numeric code; for scan states that code is one of
// these two bases plus a small offset. Incoming strings are decoded from the C locale and leave as
// UTF-8. The C-linkage functions at the end are both the last step of several handlers and an
// entry for direct callers.
const uint32_t kScanStateBase = 9000;
const uint32_t kImScanStateBase = 9200;

// The payload as a record of its type, or null (with a line) when it is
// missing or shorter than the record although a size is given.
template <class Record>
const Record *payload_of(const _orvd_event *event, const char *handler) {
  if (!event || !event->payload) {
    ORVD_LOG(ORVD_LOG_ERR, "%s() - event without payload, nothing sent", handler);
    return nullptr;
  }
  // A payload_size of 0 counts as "not given" and skips the length check. Longer payloads are
  // accepted, and the result points into the event, so it is valid only as long as the event keeps
  // its payload.
  if (event->payload_size != 0 && event->payload_size < sizeof(Record)) {
    ORVD_LOG(ORVD_LOG_ERR, "%s() - payload of %llu bytes is shorter than its %zu-byte record",
             handler, static_cast<unsigned long long>(event->payload_size), sizeof(Record));
    return nullptr;
  }
  return static_cast<const Record *>(event->payload);
}

// A relayed payload's size as the channel takes it; false (with a line)
// when it is too large or its bytes are missing.
bool relay_size(const _orvd_event *event, const char *handler, int *size) {
  if (!event) return false;
  // The channel takes an int, so 2147483647 bytes is the largest size that passes. An empty
  // payload passes as well, even with a null pointer; size is written only when the answer is
  // true.
  if (event->payload_size >= 0x80000000ull) {
    ORVD_LOG(ORVD_LOG_ERR, "%s() - payload of %llu bytes is too large to relay", handler,
             static_cast<unsigned long long>(event->payload_size));
    return false;
  }
  if (!event->payload && event->payload_size > 0) {
    ORVD_LOG(ORVD_LOG_ERR, "%s() - event without payload, nothing sent", handler);
    return false;
  }
  *size = static_cast<int>(event->payload_size);
  return true;
}

const KxAm_VmId &host_vm() {
  // The elements after '0' are zero-initialised, which makes this the terminated string "0". Being
  // static, it can be returned by reference.
  static const KxAm_VmId host = {'0'};
  return host;
}

std::string utf8_of(const wxString &text) {
  wxScopedCharBuffer bytes = text.utf8_str();
  return std::string(bytes.data(), bytes.length());
}

wxString text_or_empty(const char *text) { return text ? cmd_handler_locale_text(text) : wxString(); }

int send_sys_text(const wxString &text) {
  std::string utf8 = utf8_of(text);
  ORVD_LOG(ORVD_LOG_NOTICE, "kxam_agentSysEvent(%s)", utf8.c_str());
  return kxam_agentSysEvent(utf8);
}

// The format must take exactly three %lu values in this order: used megabytes, limit in megabytes,
// file size. The division drops the remainder, so 2047 KB is shown as 1. The record supplies only
// the VM id here; the figures come from the arguments.
int send_qtn_full(const orvd_qtn_full_t *record, const wchar_t *format, uint64_t used_kb,
                  uint64_t limit_mb, uint64_t file_size) {
  KxAm_VmId vm;
  copy_vm_id(vm, record ? record->vm : nullptr);
  wxString text = wxString::Format(format, static_cast<unsigned long>(used_kb / 1024),
                                   static_cast<unsigned long>(limit_mb),
                                   static_cast<unsigned long>(file_size));
  return kxam_agentEvent(vm, utf8_of(text), "am");
}

}  // namespace

wxString cmd_handler_locale_text(const char *bytes) {
  wxString out;
  if (!bytes) return out;
  mbstate_t state;
  memset(&state, 0, sizeof(state));
  size_t left = strlen(bytes);
  while (left > 0) {
    wchar_t wide;
    size_t used = mbrtowc(&wide, bytes, left, &state);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
      out += wxT('?');
      // After a failed or incomplete conversion the shift state can't be relied on, so decoding
      // restarts clean at the next byte.
      memset(&state, 0, sizeof(state));
      used = 1;
    } else if (used == 0) {
      break;
    } else {
      out += wxUniChar(static_cast<wxUint32>(wide));
    }
    bytes += used;
    left -= used;
  }
  return out;
}

// Reads the payload unchecked, so callers must validate the event first, as handle_agent_event
// does with payload_of. The base follows scan_type, and kind follows profile_type by a different
// table for each base. A pause with scan_type 3 and profile_type 5 gives "9204|1|vm scan paused".
// A type outside the switch leaves text as the caller passed it.
int convert_agent_event(const _orvd_event *event, KxAm_VmId &vm, wxString &text) {
  const auto *state = static_cast<const orvd_scan_vm_state *>(event->payload);
  copy_vm_id(vm, state->vm_id);
  const bool im = state->scan_type == 3;
  const int base = static_cast<int>(im ? kImScanStateBase : kScanStateBase);
  int kind;
  if (im)
    kind = state->profile_type == 5 ? 1 : 0;
  else
    kind = state->profile_type == 2 ? 1 : state->profile_type == 3 ? 2 : 0;
  switch (event->type) {
    case ORVD_EVENT_CMDHANDLER_SCAN_VM_STARTED:
      text = wxString::Format(L"%d|%d|%u", base + 1, kind, 0u);
      break;
    case ORVD_EVENT_CMDHANDLER_SCAN_VM_PAUSED:
      text = wxString::Format(L"%d|%d|vm scan paused", base + 4, kind);
      break;
    case ORVD_EVENT_CMDHANDLER_SCAN_VM_RESUMED:
      text = wxString::Format(L"%d|%d|vm scan resumed", base + 5, kind);
      break;
    case ORVD_EVENT_CMDHANDLER_SCAN_VM_STALLED:
      text = wxString::Format(L"%d|%d|vm scan stalled", base + 9, kind);
      break;
    case ORVD_EVENT_CMDHANDLER_SCAN_DIRECTORY_DEPTH_EXCEEDED:
      text = wxString::Format(L"%d|%d|%s|A directory was not scanned because the directory depth "
                              L"exceeded the maximum directory depth limit.",
                              base + 19, kind, text_or_empty(state->path));
      break;
    case ORVD_EVENT_CMDHANDLER_SCAN_VM_STOPPED:
      // The second and third counters change places in every text.
      if (state->reason == 0) {
        // With scan_type 1, profile_type 2 and counters 10, 2, 3, 4, 5 this gives
        // "9002|1|10|3|2|4|5".
        text = wxString::Format(L"%d|%d|%u|%u|%u|%u|%u", base + 2, kind, state->counter1,
                                state->counter3, state->counter2, state->counter4,
                                state->counter5);
      } else if (state->reason == 1 && state->rc == 0) {
        text = wxString::Format(L"%d|%d|%u|%u|%u|%u", base + 6, kind, state->counter1,
                                state->counter3, state->counter2, state->counter4);
      } else if (state->reason == 1) {
        text = wxString::Format(L"%d|%d|cancelling vm scan failed(rc=%d,task_alive=%d)", base + 7,
                                kind, state->rc, state->task_alive);
      } else if (state->reason == 2) {
        text = wxString::Format(L"%d|%d|%u|starting vm scan failed(rc=%d,task_alive=%d)",
                                base + 8, kind, state->counter1, state->rc, state->task_alive);
      } else {
        // Any reason other than 0, 1 or 2 ends here, and the raw reason is put in the text so that
        // it isn't lost.
        text = wxString::Format(
            L"%d|%d|%u|%u|%u|%u|vm scan terminated(reason=%d,rc=%d,task_alive=%d)", base + 3,
            kind, state->counter1, state->counter3, state->counter2, state->counter4,
            state->reason, state->rc, state->task_alive);
      }
      break;
    default:
      break;
  }
  ORVD_LOG(ORVD_LOG_INFO, "convert_agent_event = '%s'", utf8_of(text).c_str());
  return 0;
}

// Takes ownership of the payload whatever the outcome, so the caller must not use or free it
// afterwards. Returns -1 if the event can't be allocated or sent, otherwise the int the receiver
// left as its result, or 0 when it left none.
int forward_scan_state_event(uint32_t target, uint32_t type, void *payload, int size,
                             orvd_free_fn payload_free) {
  _orvd_event *event = orvd_event_alloc(0);
  // No event exists to carry the payload, so it is freed here, with plain free when no function
  // came with it.
  if (!event) {
    (payload_free ? payload_free : free)(payload);
    return -1;
  }
  event->target = target;
  event->source = ORVD_MODULE_ID_CMDHANDLER;
  event->type = type;
  event->payload = payload;
  event->payload_size = static_cast<uint64_t>(size < 0 ? 0 : size);
  event->payload_free = payload_free;
  int result = 0;
  if (send_orvd_event_sync(event) != 0) {
    result = -1;
  } else if (event->result_data && event->result_size >= sizeof(int)) {
    // Copied out before the release below, since the result data is reached through the event.
    memcpy(&result, event->result_data, sizeof(int));
  }
  orvd_event_release(event);
  return result;
}

// The order of the tests decides where a state goes. scan_type 4 is dropped with 0. A scan_type 3
// stop with reason 0 is reported as a completion, even if its profile_type is 6 or 7. After that,
// 6 and 7 are forwarded to their modules, and the rest goes to the agent as text.
int handle_agent_event(_orvd_event *event) {
  const auto *state = payload_of<orvd_scan_vm_state>(event, __func__);
  if (!state) return -1;
  if (state->scan_type == 4) return 0;
  KxAm_VmId vm;
  wxString text;
  convert_agent_event(event, vm, text);
  std::string utf8 = utf8_of(text);
  ORVD_LOG(ORVD_LOG_CRIT,
           "kxam_agentEvent (%s, %s), profile_type:%d, scan_type:%d, reason:%d type:0x%X", vm,
           utf8.c_str(), static_cast<int>(state->profile_type), static_cast<int>(state->scan_type),
           state->reason, event->type);
  if (state->scan_type == 3 && event->type == ORVD_EVENT_CMDHANDLER_SCAN_VM_STOPPED &&
      state->reason == 0) {
    kxam_im_scan_complete(vm);
    return 0;
  }
  if (state->profile_type == 6 || state->profile_type == 7) {
    // The payload passes to the forwarded event.
    uint32_t target = state->profile_type == 6 ? ORVD_MODULE_ID_AC : ORVD_MODULE_ID_IM;
    void *payload = event->payload;
    int size = static_cast<int>(event->payload_size);
    orvd_free_fn payload_free = event->payload_free;
    // The event gives up the payload before the forward, so that two events don't both hold it and
    // free it twice. state points into that payload and must not be read after the forward.
    event->payload = nullptr;
    event->payload_size = 0;
    event->payload_free = nullptr;
    forward_scan_state_event(target, event->type, payload, size, payload_free);
    return 0;
  }
  return kxam_agentEvent(vm, utf8, "am");
}

int handle_qtn_full_event(_orvd_event *event) {
  const auto *record = payload_of<orvd_qtn_full_t>(event, __func__);
  if (!record) return -1;
  // Both branches send the same three figures; per_vm only selects the code and wording, 9010 for
  // a VM and 9011 for the appliance.
  return record->per_vm != 0
             ? issue_agent_event_vm_qtn_full(record, record->used_kb, record->limit_mb,
                                             record->file_size)
             : issue_agent_event_sys_qtn_full(record, record->used_kb, record->limit_mb,
                                              record->file_size);
}

int handle_hc_cat_common_event(_orvd_event *event) {
  const auto *record = payload_of<orvd_hc_cat_common>(event, __func__);
  if (!record) return -1;
  // State 1 maps to 9303; all other values map to 9302.
  return issue_agent_event_hc_cat_common(record->state == 1 ? 9303 : 9302, record->text);
}

int handle_pluv_connection_event(_orvd_event *event) {
  const auto *record = payload_of<orvd_pluv_connection>(event, __func__);
  if (!record) return -1;
  // Any value other than 1 counts as disconnected, and only then is text_2 used, as the error
  // message.
  return record->connected == 1
             ? issue_agent_event_pluv_server_connected(record->text_1)
             : issue_agent_event_pluv_server_disconnected(record->text_1, record->text_2);
}

// Relayed under the host id "0" rather than a VM's. The return value tells whether the payload
// could be relayed; the outcome of the agent call is not part of it.
int handle_ac_event(_orvd_event *event) {
  int size = 0;
  if (!relay_size(event, __func__, &size)) return -1;
  ORVD_LOG(ORVD_LOG_DEBUG, "calling kxam_acEvent");
  kxam_acEvent(host_vm(), static_cast<char *>(event->payload), size);
  return 0;
}

int handle_im_event(_orvd_event *event, int agent_event_type) {
  int size = 0;
  if (!relay_size(event, __func__, &size)) return -1;
  ORVD_LOG(ORVD_LOG_DEBUG, "calling kxam_imEvent2");
  kxam_imEvent2(host_vm(), agent_event_type, static_cast<char *>(event->payload), size);
  return 0;
}

int handle_rtim_report(_orvd_event *event) {
  int size = 0;
  if (!relay_size(event, __func__, &size)) return -1;
  wxLogVerbose("calling kxam_rtimEvent");
  kxam_rtimEvent(host_vm(), static_cast<char *>(event->payload), size);
  return 0;
}

int handle_ac_inv_report(_orvd_event *event) {
  const auto *report = payload_of<orvd_ac_inv_report>(event, __func__);
  if (!report) return -1;
  wxLogVerbose("calling kxam_ac_inv_report with code(%d)", static_cast<int>(report->code));
  if (report->code == KxAmEvtHdr::kAcInventory) {
    char text[100];
    // The second value is printed first: first = 1, second = 2, third = 3 gives "2|1|3" with len
    // 5. Three 64-bit numbers and two bars need at most 62 characters, so the text fits the buffer
    // and len is its true length.
    int len = snprintf(text, sizeof(text), "%ld|%ld|%ld", static_cast<long>(report->second),
                       static_cast<long>(report->first), static_cast<long>(report->third));
    kxam_ac_inv_report(nullptr, report->code, text, len);
  } else {
    // Other codes carry no figures, so the code goes out alone with a null text and length 0.
    kxam_ac_inv_report(nullptr, report->code, nullptr, 0);
  }
  return 0;
}

int handle_kxam_get_notification_event(_orvd_event *event) {
  const auto *request = payload_of<orvd_get_notifications>(event, __func__);
  if (!request) return -1;
  return kxam_get_notifications(request->text_1, request->text_2);
}

extern "C" {

// A null message is sent as an empty text, because a std::string can't be built from a null
// pointer.
int issue_agent_event(const char *vm, const char *message) {
  KxAm_VmId id;
  copy_vm_id(id, vm);
  return kxam_agentEvent(id, message ? message : "", "am");
}

int issue_agent_event_vm_qtn_full(const orvd_qtn_full_t *record, uint64_t used_kb,
                                  uint64_t limit_mb, uint64_t file_size) {
  // 2048 KB used, a limit of 5 and a file size of 700 give "9010|2|5|700|vm quarantine limit".
  return send_qtn_full(record, L"9010|%lu|%lu|%lu|vm quarantine limit", used_kb, limit_mb,
                       file_size);
}

int issue_agent_event_sys_qtn_full(const orvd_qtn_full_t *record, uint64_t used_kb,
                                   uint64_t limit_mb, uint64_t file_size) {
  return send_qtn_full(record, L"9011|%lu|%lu|%lu|appliance quarantine limit", used_kb, limit_mb,
                       file_size);
}

int issue_agent_event_hc_cat_common(int code, const char *text) {
  return send_sys_text(wxString::Format(L"%d|%s", code, text_or_empty(text)));
}

int issue_agent_event_pluv_server_connected(const char *server) {
  return send_sys_text(
      wxString::Format(L"9013|%s|LumiSweep Server Connected", text_or_empty(server)));
}

int issue_agent_event_pluv_server_disconnected(const char *server, const char *error) {
  return send_sys_text(wxString::Format(L"9012|%s|Error message is %s .", text_or_empty(server),
                                        text_or_empty(error)));
}

}  // extern "C"
