// The command operations: each checks the gate, builds an event for the
// module that does the work, sends it and turns the reply into the command's
// result and output. The metrics report and the synchronous scan have units
// of their own.
#include "cmd_handler_kxam.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include "cmd_handler.h"
#include "cmd_handler_events.h"
#include "kxa_core/utf8.h"
#include "status_requests.h"
#include "orvd_dispatch.h"
#include "orvd_log.h"
#include "orvd_module.h"
#include "orvd_module_mgr.h"

// A shutdown takes two steps that work apart: the core is told to exit through an asynchronous
// event, then the stop flag is raised for the command channel. If the event cannot be allocated
// the function leaves with -1 before the flag is touched, so the channel stays up and the command
// can be sent again.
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
  // The send is asynchronous because the core's exit must not be awaited from inside a command.
  // The event is released straight after and must not be touched again here.
  send_orvd_event_async(event);
  orvd_event_release(event);
  {
    // The flag is stored under the mutex although it is atomic: a thread that tests it while
    // holding the same mutex cannot have it change between its test and its next step. The inner
    // block ends the lock before the last log lines.
    std::lock_guard<std::mutex> lock(am_cmd_handler_stop_mutex);
    am_cmd_handler_stop.store(1);
  }
  ORVD_LOG(ORVD_LOG_CRIT, "[CmdHandler] Stop IPC channel, ORVD is going to shutdown");
  ORVD_LOG(ORVD_LOG_NOTICE, "cmd_handler - %s() done (rc=%d)", __func__, 0);
  return 0;
}

