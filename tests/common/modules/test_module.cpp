// A module for the module manager's tests, built once per module id
// (TEST_MODULE_ID). Every operation appends "op 0x<id> args" to the trace
// file named in its args. Behaviour, chosen by comma-separated args:
//   trace=PATH            trace file (no trace without it)
//   init=null             init returns NULL
//   start=fail            start returns 1
//   start_call=M1:M2...   start calls manager members (react, reload,
//                         started, ready) and traces each result
//   stop_send=0xT:0xE     stop sends event E synchronously to module T
//   block=PATH            receive waits until PATH exists
//   sleep_us=N            receive sleeps N microseconds
//   react=F1:F2...        receive calls ReactToActiveFeatures with the list
//                         (an empty value: no features)
//   rc=N                  receive returns N
//   register=E/P/M/F+...  start registers with the dispatcher (event id in
//                         hex, priority, mode, flag); stop withdraws all
//   action=N              receive traces the action of an attached scan
//                         dispatch result, writes N into it and counts
//                         itself in its second data word
//   out=1                 receive answers with 8 bytes of out-values (its id)
//   receive_register=E/P/M/F, receive_withdraw=1
//                         receive registers, or withdraws everything
// Daemon behaviours:
//   core_event=0xE[:P]    start sends event E to the core (0x100400) from a
//                         thread; P is "id" (4-byte payload with this module's
//                         id), "0xID" (4-byte payload with that id), "short"
//                         (a 2-byte payload) or nothing (no payload)
//   delay_ms=N            waits N ms before that send (default 0)
//   once=PATH             sends only while PATH does not exist, creating it
//   stop=hang             stop never returns
//   start=abort           start aborts the process (only the first time
//                         when once=PATH is given); start=segv raises
//                         SIGSEGV the same way
//   wx_log=1              a thread logs through wx at warning, info, message
//                         and debug level (after delay_ms), then wakes the
//                         core's loop with an event it ignores
//   decode=ID:ID...       the receive line of these events (hex ids: the
//                         global configuration 11900d, the VM configuration
//                         11900e, the SAP VM configuration 564003, the VM
//                         deletion 11900a, the scan worker count 232005)
//                         carries key=value forms of the record's fields,
//                         texts quoted and escaped, (null) for a NULL text
// Replies to event ID (hex), as the agent bridge's neighbours give them; one
// reply= item per form, applied in their order and each journaled:
//   reply=ID:int:N        a new 4-byte result holding N
//   reply=ID:hex:BYTES[:SIZE]   a new result of those bytes; SIZE sets the
//                         size it claims, "max" the largest value
//   reply=ID:text:T[:SIZE]      a new result holding T and its NUL
//   reply=ID:words:W+W...[:TYPE]  32-bit words into the data of the attached
//                         dispatch result, refused unless the result is of
//                         TYPE (default 5, the VM query) and its data holds them
//   reply=ID:file:T       writes T into the file the payload names (0600,
//                         never through a symbolic link)
//   reply=ID:delay:MS     holds the sender MS ms
//   reply=119010:stamp    registers for the get-metrics event with the
//                         dispatcher at start and writes into the attached
//                         metrics record a value derived from each named
//                         field's offset (metrics_stamp.h)
//   reply=500401:odsync   answers the on-demand synchronous scan request:
//                         every requested file is scanned and infected, its
//                         action, quarantine id and code varying with its
//                         index; the answer borrows the request. A path
//                         named "bad-utf8" gets a detection name that is not
//                         UTF-8
// Built variants: TEST_MODULE_NO_MODULE_ID leaves module_id out of the
// table, TEST_MODULE_NO_ENTRY exports no get_orvd_operations, and
// TEST_MODULE_SPARSE leaves crash and notify_stop NULL; TEST_MODULE_BRIDGE
// makes it the agent bridge's double: it registers 0x11900C and 0x119016 at
// start, withdraws at stop, answers 0x13200E (reacting there only) and
// 0x119016 with the bridge's lines, and with record=PATH appends one JSON
// line to PATH for each scan result (0x132006: the result's code, uuid,
// path, quarantine id and type, and each detection's name, type, kind,
// actions and their results) and each quarantine-full report (0x13200A:
// vm, per_vm, used_kb, limit_mb, file_size); the payloads stay the events'.
// With config=PATH it reloads as the bridge does, on 0x11900C (once the
// announcing module counts as started, waited for at most about 5 s: scan
// control announces itself from inside its start and drops a configuration
// reaching it earlier) and on 0x13200E: the JSON description at PATH
// ({"global": {...}, "machines": [{...}, ...]}, read by the test support's
// builder) is sent as 0x11900D and one 0x11900E per machine, synchronously
// to the dispatcher from 0x132000 with conf_from_agent 0, each record owned
// by its event. Without config= it sends nothing.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <wx/log.h>

