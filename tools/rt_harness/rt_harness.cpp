// rt_harness: the real-time road without the daemon. It loads the
// dispatcher, the real-time hook module, the kernel hook (marking nothing
// unless its paths= or mounts= argument is given with -s 332000=...), scan
// control's double, an observing TEST module and real-time scan (or its
// probe) from a mapping of its own, starts them as the worker does, then
// reads commands on stdin and prints one result line per command.
//
//   rt_harness [-P platform] [-K] [-m log_mask] [-a amscan_args]
//              [-s ID=ARGS]... [-x FILE:ID[:FEATURE]]... [-j journal_dir]
//              [-d work_dir] [-f features] [-W]
//
// -x loads FILE (in the lib dir) as module ID, in place of the default of
// that id or beside the others (feature CORE unless given); its arguments
// are those of -s ID= and its journal is "probe_<id>". -d works in the given
// directory (kept at stop) instead of a temporary one. -W sends, after the
// start, what kx_am sends: 0x13200E synchronously from the core to the agent
// bridge, then 0x119016 synchronously to the dispatcher. Events for the core
// are journaled in "cores" (type, source, payload) and released.
//
// -s 500400=ARGS puts real-time scan's probe in place of liborvd_amscan
// (which is also used when liborvd_amscan is not built). Journals, in the
// journal dir (default: the temporary working directory, removed at stop):
// "rthook", "kernel_hook", "scanctrl", "status" (the observer), "rtscan"
// (the probe) and "probe_<id>" for further -s modules.
//
// Commands:
//   global am=0|1 deferred=N cpu=N
//   vm UUID slots=all:N|hour:N|none [profiles=K] [sensor=0|1] [excl_folder=L]
//      [excl_file=L] [excl_proc=L]   (L: the kernel exclusions, comma lists)
//   evt [--direct] [--result none|TYPE] ID PATH [pid=N] [image=P] [flags=N]
//       [location=N] [vm=UUID] [profile=N] [fd=1]
//                    the action word the receivers wrote: through the
//                    dispatcher's injector (-1: refused), or with --direct
//                    straight to real-time scan from the hook module with a
//                    result of TYPE (default 1; "none" prints "none").
//                    PATH has no blanks.
//   req ...          as evt, with a bare scan request as payload
//   burst THREADS COUNT evt|req ...   the event from THREADS threads COUNT
//                    times each; prints "<action>=<times>" per answer
//   metrics [preset=N]   words 1 to 7 of real-time scan's metrics
//   send ID          event ID (hex) without payload to the dispatcher
//   inject ID TARGET BUILDER [args] [--async] [--source S] [--result TYPE]
//                    event ID (hex) to module TARGET (hex) from S (default
//                    the agent bridge), with the payload BUILDER makes:
//                    "raw HEX" (freed with free), "none", or "cmdstat" (no
//                    payload, a 4-byte int result preset to -1, for the
//                    bridge's 0x132013), or one of the bridge's report
//                    records ("-" for a null text):
//                      state VM PROFILE SCAN REASON RC ALIVE C1..C5 [PATH]
//                      qtn VM PER_VM USED_KB LIMIT_MB FILE_SIZE
//                      hc STATE TEXT | pluv CONNECTED SERVER ERROR
//                      inv CODE FIRST SECOND THIRD
//                      scanres VM KEY=VALUE... | bm VM KEY=VALUE...
//                      (rt_detection_records.cpp lists their words)
//                    or "notify KEY": an orvd_get_notifications for KEY
//                    over a list of the harness's own (synchronous only),
//                    adding " texts=N" and one " [TEXT]" per text that
//                    arrived in it;
//                    prints "rc=N",
//                    then " reply=N" for a 4-byte result or " result_size=N"
//                    for another one. --result attaches a dispatch result of
//                    TYPE and prints its data words ("words=W+W...")
//   open PATH | exec PATH | write PATH TEXT
//                    the access by a forked child: "ok" or the errno name,
//                    then " ms=N" until it returned
//                    (hour:N: profile N in the current local hour only)
//   tz TZ            sets the time zone later decisions read the hour in
//   cores            the core events journaled so far
//   fds              how many descriptors the process holds open
//   pattern | sched | regs | scans | purges | journal NAME | sleep MS | stop
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>