namespace {

// Fills and sends one event; the reply stays in the event for the caller.
_orvd_event *new_event(ORVD_MODULE_ID target, ORVD_MODULE_ID source, ORVD_EVENT_ID type,
                       void *payload, uint64_t size) {
  // Nothing is sent here; the caller picks the synchronous or asynchronous send and releases the
  // event afterwards. On nullptr the payload has not been taken over, so a caller that allocated
  // it still has to dispose of it. Once an event is returned, the payload belongs to it unless the
  // caller takes it back.
  _orvd_event *event = orvd_event_alloc(0);
  if (!event) return nullptr;
  event->target = target;
  event->source = source;
  event->type = type;
  event->payload = payload;
  event->payload_size = size;
  return event;
}

// The first int of the reply; false when there is none.
bool reply_int(const _orvd_event *event, int *value) {
  // A reply of fewer than four bytes counts as no reply, and *value then keeps what the caller put
  // there. A longer reply is accepted and only its first four bytes are read.
  if (event->result_data == nullptr || event->result_size < sizeof(int32_t)) return false;
  int32_t v;
  // memcpy is used because the reply is untyped memory with no promise that it is aligned for an
  // int32_t.
  memcpy(&v, event->result_data, sizeof v);
  *value = v;
  return true;
}

// The reply taken out of the event, so that the release leaves it alone.
void *take_reply(_orvd_event *event, size_t *size) {
  // Pointer and size are saved before the fields are cleared. After this call the event no longer
  // knows the buffer, so whoever receives the pointer has to free it.
  void *data = event->result_data;
  *size = static_cast<size_t>(event->result_size);
  event->result_data = nullptr;
  event->result_size = 0;
  event->result_free = nullptr;
  return data;
}

// A lent payload goes back to its owner before the release.
void take_back_payload(_orvd_event *event) {
  // Clearing the payload and its free function together keeps the release from freeing memory that
  // belongs to the command's caller. It has to run after a synchronous send, when the receiver has
  // finished with the payload.
  event->payload = nullptr;
  event->payload_size = 0;
  event->payload_free = nullptr;
}

// The body copied when there is one; no payload otherwise. False when the
// copy cannot be allocated.
bool copy_body(const char *body, uint32_t len, void **copy) {
  *copy = nullptr;
  // A missing or empty body is a success with a null copy, so callers must treat only false as an
  // error. With len 0 nothing is allocated even when body is not null.
  if (body == nullptr || len == 0) return true;
  *copy = malloc(len);
  if (*copy == nullptr) return false;
  memcpy(*copy, body, len);
  return true;
}

// A sync send whose only outcome is the event's reply int; 0 without one.
int send_for_reply(ORVD_MODULE_ID target, ORVD_MODULE_ID source, ORVD_EVENT_ID type, void *payload,
                   uint64_t size, bool *replied, int *reply) {
  // The payload must come from malloc, calloc or strdup, or be null, because this function
  // disposes of it in both outcomes: with free when no event could be made, otherwise through the
  // event. Callers must not free it after the call, even on -1.
  _orvd_event *event = new_event(target, source, type, payload, size);
  if (!event) {
    free(payload);
    return -1;
  }
  // The return value tells only whether the event was sent. A module that answers with an error
  // still gives 0 here, with *replied true and the error in *reply; with no usable answer *replied
  // is false and *reply is unchanged.
  send_orvd_event_sync(event);
  *replied = reply_int(event, reply);
  orvd_event_release(event);
  return 0;
}

// A sync send whose reply is not read.
int send_no_reply(ORVD_MODULE_ID target, ORVD_MODULE_ID source, ORVD_EVENT_ID type, void *payload,
                  uint64_t size) {
  bool replied;
  int reply;
  // The two locals only satisfy the signature. What comes back is still -1 for an event that could
  // not be allocated and 0 for one that was sent.
  return send_for_reply(target, source, type, payload, size, &replied, &reply);
}

// Shared end of the four scan commands; the gate has already been passed in scan_command. The
// result is -1 when nothing could be sent, the module's own code when it refuses, and 0 otherwise.
int start_am_scan(const char *vm, int profile_type, int scan_type) {
  orvd_log_set_uuid(vm);
  ORVD_LOG_AS("start_am_scan", ORVD_LOG_INFO, "cmd_handler - %s(%s(%d)) doing", "start_am_scan",
              profile_type == 2 ? "manual" : "scheduled", profile_type);
  // calloc leaves the fields not set below at zero, so the receiver never sees leftover heap bytes
  // in the request.
  auto *request = static_cast<orvd_scan_vm_request *>(calloc(1, sizeof(orvd_scan_vm_request)));
  if (!request) return -1;
  copy_vm_id(request->vm_id, vm);
  request->profile_type = profile_type;
  request->scan_type = scan_type;
  bool replied = false;
  int reply = 0;
  if (send_for_reply(ORVD_MODULE_ID_VMSCAN, ORVD_MODULE_ID_CMDHANDLER, ORVD_EVENT_VMSCAN_START,
                     request, sizeof *request, &replied, &reply) != 0)
    return -1;
  // Only an explicit non-zero reply is a failure. A module that gives no reply int is taken to
  // have accepted the scan.
  if (replied && reply != 0) {
    ORVD_LOG_AS("start_am_scan", ORVD_LOG_NOTICE, "cmd_handler - %s(%s) failed: %d",
                "start_am_scan", vm, reply);
    return reply;
  }
  ORVD_LOG_AS("start_am_scan", ORVD_LOG_INFO, "cmd_handler - %s(%s) done", "start_am_scan", vm);
  return 0;
}

// The number argument goes to the log line and nowhere else; the request is shaped by profile_type
// and scan_type alone.
int scan_command(const char *name, const char *vm, int number, int profile_type, int scan_type) {
  if (!should_execute_ipc_command(name)) return -1;
  ORVD_LOG_AS(name, ORVD_LOG_NOTICE, "%s('%s') - %d", name, vm, number);
  return start_am_scan(vm, profile_type, scan_type);
}

// The machine events: a copy of the id text to one module, from the core.
int machine_event(const char *name, const char *vm, ORVD_MODULE_ID target, ORVD_EVENT_ID type) {
  if (!should_execute_ipc_command(name)) return -1;
  orvd_log_set_uuid(vm);
  ORVD_LOG_AS(name, ORVD_LOG_NOTICE, "cmd_handler - %s(%s) doing", name, vm);
  // A null id becomes an empty text, so the payload is at least the one terminating byte. The
  // length sent includes the terminator: an id of 36 characters travels as 37 bytes.
  char *copy = strdup(vm ? vm : "");
  if (!copy) return -1;
  if (send_no_reply(target, ORVD_MODULE_ID_CORE, type, copy, strlen(copy) + 1) != 0) return -1;
  ORVD_LOG_AS(name, ORVD_LOG_NOTICE, "cmd_handler - %s(%s) done", name, vm);
  return 0;
}

// A name that stays inside the directory it is joined to.
bool plain_name(const char *name) {
  // The comparisons reject the exact names "." and ".." and any name holding a slash. So "..",
  // "a/b" and an empty name fail, while "..a" passes because without a slash it is an ordinary
  // file name.
  return name != nullptr && name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
         strchr(name, '/') == nullptr;
}

// The 4-byte value of codes 20 and 41.
int send_flag(const char *name, const char *what, ORVD_MODULE_ID target, ORVD_EVENT_ID type,
              int value) {
  if (!should_execute_ipc_command(name)) return -1;
  ORVD_LOG_AS(name, ORVD_LOG_INFO, "cmd_handler - %s() sending %s (%d) to module", name, what,
              value);
  // The value goes to the heap because the event takes its payload over; the address of the
  // parameter could not be handed on that way.
  auto *data = static_cast<int32_t *>(malloc(sizeof(int32_t)));
  if (!data) {
    ORVD_LOG_AS(name, ORVD_LOG_CRIT, "cmd_handler - %s() send data failed: %d", name, -14);
    return -14;
  }
  *data = value;
  send_no_reply(target, ORVD_MODULE_ID_CMDHANDLER, type, data, sizeof *data);
  return 0;
}

// The path arrives as counted bytes and leaves as a terminated text. The result says only whether
// the request reached the send: 0 after a synchronous send, whatever the module answered, and -1
// for a missing path or a failed allocation.
int topn_command(const char *name, const char *path, uint32_t len, ORVD_MODULE_ID target,
                 ORVD_EVENT_ID type) {
  if (!should_execute_ipc_command(name)) return -1;
  int rc = -1;
  if (path == nullptr || len == 0) {
    ORVD_LOG_AS("am_get_topn_info_internal", ORVD_LOG_ERR,
                "Invalid parameter: outputPath=%s, outputPathLen=%d", path ? path : "",
                static_cast<int>(len));
  } else {
    // One byte more than the path is needed for the terminator: a path of 4 bytes such as "/tmp"
    // takes 5, and the payload size counts the terminator too.
    char *copy = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
    if (copy) {
      memcpy(copy, path, len);
      copy[len] = '\0';
      _orvd_event *event = new_event(target, ORVD_MODULE_ID_CMDHANDLER, type, copy, len + 1);
      if (!event) {
        ORVD_LOG_AS("am_get_topn_info_internal", ORVD_LOG_ERR,
                    "Failed to allocate event to get topn info, event_type=0x%.08x", type);
        // No event took the copy over, so it is freed here. On the other branch the release
        // disposes of it and a free would be a second one.
        free(copy);
      } else {
        send_orvd_event_sync(event);
        orvd_event_release(event);
        rc = 0;
      }
    }
  }
  ORVD_LOG_AS(name, ORVD_LOG_NOTICE, "cmd_handler - %s() done (rc=%d)", name, rc);
  return rc;
}

// AC and IM requests: a copy of the body, or none.
int body_request(const char *name, ORVD_MODULE_ID target, ORVD_EVENT_ID type, const char *body,
                 uint32_t len) {
  // The gate comes before the copy, so a refused command allocates nothing. The result is the
  // module's reply int, or -1 when the command is refused, the copy fails or no reply int comes
  // back.
  if (!should_execute_ipc_command(name)) return -1;
  void *copy;
  if (!copy_body(body, len, &copy)) return -1;
  return send_module_request(target, type, copy, len);
}

// For requests whose event alone carries the meaning. The commands that use it accept a body in
// their signature and ignore it.
int no_body_request(const char *name, ORVD_MODULE_ID target, ORVD_EVENT_ID type) {
  if (!should_execute_ipc_command(name)) return -1;
  return send_module_request(target, type, nullptr, 0);
}

// Codes 28, 30, 45, 47: the body is lent; a reply becomes the output.
int lent_body_request(ORVD_MODULE_ID target, ORVD_EVENT_ID type, const char *body, uint32_t len,
                      void **output, size_t *size, bool log_failure) {
  // The caller must have passed the gate already, since it is not checked here. The body is not
  // copied: that works because the send is synchronous and the body outlives it. const_cast is
  // needed only because the payload field is not const.
  _orvd_event *event = new_event(target, ORVD_MODULE_ID_CMDHANDLER, type,
                                 const_cast<char *>(body), len);
  if (!event) {
    if (log_failure) ORVD_LOG(ORVD_LOG_ERR, "orvd_event_alloc failed\n");
    return -1;
  }
  send_orvd_event_sync(event);
  // *output and *size are written only when there is a non-empty reply. The function still returns
  // 0 without one, so callers that need to tell the cases apart must preset the output.
  if (event->result_data != nullptr && event->result_size != 0) {
    *output = take_reply(event, size);
  }
  take_back_payload(event);
  orvd_event_release(event);
  return 0;
}

// Sensor and recommendation replies: the largest size means a terminated
// text, any other size counts bytes, taken only when they are UTF-8.
wxString counted_utf8(const _orvd_event *event) {
  const char *data = static_cast<const char *>(event->result_data);
  // The marker must be tested before the size is used, since UINT64_MAX is no byte count and would
  // send the check below far past the buffer. Both callers make sure that result_data is not null
  // first.
  if (event->result_size == UINT64_MAX) return KxaCore::FromStrictUtf8(data);
  size_t size = static_cast<size_t>(event->result_size);
  // Bytes that are not valid UTF-8 give an empty string rather than a partly converted one.
  if (!KxaCore::IsValidUtf8(data, size)) return wxString();
  return wxString::FromUTF8(data, size);
}

// Shared by the two sensor queries. The reply string is replaced only when the module returned
// data; otherwise it keeps its earlier content and the result is still 0.
int sensor_query(const char *name, ORVD_EVENT_ID type, wxString &reply, const char *body,
                 uint32_t len) {
  if (!should_execute_ipc_command(name)) return -1;
  ORVD_LOG_AS(name, ORVD_LOG_INFO, "%s", name);
  // The event is made before the body is copied and starts with no payload, so a failed copy needs
  // only the release. The copy is attached afterwards, pointer and size together.
  _orvd_event *event = new_event(ORVD_MODULE_ID_HWRL, ORVD_MODULE_ID_CMDHANDLER, type, nullptr, 0);
  if (!event) {
    ORVD_LOG_AS(name, ORVD_LOG_ERR, "Allocate event failed");
    return -1;
  }
  if (body != nullptr && len > 0) {
    void *copy;
    if (!copy_body(body, len, &copy)) {
      ORVD_LOG_AS(name, ORVD_LOG_ERR, "Allocate req_data failed");
      orvd_event_release(event);
      return -1;
    }
    event->payload = copy;
    event->payload_size = len;
  }
  send_orvd_event_sync(event);
  if (event->result_data != nullptr) reply = counted_utf8(event);
  orvd_event_release(event);
  return 0;
}

// The status words the dispatcher's answer fills, in their order.
enum QueryVmWord {
  // The positions are the layout of the answer, which is copied as one block of int32_t words. A
  // name added or moved here shifts the ones after it and must be matched by the preset in
  // am_scan_get_status and by the dispatcher. The last entry is the count: 9 words, 36 bytes.
  kScanProfileType,
  kScanStatus,
  kImProfileType,
  kImStatus,
  kRcScanStatus,
  kStatusFlag,
  kSapOutOfDate,
  kDriverOfflineReason,
  kDriverFallback,
  kQueryVmWords
};

// Values 0 to 5 pass through and anything else becomes 4, the value the scan status words are also
// preset to. So 5 stays 5, while 6 and -1 both give 4.
int scan_status_value(int32_t value) { return value >= 0 && value <= 5 ? value : 4; }

// The two sides number the reasons differently: 0 and 1 are shared, and 2 to 10 move up by five.
// So 2 becomes 7 and 10 becomes 15, while 11 or a negative value falls back to 1. Results 2 to 6
// are never produced.
int driver_reason_value(int32_t value) {
  if (value == 0 || value == 1) return value;
  if (value >= 2 && value <= 10) return value + 5;
  return 1;
}

}  // namespace