#include "orvd_dispatch.h"
#include "orvd_global_config.h"
#include "orvd_ids.h"
#include "orvd_log.h"
#include "orvd_module.h"
#include "orvd_module_mgr.h"
#include "orvd_payload_records.h"
#include "orvd_sap_vm_config.h"
#include "orvd_trace.h"
#include "orvd_vm_config.h"
#include "metrics_stamp.h"

#if defined(TEST_MODULE_BRIDGE)
#include <cjson/cJSON.h>
#include <mutex>

#include "orvd_scan_records.h"
#include "test_config_json.h"
#endif

namespace {

struct Reply {
  uint32_t event = 0;
  std::string form;
  std::vector<std::string> values;
};

struct TestModule {
  std::string args;
  std::vector<Reply> replies;
  std::string trace;
  bool traces_payload = false;
  size_t payload_hex = 0;
  bool start_fails = false;
  std::vector<std::string> start_calls;
  uint32_t stop_target = 0;
  uint32_t stop_event = 0;
  std::string block;
  long sleep_us = 0;
  bool reacts = false;
  std::vector<std::string> react_features;
  int receive_rc = 0;
  std::vector<orvd_dispatch_event_entry> registrations;
  bool writes_action = false;
  int32_t action = 0;
  bool gives_out_values = false;
  std::vector<orvd_dispatch_event_entry> receive_registrations;
  bool receive_withdraws = false;
  uint32_t core_event = 0;
  std::string core_payload;
  long delay_ms = 0;
  std::string once;
  bool stop_hangs = false;
  bool start_aborts = false;
  bool start_faults = false;
  bool wx_logs = false;
  std::vector<uint32_t> decoded_events;
  std::thread sender;
  std::atomic<bool> quit{false};
  std::string record;
  std::string config;
};

std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t begin = 0;
  while (true) {
    size_t end = text.find(separator, begin);
    parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) return parts;
    begin = end + 1;
  }
}

std::string text_field(const char *key, const char *value) {
  if (value == nullptr) return std::string(" ") + key + "=(null)";
  return std::string(" ") + key + "=\"" + TraceEscape(value, strlen(value)) + "\"";
}

std::string number_field(const char *key, long long value) {
  return std::string(" ") + key + "=" + std::to_string(value);
}

std::string proxy_fields(const char *name, const orvd_proxy_config &p) {
  std::string prefix = name;
  return number_field((prefix + ".enable").c_str(), p.enabled) +
         number_field((prefix + ".option").c_str(), p.proxy_type) +
         number_field((prefix + ".port").c_str(), p.port) +
         number_field((prefix + ".auth_enable").c_str(), p.auth_enable) +
         text_field((prefix + ".addr").c_str(), p.address) +
         text_field((prefix + ".auth_user").c_str(), p.user) +
         text_field((prefix + ".auth_pass").c_str(), p.password);
}

// The fields the tests read of the configuration records.
std::string decode_record(const _orvd_event *event) {
  if (event->payload == nullptr) return " payload=none";
  switch (event->type) {
    case ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG: {
      const auto &g = *static_cast<const orvd_global_config *>(event->payload);
      std::string servers;
      for (int i = 0; i < g.n_pluv_servers && g.pluv_servers != nullptr; ++i)
        servers += (i ? "," : "") + std::string(g.pluv_servers[i] ? g.pluv_servers[i] : "(null)");
      return number_field("pluv_enable", g.pluv_enable) +
             text_field("pluv_servers", servers.c_str()) +
             text_field("pluv_global_server", g.pluv_global_server) +
             number_field("proxy_enable", g.pluv_proxy_enabled) +
             text_field("proxy_addr", g.pluv_proxy_address) +
             text_field("proxy_auth_user", g.pluv_proxy_user) +
             text_field("proxy_auth_pass", g.pluv_proxy_password) +
             number_field("conf_from_agent", g.conf_from_agent) +
             text_field("host_name", g.hostName) + text_field("agent_version", g.agentVersion) +
             text_field("database_key", g.databaseKey) +
             text_field("agent_harden_password", g.agentHardenPassword) +
             text_field("zqb_hardcode_device_key", g.zqbHardcodeDeviceKey) +
             text_field("zqb_device_key", g.zqbDeviceKey) +
             text_field("zqb_server_key", g.zqbServerKey) + proxy_fields("kxm_proxy", g.kxm_proxy) +
             proxy_fields("vorra_proxy", g.vorra_proxy) +
             number_field("features", g.enabled_features) +
             number_field("max_concurrent_scans", g.maxConcurrentScans) +
             number_field("thread_pool_mode", g.threadPoolMode) +
             number_field("cpu_usage_level", g.cpu_usage_level);
    }
    case ORVD_EVENT_DISPATCHER_VM_CONFIG: {
      const auto &vm = *static_cast<const orvd_vm_config *>(event->payload);
      return text_field("uuid", vm.uuid) + number_field("conf_from_agent", vm.conf_from_agent) +
             number_field("n_am_config", vm.n_am_config);
    }
    case ORVD_EVENT_SAP_SET_VM_CONFIG: {
      const auto &sap = *static_cast<const orvd_sap_vm_config *>(event->payload);
      return number_field("flags", sap.flags) + number_field("max_size", sap.max_size) +
             number_field("rule_exclusion_enabled", sap.rule_exclusion_enabled) +
             text_field("rule_exclusion", sap.rule_exclusion);
    }
    case ORVD_EVENT_DISPATCHER_DELETE_VM:
      return text_field("vm", static_cast<const char *>(event->payload));
    case ORVD_EVENT_VMSCAN_NUM_WORKERS:
      return number_field("workers", *static_cast<const int32_t *>(event->payload));
    default:
      return " decode=unknown";
  }
}

