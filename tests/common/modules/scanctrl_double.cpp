// Scan control's double (module 0x47D000) for the real-time tests: it
// answers the synchronous scan 0x47D00C from the file's content and the
// configuration copy 0x47D00F, and journals both. Comma-separated args:
//   trace=PATH        journal ("op 0x47d000 details" lines)
//   deny_marker=TEXT  content holding TEXT is denied (3); default
//                     "KX-RT-TEST-DENY"
//   verdict=N         the action word for other content (default 1)
//   verdict_file=PATH a number in this file, when it exists, replaces
//                     verdict at each scan
//   delay_ms=N        a scan holds its sender N ms before reading
//   config_id=N       the config_id of the configuration copy (default 0)
//   ms_config=none    0x47D00F is answered with nothing
//   report=1          after a deny, the result of the scanned request goes
//                     to the agent bridge as scan control sends it (0x132006,
//                     asynchronous, source 0x232000, flags 6) with one
//                     detection named by detection= (default
//                     "KX_RT_TEST_DETECTION")
// Journal lines: "receive 0x47d000 0x<type> 0x<source> <sync> size=N" for
// every event, "scan 0x47d000 action=N flags=0x<flags> profile=N
// thread=<tid> path=\"...\"" per scan ("action=skip" for an asynchronous
// file event, "action=unread" when the file cannot be read), and
// "ms_config 0x47d000 uuid=\"...\" profile=N answered=0|1".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "keld_ioplugin.h"
#include "orvd_am_config.h"
#include "orvd_dispatch.h"
#include "orvd_event.h"
#include "orvd_ids.h"
#include "orvd_log.h"
#include "orvd_module.h"
#include "orvd_scan_records.h"
#include "orvd_trace.h"

namespace {

struct ScanCtrlDouble {
  std::string trace;
  std::string deny_marker = "KX-RT-TEST-DENY";
  int32_t verdict = ORVD_DISPATCH_ACTION_ALLOW;
  std::string verdict_file;
  long delay_ms = 0;
  uint32_t config_id = 0;
  bool answers_ms_config = true;
  bool reports = false;
  std::string detection = "KX_RT_TEST_DETECTION";
};

void journal(const ScanCtrlDouble *module, const char *op, const std::string &details) {
  if (!module->trace.empty()) TraceLine(module->trace, TraceText(op, TEST_MODULE_ID, details));
}

std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", value);
  return text;
}

std::string quoted(const char *text) {
  if (text == nullptr) return "\"\"";
  return "\"" + TraceEscape(text, strlen(text)) + "\"";
}

void *double_init(const char *args) {
  auto *module = new (std::nothrow) ScanCtrlDouble;
  if (module == nullptr) return nullptr;
  for (const auto &arg : TraceModuleArgs(args)) {
    const std::string &key = arg.first, &value = arg.second;
    if (key == "trace") module->trace = value;
    if (key == "deny_marker" && !value.empty()) module->deny_marker = value;
    if (key == "verdict") module->verdict = (int32_t)strtol(value.c_str(), nullptr, 10);
    if (key == "verdict_file") module->verdict_file = value;
    if (key == "delay_ms") module->delay_ms = strtol(value.c_str(), nullptr, 10);
    if (key == "config_id") module->config_id = (uint32_t)strtoul(value.c_str(), nullptr, 10);
    if (key == "ms_config" && value == "none") module->answers_ms_config = false;
    if (key == "report") module->reports = value == "1";
    if (key == "detection" && !value.empty()) module->detection = value;
  }
  journal(module, "init", args == nullptr ? "" : args);
  return module;
}

void double_destroy(void *handle) {
  auto *module = static_cast<ScanCtrlDouble *>(handle);
  journal(module, "destroy", "");
  delete module;
}

int double_start(void *handle) {
  journal(static_cast<ScanCtrlDouble *>(handle), "start", "");
  return 0;
}