// Sends a request and turns the module's reply int into the command's result. A module that
// answers -1 cannot be told apart from one that does not answer. The gate is not checked here, so
// a new caller has to do that first.
int send_module_request(ORVD_MODULE_ID target, ORVD_EVENT_ID type, void *payload, uint64_t size) {
  _orvd_event *event = new_event(target, ORVD_MODULE_ID_CMDHANDLER, type, payload, size);
  if (!event) return -1;
  send_orvd_event_sync(event);
  int reply = -1;
  if (!reply_int(event, &reply)) reply = -1;
  orvd_event_release(event);
  return reply;
}

// __func__ is both the name given to the gate and the one in the log, so renaming one of these
// four functions changes what the gate is asked. The last two numbers are the profile type and the
// scan type: the am scans use scan type 2 with profiles 3 and 2, the im scans scan type 3 with
// profiles 4 and 5.
int am_scan_enqueue_scheduled(const char *vm) { return scan_command(__func__, vm, 3, 3, 2); }
int am_scan_enqueue_manual(const char *vm) { return scan_command(__func__, vm, 2, 2, 2); }
int im_scan_enqueue_baseline(const char *vm) { return scan_command(__func__, vm, 3, 4, 3); }
int im_scan_enqueue_incremental(const char *vm) { return scan_command(__func__, vm, 3, 5, 3); }