void trace_op(const TestModule *module, const char *op, const std::string &details = "") {
  if (!module->trace.empty()) TraceLine(module->trace, TraceText(op, TEST_MODULE_ID, details));
}

std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// "119005/2/0/0+119080/1/0/0"
std::vector<orvd_dispatch_event_entry> parse_entries(const std::string &text) {
  std::vector<orvd_dispatch_event_entry> entries;
  for (const std::string &one : split(text, '+')) {
    std::vector<std::string> fields = split(one, '/');
    if (fields.size() != 4) continue;
    entries.push_back({(uint32_t)strtoul(fields[0].c_str(), nullptr, 16),
                       (int32_t)strtol(fields[1].c_str(), nullptr, 10),
                       (int32_t)strtol(fields[2].c_str(), nullptr, 10),
                       (int32_t)strtol(fields[3].c_str(), nullptr, 10)});
  }
  return entries;
}

std::string call_member(const std::string &member) {
  ModuleMgr &manager = ModuleMgr::GetInstance();
  bool result = false;
  if (member == "react") {
    std::vector<std::string> features;
    result = manager.ReactToActiveFeatures(features);
  } else if (member == "reload") {
    result = manager.ReloadModule(TEST_MODULE_ID);
  } else if (member == "started") {
    result = manager.IsModuleStarted(TEST_MODULE_ID);
  } else if (member == "ready") {
    result = manager.ActiveModulesReady();
  } else {
    return member + "=unknown";
  }
  return member + "=" + (result ? "1" : "0");
}

