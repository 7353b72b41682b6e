// sctrl_probe: scan control loaded as the worker loads it, beside the event
// dispatcher, the process-exclusion module and the agent bridge's double
// with its recorder, in a work directory of the caller's; configuration
// from JSON descriptions, then scans and queries from the command line,
// each answer printed as key=value lines, and the recorder's lines last.
//
//   sctrl_probe WORKDIR [--args MODULE_ARGS] [--debug] COMMAND...
//   config FILE [--pushed]      {"global": {...}, "machines": [{...}, ...]}
//   scan PATH [--event ID] [--profile T] [--type N] [--flags X] [--uuid U]
//   pattern-update | query-vm UUID [--profile T] | metrics | versions
//   topn FILE | restore ID | delete PATH
//
// The layout: WORKDIR/am is the work dir (mapping, pattern, record file),
// WORKDIR/guests/0000-0000-0000/quarantined beside it.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvd_content_mgr.h"
#include "orvd_dispatch.h"
#include "orvd_event.h"
#include "orvd_feature_mgr.h"
#include "orvd_global_config.h"
#include "orvd_ids.h"
#include "orvd_log.h"
#include "orvd_module_mgr.h"
#include "orvd_payload_records.h"
#include "orvd_scan_records.h"
#include "orvd_vm_config.h"
#include "test_config_json.h"
#include "test_ioplugin.h"