int am_scan_cancel(const char *vm) {
  if (!should_execute_ipc_command(__func__)) return -1;
  orvd_log_set_uuid(vm);
  auto *request = static_cast<orvd_scan_vm_cancel *>(calloc(1, sizeof(orvd_scan_vm_cancel)));
  if (!request) return -1;
  copy_vm_id(request->vm_id, vm);
  // Profile 2 is the one am_scan_enqueue_manual starts with, so the cancel request names that kind
  // of scan. The other fields stay zero from calloc.
  request->profile_type = 2;
  bool replied = false;
  int reply = 0;
  if (send_for_reply(ORVD_MODULE_ID_VMSCAN, ORVD_MODULE_ID_CMDHANDLER, ORVD_EVENT_VMSCAN_CANCEL,
                     request, sizeof *request, &replied, &reply) != 0)
    return -1;
  // As when starting a scan, silence counts as success and only a non-zero reply is passed back as
  // the result.
  if (replied && reply != 0) {
    ORVD_LOG_AS("stop_am_scan", ORVD_LOG_NOTICE, "cmd_handler - %s() failed: %d", "stop_am_scan",
                reply);
    return reply;
  }
  ORVD_LOG_AS("stop_am_scan", ORVD_LOG_INFO, "cmd_handler - %s() done", "stop_am_scan");
  return 0;
}

// Asks the dispatcher for one machine's state and translates the raw words into the status object.
// The answer buffer is made here and lent values first, the dispatcher fills it during the
// synchronous send, and the status is written only after the answer has been checked. On -1 the
// status object is therefore unchanged.
int am_scan_get_status(const char *vm, KxaPluginAm::CAmStatus &status) {
  if (!should_execute_ipc_command(__func__)) return -1;
  orvd_log_set_uuid(vm);
  ORVD_LOG(ORVD_LOG_NOTICE, "%s('%s') doing", __func__, vm);
  char *copy = strdup(vm ? vm : "");
  if (!copy) return -1;
  _orvd_event *event = new_event(ORVD_MODULE_ID_DISPATCHER, ORVD_MODULE_ID_CMDHANDLER,
                                 ORVD_EVENT_DISPATCHER_QUERY_VM, copy, strlen(copy) + 1);
  if (!event) {
    free(copy);
    return -1;
  }
  EventDispatchResult *result = EventDispatchResultCreate(ORVD_DISPATCH_RESULT_TYPE_QUERY_VM);
  // The size is checked before the preset is written, because the memcpy below puts 36 bytes into
  // the buffer.
  if (!result || !result->data || result->size < kQueryVmWords * sizeof(int32_t)) {
    ORVD_LOG(ORVD_LOG_ERR,
             "Can not allocate event dispatch result for ORVD_DISPATCH_RESULT_TYPE_QUERY_VM");
    // The result has not been attached to the event yet, so it needs its own free. The id copy
    // already belongs to the event and goes with the release.
    if (result) EventDispatchResultFree(result);
    orvd_event_release(event);
    return -1;
  }
  // These values stand for any word the dispatcher leaves alone. Untouched, they come out below as
  // scan status 4, scan type 2, im status 4, im type 0, rc status 5, driver reason 0 and false for
  // the three flags.
  const int32_t preset[kQueryVmWords] = {3, 4, 3, 4, 5, 0, 0, 0, 0};
  memcpy(result->data, preset, sizeof preset);
  event->result_data = result;
  event->result_size = sizeof(EventDispatchResult);
  // With the free function set, the event owns the result. From here on every exit needs only the
  // release, and freeing the result separately would free it twice.
  event->result_free = EventDispatchResultFree;
  send_orvd_event_sync(event);
  // The pointer is read again from the event instead of reusing result, since the receiver may
  // have put another reply in its place. That is also why type, data and size are checked once
  // more.
  auto *answer = static_cast<EventDispatchResult *>(event->result_data);
  if (answer == nullptr ||
      !IsValidEventDispatchResult(answer, ORVD_DISPATCH_RESULT_TYPE_QUERY_VM) ||
      answer->data == nullptr || answer->size < kQueryVmWords * sizeof(int32_t)) {
    orvd_event_release(event);
    return -1;
  }
  int32_t w[kQueryVmWords];
  // The words are copied out before the release, because the answer's memory goes away with the
  // event.
  memcpy(w, answer->data, sizeof w);
  orvd_event_release(event);

  // Each field is paired with a SetAttributeNull call that clears its null mark. A field added to
  // this block needs the same pair.
  status.m_scanStatus = scan_status_value(w[kScanStatus]);
  status.SetAttributeNull(&status.m_scanStatus, false);
  // Profile 2, the manual one, is reported as 1 and profile 3, the scheduled one, as 2. Any other
  // profile, such as 4 or 5 from the im scans, gives 0.
  status.m_scanType = w[kScanProfileType] == 2 ? 1 : w[kScanProfileType] == 3 ? 2 : 0;
  status.SetAttributeNull(&status.m_scanType, false);
  status.m_imScanStatus = scan_status_value(w[kImStatus]);
  status.SetAttributeNull(&status.m_imScanStatus, false);
  const int rc_status = scan_status_value(w[kRcScanStatus]);
  status.m_rcScanStatus = rc_status;
  status.SetAttributeNull(&status.m_rcScanStatus, false);
  // Only profile 5, the one the incremental command starts with, gives 1. The baseline profile 4
  // and the preset 3 both give 0.
  status.m_imScanType = w[kImProfileType] == 5 ? 1 : 0;
  status.SetAttributeNull(&status.m_imScanType, false);
  status.m_statusFlag = w[kStatusFlag] != 0;
  status.SetAttributeNull(&status.m_statusFlag, false);
  // intmax_t matches the %jd in the log line below. That line shows this converted reason among
  // otherwise raw words, so its numbers can differ from the fields in the status object.
  const intmax_t reason = driver_reason_value(w[kDriverOfflineReason]);
  status.m_driverOfflineReason = static_cast<int32_t>(reason);
  status.SetAttributeNull(&status.m_driverOfflineReason, false);
  status.m_driverFallback = w[kDriverFallback] != 0;
  status.SetAttributeNull(&status.m_driverFallback, false);
  status.m_sapAdapterOutOfDate = w[kSapOutOfDate] != 0;
  status.SetAttributeNull(&status.m_sapAdapterOutOfDate, false);
  ORVD_LOG(ORVD_LOG_NOTICE, "%s('%s') done: %d,%d,%d,%d,%jd,%d\n", __func__, vm, w[kScanStatus],
           w[kScanProfileType], w[kStatusFlag], w[kSapOutOfDate], reason, w[kDriverFallback]);
  ORVD_LOG(ORVD_LOG_NOTICE, "%s('%s') RCScan status was %d converted %d", __func__, vm,
           w[kRcScanStatus], rc_status);
  return 0;
}

