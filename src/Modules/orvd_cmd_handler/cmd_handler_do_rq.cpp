// Request dispatch: one framed request becomes one command operation, its
// output the response's text or binary part.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include <wx/log.h>
#include <wx/mstream.h>

#include "cmd_handler.h"
#include "cmd_handler_config.h"
#include "cmd_handler_kxam.h"
#include "metrics_event.h"
#include "orvd_log.h"
#include "status_requests.h"

// Maps a numeric request code to one operation and returns that operation's result code. Output
// goes to one of two places: text, which is appended to, or a heap buffer in bin with its length.
// Small helpers adapt the body before a call (a terminated copy, a 32-bit integer) or check the
// reply after it (a measured text, a record that states its own length). The stop gate stands
// apart: do_rq does not consult it, so honouring the stop flag takes a separate call to
// should_execute_ipc_command.
std::mutex am_cmd_handler_stop_mutex;
cmd_handler_dispatch_fn cmd_handler_dispatch = do_rq;

// The flag is read under the mutex, so the check cannot overlap a change made while holding it.
// The lock ends with this call, so true describes that moment and does not hold off a later stop.
bool should_execute_ipc_command(const char *operation) {
  std::lock_guard<std::mutex> lock(am_cmd_handler_stop_mutex);
  if (am_cmd_handler_stop.load()) {
    ORVD_LOG(ORVD_LOG_WARNING, "cmd_handler - Ingore %s() since ORVD is not at ready state",
             operation);
    return false;
  }
  return true;
}

namespace {

// Prints an object of the agent model into the text output.
void print_object(const KxaCore::XMLObject &object, bool flag, std::string &text) {
  wxMemoryOutputStream out;
  // A failed or empty print leaves text as it was; the caller still returns the operation's own
  // code.
  if (!object.ToXML(out, 0, flag)) return;
  size_t size = out.GetSize();
  if (size == 0) return;
  std::string printed(size, '\0');
  out.CopyTo(&printed[0], size);
  text += printed;
}

void append_utf8(const wxString &reply, std::string &text) {
  wxScopedCharBuffer utf8 = reply.utf8_str();
  text.append(utf8.data(), utf8.length());
}

// A text reply measured within the size the operation gave, handed on
// terminated.
void take_text(char *reply, size_t size, char **bin, int *bin_len) {
  if (!reply) return;
  if (size == 0) {
    free(reply);
    return;
  }
  // The search stops at size, so an unterminated reply is not read past its end. "abc" in a
  // 10-byte buffer gives n = 3 and a bin_len of 4, the terminator included; a 3-byte buffer
  // holding just "abc" gives n == size and needs the copy.
  size_t n = strnlen(reply, size);
  if (n == size) {
    // No NUL inside the reply: terminate a copy one byte longer.
    char *copy = static_cast<char *>(malloc(n + 1));
    if (!copy) {
      free(reply);
      return;
    }
    memcpy(copy, reply, n);
    copy[n] = '\0';
    free(reply);
    reply = copy;
  }
  *bin = reply;
  *bin_len = static_cast<int>(n + 1);
}

// A record whose own 32-bit field at length_at says how many bytes to send;
// the field must lie inside the record and the length never passes its end.
void take_record(void *record, size_t size, size_t length_at, char **bin, int *bin_len) {
  if (!record) return;
  // The record is owned here: both refusals free it, and success passes it on in bin. With
  // length_at 56 the record needs at least 60 bytes.
  if (size < length_at + 4) {
    ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] reply record of %zu bytes has no length field", size);
    free(record);
    return;
  }
  uint32_t declared;
  memcpy(&declared, static_cast<char *>(record) + length_at, 4);
  // The smaller value wins: a declared 300 in a 100-byte record sends 100, a declared 40 sends 40.
  size_t length = declared < size ? declared : size;
  if (length == 0 || length > 0x7fffffff) {
    free(record);
    return;
  }
  *bin = static_cast<char *>(record);
  *bin_len = static_cast<int>(length);
}

// A NUL-terminated copy of the body (17, 49).
int with_text_copy(const char *vm, const char *body, uint32_t data_len,
                   int (*operation)(const char *, const char *)) {
  // The extra zeroed byte terminates the copy. The copy is freed right after the call, so the
  // operation must not keep the pointer.
  char *copy = static_cast<char *>(calloc(static_cast<size_t>(data_len) + 1, 1));
  if (!copy) return -1;
  if (data_len) memcpy(copy, body, data_len);
  int rc = operation(vm, copy);
  free(copy);
  return rc;
}

// Takes the first four body bytes as an int in host byte order and ignores what follows them. A
// missing or shorter body is logged with value 0 and answered with -1, without calling the
// operation.
int with_int(const char *name, const char *body, uint32_t data_len, int (*operation)(int)) {
  int value = 0;
  if (body && data_len >= 4) memcpy(&value, body, 4);
  char valid[32];
  if (body && data_len >= 4)
    snprintf(valid, sizeof(valid), "%p", static_cast<const void *>(body));
  else
    snprintf(valid, sizeof(valid), "(nil)");
  ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] do_rq(%s) -- set enable to (valid:%s), (enable:%d)", name,
           valid, value);
  if (!body || data_len < 4) return -1;
  return operation(value);
}

}  // namespace