namespace {

// Serves both as the default uuid of a scan and as the directory name under guests, so the two
// have to stay the same.
constexpr const char *kHostUuid = "0000-0000-0000";

// Returns 2 so that main can write return usage(...); 1 is left for runs that failed. The text
// goes to stderr, which keeps stdout to key=value lines.
int usage(const char *what) {
  fprintf(stderr, "sctrl_probe: %s\n", what);
  fprintf(stderr,
          "usage: sctrl_probe WORKDIR [--args MODULE_ARGS] [--debug] COMMAND...\n"
          "  config FILE [--pushed] | scan PATH [--event ID] [--profile T] [--type N] [--flags X]\n"
          "  [--uuid U] | pattern-update | query-vm UUID [--profile T] | metrics | versions |\n"
          "  topn FILE | restore ID | delete PATH\n");
  return 2;
}

// Base 0 accepts 16, 0x10 and 020 as the same number. Empty text and trailing characters are
// refused, and value is left untouched on failure, so a default stored there survives.
bool parse_number(const char *text, uint32_t *value) {
  char *end = nullptr;
  // strtoul sets errno on overflow but does not clear it, so an old error would otherwise be taken
  // for one of this call.
  errno = 0;
  unsigned long parsed = strtoul(text, &end, 0);
  // The last test matters where unsigned long has 64 bits and 0x100000000 parses without an error.
  if (end == text || *end != '\0' || errno != 0 || parsed > 0xFFFFFFFFul) return false;
  *value = (uint32_t)parsed;
  return true;
}

// Paths on the command line are the caller's, taken before the probe
// enters the work directory.
std::string caller_dir;

// Called from /home/u, a/b becomes /home/u/a/b; an absolute or empty path comes back unchanged.
// Nothing is looked up on disk, so the file need not exist yet.
std::string absolute(const std::string &path) {
  if (path.empty() || path[0] == '/') return path;
  return caller_dir + "/" + path;
}

// False means the file could not be opened, and then out keeps its old value; an empty file is a
// success with empty text.
bool read_text(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// Creates each missing level in turn: /a//b makes /a/ and then /a/b/. Levels that exist are passed
// over through EEXIST, so a work directory can be used again.
bool make_dirs(const std::string &path) {
  std::string part;
  std::stringstream parts(path);
  std::string piece;
  // The piece before a leading slash is empty and gets skipped below, so the root has to be put in
  // here or the path would turn relative.
  if (!path.empty() && path[0] == '/') part = "/";
  while (std::getline(parts, piece, '/')) {
    if (piece.empty()) continue;
    part += piece + "/";
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The shipped main pattern, unless the work dir holds one of its own.
bool place_pattern() {
  std::string pattern;
  // The shipped pattern must be readable and not empty even when the work directory already has
  // its own. The target name is relative, so main enters the work directory first.
  if (read_text(SCTRL_PROBE_PATTERN_FILE, &pattern) && !pattern.empty()) {
    struct stat st;
    if (stat(SCTRL_PROBE_PATTERN_NAME, &st) == 0) return true;
    std::ofstream out(SCTRL_PROBE_PATTERN_NAME, std::ios::binary);
    out << pattern;
    return (bool)out;
  }
  return false;
}

// Lists the four modules under one CORE feature, with the recorder's file handed to the bridge
// double as its record= argument. Both file names are relative to the current directory, which
// main has set by then.
bool write_mapping(const std::string &module_args, const std::string &record) {
  struct Row {
    const char *file;
    const char *id;
    std::string args;
  } rows[] = {{"liborvd_dispatcher.so", "0x119000", ""},
              {"liborvd_bridge_double.so", "0x132000", "record=" + record},
              {"liborvd_procexcl.so", "0x24B000", ""},
              {"liborvd_scanctrl.so", "0x47D000", module_args}};
  std::string xml = "<?xml version=\"1.0\"?>\n<feature_set_mapping>\n  <product>\n    <feature name=\"CORE\">\n";
  for (const Row &row : rows)
    xml += std::string("      <module name=\"") + row.file + "\" id=\"" + row.id + "\" args=\"" + row.args +
           "\"/>\n";
  xml += "    </feature>\n  </product>\n</feature_set_mapping>\n";
  {
    // The inner block closes the stream, and so flushes it, before EncryptFile reads the file.
    std::ofstream out("mapping.xml", std::ios::binary | std::ios::trunc);
    out << xml;
    if (!out) return false;
  }
  return ContentMgr::GetInstance().EncryptFile("mapping.xml", "feature_set_mapping.cfg");
}

// The probe's events are built here, so they share one target, the scan engine, and one source,
// the core.
_orvd_event *new_event(uint32_t type, void *payload, orvd_free_fn payload_free, uint64_t size) {
  _orvd_event *event = orvd_event_alloc(0);
  if (event == nullptr) return nullptr;
  event->target = ORVD_MODULE_ID_SCANENGINE;
  event->source = ORVD_MODULE_ID_CORE;
  event->type = type;
  event->payload = payload;
  event->payload_free = payload_free;
  event->payload_size = size;
  return event;
}

// Sends one event and prints its return code under the label. The callers here ignore the returned
// value, so a refusal by a module shows in the output and leaves the exit status alone.
int send_plain(const char *label, uint32_t type, void *payload = nullptr,
               orvd_free_fn payload_free = nullptr, uint64_t size = 0) {
  _orvd_event *event = new_event(type, payload, payload_free, size);
  if (event == nullptr) return -1;
  int rc = send_orvd_event_sync(event);
  printf("%s.rc=%d\n", label, rc);
  // A reply is printed only when it is exactly four bytes long, the size of the int32_t it is read
  // as. It belongs to the event, so this comes before the release.
  if (event->result_data != nullptr && event->result_size == 4)
    printf("%s.reply=%d\n", label, *static_cast<int32_t *>(event->result_data));
  orvd_event_release(event);
  return rc;
}

// The event calls its free function with a void pointer, so these three adapters give the typed
// free functions the matching signature.
void free_global(void *config) { orvd_event_free_global_config(static_cast<orvd_global_config *>(config)); }
void free_vm(void *config) { orvd_event_free_vm_config(static_cast<orvd_vm_config *>(config)); }
void free_request(void *request) { orvd_event_free_scan_request(static_cast<orvd_scan_request *>(request)); }

// {"global": {...}, "machines": [...]}, each part through the JSON builder.
int apply_config(const std::string &file, bool pushed, int index) {
  std::string text;
  if (!read_text(absolute(file), &text)) {
    printf("config.%d=cannot read %s\n", index, file.c_str());
    return 1;
  }
  // The callback captures nothing, so what it needs from this call travels through its void
  // pointer argument.
  struct Apply {
    bool pushed;
    int index;
  } apply{pushed, index};
  auto part = [](void *arg, int machine, orvd_global_config *global, orvd_vm_config *vm, const char *error) {
    const Apply &a = *static_cast<const Apply *>(arg);
    // A negative machine number marks the global part. For the second command the labels are
    // config.2.global, config.2.machine.0 and so on.
    const std::string label = "config." + std::to_string(a.index) +
                              (machine < 0 ? std::string(".global") : ".machine." + std::to_string(machine));
    if (global != nullptr) {
      // Has to be set before the send, because the configuration passes to the event and is not
      // touched here afterwards.
      if (a.pushed) global->conf_from_agent = 1;
      send_plain(label.c_str(), ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG, global, free_global, sizeof *global);
    } else if (vm != nullptr) {
      if (a.pushed) vm->conf_from_agent = 1;
      send_plain(label.c_str(), ORVD_EVENT_DISPATCHER_VM_CONFIG, vm, free_vm, sizeof *vm);
    } else {
      printf("%s=refused: %s\n", label.c_str(), error);
    }
  };
  char error[256] = "";
  // Below zero the text as a whole was not usable; above zero some parts were refused, and the
  // callback has already printed why.
  int refused = kx_test_config_description_json(text.c_str(), part, &apply, error, sizeof error);
  if (refused < 0) printf("config.%d=not a JSON object\n", index);
  return refused != 0 ? 1 : 0;
}

// Optional strings go through here because passing a null pointer to %s is undefined.
const char *text_or_dash(const char *text) { return text != nullptr ? text : "-"; }

// Actions are printed as action(result) pairs: a first action 3 with result 0 and a second 5 with
// result 1 give actions=3(0),5(1). Detections, objects and errors are linked lists, each numbered
// from 0, and an empty list prints no lines.
void print_result(const std::string &label, const orvd_scan_result *r) {
  printf("%s.result_code=%d\n", label.c_str(), r->result_code);
  printf("%s.engine_error=%d\n", label.c_str(), r->engine_error);
  printf("%s.engine_scanned=%d\n", label.c_str(), r->engine_scanned);
  printf("%s.actions=%d(%d),%d(%d)\n", label.c_str(), r->action_1st, r->action_1st_result, r->action_2nd,
         r->action_2nd_result);
  printf("%s.nr_virus=%d\n", label.c_str(), r->nr_virus);
  printf("%s.data_type=%d,%d\n", label.c_str(), r->data_type, r->data_subtype);
  printf("%s.mime_type=%s\n", label.c_str(), text_or_dash(r->mime_type));
  printf("%s.max_compress_layer=%d\n", label.c_str(), r->max_compress_layer);
  printf("%s.engine_version=%s\n", label.c_str(), r->engine_version);
  printf("%s.pattern_version=%s\n", label.c_str(), r->pattern_version);
  printf("%s.quarantine=%s,%lld,%d\n", label.c_str(), text_or_dash(r->quarantine_id),
         (long long)r->quarantine_size, r->quarantine_type);
  int i = 0;
  for (const orvd_scan_virus_info *v = r->virus_info_head; v != nullptr; v = v->next, i++)
    printf("%s.detection.%d=%s type=%d kind=%d member=%s actions=%d(%d),%d(%d) sha1=%s\n", label.c_str(), i,
           v->name, v->type, v->kind, text_or_dash(v->member_path), v->action_1st, v->action_1st_result,
           v->action_2nd, v->action_2nd_result, text_or_dash(v->detected_sha1));
  i = 0;
  for (const orvd_scan_object_info *o = r->object_info_head; o != nullptr; o = o->next, i++)
    printf("%s.object.%d=%s dt=%d,%d mime=%s ext=%s\n", label.c_str(), i, text_or_dash(o->name), o->data_type,
           o->data_subtype, text_or_dash(o->mime_type), text_or_dash(o->extension));
  i = 0;
  for (const orvd_scan_error_info *e = r->error_info_head; e != nullptr; e = e->next, i++)
    printf("%s.error.%d=%s status=%d\n", label.c_str(), i, text_or_dash(e->text), e->status);
}

// The values used when the command line gives no option. The numbers are uint32_t because
// parse_number writes straight into them.
struct ScanOptions {
  std::string path;
  uint32_t event = ORVD_EVENT_COMMON_SCAN_SYNC;
  uint32_t profile = 2;
  uint32_t type = 1;
  uint32_t flags = 0;
  std::string uuid = kHostUuid;
};

// Builds a request, sends it synchronously and prints whichever kind of answer the event type
// brings. The module's return code is only printed; the function returns 1 just when the request
// or the event cannot be allocated.
int scan(const ScanOptions &o, int index, uint32_t scan_id) {
  const std::string label = "scan." + std::to_string(index);
  const std::string path = absolute(o.path);
  orvd_scan_request *request = orvd_event_new_scan_request();
  if (request == nullptr) return 1;
  snprintf(request->uuid, sizeof request->uuid, "%s", o.uuid.c_str());
  request->profile_type = (uint16_t)o.profile;
  request->event_type = (uint16_t)o.type;
  request->flags = o.flags;
  request->scan_id = scan_id;
  request->pid = (int32_t)getpid();
  // The request gets its own copy of the path, since it is freed together with the event.
  request->path = strdup(path.c_str());
  // The plugin may be null, and the request is then sent with the path alone.
  request->io_plugin = test_ioplugin_open(path.c_str());
  if (request->io_plugin != nullptr) request->io_plugin->cf_Free = test_ioplugin_free;
  _orvd_event *event = new_event(o.event, request, free_request, sizeof *request);
  if (event == nullptr) return 1;
  // The three types named here leave their answer in the event's result data. For other types the
  // sender attaches a dispatch record beforehand, which the receivers fill.
  const bool with_record = o.event != ORVD_EVENT_COMMON_SCAN_SYNC &&
                           o.event != ORVD_EVENT_COMMON_SCAN_NO_RESULT &&
                           o.event != ORVD_EVENT_SCANENGINE_SCAN_010;
  EventDispatchResult *record = nullptr;
  if (with_record) {
    record = EventDispatchResultCreate(ORVD_DISPATCH_RESULT_TYPE_SCAN);
    event->result_data = record;
    event->result_size = sizeof *record;
    event->result_free = EventDispatchResultFree;
  }
  int rc = send_orvd_event_sync(event);
  printf("%s.path=%s\n%s.rc=%d\n", label.c_str(), path.c_str(), label.c_str(), rc);
  if (record != nullptr) {
    printf("%s.action=%d\n", label.c_str(), record->action);
    // Twelve bytes are three int32_t words, the least that the line below reads.
    if (record->data != nullptr && record->size >= 12) {
      const int32_t *words = static_cast<const int32_t *>(record->data);
      printf("%s.verdict=%d,%d,%d\n", label.c_str(), words[0], words[1], words[2]);
    }
  } else if (event->result_data != nullptr && event->result_size == sizeof(orvd_scan_result)) {
    // Reached only when the result has exactly the size of orvd_scan_result, so data of another
    // size is not read as one.
    print_result(label, static_cast<const orvd_scan_result *>(event->result_data));
  } else {
    printf("%s.result=none\n", label.c_str());
  }
  // Request, record and result go with the event, so the printing has to be finished by now.
  orvd_event_release(event);
  return 0;
}

void metrics() {
  EventDispatchResult *record = EventDispatchResultCreate(ORVD_DISPATCH_RESULT_TYPE_METRICS);
  _orvd_event *event = new_event(ORVD_EVENT_DISPATCHER_GET_METRICS, nullptr, nullptr, 0);
  if (event == nullptr || record == nullptr) return;
  // The record is attached before the send because the handler answers by filling it; its data
  // stays null when nothing was filled in.
  event->result_data = record;
  event->result_size = sizeof *record;
  event->result_free = EventDispatchResultFree;
  // The send happens while printf's arguments are evaluated, so record->data is read only after it
  // has returned.
  printf("metrics.rc=%d\n", send_orvd_event_sync(event));
  const orvd_dispatch_metrics *m = static_cast<const orvd_dispatch_metrics *>(record->data);
  if (m != nullptr) {
    printf("metrics.ezapix_scan_flag=%u\nmetrics.ezapix_telemetry_enabled=%d\n", m->ezapix_scan_flag,
           m->ezapix_telemetry_enabled ? 1 : 0);
    printf("metrics.ezapix_metrics=%s\n", text_or_dash(m->ezapix_metrics_text));
    printf("metrics.topn_scanned_files=%s\n", text_or_dash(m->topn_scanned_files_text));
  }
  orvd_event_release(event);
}

// Two queries, one after the other: the engine's answer is read as a single entry, the patterns'
// answer as a linked list. Each event is released before its pointer is used again or goes out of
// scope.
void versions() {
  _orvd_event *event = new_event(ORVD_EVENT_SCANENGINE_GET_ENGINE_VER, nullptr, nullptr, 0);
  if (event == nullptr) return;
  printf("versions.engine.rc=%d\n", send_orvd_event_sync(event));
  if (event->result_data != nullptr) {
    const orvd_patterns_version *v = static_cast<const orvd_patterns_version *>(event->result_data);
    printf("versions.engine=%s %d.%d.%d\n", v->name, v->major, v->minor, v->build);
  }
  orvd_event_release(event);
  event = new_event(ORVD_EVENT_SCANENGINE_GET_PATTERNS_VER, nullptr, nullptr, 0);
  if (event == nullptr) return;
  printf("versions.patterns.rc=%d\n", send_orvd_event_sync(event));
  int i = 0;
  // With no result the list is empty and only the return code is printed.
  for (const orvd_patterns_version *v = static_cast<const orvd_patterns_version *>(event->result_data);
       v != nullptr; v = v->next, i++)
    printf("versions.pattern.%d=%s %d.%d.%d\n", i, v->name, v->major, v->minor, v->build);
  orvd_event_release(event);
}

void query_vm(const std::string &uuid, uint32_t profile) {
  // calloc leaves the fields not set below at zero, and matches the plain free given to the event.
  auto *payload = static_cast<orvd_dup_ms_config_request *>(calloc(1, sizeof(orvd_dup_ms_config_request)));
  if (payload == nullptr) return;
  snprintf(payload->uuid, sizeof payload->uuid, "%s", uuid.c_str());
  payload->profile_type = (int32_t)profile;
  send_plain("query_vm", ORVD_EVENT_SCANENGINE_QUERY_VM_CONFIG, payload, free, sizeof *payload);
}

void send_text(const char *label, uint32_t type, const std::string &text) {
  // The size includes the terminating zero, so the text abc is sent as 4 bytes. strdup pairs with
  // free.
  send_plain(label, type, strdup(text.c_str()), free, text.size() + 1);
}

// The recorder's lines once the asynchronous reports have arrived: until
// the file stops growing for a moment.
void print_record(const std::string &record) {
  std::string before, now;
  // Reads the file every 100 ms, at most 50 times, so a recorder that keeps writing holds the
  // probe for about five seconds.
  for (int i = 0; i < 50; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    read_text(record, &now);
    // Two equal reads end the wait, but not before the fourth, about 400 ms in, so a report that
    // is slow to start is not missed at once. A record file that never appears ends it there too,
    // with no lines.
    if (i > 2 && now == before) break;
    before = now;
  }
  std::stringstream lines(now);
  std::string line;
  int i = 0;
  while (std::getline(lines, line))
    if (!line.empty()) printf("record.%d=%s\n", i++, line.c_str());
}

}  // namespace

// Lays out the work directory, loads and starts the modules, runs the commands in order and then
// prints the record. Exits with 2 for wrong usage or a failed layout, 1 when the start or a
// counted command failed, and 0 otherwise.
int main(int argc, char **argv) {
  if (argc < 2) return usage("no work directory");
  char start[PATH_MAX];
  // Must be set before the first call of absolute, which is on the next line, and before the chdir
  // further down.
  caller_dir = getcwd(start, sizeof start) != nullptr ? start : ".";
  const std::string base = absolute(argv[1]);
  // Index of the next unread argument. Options of the probe itself come before the first command;
  // the command loop goes on from where this one stops.
  int at = 2;
  std::string module_args;
  while (at < argc && strncmp(argv[at], "--", 2) == 0) {
    // An --args at the very end has no value and falls through to the unknown option message.
    if (strcmp(argv[at], "--args") == 0 && at + 1 < argc) {
      module_args = argv[at + 1];
      at += 2;
    } else if (strcmp(argv[at], "--debug") == 0) {
      orvd_log_mask = 0xff;
      at++;
    } else {
      return usage(("unknown option " + std::string(argv[at])).c_str());
    }
  }
  if (!make_dirs(base + "/am") || !make_dirs(base + "/guests/" + kHostUuid + "/quarantined"))
    return usage("cannot lay out the work directory");
  // From here on relative names mean the am directory, so file arguments such as those of config,
  // scan and topn go through absolute.
  if (chdir((base + "/am").c_str()) != 0) return usage("cannot enter the work directory");
  char cwd[PATH_MAX];
  const std::string work = getcwd(cwd, sizeof cwd) != nullptr ? cwd : base + "/am";
  const std::string record = work + "/record.jsonl";
  // Removes the record of an earlier run, whose lines would otherwise be printed as this run's.
  unlink(record.c_str());
  if (!place_pattern()) return usage("no main pattern to place");
  if (!write_mapping(module_args, record)) return usage("cannot write the mapping");

  FeatureMgr &features = FeatureMgr::GetInstance();
  bool mapping = features.Init(0, false) && features.LoadFeatureSetMappingFile();
  printf("mapping=%d\n", mapping ? 1 : 0);
  if (!mapping) return 1;
  ModuleMgr &manager = ModuleMgr::GetInstance();
  if (!manager.Init()) return 1;
  // Event threads are held while the modules initialise and resumed before they start, whether or
  // not initialising worked.
  orvd_event_thread_stop();
  bool init_all = manager.InitAllModules();
  orvd_event_thread_resume();
  bool started = init_all && manager.StartAllModules();
  printf("start=%d\n", started ? 1 : 0);

  int failures = 0;
  int index = 0;
  uint32_t scan_id = 0x100;
  // When the start failed no command runs, but the record is still printed and the modules are
  // stopped and released below.
  while (started && at < argc) {
    const std::string command = argv[at++];
    // Takes the next argument and moves past it; false when there is none left.
    auto value = [&](std::string *out) {
      if (at >= argc) return false;
      *out = argv[at++];
      return true;
    };
    // Only looks at the next argument, so the caller has to step over it after a match.
    auto option = [&](const char *name) { return at < argc && strcmp(argv[at], name) == 0; };
    std::string arg;
    // Counts commands of every kind from 1, so config A scan B prints config.1 and scan.2.
    index++;
    if (command == "config") {
      if (!value(&arg)) return usage("config takes a file");
      bool pushed = option("--pushed");
      if (pushed) at++;
      failures += apply_config(arg, pushed, index);
    } else if (command == "scan") {
      ScanOptions o;
      if (!value(&o.path)) return usage("scan takes a path");
      // Options come in name and value pairs. An unknown name ends this loop and is then taken as
      // the next command, which the final branch refuses.
      while (at + 1 < argc && strncmp(argv[at], "--", 2) == 0) {
        const std::string name = argv[at];
        const char *text = argv[at + 1];
        bool ok = true;
        if (name == "--event") ok = parse_number(text, &o.event);
        else if (name == "--profile") ok = parse_number(text, &o.profile);
        else if (name == "--type") ok = parse_number(text, &o.type);
        else if (name == "--flags") ok = parse_number(text, &o.flags);
        else if (name == "--uuid") o.uuid = text;
        else break;
        if (!ok) return usage(("bad value for " + name).c_str());
        at += 2;
      }
      // Each scan of a run gets its own id: 0x100, 0x101 and so on.
      failures += scan(o, index, scan_id++);
    } else if (command == "pattern-update") {
      send_plain("pattern_update", ORVD_EVENT_DISPATCHER_PATTERN_UPDATE);
      // The restart it asks for arrives asynchronously.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } else if (command == "query-vm") {
      if (!value(&arg)) return usage("query-vm takes a uuid");
      // Used when no --profile follows; note that a scan starts from profile 2 instead.
      uint32_t profile = 1;
      if (option("--profile")) {
        at++;
        std::string text;
        if (!value(&text) || !parse_number(text.c_str(), &profile)) return usage("bad --profile");
      }
      query_vm(arg, profile);
    } else if (command == "metrics") {
      metrics();
    } else if (command == "versions") {
      versions();
    } else if (command == "topn") {
      if (!value(&arg)) return usage("topn takes a file");
      // Made absolute because the same path is read back below. The send is synchronous, so the
      // file is read after the handler has returned.
      arg = absolute(arg);
      send_text("topn", ORVD_EVENT_SCANENGINE_GET_TOPN_SCANNNED_FILES, arg);
      std::string text;
      read_text(arg, &text);
      std::stringstream lines(text);
      std::string line;
      int i = 0;
      while (std::getline(lines, line)) printf("topn.%d=%s\n", i++, line.c_str());
    } else if (command == "restore") {
      if (!value(&arg)) return usage("restore takes an id");
      send_text("restore", ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE, arg);
    } else if (command == "delete") {
      if (!value(&arg)) return usage("delete takes a path");
      send_text("delete", ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE, arg);
    } else {
      return usage(("unknown command " + command).c_str());
    }
    // Output to a pipe or file is fully buffered, so this lets a reader see each command's answer
    // before the next one runs.
    fflush(stdout);
  }

  // Comes before the modules are stopped, so that reports still under way can reach the recorder.
  print_record(record);
  manager.StopAllModules();
  manager.ReleaseAllModules();
  printf("stop=done\n");
  fflush(stdout);
  // Failures count configurations and scans that returned 1; the return codes printed by the other
  // commands do not change the exit status.
  return started && failures == 0 ? 0 : 1;
}