#include "cmd_handler_event.h"
#include "rt_detection_records.h"
#include "orvd_am_config.h"
#include "orvd_content_mgr.h"
#include "orvd_ctx.h"
#include "orvd_daemon_exports.h"
#include "orvd_dispatch.h"
#include "orvd_dispatcher.h"
#include "orvd_event.h"
#include "orvd_feature_mgr.h"
#include "orvd_file_events.h"
#include "orvd_global_config.h"
#include "orvd_globals.h"
#include "orvd_log.h"
#include "orvd_module_mgr.h"
#include "orvd_prefix.h"
#include "orvd_scan_records.h"
#include "orvd_trace.h"
#include "orvd_vm_config.h"
#include "rt_rig.h"
#include "test_ioplugin.h"

namespace {

constexpr uint32_t kDispatcher = kRigDispatcher;
constexpr uint32_t kRtHook = kRigRtHook;
constexpr uint32_t kAmScan = kRigAmScan;
constexpr uint32_t kBridge = kRigBridge;

struct Options {
  RigOptions rig;
  std::string work_dir;
};


std::vector<std::string> split(const std::string &text, char separator) { return RigSplit(text, separator); }

class Harness {
 public:
  Harness(const Options &options, const std::string &work_dir) : rig_(options.rig, work_dir) {}

  bool Start() { return rig_.Start(); }

  void Stop() { rig_.Stop(); }

  void StopCore() { rig_.StopCore(); }


  // One command; false for "stop".
  bool Run(const std::string &line, std::string *result) {
    std::vector<std::string> words = split(line, ' ');
    if (words.empty()) {
      *result = "error empty command";
      return true;
    }
    const std::string &command = words[0];
    if (command == "stop") {
      *result = "ok";
      return false;
    }
    if (command == "global") *result = Global(words);
    else if (command == "vm") *result = Vm(words);
    else if (command == "evt" || command == "req") *result = FileEvent(words, 0);
    else if (command == "burst") *result = Burst(words);
    else if (command == "open" || command == "exec" || command == "write") *result = ChildAccess(words);
    else if (command == "metrics") *result = Metrics(words);
    else if (command == "pattern") *result = "rc=" + std::to_string(SendToDispatcher(ORVD_EVENT_DISPATCHER_PATTERN_UPDATE));
    else if (command == "sched") *result = "rc=" + std::to_string(SendToDispatcher(ORVD_EVENT_DISPATCHER_RTS_SCHEDULE_CHECK));
    else if (command == "send" && words.size() == 2)
      *result = "rc=" + std::to_string(SendToDispatcher((uint32_t)strtoul(words[1].c_str(), nullptr, 16)));
    else if (command == "inject") *result = Inject(words);
    else if (command == "cores") *result = JournalLines("cores", "");
    else if (command == "fds") *result = std::to_string(OpenDescriptors());
    else if (command == "tz" && words.size() == 2) {
      // The local time every later decision reads: a seam for the hour.
      setenv("TZ", words[1].c_str(), 1);
      tzset();
      *result = "ok";
    }
    else if (command == "regs") *result = Registrations();
    else if (command == "scans") *result = JournalLines("scanctrl", "scan 0x47d000 ");
    else if (command == "purges") *result = Purges();
    else if (command == "journal" && words.size() == 2) *result = JournalLines(words[1], "");
    else if (command == "sleep" && words.size() == 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(strtol(words[1].c_str(), nullptr, 10)));
      *result = "ok";
    } else {
      *result = "error unknown command: " + command;
    }
    return true;
  }

 private:
  // An event owning payload, with a dispatch result of result_type attached
  // (none for 0); NULL, with the payload freed, when memory runs out.
  static _orvd_event *NewEvent(uint32_t target, uint32_t source, uint32_t type, void *payload, uint64_t size,
                               orvd_free_fn payload_free, int result_type, EventDispatchResult **answer) {
    _orvd_event *event = orvd_event_alloc(0);
    if (event == nullptr) {
      (payload_free != nullptr ? payload_free : free)(payload);
      return nullptr;
    }
    event->target = target;
    event->source = source;
    event->type = type;
    event->payload = payload;
    event->payload_size = size;
    event->payload_free = payload_free;
    *answer = nullptr;
    if (result_type == 0) return event;
    *answer = EventDispatchResultCreate(result_type);
    if (*answer == nullptr) {
      orvd_event_release(event);
      return nullptr;
    }
    event->result_data = *answer;
    event->result_size = sizeof(EventDispatchResult);
    event->result_free = EventDispatchResultFree;
    return event;
  }