int double_stop(void *handle) {
  journal(static_cast<ScanCtrlDouble *>(handle), "stop", "");
  return 0;
}

uint32_t double_interested_event(void *) { return TEST_MODULE_ID; }

// The whole file through the request's plug-in; false when it cannot be read.
bool read_through_plugin(EZIOPlugIn *plugin, std::string *content) {
  if (plugin == nullptr || plugin->cf_GetSize == nullptr || plugin->cf_Seek == nullptr ||
      plugin->cf_Read == nullptr)
    return false;
  int32_t size = 0;
  if (plugin->cf_GetSize(plugin->user_data, &size) != 0 || size < 0) return false;
  uint32_t position = 0;
  if (plugin->cf_Seek(plugin->user_data, 0, &position, SEEK_SET) != 0) return false;
  content->clear();
  std::vector<char> buffer(65536);
  while (content->size() < static_cast<size_t>(size)) {
    uint32_t count = 0;
    if (plugin->cf_Read(plugin->user_data, buffer.data(), (uint32_t)buffer.size(), &count) != 0)
      return false;
    if (count == 0) break;
    content->append(buffer.data(), count);
  }
  return true;
}

// The verdict for content without the marker: the verdict file's number
// when the file holds one, else the configured verdict.
int32_t verdict_now(const ScanCtrlDouble *module) {
  if (module->verdict_file.empty()) return module->verdict;
  FILE *file = fopen(module->verdict_file.c_str(), "r");
  if (file == nullptr) return module->verdict;
  int value = 0;
  bool read = fscanf(file, "%d", &value) == 1;
  fclose(file);
  return read ? value : module->verdict;
}

char *copy_text(const char *text) { return text == nullptr ? nullptr : strdup(text); }

// The denied request's result with one detection, to the agent bridge; the
// event's free function releases it.
void report_detection(const ScanCtrlDouble *module, const orvd_scan_request *request) {
  orvd_scan_result *result = orvd_event_new_scan_result();
  auto *detection = static_cast<orvd_scan_virus_info *>(calloc(1, sizeof(orvd_scan_virus_info)));
  _orvd_event *event = result && detection ? orvd_event_alloc(0) : nullptr;
  if (event == nullptr) {
    free(detection);
    orvd_event_free_scan_result(result);
    return;
  }
  memcpy(result->uuid, request->uuid, sizeof(result->uuid));
  result->profile_type = request->profile_type;
  result->scan_type = request->scan_type;
  result->location = request->location;
  result->dos_volume_flag = request->dos_volume_flag;
  result->path_offset = request->path_offset;
  result->path = copy_text(request->path);
  result->pid = request->pid;
  result->process_image_path = copy_text(request->process_image_path);
  result->result_code = 2;
  result->action_1st = 0;
  result->action_2nd = 255;
  result->config_id = (int32_t)module->config_id;
  snprintf(detection->name, sizeof(detection->name), "%s", module->detection.c_str());
  detection->kind = 1;
  detection->action_1st = 0;
  detection->action_2nd = 255;
  result->virus_info_head = result->virus_info_tail = detection;
  result->nr_virus_info = 1;
  event->target = 0x132000;
  event->source = 0x232000;
  event->type = ORVD_EVENT_CMDHANDLER_SCAN_VM_RESULT;
  event->flags = ORVD_EVENT_FLAG_DROPPABLE | ORVD_EVENT_FLAG_SERIAL;
  event->payload = result;
  event->payload_size = sizeof *result;
  event->payload_free = [](void *p) { orvd_event_free_scan_result(static_cast<orvd_scan_result *>(p)); };
  send_orvd_event_async(event);
  orvd_event_release(event);
}