int am_get_kxva_status(KxaPluginAm::CKxvaStatus &status) {
  if (!should_execute_ipc_command(__func__)) return -1;
  ORVD_LOG(ORVD_LOG_NOTICE, "%s(master agent) doing", __func__);
  // The answer comes straight from the module manager in this process; no event is sent, so the
  // call does not wait for another module.
  status.m_kxamModulesReady = ModuleMgr::GetInstance().ActiveModulesReady();
  status.SetAttributeNull(&status.m_kxamModulesReady, false);
  ORVD_LOG(ORVD_LOG_NOTICE, "%s(master agent) done", __func__);
  return 0;
}

int am_update_engine() {
  if (!should_execute_ipc_command(__func__)) return -1;
  ORVD_LOG(ORVD_LOG_NOTICE, "cmd_handler - %s() doing", __func__);
  // The payload names the module to reload, while the event itself is addressed to the core. It is
  // on the heap because the asynchronous send may outlast this function.
  auto *module = static_cast<uint32_t *>(malloc(sizeof(uint32_t)));
  if (!module) return -1;
  *module = ORVD_MODULE_ID_SCANENGINE;
  _orvd_event *event = new_event(ORVD_MODULE_ID_CORE, ORVD_MODULE_ID_CORE,
                                 ORVD_EVENT_CORE_RELOAD_MODULE, module, sizeof *module);
  if (!event) {
    free(module);
    return -1;
  }
  // The command returns once the event is handed over. A result of 0 means that the reload was
  // requested, not that it has finished.
  send_orvd_event_async(event);
  orvd_event_release(event);
  ORVD_LOG(ORVD_LOG_NOTICE, "cmd_handler - %s() done", __func__);
  return 0;
}

int am_update_pattern() {
  if (!should_execute_ipc_command(__func__)) return -1;
  ORVD_LOG(ORVD_LOG_NOTICE, "cmd_handler - %s() doing", __func__);
  // The links come before the event so that the dispatcher hears of the update only after this
  // step has run. Its return value does not affect the command's result.
  build_pattern_softlinks();
  if (send_no_reply(ORVD_MODULE_ID_DISPATCHER, ORVD_MODULE_ID_CORE,
                    ORVD_EVENT_DISPATCHER_PATTERN_UPDATE, nullptr, 0) != 0)
    return -1;
  ORVD_LOG(ORVD_LOG_NOTICE, "cmd_handler - %s() done", __func__);
  return 0;
}

// Holds the connection for as long as the hang-test receiver keeps the
// synchronous send: the agent's way to see a command hang.
int am_ipc_hang_test() {
  if (!should_execute_ipc_command(__func__)) return -1;
  ORVD_LOG(ORVD_LOG_NOTICE, "cmd_handler - %s() doing", __func__);
  if (send_no_reply(ORVD_MODULE_ID_IPC, ORVD_MODULE_ID_CORE, ORVD_EVENT_IPC_HANG_TEST, nullptr,
                    0) != 0)
    return -1;
  ORVD_LOG(ORVD_LOG_NOTICE, "cmd_handler - %s() done", __func__);
  return 0;
}

int am_stop_vm(const char *vm) {
  return machine_event(__func__, vm, ORVD_MODULE_ID_VMSCAN, ORVD_EVENT_COMMON_STOP_VM);
}
int am_vmotion_save(const char *vm) {
  return machine_event(__func__, vm, ORVD_MODULE_ID_DISPATCHER,
                       ORVD_EVENT_DISPATCHER_VMOTION_SAVE);
}
int am_vmotion_restore(const char *vm) {
  return machine_event(__func__, vm, ORVD_MODULE_ID_RTSCAN, ORVD_EVENT_COMMON_VMOTION_RESTORE);
}

int am_quarantine_file_restore(const char *vm, const char *qid) {
  if (!should_execute_ipc_command(__func__)) return -1;
  orvd_log_set_uuid(vm);
  ORVD_LOG(ORVD_LOG_NOTICE, "%s('%s') -restore file [%s]\n", __func__, vm, qid ? qid : "");
  // Scan control joins the id to the machine's quarantine directory.
  if (!plain_name(qid)) return -1;
  char *copy = strdup(qid);
  if (!copy) return -1;
  bool replied = false;
  int reply = 0;
  if (send_for_reply(ORVD_MODULE_ID_SCANENGINE, ORVD_MODULE_ID_CORE,
                     ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE, copy, strlen(copy) + 1,
                     &replied, &reply) != 0)
    return -1;
  if (replied && reply != 0) {
    ORVD_LOG(ORVD_LOG_NOTICE, "cmd_handler - %s(%s) [%s] failed: %d", __func__, vm, qid, reply);
    return reply;
  }
  ORVD_LOG(ORVD_LOG_NOTICE, "cmd_handler - %s(%s) [%s] done", __func__, vm, qid);
  return 0;
}