  // The agent bridge's report payloads; false for any other builder. A
  // text argument "-" stands for none. Fills refused when the arguments do
  // not fit the builder.
  static bool BuildReport(const std::string &builder, const std::vector<std::string> &args, void **payload,
                          uint64_t *size, orvd_free_fn *payload_free, std::string *refused) {
    static const std::map<std::string, std::pair<size_t, const char *>> kUsage = {
        {"state", {11, "state VM PROFILE SCAN REASON RC ALIVE C1 C2 C3 C4 C5 [PATH]"}},
        {"qtn", {5, "qtn VM PER_VM USED_KB LIMIT_MB FILE_SIZE"}},
        {"hc", {2, "hc STATE TEXT"}},
        {"pluv", {3, "pluv CONNECTED SERVER ERROR"}},
        {"inv", {4, "inv CODE FIRST SECOND THIRD"}},
    };
    if (BuildDetectionRecord(builder, args, payload, size, payload_free, refused)) return true;
    auto usage = kUsage.find(builder);
    if (usage == kUsage.end()) return false;
    size_t needed = usage->second.first;
    bool optional_path = builder == "state";
    if (args.size() != needed && !(optional_path && args.size() == needed + 1)) {
      *refused = usage->second.second;
      return true;
    }
    auto number = [&](size_t i) { return strtoll(args[i].c_str(), nullptr, 0); };
    auto text = [&](size_t i) -> char * { return args[i] != "-" ? strdup(args[i].c_str()) : nullptr; };
    // The path of a state lives behind the record: one block, freed with free.
    std::string path = optional_path && args.size() > needed && args[needed] != "-" ? args[needed] : "";
    size_t record = builder == "state"  ? sizeof(orvd_scan_vm_state)
                    : builder == "qtn"  ? sizeof(orvd_qtn_full_t)
                    : builder == "hc"   ? sizeof(orvd_hc_cat_common)
                    : builder == "pluv" ? sizeof(orvd_pluv_connection)
                                        : sizeof(orvd_ac_inv_report);
    void *block = calloc(1, record + (path.empty() ? 0 : path.size() + 1));
    if (block == nullptr) {
      *refused = "no memory";
      return true;
    }
    if (builder == "state") {
      auto *state = static_cast<orvd_scan_vm_state *>(block);
      strncpy(state->vm_id, args[0].c_str(), sizeof(state->vm_id) - 1);
      state->profile_type = (uint32_t)number(1);
      state->scan_type = (uint32_t)number(2);
      state->reason = (int32_t)number(3);
      state->rc = (int32_t)number(4);
      state->task_alive = (int32_t)number(5);
      uint32_t *counters[] = {&state->counter1, &state->counter2, &state->counter3, &state->counter4,
                              &state->counter5};
      for (size_t c = 0; c < 5; ++c) *counters[c] = (uint32_t)number(6 + c);
      if (!path.empty()) {
        char *behind = reinterpret_cast<char *>(state + 1);
        memcpy(behind, path.c_str(), path.size() + 1);
        state->path = behind;
      }
    } else if (builder == "qtn") {
      auto *qtn = static_cast<orvd_qtn_full_t *>(block);
      strncpy(qtn->vm, args[0].c_str(), sizeof(qtn->vm) - 1);
      qtn->per_vm = (int32_t)number(1);
      qtn->used_kb = (uint64_t)number(2);
      qtn->limit_mb = (uint64_t)number(3);
      qtn->file_size = (uint64_t)number(4);
    } else if (builder == "hc") {
      auto *hc = static_cast<orvd_hc_cat_common *>(block);
      hc->state = (int32_t)number(0);
      hc->text = text(1);
      *payload_free = reinterpret_cast<orvd_free_fn>(orvd_event_free_hc_cat_common);
    } else if (builder == "pluv") {
      auto *pluv = static_cast<orvd_pluv_connection *>(block);
      pluv->connected = (int32_t)number(0);
      pluv->text_1 = text(1);
      pluv->text_2 = text(2);
      *payload_free = reinterpret_cast<orvd_free_fn>(orvd_event_free_pluv_connection);
    } else {
      auto *report = static_cast<orvd_ac_inv_report *>(block);
      report->code = (uint32_t)number(0);
      report->first = number(1);
      report->second = number(2);
      report->third = number(3);
    }
    *payload = block;
    *size = record;
    return true;
  }