void answer_scan(ScanCtrlDouble *module, _orvd_event *event) {
  if (event->payload == nullptr || event->payload_size < sizeof(orvd_scan_request)) {
    journal(module, "scan", "action=none size=" + std::to_string(event->payload_size));
    return;
  }
  const auto *request = static_cast<const orvd_scan_request *>(event->payload);
  std::string where = "flags=" + hex(request->flags) + " profile=" +
                      std::to_string(request->profile_type) + " thread=" +
                      std::to_string((long)syscall(SYS_gettid)) + " path=" + quoted(request->path);
  if ((request->flags & ORVD_SCAN_REQUEST_ASYNC_EVENT) != 0) {
    ORVD_LOG(ORVD_LOG_INFO, "Skip scanning for async file event, target=%s",
             request->path == nullptr ? "" : request->path);
    journal(module, "scan", "action=skip " + where);
    return;
  }
  if (module->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(module->delay_ms));
  std::string content;
  int32_t action = ORVD_DISPATCH_ACTION_ALLOW_NO_VERDICT;
  if (!read_through_plugin(request->io_plugin, &content)) {
    journal(module, "scan", "action=unread " + where);
  } else {
    action = content.find(module->deny_marker) != std::string::npos ? ORVD_DISPATCH_ACTION_DENY
                                                                    : verdict_now(module);
    journal(module, "scan", "action=" + std::to_string(action) + " " + where);
    if (module->reports && action == ORVD_DISPATCH_ACTION_DENY) report_detection(module, request);
  }
  auto *answer = static_cast<EventDispatchResult *>(event->result_data);
  // Only the hook module's own record is written; any other result is left
  // as it came.
  if (!IsValidEventDispatchResult(answer, ORVD_DISPATCH_RESULT_TYPE_SCAN)) return;
  answer->action = action;
  auto *data = static_cast<int32_t *>(answer->data);
  data[0] = 0;  // result code
  data[1] = 0;  // CPU limit
  data[2] = 1;  // scanned
}

void answer_ms_config(ScanCtrlDouble *module, _orvd_event *event, void **result,
                      uint64_t *result_size) {
  std::string asked = "uuid=\"\" profile=-1";
  if (event->payload != nullptr && event->payload_size >= sizeof(orvd_dup_ms_config_request)) {
    const auto *request = static_cast<const orvd_dup_ms_config_request *>(event->payload);
    asked = "uuid=\"" + TraceEscape(request->uuid, strnlen(request->uuid, sizeof request->uuid)) +
            "\" profile=" + std::to_string(request->profile_type);
  }
  orvd_am_config *copy = module->answers_ms_config ? orvd_event_new_am_config() : nullptr;
  if (copy != nullptr) {
    copy->config_id = module->config_id;
    event->result_data = copy;
    event->result_size = sizeof *copy;
    event->result_free = reinterpret_cast<orvd_free_fn>(orvd_event_free_am_config);
  }
  (void)result;
  (void)result_size;
  journal(module, "ms_config", asked + " answered=" + (copy != nullptr ? "1" : "0"));
}

int double_receive(void *handle, _orvd_event *event, void **result, uint64_t *result_size) {
  auto *module = static_cast<ScanCtrlDouble *>(handle);
  journal(module, "receive",
          hex(event->type) + " " + hex(event->source) + " " + (event->is_sync ? "1" : "0") +
              " size=" + std::to_string(event->payload_size));
  if (event->type == ORVD_EVENT_SCANENGINE_SCAN_SYNC) answer_scan(module, event);
  if (event->type == ORVD_EVENT_SCANENGINE_GET_DUP_MS_CONFIG)
    answer_ms_config(module, event, result, result_size);
  return 0;
}

uint32_t double_module_id() { return TEST_MODULE_ID; }

int double_notify_stop(void *) { return 0; }

_orvd_operations operations = {
    double_init,    double_destroy,    double_start, double_stop,        double_interested_event,
    double_receive, double_module_id,  nullptr,      double_notify_stop,
};

}  // namespace

extern "C" _orvd_operations *get_orvd_operations(void) { return &operations; }