int am_quarantine_file_delete(const char *vm, const char *name) {
  if (!should_execute_ipc_command(__func__)) return -1;
  // Both texts become parts of the path built below, so both must be single names. A slash or ".."
  // in either would lead out of the machine's quarantine directory.
  if (!plain_name(vm) || !plain_name(name)) return -1;
  char *path = static_cast<char *>(malloc(1024));
  if (!path) {
    ORVD_LOG(ORVD_LOG_ERR, "%s There is no enough memory to allocate file path\n", __func__);
    return -1;
  }
  ORVD_LOG(ORVD_LOG_NOTICE, "%s -delete file [%s]\n", __func__, name);
  snprintf(path, 1024, "../guests/%s/quarantined/%s", vm, name);
  bool replied = false;
  int reply = 0;
  // Only the used part of the 1024-byte buffer is announced. For machine "vm1" and file "a.bin"
  // the path is "../guests/vm1/quarantined/a.bin", 31 characters, so the payload size is 32.
  if (send_for_reply(ORVD_MODULE_ID_SCANENGINE, ORVD_MODULE_ID_CORE,
                     ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE, path, strlen(path) + 1,
                     &replied, &reply) != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "%s There is no enough memory to allocate event\n", __func__);
    return -1;
  }
  if (replied && reply != 0) {
    ORVD_LOG(ORVD_LOG_NOTICE, "cmd_handler - %s [%s] failed: %d", __func__, name, reply);
    return reply;
  }
  ORVD_LOG(ORVD_LOG_NOTICE, "cmd_handler - %s [%s] done", __func__, name);
  return 0;
}

// Passes the request text and timeout to the recommendation module and converts its answer. The
// timeout is read but not changed, although it comes by reference. The reply string is replaced
// only when a non-empty answer came back.
int am_recommendation_scan(const char *vm, int &timeout, const wxString &request,
                           wxString &reply) {
  if (!should_execute_ipc_command(__func__)) return -1;
  static const char kName[] = "do_recommendation_scan";
  orvd_log_set_uuid(vm);
  // The buffer is kept in a local for the whole function because the record below stores a bare
  // pointer into it. A temporary would be gone before the module reads the request.
  wxScopedCharBuffer text = request.utf8_str();
  ORVD_LOG_AS(kName, ORVD_LOG_DEBUG, "Recommendation scan has been requested uuid = %s\n", vm);
  ORVD_LOG_AS(kName, ORVD_LOG_DEBUG, "EPSEC scan request timeout is : %d seconds\n", timeout);
  ORVD_LOG_AS(kName, ORVD_LOG_DEBUG, "Request is : %d bytes\n", static_cast<int>(text.length()));
  ORVD_LOG_AS(kName, ORVD_LOG_NOTICE, "%s('%s') -recommendation scan \n", kName, vm);
  _orvd_event *event = new_event(ORVD_MODULE_ID_RECOMMENDATION, ORVD_MODULE_ID_CORE,
                                 ORVD_EVENT_RECOMMENDATION_SCAN, nullptr, 0);
  auto *record = static_cast<orvd_recommendation_request *>(
      calloc(1, sizeof(orvd_recommendation_request)));
  // The event and the record are allocated independently and tested together. When just one of
  // them exists, nothing is sent and the two clean-up lines after this block dispose of it.
  if (event && record) {
    copy_vm_id(record->vm_id, vm);
    record->timeout = timeout;
    record->request = text.data();
    event->payload = record;
    event->payload_size = sizeof *record;
    // The event owns the record from here. Clearing the local turns the free below into a no-op,
    // where it would otherwise free the record a second time.
    record = nullptr;
    send_orvd_event_sync(event);
    if (event->result_data != nullptr && event->result_size != 0) {
      reply = counted_utf8(event);
      ORVD_LOG_AS(kName, ORVD_LOG_NOTICE, "cmd_handler - %s(%s)  done", kName, vm);
    }
  }
  free(record);
  if (event) orvd_event_release(event);
  ORVD_LOG_AS(kName, ORVD_LOG_DEBUG, "Responding with %d bytes\n",
              static_cast<int>(reply.utf8_str().length()));
  return 0;
}

// The flag commands pass the integer on as it came, without reducing it to 0 or 1.
int am_set_sapscan_ability(int enable) {
  return send_flag(__func__, "enableSapscan", ORVD_MODULE_ID_SAP,
                   ORVD_EVENT_SAP_SET_SAPSCAN_ABILITY, enable);
}
int am_set_self_protection(int enable) {
  return send_flag(__func__, "enableSelfprotection", ORVD_MODULE_ID_KERNEL_HOOK,
                   ORVD_EVENT_KERNEL_HOOK_SELF_PROTECTION, enable);
}

int am_rts_schedule_check() {
  if (!should_execute_ipc_command(__func__)) return -1;
  ORVD_LOG(ORVD_LOG_INFO, "am_rts_schedule_check");
  _orvd_event *event = new_event(ORVD_MODULE_ID_DISPATCHER, ORVD_MODULE_ID_CMDHANDLER,
                                 ORVD_EVENT_DISPATCHER_RTS_SCHEDULE_CHECK, nullptr, 0);
  if (!event) {
    ORVD_LOG(ORVD_LOG_ERR, "am_rts_schedule_check orvd_event_alloc() failed");
    return -1;
  }
  send_orvd_event_sync(event);
  orvd_event_release(event);
  return 0;
}