  std::string Inject(const std::vector<std::string> &words) {
    if (words.size() < 4) return "error inject ID TARGET BUILDER [args] [--async] [--source S]";
    uint32_t type = (uint32_t)strtoul(words[1].c_str(), nullptr, 16);
    uint32_t target = (uint32_t)strtoul(words[2].c_str(), nullptr, 16);
    const std::string &builder = words[3];
    std::vector<std::string> args;
    size_t i = 4;
    for (; i < words.size() && words[i].rfind("--", 0) != 0; ++i) args.push_back(words[i]);
    bool async = false;
    uint32_t source = kBridge;
    int result_type = 0;
    for (; i < words.size(); ++i) {
      if (words[i] == "--async") async = true;
      else if (words[i] == "--result" && i + 1 < words.size()) result_type = (int)strtol(words[++i].c_str(), nullptr, 0);
      else if (words[i] == "--source" && i + 1 < words.size()) source = (uint32_t)strtoul(words[++i].c_str(), nullptr, 16);
      else return "error unknown option " + words[i];
    }
    void *payload = nullptr;
    uint64_t size = 0;
    orvd_free_fn payload_free = nullptr;
    std::string refused;
    // The fetched texts land here; the event is released before it goes.
    std::list<std::string> notifications;
    if (builder == "notify") {
      if (args.size() != 1 || async) return "error notify KEY (synchronous)";
      auto *request = static_cast<orvd_get_notifications *>(calloc(1, sizeof(orvd_get_notifications)));
      if (request == nullptr) return "error no memory";
      request->text_1 = strdup(args[0].c_str());
      request->text_2 = &notifications;
      payload = request;
      size = sizeof *request;
      payload_free = reinterpret_cast<orvd_free_fn>(orvd_event_free_get_notifications);
    } else if (BuildReport(builder, args, &payload, &size, &payload_free, &refused)) {
      if (!refused.empty()) return "error " + refused;
    } else if (builder == "raw") {
      if (args.size() != 1 || args[0].size() % 2 != 0 ||
          args[0].find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return "error raw needs one even-length hex text";
      size = args[0].size() / 2;
      payload = malloc(size == 0 ? 1 : size);
      if (payload == nullptr) return "error no memory";
      for (uint64_t b = 0; b < size; ++b)
        static_cast<uint8_t *>(payload)[b] = (uint8_t)strtoul(args[0].substr(b * 2, 2).c_str(), nullptr, 16);
    } else if (builder != "none" && builder != "cmdstat") {
      return "error unknown builder " + builder;
    } else if (!args.empty()) {
      return "error " + builder + " takes no arguments";
    }
    EventDispatchResult *answer = nullptr;
    _orvd_event *event = NewEvent(target, source, type, payload, size, payload_free, result_type, &answer);
    if (event == nullptr) return "error no memory";
    if (builder == "cmdstat" && answer == nullptr) {
      // The bridge's over-time check answers into an int of the sender's.
      int32_t *verdict = static_cast<int32_t *>(malloc(sizeof(int32_t)));
      if (verdict == nullptr) {
        orvd_event_release(event);
        return "error no memory";
      }
      *verdict = -1;
      event->result_data = verdict;
      event->result_size = sizeof(int32_t);
      event->result_free = free;
    }
    int rc = async ? send_orvd_event_async(event) : send_orvd_event_sync(event);
    std::string text = "rc=" + std::to_string(rc);
    if (answer != nullptr) {
      if (!async && event->result_data == answer) {
        std::string data;
        for (uint64_t w = 0; w + sizeof(int32_t) <= answer->size && answer->data != nullptr; w += sizeof(int32_t)) {
          int32_t word;
          memcpy(&word, static_cast<const char *>(answer->data) + w, sizeof word);
          data += (data.empty() ? "" : "+") + std::to_string(word);
        }
        text += " words=" + (data.empty() ? std::string("none") : data);
      }
    } else if (!async && event->result_data != nullptr) {
      if (event->result_size == sizeof(int32_t)) {
        int32_t reply;
        memcpy(&reply, event->result_data, sizeof reply);
        text += " reply=" + std::to_string(reply);
      } else {
        text += " result_size=" + std::to_string(event->result_size);
      }
    }
    orvd_event_release(event);
    if (builder == "notify") {
      text += " texts=" + std::to_string(notifications.size());
      for (const std::string &t : notifications) text += " [" + t + "]";
    }
    return text;
  }

  static std::map<std::string, std::string> Settings(const std::vector<std::string> &words, size_t from) {
    std::map<std::string, std::string> settings;
    for (size_t i = from; i < words.size(); ++i) {
      size_t equals = words[i].find('=');
      if (equals != std::string::npos) settings[words[i].substr(0, equals)] = words[i].substr(equals + 1);
    }
    return settings;
  }

  static long Number(const std::map<std::string, std::string> &settings, const char *key, long fallback) {
    auto found = settings.find(key);
    return found == settings.end() ? fallback : strtol(found->second.c_str(), nullptr, 0);
  }

  // A synchronous send to the dispatcher from the agent bridge; the payload
  // passes to the event.
  int SendToDispatcher(uint32_t type, void *payload = nullptr, uint64_t size = 0,
                       orvd_free_fn payload_free = nullptr) {
    return RigSendToDispatcher(type, payload, size, payload_free);
  }

  std::string Global(const std::vector<std::string> &words) {
    auto settings = Settings(words, 1);
    orvd_global_config *config = orvd_event_new_global_config(0);
    if (config == nullptr) return "error no memory";
    if (Number(settings, "am", 1) != 0) config->enabled_features |= ORVD_FEATURE_AM;
    config->enableWriteDeferredScan = (int32_t)Number(settings, "deferred", 0);
    config->cpu_usage_level = (int32_t)Number(settings, "cpu", 1);
    return "rc=" + std::to_string(SendToDispatcher(ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG, config, sizeof *config,
                                                   reinterpret_cast<orvd_free_fn>(orvd_event_free_global_config)));
  }

  std::string Vm(const std::vector<std::string> &words) {
    if (words.size() < 2) return "error vm needs a UUID";
    auto settings = Settings(words, 2);
    long profiles = Number(settings, "profiles", 1);
    if (profiles < 0 || profiles > 64) return "error profiles out of range";
    std::string slots = settings.count("slots") ? settings["slots"] : "none";
    int8_t index = -1;
    int only_slot = -1;  // hour:N: this hour of the week alone
    if (slots.rfind("all:", 0) == 0) {
      index = (int8_t)strtol(slots.c_str() + 4, nullptr, 10);
    } else if (slots.rfind("hour:", 0) == 0) {
      index = (int8_t)strtol(slots.c_str() + 5, nullptr, 10);
      time_t now = time(nullptr);
      struct tm local;
      if (localtime_r(&now, &local) == nullptr) return "error no local time";
      only_slot = local.tm_wday * 24 + local.tm_hour;
    } else if (slots != "none") {
      return "error slots must be all:N, hour:N or none";
    }
    orvd_vm_config *config = orvd_event_new_vm_config(words[1].c_str(), (int)profiles);
    if (config == nullptr) return "error no memory";
    for (long i = 0; i < profiles; ++i) {
      config->am_config[i] = orvd_event_new_am_config();
      if (config->am_config[i] == nullptr) {
        orvd_event_free_vm_config(config);
        return "error no memory";
      }
    }
    for (int slot = 0; slot < (int)sizeof config->assignment.realtime_scan_index; ++slot)
      config->assignment.realtime_scan_index[slot] = only_slot < 0 || slot == only_slot ? index : -1;
    config->sensor.sensorIndicatorEnabled = (int32_t)Number(settings, "sensor", 0);
    // The host's kernel exclusions, comma lists as the agent gives them.
    const std::pair<const char *, char **> exclusions[] = {{"excl_folder", &config->kernel_exclude_folder},
                                                           {"excl_file", &config->kernel_exclude_file},
                                                           {"excl_proc", &config->kernel_exclude_process}};
    for (const auto &exclusion : exclusions)
      if (settings.count(exclusion.first)) *exclusion.second = strdup(settings[exclusion.first].c_str());
    return "rc=" + std::to_string(SendToDispatcher(ORVD_EVENT_DISPATCHER_VM_CONFIG, config, sizeof *config,
                                                   reinterpret_cast<orvd_free_fn>(orvd_event_free_vm_config)));
  }

  // evt/req starting at words[first]; the action word, "none" or an error.
  std::string FileEvent(const std::vector<std::string> &words, size_t first) {
    bool request = words[first] == "req";
    bool direct = false;
    bool result_given = false;
    int result_type = ORVD_DISPATCH_RESULT_TYPE_SCAN;
    size_t i = first + 1;
    for (; i < words.size() && words[i].rfind("--", 0) == 0; ++i) {
      if (words[i] == "--direct") {
        direct = true;
      } else if (words[i] == "--result" && i + 1 < words.size()) {
        ++i;
        result_given = true;
        result_type = words[i] == "none" ? 0 : (int)strtol(words[i].c_str(), nullptr, 0);
      } else {
        return "error unknown option " + words[i];
      }
    }
    if (i + 2 > words.size()) return "error needs ID PATH";
    // The injector always attaches its own type-1 result.
    if (result_given && !direct) return "error --result needs --direct";
    uint32_t id = (uint32_t)strtoul(words[i].c_str(), nullptr, 16);
    const std::string &path = words[i + 1];
    auto settings = Settings(words, i + 2);
    std::string image = settings.count("image") ? settings["image"] : "";
    std::string vm = settings.count("vm") ? settings["vm"] : "";
    orvd_file_access access = orvd_file_access_of(path.c_str());
    access.pid = (int32_t)Number(settings, "pid", getpid());
    access.process_image_path = image.empty() ? nullptr : image.c_str();
    access.header_flags = (uint32_t)Number(settings, "flags", 0);
    access.location = (uint8_t)Number(settings, "location", 0);
    access.vm_id = vm.c_str();
    access.profile_type = (uint16_t)Number(settings, "profile", ORVD_SCAN_PROFILE_REALTIME);
    int fd = Number(settings, "fd", 0) != 0 ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    access.fd = fd;
    EZIOPlugIn *plugin = test_ioplugin_open(path.c_str());
    void *payload = nullptr;
    uint64_t size = 0;
    orvd_free_fn payload_free = nullptr;
    if (request) {
      payload = orvd_scan_request_build(&access, plugin);
      size = sizeof(orvd_scan_request);
      payload_free = reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_request);
    } else {
      payload = orvd_file_event_build(&access, plugin);
      size = sizeof(orvd_file_common_t);
      payload_free = reinterpret_cast<orvd_free_fn>(ORVDFileCommonFree);
    }
    if (fd >= 0) close(fd);
    if (payload == nullptr) return "error cannot build the event for " + path;
    if (!direct) {
      int action = rig_.inject(id, payload, size, payload_free, nullptr);
      if (action < 0) payload_free(payload);  // refused: still ours
      return std::to_string(action);
    }
    EventDispatchResult *answer = nullptr;
    _orvd_event *event = NewEvent(kAmScan, kRtHook, id, payload, size, payload_free, result_type, &answer);
    if (event == nullptr) return "error no memory";
    send_orvd_event_sync(event);
    std::string action = "none";
    if (answer != nullptr && event->result_data == answer) action = std::to_string(answer->action);
    orvd_event_release(event);
    return action;
  }