// bin and bin_len are written only when there is a binary reply to give, so the caller must
// initialise both, and it owns the buffer afterwards. An unknown code returns -1.
int do_rq(const KxAmRqHdr &hdr, const char *body, uint32_t data_len, std::string &text,
          char **bin, int *bin_len) {
  wxLogNull no_wx_log;
  const char *vm = hdr.vm_id;
  const int code = static_cast<int>(hdr.code);
  switch (code) {
    case 1: return cmd_handler_store_global_config(body, data_len, text);
    case 2: return cmd_handler_store_vm_config(vm, body, data_len);
    case 3: return am_scan_enqueue_scheduled(vm);
    case 4: return am_scan_enqueue_manual(vm);
    case 6: return am_scan_cancel(vm);
    case 8: return am_update_engine();
    case 9: return am_update_pattern();
    case 11: return am_delete_vm(vm);
    case 12: return am_stop_vm(vm);
    case 13: return am_vmotion_save(vm);
    case 14: return am_vmotion_restore(vm);
    case 15: return im_scan_enqueue_baseline(vm);
    case 16: return im_scan_enqueue_incremental(vm);
    case 23: return am_rts_schedule_check();
    case 33: return am_stop_process();
    case 39: return am_ipc_hang_test();
    case 19: return am_notify(vm, body, data_len);
    case 24: return ac_build_inventory(vm, body, data_len);
    case 26: return ac_set_rulesets(vm, body, data_len);
    case 27: return ac_set_config(vm, body, data_len);
    case 34: return rtim_set_config(vm, body, data_len);
    case 35: return sensor_set_xdr_config(vm, body, data_len);
    case 42: return im_build_baseline(vm, body, data_len);
    case 43: return im_scan_for_changes(vm, body, data_len);
    case 44: return im_set_ruleset(vm, body, data_len);
    case 46: return im_migrate_baseline(vm, body, data_len);
    case 36: return am_get_rts_topn_scanned_files(body, data_len);
    case 37: return am_get_rts_topn_busy_process(body, data_len);
    case 38: return am_get_rts_topn_dir_path(body, data_len);
    case 17: return with_text_copy(vm, body, data_len, am_quarantine_file_restore);
    case 49: return with_text_copy(vm, body, data_len, am_quarantine_file_delete);
    case 20: return with_int("SAPSCAN_ABILITY", body, data_len, am_set_sapscan_ability);
    case 41: return with_int("SELF_PROTECTION", body, data_len, am_set_self_protection);
    case 7: {
      auto status = std::make_unique<KxaPluginAm::CAmStatus>();
      int rc = am_scan_get_status(vm, *status);
      if (rc == 0) print_object(*status, false, text);
      return rc;
    }
    case 10: {
      auto status = std::make_unique<KxaPluginAm::CKxvaStatus>();
      int rc = am_get_kxva_status(*status);
      if (rc == 0) print_object(*status, false, text);
      return rc;
    }
    case 22: {
      auto metrics = std::make_unique<KxaPluginAm::CMetricsEvent>();
      int rc = am_get_metrics(*metrics);
      if (rc == 0) print_object(*metrics, true, text);
      return rc;
    }
    case 5:
    case 18:
    case 31:
    case 32:
    case 40: {
      wxString reply;
      int rc;
      if (code == 5 || code == 18) {
        wxString request = wxString::FromUTF8(body ? body : "", data_len);
        rc = code == 5 ? am_scan_sync_manual(vm, request, reply)
                       : am_recommendation_scan(vm, timeoutEpsecScanRequest, request, reply);
      } else if (code == 31) {
        rc = am_get_sensor_indicator(reply, body, data_len);
      } else if (code == 32) {
        rc = am_get_sensor_activity(reply, body, data_len);
      } else {
        rc = sensor_handle_command(reply, body, data_len);
      }
      // These five codes append their reply whatever rc is, unlike 7, 10, 22 and 48, which add
      // text only when rc is 0.
      append_utf8(reply, text);
      return rc;
    }
    case 48: {
      std::string reply;
      int rc = sap_get_status(reply);
      if (rc == 0) text += reply;
      return rc;
    }
    case 25:
    case 47: {
      char *reply = nullptr;
      size_t size = 0;
      int rc = code == 25 ? ac_get_inventory(vm, body, data_len, &reply, &size)
                          : im_get_baseline(vm, body, data_len, &reply, &size);
      // Runs for a failing rc too, so a buffer set by a failed operation is still handed on or
      // freed.
      take_text(reply, size, bin, bin_len);
      return rc;
    }
    case 28:
    case 30:
    case 45: {
      void *record = nullptr;
      size_t size = 0;
      int rc;
      // Each of the three records keeps its length field at its own offset, so a change of record
      // layout must change the number here too.
      size_t length_at;
      if (code == 28) {
        rc = ac_get_status(vm, body, data_len, &record, &size);
        length_at = 56;
      } else if (code == 30) {
        rc = ac_check_running_process_status(vm, body, data_len, &record, &size);
        length_at = 8;
      } else {
        rc = im_get_status(vm, body, data_len, &record, &size);
        length_at = 52;
      }
      take_record(record, size, length_at, bin, bin_len);
      return rc;
    }
    case 29: {
      char *buffer = nullptr;
      int length = 0;
      int rc = ac_get_metrics(vm, &buffer, &length);
      // The operation states the length itself, so these bytes go out unmeasured and without an
      // added terminator. A zero or negative length frees the buffer.
      if (buffer && length > 0) {
        *bin = buffer;
        *bin_len = length;
      } else {
        free(buffer);
      }
      return rc;
    }
    default:
      ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] unexpected type code %d", code);
      return -1;
  }
}