// Waits delay_ms, or less when the module stops first.
bool wait_delay(TestModule *module) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(module->delay_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (module->quit.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !module->quit.load();
}

// "once": the marker file is created by the first sender only.
bool first_time(const std::string &marker) {
  if (marker.empty()) return true;
  int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void send_to_core(uint32_t type, const std::string &payload) {
  uint64_t size = payload.empty() ? 0 : (payload == "short" ? 2 : sizeof(uint32_t));
  _orvd_event *event = orvd_event_alloc(size);
  if (event == nullptr) return;
  event->target = ORVD_MODULE_ID_CORE;
  event->source = TEST_MODULE_ID;
  event->type = type;
  if (size == sizeof(uint32_t)) {
    uint32_t id = payload == "id" ? (uint32_t)TEST_MODULE_ID
                                  : (uint32_t)strtoul(payload.c_str(), nullptr, 16);
    memcpy(event->payload, &id, sizeof id);
  }
  send_orvd_event_async(event);
  orvd_event_release(event);
}

void run_sender(TestModule *module) {
  if (!wait_delay(module)) return;
  if (module->wx_logs) {
    wxLogWarning("test module 0x%06x wx warning", (unsigned)TEST_MODULE_ID);
    wxLogInfo("test module 0x%06x wx info", (unsigned)TEST_MODULE_ID);
    wxLogMessage("test module 0x%06x wx message", (unsigned)TEST_MODULE_ID);
    wxLogDebug("test module 0x%06x wx debug", (unsigned)TEST_MODULE_ID);
    // An event the core ignores: its loop round flushes the records.
    send_to_core(ORVD_MODULE_ID_CORE | 0x3FF, "");
  }
  if (module->core_event != 0 && first_time(module->once)) {
    trace_op(module, "core_event", hex(module->core_event) + " " + module->core_payload);
    send_to_core(module->core_event, module->core_payload);
  }
}

void *module_init(const char *args) {
  auto *module = new TestModule;
  module->args = args;
  bool fails = false;
  for (const std::string &pair : split(module->args, ',')) {
    size_t equals = pair.find('=');
    std::string key = pair.substr(0, equals);
    std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
    if (key == "trace") module->trace = value;
    if (key == "decode")
      for (const std::string &id : split(value, ':'))
        module->decoded_events.push_back(static_cast<uint32_t>(strtoul(id.c_str(), nullptr, 16)));
    if (key == "payload") {
      module->traces_payload = true;
      module->payload_hex = strtoul(value.c_str(), nullptr, 10);
    }
    if (key == "init" && value == "null") fails = true;
    if (key == "start" && value == "fail") module->start_fails = true;
    if (key == "start_call") module->start_calls = split(value, ':');
    if (key == "stop_send") {
      std::vector<std::string> ids = split(value, ':');
      if (ids.size() == 2) {
        module->stop_target = (uint32_t)strtoul(ids[0].c_str(), nullptr, 16);
        module->stop_event = (uint32_t)strtoul(ids[1].c_str(), nullptr, 16);
      }
    }
    if (key == "block") module->block = value;
    if (key == "sleep_us") module->sleep_us = strtol(value.c_str(), nullptr, 10);
    if (key == "react") {
      module->reacts = true;
      module->react_features = split(value, ':');
    }
    if (key == "rc") module->receive_rc = (int)strtol(value.c_str(), nullptr, 10);
    if (key == "register") module->registrations = parse_entries(value);
    if (key == "action") {
      module->writes_action = true;
      module->action = (int32_t)strtol(value.c_str(), nullptr, 10);
    }
    if (key == "out") module->gives_out_values = value == "1";
    if (key == "receive_register") module->receive_registrations = parse_entries(value);
    if (key == "receive_withdraw") module->receive_withdraws = value == "1";
    if (key == "core_event") {
      std::vector<std::string> parts = split(value, ':');
      if (!parts.empty()) module->core_event = (uint32_t)strtoul(parts[0].c_str(), nullptr, 16);
      if (parts.size() > 1) module->core_payload = parts[1];
    }
    if (key == "delay_ms") module->delay_ms = strtol(value.c_str(), nullptr, 10);
    if (key == "once") module->once = value;
    if (key == "stop" && value == "hang") module->stop_hangs = true;
    if (key == "start" && value == "abort") module->start_aborts = true;
    if (key == "start" && value == "segv") module->start_faults = true;
    if (key == "wx_log") module->wx_logs = value == "1";
    if (key == "record") module->record = value;
    if (key == "config") module->config = value;
    if (key == "reply") {
      std::vector<std::string> parts = split(value, ':');
      if (parts.size() >= 3 || (parts.size() == 2 && (parts[1] == "stamp" || parts[1] == "odsync"))) {
        Reply reply{(uint32_t)strtoul(parts[0].c_str(), nullptr, 16), parts[1],
                    std::vector<std::string>(parts.begin() + 2, parts.end())};
        if (reply.form == "stamp")
          module->registrations.push_back({ORVD_EVENT_DISPATCHER_GET_METRICS, 1, 0, 0});
        module->replies.push_back(reply);
      }
    }
  }
#if defined(TEST_MODULE_BRIDGE)
  module->registrations = {{ORVD_EVENT_DISPATCHER_SCANCTRL_LOADED, 2, 1, 0},
                           {ORVD_EVENT_DISPATCHER_STATE_READY, 1, 1, 0}};
#endif
  trace_op(module, "init", module->args);
  if (!fails) return module;
  delete module;
  return nullptr;
}

void module_destroy(void *handle) {
  auto *module = static_cast<TestModule *>(handle);
  trace_op(module, "destroy");
  module->quit.store(true);
  if (module->sender.joinable()) module->sender.join();
  delete module;
}

int module_start(void *handle) {
  auto *module = static_cast<TestModule *>(handle);
  trace_op(module, "start");
  if (module->start_aborts && first_time(module->once)) abort();
  if (module->start_faults && first_time(module->once)) raise(SIGSEGV);
  if ((module->core_event != 0 || module->wx_logs) && !module->sender.joinable())
    module->sender = std::thread(run_sender, module);
  for (const std::string &member : module->start_calls)
    trace_op(module, "start_call", call_member(member));
  if (!module->registrations.empty())
    ORVDDispatchEventRegister(TEST_MODULE_ID, (int)module->registrations.size(),
                              module->registrations.data());
  return module->start_fails ? 1 : 0;
}

int module_stop(void *handle) {
  auto *module = static_cast<TestModule *>(handle);
  trace_op(module, "stop");
  module->quit.store(true);
  if (module->sender.joinable()) module->sender.join();
  while (module->stop_hangs) std::this_thread::sleep_for(std::chrono::seconds(1));
  if (!module->registrations.empty()) ORVDDispatchEventUnregister(TEST_MODULE_ID, 0, nullptr);
  if (module->stop_target != 0) {
    _orvd_event *event = orvd_event_alloc(0);
    if (event != nullptr) {
      event->target = module->stop_target;
      event->source = TEST_MODULE_ID;
      event->type = module->stop_event;
      send_orvd_event_sync(event);
      orvd_event_release(event);
      trace_op(module, "stop_sent", hex(module->stop_target) + " " + hex(module->stop_event));
    }
  }
  return 0;
}

uint32_t module_interested_event(void *) { return TEST_MODULE_ID; }

void answer_in_result(TestModule *module, _orvd_event *event) {
  auto *answer = static_cast<EventDispatchResult *>(event->result_data);
  if (!IsValidEventDispatchResult(answer, ORVD_DISPATCH_RESULT_TYPE_SCAN)) return;
  char seen[16];
  snprintf(seen, sizeof seen, "%d", answer->action);
  trace_op(module, "receive_result", seen);
  answer->action = module->action;
  // The second word counts the receivers that answered in this record.
  static_cast<int32_t *>(answer->data)[1] += 1;
}

#if defined(TEST_MODULE_BRIDGE)
// Appends one line to the record file (0600, never through a link).
void record_line(const TestModule *module, cJSON *object) {
  static std::mutex lock;
  char *text = cJSON_PrintUnformatted(object);
  cJSON_Delete(object);
  if (text == nullptr) return;
  std::string line = std::string(text) + "\n";
  free(text);
  std::lock_guard<std::mutex> guard(lock);
  int fd = open(module->record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, line.data(), line.size()) != (ssize_t)line.size())
    ORVD_LOG(ORVD_LOG_ERR, "bridge double: short write to %s", module->record.c_str());
  close(fd);
}

void add_text(cJSON *object, const char *name, const char *text, size_t most) {
  if (text == nullptr) {
    cJSON_AddNullToObject(object, name);
    return;
  }
  cJSON_AddStringToObject(object, name, std::string(text, strnlen(text, most)).c_str());
}

void record_scan_result(const TestModule *module, const _orvd_event *event) {
  ORVD_LOG(ORVD_LOG_NOTICE, "%s() - scan vm result", __func__);
  const auto *result = static_cast<const orvd_scan_result *>(event->payload);
  if (module->record.empty() || result == nullptr) return;
  cJSON *line = cJSON_CreateObject();
  cJSON_AddStringToObject(line, "event", hex(event->type).c_str());
  cJSON_AddStringToObject(line, "source", hex(event->source).c_str());
  cJSON_AddNumberToObject(line, "code", result->result_code);
  add_text(line, "uuid", result->uuid, sizeof result->uuid);
  add_text(line, "path", result->path, SIZE_MAX);
  add_text(line, "quarantine_id", result->quarantine_id, SIZE_MAX);
  cJSON_AddNumberToObject(line, "quarantine_type", result->quarantine_type);
  cJSON *detections = cJSON_AddArrayToObject(line, "detections");
  for (const orvd_scan_virus_info *info = result->virus_info_head; info != nullptr; info = info->next) {
    cJSON *one = cJSON_CreateObject();
    add_text(one, "name", info->name, sizeof info->name);
    cJSON_AddNumberToObject(one, "type", info->type);
    cJSON_AddNumberToObject(one, "kind", info->kind);
    cJSON_AddNumberToObject(one, "action_1st", info->action_1st);
    cJSON_AddNumberToObject(one, "action_2nd", info->action_2nd);
    cJSON_AddNumberToObject(one, "action_1st_result", info->action_1st_result);
    cJSON_AddNumberToObject(one, "action_2nd_result", info->action_2nd_result);
    cJSON_AddItemToArray(detections, one);
  }
  record_line(module, line);
}

// The quarantine-full payload: the guest, whether the limit is the guest's own,
// the usage and limit at the check and the refused file's size.
void record_qtn_full(const TestModule *module, const _orvd_event *event) {
  const auto *full = static_cast<const orvd_qtn_full_t *>(event->payload);
  if (module->record.empty() || full == nullptr) return;
  cJSON *line = cJSON_CreateObject();
  cJSON_AddStringToObject(line, "event", hex(event->type).c_str());
  cJSON_AddStringToObject(line, "source", hex(event->source).c_str());
  add_text(line, "vm", full->vm, sizeof full->vm);
  cJSON_AddNumberToObject(line, "per_vm", full->per_vm);
  cJSON_AddNumberToObject(line, "used_kb", (double)full->used_kb);
  cJSON_AddNumberToObject(line, "limit_mb", (double)full->limit_mb);
  cJSON_AddNumberToObject(line, "file_size", (double)full->file_size);
  record_line(module, line);
}

void free_global(void *config) { orvd_event_free_global_config(static_cast<orvd_global_config *>(config)); }
void free_vm(void *config) { orvd_event_free_vm_config(static_cast<orvd_vm_config *>(config)); }

// One record to the dispatcher, owned by its event.
void send_config(uint32_t type, void *record, orvd_free_fn record_free, uint64_t size) {
  _orvd_event *event = orvd_event_alloc(0);
  if (event == nullptr) {
    record_free(record);
    return;
  }
  event->target = ORVD_MODULE_ID_DISPATCHER;
  event->source = TEST_MODULE_ID;
  event->type = type;
  event->payload = record;
  event->payload_size = size;
  event->payload_free = record_free;
  int rc = send_orvd_event_sync(event);
  ORVD_LOG(ORVD_LOG_NOTICE, "bridge double: sent 0x%x, rc=%d", type, rc);
  orvd_event_release(event);
}

std::string read_description(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1u << 20)) text.append(buffer, got);
  close(fd);
  return text;
}