int ac_build_inventory(const char *, const char *body, uint32_t len) {
  if (!should_execute_ipc_command(__func__)) return -1;
  orvd_log_set_uuid("0000-0000-0000");
  constexpr size_t kInventory = 1540;
  char *record = static_cast<char *>(calloc(1, kInventory));
  if (!record) return -1;
  // The module always gets a record of exactly 1540 bytes. A body of 100 bytes is followed by 1440
  // zero bytes, one of 2000 bytes is cut to 1540, and a null body sends zeros only.
  if (body) memcpy(record, body, len < kInventory ? len : kInventory);
  return send_module_request(ORVD_MODULE_ID_AC, ORVD_EVENT_AC_BUILD_INVENTORY, record, kInventory);
}
int ac_set_rulesets(const char *, const char *body, uint32_t len) {
  return body_request(__func__, ORVD_MODULE_ID_AC, ORVD_EVENT_AC_SET_RULESETS, body, len);
}
int ac_set_config(const char *, const char *body, uint32_t len) {
  return body_request(__func__, ORVD_MODULE_ID_AC, ORVD_EVENT_AC_SET_CONFIG, body, len);
}

// Returns 0 as soon as the request was sent, even when no text came back. *text and *size are then
// untouched, so the caller has to preset them to recognise that case.
int ac_get_inventory(const char *, const char *body, uint32_t len, char **text, size_t *size) {
  if (!should_execute_ipc_command(__func__)) return -1;
  orvd_log_set_uuid("0000-0000-0000");
  void *copy;
  if (!copy_body(body, len, &copy)) return -1;
  _orvd_event *event =
      new_event(ORVD_MODULE_ID_AC, ORVD_MODULE_ID_CMDHANDLER, ORVD_EVENT_AC_GET_INVENTORY, copy, len);
  if (!event) {
    free(copy);
    return -1;
  }
  send_orvd_event_sync(event);
  if (event->result_data != nullptr && event->result_size != 0) {
    // The reply is a text; never read past what the module gave.
    const char *reply = static_cast<const char *>(event->result_data);
    // The text ends at the first zero byte or at the end of the reply, whichever comes first. A
    // 3-byte reply "abc" without a terminator gives n = 3 and a reported size of 4, as the size
    // includes the terminator added here.
    size_t n = strnlen(reply, static_cast<size_t>(event->result_size));
    char *out = static_cast<char *>(malloc(n + 1));
    if (out) {
      memcpy(out, reply, n);
      out[n] = '\0';
      *text = out;
      *size = n + 1;
    }
  }
  orvd_event_release(event);
  return 0;
}

// The metrics are returned as raw bytes in a malloc buffer that the caller frees. No terminator is
// added, so *length is the only bound.
int ac_get_metrics(const char *, char **buffer, int *length) {
  if (!should_execute_ipc_command(__func__)) return -1;
  orvd_log_set_uuid("0000-0000-0000");
  _orvd_event *event =
      new_event(ORVD_MODULE_ID_AC, ORVD_MODULE_ID_CMDHANDLER, ORVD_EVENT_AC_GET_METRICS, nullptr, 0);
  if (!event) return -1;
  send_orvd_event_sync(event);
  // The length is handed back as an int, so a reply above INT32_MAX is left out. This also drops
  // the UINT64_MAX size that marks a terminated text elsewhere in this module.
  if (event->result_data != nullptr && event->result_size != 0 &&
      event->result_size <= INT32_MAX) {
    char *out = static_cast<char *>(malloc(event->result_size));
    if (out) {
      memcpy(out, event->result_data, event->result_size);
      *buffer = out;
      *length = static_cast<int>(event->result_size);
    }
  }
  orvd_event_release(event);
  return 0;
}

// The record is the module's own reply buffer, handed over without a copy; it stays unset when the
// module gave none.
int ac_get_status(const char *, const char *body, uint32_t len, void **record, size_t *size) {
  if (!should_execute_ipc_command(__func__)) return -1;
  return lent_body_request(ORVD_MODULE_ID_AC, ORVD_EVENT_AC_GET_STATUS, body, len, record, size,
                           false);
}
int ac_check_running_process_status(const char *, const char *body, uint32_t len, void **record,
                                    size_t *size) {
  if (!should_execute_ipc_command(__func__)) return -1;
  return lent_body_request(ORVD_MODULE_ID_AC, ORVD_EVENT_AC_CHECK_RUNNING_PROCESS_STATUS, body,
                           len, record, size, true);
}

int am_get_sensor_indicator(wxString &reply, const char *body, uint32_t len) {
  return sensor_query(__func__, ORVD_EVENT_HWRL_GET_SENSOR_INDICATOR, reply, body, len);
}
int am_get_sensor_activity(wxString &reply, const char *body, uint32_t len) {
  return sensor_query(__func__, ORVD_EVENT_HWRL_GET_SENSOR_ACTIVITY, reply, body, len);
}

int sensor_handle_command(wxString &reply, const char *body, uint32_t len) {
  if (!should_execute_ipc_command(__func__)) return -1;
  ORVD_LOG(ORVD_LOG_INFO, "%s", __func__);
  // Only a null body is refused. A body pointer with length 0 still goes to the module.
  if (body == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "Empty request");
    return -1;
  }
  _orvd_event *event = new_event(ORVD_MODULE_ID_HWRL, ORVD_MODULE_ID_CMDHANDLER,
                                 ORVD_EVENT_HWRL_HANDLE_COMMAND, const_cast<char *>(body), len);
  if (!event) {
    ORVD_LOG(ORVD_LOG_ERR, "Allocate event failed");
    return -1;
  }
  send_orvd_event_sync(event);
  // The body was lent, so it is detached before the release. This clears only the payload fields,
  // and the reply can still be read afterwards.
  take_back_payload(event);
  if (event->result_data != nullptr && event->result_size != UINT64_MAX)
    reply = wxString::FromUTF8(static_cast<const char *>(event->result_data),
                               static_cast<size_t>(event->result_size));
  orvd_event_release(event);
  return 0;
}

