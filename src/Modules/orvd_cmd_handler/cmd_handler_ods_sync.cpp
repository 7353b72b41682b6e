// Command 5: an immediate scan of a list of files whose outcome the agent
// waits for on the same connection. Every outcome, failures included, goes
// back inside the JSON reply; the command itself always succeeds.
#include "cmd_handler_ods_sync.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include <cjson/cJSON.h>

#include "kxa_core/utf8.h"

#include "cmd_handler.h"
#include "cmd_handler_convert.h"
#include "cmd_handler_kxam.h"
#include "orvd_ids.h"
#include "orvd_log.h"
#include "orvd_module_mgr.h"

namespace {

// Counted in bytes, without the terminator; one longer path makes the whole request fail.
constexpr size_t kMaxPathBytes = 1023;
constexpr const char *kStepName = "start_am_scan_sync";
constexpr const char *kNoMachine = "0000-0000-0000";

// The action code the agent is told for scans other than real-time.
int agent_action_of(int daemon_action) {
  switch (daemon_action) {
    case 0:
    case 25: return 1;
    case 2: return 3;
    case 3: return 4;
    case 4: return 2;
    case 5: return 6;
    default: return 0;
  }
}

// Cuts |text| to at most |limit| bytes without splitting a UTF-8 sequence,
// so that an echoed id never makes the whole reply invalid.
size_t utf8_prefix_length(const char *text, size_t limit) {
  // Looking one byte past the limit tells a text that just fits from a longer one without reading
  // the rest.
  size_t n = strnlen(text, limit + 1);
  if (n <= limit) return n;
  // text[n] is the first byte left out. While it is a continuation byte the cut moves back to the
  // start of that character. With limit 4 and "abc" followed by the two bytes C3 A9, text[4] is
  // A9, so n drops to 3 and the whole character is left out.
  n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Lets the early returns below free the whole document tree.
struct JsonDeleter {
  void operator()(cJSON *json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// The caller owns the returned item until it is added to an array. Null means the object could not
// be created.
cJSON *infected_file_json(const orvd_ods_sync_infected_file &file) {
  cJSON *item = cJSON_CreateObject();
  if (item == nullptr) return nullptr;
  cJSON_AddStringToObject(item, "eventType", "am");
  cJSON *event = cJSON_AddObjectToObject(item, "event");
  if (event != nullptr) {
    cJSON_AddStringToObject(event, "path", file.path != nullptr ? file.path : "");
    cJSON_AddStringToObject(event, "virusName", file.virus_name != nullptr ? file.virus_name : "");
    cJSON_AddNumberToObject(event, "virusMajorType", file.virus_major_type);
    cJSON_AddNumberToObject(event, "action", agent_action_of(file.action));
    std::string quarantine;
    // The suffix is added only to an existing id, so a file without one reports an empty
    // quarantineID and not a bare ".qtn".
    if (file.quarantine_id != nullptr) quarantine = std::string(file.quarantine_id) + ".qtn";
    cJSON_AddStringToObject(event, "quarantineID", quarantine.c_str());
    // Error code 2 is reported to the agent as 0; other codes pass unchanged.
    cJSON_AddNumberToObject(event, "errorCode", file.error_code == 2 ? 0 : file.error_code);
  }
  return item;
}

// Adapts the typed free function to the void pointer signature that payload_free takes.
void free_request_payload(void *request) {
  orvd_event_free_ods_sync_request(static_cast<orvd_ods_sync_request *>(request));
}

}  // namespace

// Returns 0, or -1 when the text is refused or memory runs out. A failure after the checks leaves
// the record partly filled; it still belongs to the caller, who has to free it.
int convert_ods_sync_request(orvd_ods_sync_request *request, const char *text) {
  if (request == nullptr || text == nullptr) return -1;
  JsonPtr doc(cJSON_Parse(text));
  if (!doc) return -1;
  const cJSON *batch = cJSON_GetObjectItemCaseSensitive(doc.get(), "batchID");
  const cJSON *trace = cJSON_GetObjectItemCaseSensitive(doc.get(), "traceID");
  const cJSON *action = cJSON_GetObjectItemCaseSensitive(doc.get(), "action");
  const cJSON *files = cJSON_GetObjectItemCaseSensitive(doc.get(), "fileLists");
  if (!cJSON_IsString(batch) || !cJSON_IsString(trace) || !cJSON_IsNumber(action) ||
      !cJSON_IsArray(files))
    return -1;
  // Every element is checked before the record is touched, so the copy loop further down can use
  // valuestring without testing the type again.
  const cJSON *item = nullptr;
  cJSON_ArrayForEach(item, files) {
    if (!cJSON_IsString(item)) return -1;
  }

  // Any earlier id is released first, so batch_id must be null or heap memory on entry.
  free(request->batch_id);
  request->batch_id = strdup(batch->valuestring);
  if (request->batch_id == nullptr) return -1;
  // trace_id is a fixed field, so a long id is shortened to leave room for the NUL instead of
  // being refused.
  size_t trace_len = utf8_prefix_length(trace->valuestring, sizeof(request->trace_id) - 1);
  memcpy(request->trace_id, trace->valuestring, trace_len);
  request->trace_id[trace_len] = '\0';
  request->action = map_agent_action(action->valueint, ORVD_AM_CONFIG_NO_ACTION);

  int count = cJSON_GetArraySize(files);
  request->n_files = static_cast<uint32_t>(count);
  if (count == 0) return 0;
  // calloc leaves the slots null, so a return halfway through the copying leaves no stray pointers
  // among the n_files entries.
  request->files = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
  if (request->files == nullptr) {
    // The count goes back to 0 so that it never promises entries in an array that does not exist.
    request->n_files = 0;
    return -1;
  }
  uint32_t i = 0;
  cJSON_ArrayForEach(item, files) {
    if (strlen(item->valuestring) > kMaxPathBytes) return -1;
    request->files[i] = strdup(item->valuestring);
    if (request->files[i] == nullptr) return -1;
    ++i;
  }
  return 0;
}

// Builds the reply for success and failure alike. A null request leaves out both ids, a null
// response gives zero counts and an empty infectedFiles array. An empty string means the document
// could not be created or printed.
std::string convert_ods_sync_report(int code, const orvd_ods_sync_request *request,
                                    const orvd_ods_sync_response *response) {
  JsonPtr doc(cJSON_CreateObject());
  if (!doc) return std::string();
  cJSON *root = doc.get();
  cJSON_AddNumberToObject(root, "errorCode", code);
  if (request != nullptr) {
    if (request->batch_id != nullptr) cJSON_AddStringToObject(root, "batchID", request->batch_id);
    // The length is bounded by the field, so a trace_id without a NUL is not read past its end.
    std::string trace(request->trace_id, strnlen(request->trace_id, sizeof(request->trace_id)));
    cJSON_AddStringToObject(root, "traceID", trace.c_str());
  }
  cJSON_AddNumberToObject(root, "numOfFileScanned",
                          response != nullptr ? static_cast<uint32_t>(response->numOfFileScanned) : 0);
  cJSON_AddNumberToObject(root, "numOfFileInfected",
                          response != nullptr ? static_cast<uint32_t>(response->numOfFileInfected) : 0);
  cJSON *list = cJSON_AddArrayToObject(root, "infectedFiles");
  if (list != nullptr && response != nullptr) {
    for (const orvd_ods_sync_infected_file *file = response->infected_files; file != nullptr;
         file = file->next) {
      cJSON *item = infected_file_json(*file);
      // The array takes ownership of the item. An item that could not be created is skipped, so
      // the list can be shorter than numOfFileInfected says.
      if (item != nullptr) cJSON_AddItemToArray(list, item);
    }
  }
  char *printed = cJSON_PrintUnformatted(root);
  if (printed == nullptr) return std::string();
  std::string text(printed);
  // The printed text comes from cJSON's allocator, so it goes back through cJSON_free once copied.
  cJSON_free(printed);
  return text;
}

// Parses the request, hands it to the scan module as a synchronous event and turns the answer into
// the reply. It returns 0 on every path; the agent learns of a failure from errorCode in the
// reply.
int am_scan_sync_manual(const char *vm, const wxString &request, wxString &reply) {
  const char *machine = vm != nullptr ? vm : "";
  // request_text points into this buffer, so the buffer has to stay in scope as long as the text
  // is used.
  wxScopedCharBuffer text = request.utf8_str();
  const char *request_text = text.data() != nullptr ? text.data() : "";
  ORVD_LOG(ORVD_LOG_DEBUG, "%s('%s') with request data: %s", __func__, machine, request_text);
  std::string report;
  if (!should_execute_ipc_command(__func__)) {
    // The request has not been parsed at this point, so this reply carries neither batchID nor
    // traceID.
    report = convert_ods_sync_report(kOdsSyncShuttingDown, nullptr, nullptr);
    reply = KxaCore::FromStrictUtf8(report.data(), report.size());
    ORVD_LOG(ORVD_LOG_WARNING,
             "%s('%s') return with response %d bytes cause kx_am is going to shutdown\n", __func__,
             machine, static_cast<int>(report.size()));
    return 0;
  }
  // The machine's id is set for the next log line only; kNoMachine replaces it before the scan
  // steps are logged.
  orvd_log_set_uuid(machine);
  ORVD_LOG(ORVD_LOG_NOTICE, "%s('%s') with request %d bytes", __func__, machine,
           static_cast<int>(text.length()));
  orvd_log_set_uuid(kNoMachine);
  ORVD_LOG(ORVD_LOG_INFO, "cmd_handler - %s doing", kStepName);

  int code = 0;
  // held is non-null only while this function owns the record; the failure branch at the end
  // relies on that.
  orvd_ods_sync_request *held = orvd_event_new_ods_sync_request();
  if (held == nullptr) {
    ORVD_LOG(ORVD_LOG_CRIT, "ods_sync_request is NULL");
    code = kOdsSyncNoAnswer;
  } else if (convert_ods_sync_request(held, request_text) != 0) {
    ORVD_LOG(ORVD_LOG_CRIT, "convert_ods_sync_request() failed");
    // The record may be partly filled here. The reply still echoes the batchID if parsing got that
    // far.
    code = kOdsSyncBadRequest;
  } else if (!ModuleMgr::GetInstance().IsModuleStarted(ORVD_MODULE_ID_AMSCAN)) {
    code = kOdsSyncModuleNotStarted;
  } else {
    _orvd_event *event = orvd_event_alloc(0);
    if (event == nullptr) {
      ORVD_LOG(ORVD_LOG_CRIT, "orvd_event_alloc() failed");
      code = kOdsSyncNoAnswer;
    } else {
      event->target = ORVD_MODULE_ID_AMSCAN;
      event->source = ORVD_MODULE_ID_CMDHANDLER;
      event->type = ORVD_EVENT_AMSCAN_MS_SYNC;
      event->payload = held;
      event->payload_size = sizeof(*held);
      event->payload_free = free_request_payload;
      // Without this the failure branch would free the record a second time when no answer comes
      // back. It also means that such a reply has no batchID or traceID.
      held = nullptr;  // the event owns the record from here on
      send_orvd_event_sync(event);
      const auto *answer = static_cast<const orvd_convert_ods_sync_result *>(event->result_data);
      if (answer != nullptr) {
        // The report copies everything it needs out of the answer, which is reached through the
        // event, so it must be built before the release. A non-zero rc in the answer goes into
        // errorCode but leaves code at 0, so the failure branch below does not replace this
        // report.
        report = convert_ods_sync_report(answer->rc, answer->request, answer->response);
        orvd_event_release(event);
        ORVD_LOG(ORVD_LOG_NOTICE, "cmd_handler - %s(%s)  done", kStepName, kNoMachine);
      } else {
        ORVD_LOG(ORVD_LOG_CRIT, "convert_ods_sync_result is NULL");
        orvd_event_release(event);
        code = kOdsSyncNoAnswer;
      }
    }
  }
  // code is non-zero only when no answer was received; the reply is then built from the code and
  // whatever record is still held.
  if (code != 0) {
    ORVD_LOG(ORVD_LOG_NOTICE, "cmd_handler - %s(%s)  failed: %d", kStepName, kNoMachine, code);
    report = convert_ods_sync_report(code, held, nullptr);
    orvd_event_free_ods_sync_request(held);
  }

  // A reply that is not valid UTF-8 goes back empty.
  reply = KxaCore::FromStrictUtf8(report.data(), report.size());
  // Taken from the converted reply and not from report, so the logged size is that of the text
  // handed back: 0 bytes if the conversion gave an empty string.
  wxScopedCharBuffer sent = reply.utf8_str();
  ORVD_LOG(ORVD_LOG_DEBUG, "Response data: %s\n", sent.data() != nullptr ? sent.data() : "");
  ORVD_LOG(ORVD_LOG_NOTICE, "%s('%s') end with response %d bytes\n", __func__, machine,
           static_cast<int>(sent.length()));
  return 0;
}