// One part of the stored configuration re-applied, owned by its event.
void reload_part(void *, int, orvd_global_config *global, orvd_vm_config *vm, const char *error) {
  if (global != nullptr) {
    global->conf_from_agent = 0;
    send_config(ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG, global, free_global, sizeof *global);
  } else if (vm != nullptr) {
    vm->conf_from_agent = 0;
    send_config(ORVD_EVENT_DISPATCHER_VM_CONFIG, vm, free_vm, sizeof *vm);
  } else {
    ORVD_LOG(ORVD_LOG_ERR, "bridge double: configuration refused: %s", error);
  }
}

// The stored configuration re-applied: the global record, then each machine's.
void reload_description(const TestModule *module) {
  if (module->config.empty()) return;
  char error[256] = "";
  if (kx_test_config_description_json(read_description(module->config).c_str(), reload_part, nullptr, error,
                                      sizeof error) < 0)
    ORVD_LOG(ORVD_LOG_ERR, "bridge double: %s: %s", module->config.c_str(), error);
}

// The announcing module's start has returned, or about 5 s have passed.
void wait_until_started(uint32_t id) {
  for (int i = 0; i < 500; ++i) {
    if (ModuleMgr::GetInstance().IsModuleStarted(id)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ORVD_LOG(ORVD_LOG_WARNING, "bridge double: module 0x%x not started after 5 s, reloading anyway", id);
}
#endif

// The agent bridge's answers; true when the event was one of them.
bool answer_as_bridge(TestModule *module, _orvd_event *event) {
#if defined(TEST_MODULE_BRIDGE)
  if (event->type == ORVD_EVENT_CMDHANDLER_SCAN_VM_RESULT) {
    record_scan_result(module, event);
    return true;
  }
  if (event->type == ORVD_EVENT_CMDHANDLER_QTN_FULL) {
    record_qtn_full(module, event);
    return true;
  }
  if (event->type == ORVD_EVENT_CMDHANDLER_RELOAD_ALL_CONFIG ||
      event->type == ORVD_EVENT_DISPATCHER_SCANCTRL_LOADED) {
    ORVD_LOG(ORVD_LOG_NOTICE, "%s() - reload all config: doing", __func__);
    if (event->type == ORVD_EVENT_DISPATCHER_SCANCTRL_LOADED && !module->config.empty())
      wait_until_started(event->source);
    reload_description(module);
    if (module->reacts && event->type == ORVD_EVENT_CMDHANDLER_RELOAD_ALL_CONFIG) {
      std::vector<std::string> features = module->react_features;
      trace_op(module, "receive_react",
               ModuleMgr::GetInstance().ReactToActiveFeatures(features) ? "1" : "0");
    }
    ORVD_LOG(ORVD_LOG_NOTICE, "%s() - reload all config: done", __func__);
    return true;
  }
  if (event->type == ORVD_EVENT_DISPATCHER_STATE_READY) {
    ORVD_LOG(ORVD_LOG_CRIT, "Create cmd_handler_main_thread to accept IPC commands");
    return true;
  }
#else
  (void)module;
  (void)event;
#endif
  return false;
}

// A new result of the given bytes; size_text, when given, is the size it
// claims ("max": the largest).
std::string give_result(const std::string &bytes, const std::string &size_text, void **result,
                        uint64_t *result_size) {
  if (result == nullptr || result_size == nullptr) return "no place for a result";
  void *copy = malloc(bytes.size() + 1);
  if (copy == nullptr) return "no memory";
  memcpy(copy, bytes.data(), bytes.size());
  static_cast<char *>(copy)[bytes.size()] = '\0';
  uint64_t size = bytes.size();
  if (size_text == "max") size = UINT64_MAX;
  else if (!size_text.empty()) size = strtoull(size_text.c_str(), nullptr, 0);
  free(*result);
  *result = copy;
  *result_size = size;
  return "size=" + std::to_string(size);
}

std::string from_hex(const std::string &text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes += (char)strtoul(text.substr(i, 2).c_str(), nullptr, 16);
  return bytes;
}

std::string write_words(const Reply &reply, _orvd_event *event) {
  std::vector<std::string> words = split(reply.values[0], '+');
  int type = reply.values.size() > 1 ? (int)strtol(reply.values[1].c_str(), nullptr, 0)
                                     : ORVD_DISPATCH_RESULT_TYPE_QUERY_VM;
  auto *answer = static_cast<EventDispatchResult *>(event->result_data);
  if (event->result_size != sizeof(EventDispatchResult) || !IsValidEventDispatchResult(answer, type) ||
      answer->size < words.size() * sizeof(uint32_t))
    return "refused";
  for (size_t i = 0; i < words.size(); ++i) {
    uint32_t word = (uint32_t)strtoul(words[i].c_str(), nullptr, 0);
    memcpy(static_cast<char *>(answer->data) + i * sizeof word, &word, sizeof word);
  }
  return "words=" + std::to_string(words.size());
}

std::string write_file(const std::string &text, const _orvd_event *event) {
  if (event->payload == nullptr || event->payload_size == 0) return "no path";
  const char *payload = static_cast<const char *>(event->payload);
  std::string path(payload, strnlen(payload, event->payload_size));
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot open " + path + ": " + strerror(errno);
  bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
  close(fd);
  return written ? "wrote " + path : "short write " + path;
}

std::string stamp_metrics(const _orvd_event *event) {
  auto *answer = static_cast<EventDispatchResult *>(event->result_data);
  if (event->result_size != sizeof(EventDispatchResult) ||
      !IsValidEventDispatchResult(answer, ORVD_DISPATCH_RESULT_TYPE_METRICS) ||
      answer->size < sizeof(orvd_dispatch_metrics))
    return "refused";
  StampMetricsRecord(static_cast<orvd_dispatch_metrics *>(answer->data));
  return "stamped";
}

void free_ods_sync_answer(void *answer) {
  orvd_event_free_convert_ods_sync_answer(static_cast<orvd_convert_ods_sync_result *>(answer));
}

// File i of the request: detection "Probe.<i>" of major type i, the daemon
// action codes in turn, a quarantine id on even files, codes 2, 3, 0 in turn.
std::string answer_ods_sync(_orvd_event *event) {
  auto *request = static_cast<orvd_ods_sync_request *>(event->payload);
  if (request == nullptr || event->result_data != nullptr) return "refused";
  orvd_convert_ods_sync_result *answer = orvd_event_new_convert_ods_sync_result();
  orvd_ods_sync_response *response = orvd_event_new_ods_sync_response();
  if (answer == nullptr || response == nullptr) {
    free(answer);
    free(response);
    return "no memory";
  }
  static const int kActions[] = {0, 2, 3, 4, 5, 7, 25};
  static const int kCodes[] = {2, 3, 0};
  orvd_ods_sync_infected_file **tail = &response->infected_files;
  for (uint32_t i = 0; i < request->n_files; ++i) {
    orvd_ods_sync_infected_file *file = orvd_event_new_ods_sync_infected_file();
    if (file == nullptr) break;
    file->path = strdup(request->files[i] != nullptr ? request->files[i] : "");
    bool bad = request->files[i] != nullptr && strcmp(request->files[i], "bad-utf8") == 0;
    file->virus_name = strdup(bad ? "\xff\xfe" : ("Probe." + std::to_string(i)).c_str());
    file->virus_major_type = (int32_t)i;
    file->action = kActions[i % 7];
    if (i % 2 == 0) file->quarantine_id = strdup(("q" + std::to_string(i)).c_str());
    file->error_code = kCodes[i % 3];
    *tail = file;
    tail = &file->next;
  }
  response->numOfFileScanned = (int32_t)request->n_files;
  response->numOfFileInfected = (int32_t)request->n_files;
  answer->rc = 0;
  answer->request = request;  // borrowed: the event frees it with its payload
  answer->response = response;
  event->result_data = answer;
  event->result_size = sizeof *answer;
  event->result_free = free_ods_sync_answer;
  return "answered " + std::to_string(request->n_files);
}

// The replies for this event, each journaled with what it did.
void give_replies(TestModule *module, _orvd_event *event, void **result, uint64_t *result_size) {
  for (const Reply &reply : module->replies) {
    if (reply.event != event->type) continue;
    const std::string first = reply.values.empty() ? "" : reply.values[0];
    std::string second = reply.values.size() > 1 ? reply.values[1] : "";
    std::string done;
    if (reply.form == "int") {
      int32_t value = (int32_t)strtol(first.c_str(), nullptr, 0);
      done = give_result(std::string(reinterpret_cast<const char *>(&value), sizeof value), "", result,
                         result_size);
    } else if (reply.form == "hex") {
      done = give_result(from_hex(first), second, result, result_size);
    } else if (reply.form == "text") {
      done = give_result(first + std::string(1, '\0'), second, result, result_size);
    } else if (reply.form == "words") {
      done = write_words(reply, event);
    } else if (reply.form == "file") {
      done = write_file(first, event);
    } else if (reply.form == "stamp") {
      done = stamp_metrics(event);
    } else if (reply.form == "odsync") {
      done = answer_ods_sync(event);
    } else if (reply.form == "delay") {
      std::this_thread::sleep_for(std::chrono::milliseconds(strtol(first.c_str(), nullptr, 10)));
      done = "held " + first + " ms";
    } else {
      done = "unknown form";
    }
    trace_op(module, "reply", hex(event->type) + " " + reply.form + " " + done);
  }
}

int module_receive(void *handle, _orvd_event *event, void **result, uint64_t *result_size) {
  auto *module = static_cast<TestModule *>(handle);
  std::string details = hex(event->type) + " " + hex(event->source) + " " +
                        (event->is_sync ? "1" : "0");
  if (module->traces_payload)
    details += " " + TracePayload(event->payload, event->payload_size, module->payload_hex);
  for (uint32_t id : module->decoded_events)
    if (id == event->type) details += decode_record(event);
  trace_op(module, "receive", details);
  if (answer_as_bridge(module, event)) {
    trace_op(module, "receive_done", hex(event->type));
    return 0;
  }
  if (module->writes_action) answer_in_result(module, event);
  give_replies(module, event, result, result_size);
  if (!module->receive_registrations.empty())
    ORVDDispatchEventRegister(TEST_MODULE_ID, (int)module->receive_registrations.size(),
                              module->receive_registrations.data());
  if (module->receive_withdraws) ORVDDispatchEventUnregister(TEST_MODULE_ID, 0, nullptr);
  if (module->gives_out_values && result != nullptr) {
    auto *out = static_cast<uint64_t *>(malloc(sizeof(uint64_t)));
    *out = TEST_MODULE_ID;
    *result = out;
    *result_size = sizeof *out;
  }
  if (!module->block.empty())
    while (access(module->block.c_str(), F_OK) != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (module->sleep_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(module->sleep_us));
  if (module->reacts) {
    std::vector<std::string> features = module->react_features;
    bool result = ModuleMgr::GetInstance().ReactToActiveFeatures(features);
    trace_op(module, "receive_react", result ? "1" : "0");
  }
  trace_op(module, "receive_done", hex(event->type));
  return module->receive_rc;
}

[[maybe_unused]] uint32_t module_id() { return TEST_MODULE_ID; }

[[maybe_unused]] void module_crash(void *) {}

[[maybe_unused]] int module_notify_stop(void *handle) {
  trace_op(static_cast<TestModule *>(handle), "notify_stop");
  return 0;
}

#if defined(TEST_MODULE_NO_MODULE_ID)
#define TEST_MODULE_ID_SLOT nullptr
#else
#define TEST_MODULE_ID_SLOT module_id
#endif

#if defined(TEST_MODULE_SPARSE)
#define TEST_MODULE_CRASH_SLOT nullptr
#define TEST_MODULE_NOTIFY_STOP_SLOT nullptr
#else
#define TEST_MODULE_CRASH_SLOT module_crash
#define TEST_MODULE_NOTIFY_STOP_SLOT module_notify_stop
#endif

_orvd_operations operations = {
    module_init,     module_destroy, module_start,           module_stop,
    module_interested_event, module_receive, TEST_MODULE_ID_SLOT, TEST_MODULE_CRASH_SLOT,
    TEST_MODULE_NOTIFY_STOP_SLOT,
};

}  // namespace

#if !defined(TEST_MODULE_NO_ENTRY)
extern "C" _orvd_operations *get_orvd_operations(void) { return &operations; }
#else
extern "C" _orvd_operations *test_module_operations(void) { return &operations; }
#endif