  // open PATH, exec PATH or write PATH TEXT by a forked child, as another
  // process would make the access: "ok" or the errno name, and the
  // milliseconds until the access returned.
  std::string ChildAccess(const std::vector<std::string> &words) {
    const std::string &command = words[0];
    if (words.size() != (command == "write" ? 3u : 2u)) return "error " + command + " PATH" + (command == "write" ? " TEXT" : "");
    const std::string path = words[1];
    const std::string text = command == "write" ? words[2] : "";
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return "error pipe";
    auto begin = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child < 0) {
      close(report[0]);
      close(report[1]);
      return "error fork";
    }
    if (child == 0) {
      close(report[0]);
      int error = 0;
      if (command == "open") {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) error = errno;
        else close(fd);
      } else if (command == "write") {
        int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
          error = errno;
        } else {
          if (write(fd, text.data(), text.size()) != (ssize_t)text.size()) error = errno != 0 ? errno : EIO;
          close(fd);
        }
      } else {
        char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
        execve(path.c_str(), argv, environ);
        error = errno;
      }
      // A successful exec closes the pipe without a word.
      if (write(report[1], &error, sizeof error) != (ssize_t)sizeof error) _exit(2);
      _exit(0);
    }
    close(report[1]);
    int error = 0;
    ssize_t got = read(report[0], &error, sizeof error);
    long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    close(report[0]);
    waitpid(child, nullptr, 0);
    const char *name = got == (ssize_t)sizeof error && error != 0 ? strerrorname_np(error) : nullptr;
    return std::string(name != nullptr ? name : "ok") + " ms=" + std::to_string(ms);
  }

  std::string Burst(const std::vector<std::string> &words) {
    if (words.size() < 5 || (words[3] != "evt" && words[3] != "req")) return "error burst THREADS COUNT evt|req ...";
    long threads = strtol(words[1].c_str(), nullptr, 10), count = strtol(words[2].c_str(), nullptr, 10);
    if (threads <= 0 || threads > 256 || count <= 0) return "error burst sizes out of range";
    std::mutex answers_mutex;
    std::map<std::string, long> answers;
    std::vector<std::thread> senders;
    for (long t = 0; t < threads; ++t)
      senders.emplace_back([&] {
        for (long n = 0; n < count; ++n) {
          std::string answer = FileEvent(words, 3);
          std::lock_guard<std::mutex> lock(answers_mutex);
          ++answers[answer];
        }
      });
    for (std::thread &sender : senders) sender.join();
    std::string text;
    for (const auto &answer : answers) text += (text.empty() ? "" : " ") + answer.first + "=" + std::to_string(answer.second);
    return text;
  }

  std::string Metrics(const std::vector<std::string> &words) {
    auto settings = Settings(words, 1);
    EventDispatchResult *answer = EventDispatchResultCreate(ORVD_DISPATCH_RESULT_TYPE_METRICS);
    _orvd_event *event = orvd_event_alloc(0);
    if (answer == nullptr || event == nullptr) {
      EventDispatchResultFree(answer);
      orvd_event_release(event);
      return "error no memory";
    }
    EventDispatchResultMetrics &named = static_cast<orvd_dispatch_metrics *>(answer->data)->amscan;
    uint64_t preset = (uint64_t)Number(settings, "preset", 0);
    named = {preset, preset, preset, preset, preset, preset, preset};
    event->target = kDispatcher;
    event->source = kBridge;
    event->type = ORVD_EVENT_DISPATCHER_GET_METRICS;
    event->result_data = answer;
    event->result_size = sizeof(EventDispatchResult);
    event->result_free = EventDispatchResultFree;
    send_orvd_event_sync(event);
    std::string text;
    if (event->result_data == answer)
      for (uint64_t word : {named.deferred_queue_full_drops, named.deferred_no_memory_drops,
                            named.deferred_duplicate_drops, named.deferred_queue_length, named.deferred_scans_sent,
                            named.rtscan_counter_6, named.rtscan_counter_7})
        text += (text.empty() ? "" : " ") + std::to_string(word);
    else
      text = "error result replaced";
    orvd_event_release(event);
    return text;
  }

  static long OpenDescriptors() {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    long count = 0;
    while (const dirent *entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count - 1;  // the directory's own
  }

  std::string Registrations() {
    int length = rig_.snapshot(nullptr, 0);
    std::string text(length + 1, '\0');
    rig_.snapshot(&text[0], text.size());
    text.resize(length);
    std::string joined;
    for (const std::string &line : split(text, '\n')) joined += (joined.empty() ? "" : "; ") + line;
    return joined.empty() ? "none" : joined;
  }

  std::vector<std::string> Journal(const std::string &name) {
    std::vector<std::string> lines;
    if (name.find('/') != std::string::npos) return lines;
    FILE *in = fopen((rig_.options().journal_dir + "/" + name).c_str(), "r");
    if (in == nullptr) return lines;
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, in)) > 0) {
      if (line[length - 1] == '\n') line[length - 1] = '\0';
      lines.push_back(line);
    }
    free(line);
    fclose(in);
    return lines;
  }

  // Lines of a journal beginning with prefix, joined with " | ".
  std::string JournalLines(const std::string &name, const std::string &prefix) {
    std::string joined;
    for (const std::string &line : Journal(name))
      if (line.rfind(prefix, 0) == 0) joined += (joined.empty() ? "" : " | ") + line;
    return joined.empty() ? "none" : joined;
  }

  std::string Purges() {
    long purges = 0;
    for (const std::string &line : Journal("kernel_hook"))
      purges += line.rfind("receive 0x332000 0x332009 ", 0) == 0;
    return std::to_string(purges);
  }

  RtRig rig_;
};