int rtim_set_config(const char *, const char *body, uint32_t len) {
  if (!should_execute_ipc_command(__func__)) return -1;
  // Unlike the requests that go through body_request, this one insists on a body. The test also
  // means that a true result from copy_body always comes with a real copy.
  if (body == nullptr || len == 0) return -1;
  void *copy;
  // A failed copy has its own code, -12, so it can be told from the -1 of a refused or empty
  // request.
  if (!copy_body(body, len, &copy)) return -12;
  return send_module_request(ORVD_MODULE_ID_IM, ORVD_EVENT_IM_RTIM_SET_CONFIG, copy, len);
}

int sensor_set_xdr_config(const char *, const char *body, uint32_t len) {
  if (!should_execute_ipc_command(__func__)) return -1;
  void *copy;
  if (!copy_body(body, len, &copy)) return -1;
  // The copy needs no free on failure, since send_for_reply has already done it. A result of 0
  // means that the configuration was delivered; the module's answer is not looked at.
  if (send_no_reply(ORVD_MODULE_ID_HWRL, ORVD_MODULE_ID_CMDHANDLER, ORVD_EVENT_HWRL_SET_XDR_CONFIG,
                    copy, len) != 0)
    return -1;
  return 0;
}

// The body of the three top-n commands is the output path, not a structured request. They differ
// only in the module and event that receive it.
int am_get_rts_topn_scanned_files(const char *body, uint32_t len) {
  return topn_command(__func__, body, len, ORVD_MODULE_ID_SCANENGINE,
                      ORVD_EVENT_SCANENGINE_GET_TOPN_SCANNNED_FILES);
}
int am_get_rts_topn_busy_process(const char *body, uint32_t len) {
  return topn_command(__func__, body, len, ORVD_MODULE_ID_KERNEL_HOOK,
                      ORVD_EVENT_KERNEL_HOOK_GET_TOPN_BUSY_PROCESS);
}
int am_get_rts_topn_dir_path(const char *body, uint32_t len) {
  return topn_command(__func__, body, len, ORVD_MODULE_ID_KERNEL_HOOK,
                      ORVD_EVENT_KERNEL_HOOK_GET_TOPN_DIR_PATH);
}

int im_build_baseline(const char *, const char *, uint32_t) {
  return no_body_request(__func__, ORVD_MODULE_ID_IM, ORVD_EVENT_IM_BUILD_BASELINE);
}
int im_scan_for_changes(const char *, const char *, uint32_t) {
  return no_body_request(__func__, ORVD_MODULE_ID_IM, ORVD_EVENT_IM_SCAN_FOR_CHANGES);
}
int im_set_ruleset(const char *, const char *body, uint32_t len) {
  return body_request(__func__, ORVD_MODULE_ID_IM, ORVD_EVENT_IM_SET_RULESET, body, len);
}
int im_migrate_baseline(const char *, const char *body, uint32_t len) {
  return body_request(__func__, ORVD_MODULE_ID_IM, ORVD_EVENT_IM_MIGRATE_BASELINE, body, len);
}
int im_get_status(const char *, const char *body, uint32_t len, void **record, size_t *size) {
  if (!should_execute_ipc_command(__func__)) return -1;
  return lent_body_request(ORVD_MODULE_ID_IM, ORVD_EVENT_IM_GET_STATUS, body, len, record, size,
                           false);
}
int im_get_baseline(const char *, const char *body, uint32_t len, char **text, size_t *size) {
  if (!should_execute_ipc_command(__func__)) return -1;
  // Starting from null makes *text null when the send fails or the module has no baseline. *size
  // is not written in that case, so test the text first. The text is passed on as the module gave
  // it, with no terminator added.
  void *reply = nullptr;
  int rc = lent_body_request(ORVD_MODULE_ID_IM, ORVD_EVENT_IM_GET_BASELINE, body, len, &reply, size,
                             false);
  *text = static_cast<char *>(reply);
  ORVD_LOG(ORVD_LOG_NOTICE, "cmd_handler - %s done", __func__);
  return rc;
}

int sap_get_status(std::string &reply) {
  if (!should_execute_ipc_command(__func__)) return -1;
  // The string doubles as the success mark: it is emptied first and filled only after the JSON is
  // printed. A missing or short reply, or a failure while building, leaves it empty and ends in
  // -1.
  reply.clear();
  _orvd_event *event =
      new_event(ORVD_MODULE_ID_SAP, ORVD_MODULE_ID_CMDHANDLER, ORVD_EVENT_SAP_GET_STATUS, nullptr, 0);
  if (!event) return -1;
  send_orvd_event_sync(event);
  // The names pair with the counters by position, so their order must follow the module's reply.
  // Adding a name also raises the required reply size, now 6 times 8 = 48 bytes; a reply of 40
  // bytes is not used.
  static const char *const kMembers[] = {"session",   "sessionRejected", "sessionTotal",
                                         "sessionLastTime", "scanTotal", "scanLastTime"};
  constexpr size_t kCounters = sizeof kMembers / sizeof kMembers[0];
  // A reply shorter than the six counters is not read past its end.
  if (event->result_data != nullptr && event->result_size >= kCounters * sizeof(int64_t)) {
    int64_t counters[kCounters];
    // Copying into an aligned array avoids reading 64-bit values through an untyped pointer.
    memcpy(counters, event->result_data, sizeof counters);
    cJSON *object = cJSON_CreateObject();
    bool built = object != nullptr;
    // The loop stops at the first member that cannot be added, so a partly filled object is never
    // printed. cJSON stores numbers as doubles, which hold whole counters exactly up to 2 to the
    // power of 53.
    for (size_t i = 0; built && i < kCounters; ++i)
      built = cJSON_AddNumberToObject(object, kMembers[i], static_cast<double>(counters[i])) !=
              nullptr;
    if (built) {
      char *printed = cJSON_PrintUnformatted(object);
      if (printed) reply = printed;
      cJSON_free(printed);
    }
    // Reached whether or not the object was completed; cJSON_Delete accepts null, so a failed
    // creation needs no extra test.
    cJSON_Delete(object);
  }
  orvd_event_release(event);
  return reply.empty() ? -1 : 0;
}