void usage() {
  fprintf(stderr,
          "usage: rt_harness [-P platform] [-K] [-m log_mask] [-a amscan_args] [-s ID=ARGS]... "
          "[-x FILE:ID[:FEATURE]]... [-j journal_dir] [-d work_dir] [-f features] [-W]\n");
}

}  // namespace

int main(int argc, char **argv) {
  // The character-type locale of the environment, as kx_am takes it.
  setlocale(LC_CTYPE, "");
  Options options;
  int option;
  while ((option = getopt(argc, argv, "P:Km:a:s:x:j:d:f:Wh")) != -1) {
    switch (option) {
      case 'P':
        orvd_running_platform = (int)strtol(optarg, nullptr, 10);
        break;
      case 'K':
        orvd_running_on_kxva = 1;
        break;
      case 'm':
        orvd_log_mask = (int)strtol(optarg, nullptr, 0);
        break;
      case 'a':
        options.rig.amscan_args = optarg;
        break;
      case 's': {
        std::string text = optarg;
        size_t equals = text.find('=');
        if (equals == std::string::npos) {
          usage();
          return 2;
        }
        options.rig.module_args[(uint32_t)strtoul(text.substr(0, equals).c_str(), nullptr, 16)] = text.substr(equals + 1);
        break;
      }
      case 'x': {
        std::vector<std::string> parts = split(optarg, ':');
        if (parts.size() < 2 || parts.size() > 3 || parts[0].find('/') != std::string::npos) {
          usage();
          return 2;
        }
        options.rig.extra_modules.push_back({parts.size() == 3 ? parts[2] : "CORE", parts[0],
                                         (uint32_t)strtoul(parts[1].c_str(), nullptr, 16), ""});
        break;
      }
      case 'j':
        options.rig.journal_dir = optarg;
        break;
      case 'd':
        options.work_dir = optarg;
        break;
      case 'W':
        options.rig.warm_start = true;
        break;
      case 'f':
        options.rig.features = split(optarg, ',');
        break;
      default:
        usage();
        return 2;
    }
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // As in the worker: a peer gone from a socket is a failed write, not a
  // signal; and the agent bridge uses wxBase from its init on.
  signal(SIGPIPE, SIG_IGN);
  wxInitializer wx;
  char pattern[] = "/tmp/rt_harness_XXXXXX";
  bool own_dir = options.work_dir.empty();
  if (own_dir && mkdtemp(pattern) == nullptr) {
    perror("rt_harness: mkdtemp");
    return 1;
  }
  std::string work_dir = own_dir ? std::string(pattern) : options.work_dir;
  if (options.rig.journal_dir.empty()) options.rig.journal_dir = work_dir;
  if (chdir(work_dir.c_str()) != 0) {
    perror("rt_harness: chdir");
    return 1;
  }
  // Descriptors still open after the stop that were not before the start
  // are reported: the modules must close what they opened.
  auto open_descriptors = [] {
    int count = 0;
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    while (readdir(fds) != nullptr) ++count;
    closedir(fds);
    return count;
  };
  int descriptors_before = open_descriptors();
  Harness harness(options, work_dir);
  int status = 0;
  if (!harness.Start()) {
    status = 1;
  } else {
    std::string line, result;
    bool going = true;
    while (going && std::getline(std::cin, line)) {
      if (line.empty() || line[0] == '#') continue;
      going = harness.Run(line, &result);
      // "stop" answers once the modules are stopped and released.
      if (!going) harness.Stop();
      printf("%s\n", result.c_str());
    }
    if (going) harness.Stop();
  }
  harness.StopCore();
  int descriptors_after = open_descriptors();
  if (descriptors_before >= 0 && descriptors_after > descriptors_before)
    fprintf(stderr, "rt_harness: %d descriptors left open\n", descriptors_after - descriptors_before);
  if (!own_dir) return status;
  std::string remove = "rm -rf '" + work_dir + "'";
  if (system(remove.c_str()) != 0) fprintf(stderr, "rt_harness: cannot remove %s\n", work_dir.c_str());
  return status;
}
