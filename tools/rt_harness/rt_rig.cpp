/*
 * Runs a set of orvd modules inside the calling process. RtRig::Start turns the list from
 * RigModules into an encrypted feature mapping, has FeatureMgr and ModuleMgr load and start what
 * it names, and looks up the two dispatcher functions that callers then reach through inject and
 * snapshot. A thread in ServeCore empties the core's main queue into a journal from before the
 * modules initialise until StopCore ends it. Stop takes the modules down first and that thread
 * last; after a failed Start, StopCore alone ends the thread.
 */
#include "rt_rig.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "orvd_content_mgr.h"
#include "orvd_ctx.h"
#include "orvd_event.h"
#include "orvd_feature_mgr.h"
#include "orvd_ids.h"
#include "orvd_module_mgr.h"
#include "orvd_prefix.h"
#include "orvd_trace.h"

// What kx_am exports to the modules it loads.
extern "C" {
// C linkage keeps these names unmangled, so renaming one breaks a module that looks it up by name.
// This value also goes into the mapping's product element and to FeatureMgr::Init, which keeps the
// two in agreement.
int orvd_running_platform = 0;
bool orvd_rthook_support = false;
int orvd_is_daemon = 0;
int orvd_rtscan_hook_fd = -1;
int orvd_bm_hook_fd = -1;
int orvd_fanotify_hook_fd = -1;
std::string orvd_ini_file;
}

std::string RigHex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// Empty pieces are dropped: "a,,b," split at a comma gives "a" and "b", and an empty text gives an
// empty vector.
std::vector<std::string> RigSplit(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// The caller gives up the payload whatever happens: when no event can be allocated it is freed
// here, by the same rule as the event would use, and -1 is returned.
int RigSendToDispatcher(uint32_t type, void *payload, uint64_t size, void (*payload_free)(void *)) {
  _orvd_event *event = orvd_event_alloc(0);
  if (event == nullptr) {
    (payload_free != nullptr ? payload_free : free)(payload);
    return -1;
  }
  event->target = kRigDispatcher;
  event->source = kRigBridge;
  event->type = type;
  event->payload = payload;
  event->payload_size = size;
  event->payload_free = payload_free;
  int rc = send_orvd_event_sync(event);
  orvd_event_release(event);
  return rc;
}

namespace {

bool lib_exists(const std::string &file) {
  // The name is appended without a separator, so the library directory has to end in a slash.
  return access((ORVDPrefix::GetInstance().GetLibDir() + file).c_str(), F_OK) == 0;
}

// Works character by character, so the ampersand of an entity just written is not escaped again:
// a<b&c becomes a&lt;b&amp;c. Apostrophes stay as they are, since the attributes are in double
// quotes.
std::string xml_escaped(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// The plain mapping is written, encrypted beside it and removed.
bool write_mapping(const std::string &dir, const std::vector<RigModule> &modules) {
  std::string xml = "<?xml version=\"1.0\"?>\n<feature_set_mapping>\n  <product platform=\"" +
                    std::to_string(orvd_running_platform) + "\">\n";
  // Distinct feature names in order of first appearance, so modules of one feature share one
  // element even when they are apart in the list.
  std::vector<std::string> features;
  for (const RigModule &m : modules)
    if (std::find(features.begin(), features.end(), m.feature) == features.end()) features.push_back(m.feature);
  for (const std::string &feature : features) {
    xml += "    <feature name=\"" + feature + "\">\n";
    for (const RigModule &m : modules) {
      if (m.feature != feature) continue;
      char id[16];
      snprintf(id, sizeof id, "0x%X", m.id);
      xml += "      <module name=\"" + m.file + "\" id=\"" + id + "\" args=\"" + xml_escaped(m.args) + "\"/>\n";
    }
    xml += "    </feature>\n";
  }
  xml += "  </product>\n</feature_set_mapping>\n";
  std::string plain = dir + "/mapping.xml";
  // O_NOFOLLOW makes the open fail when mapping.xml is a symbolic link.
  int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short write counts as a failure, so a truncated mapping is not encrypted.
  bool written = write(fd, xml.data(), xml.size()) == (ssize_t)xml.size();
  close(fd);
  bool encrypted =
      written && ContentMgr::GetInstance().EncryptFile(plain.c_str(), (dir + "/feature_set_mapping.cfg").c_str());
  // Runs on the failure paths too, so the plain text does not stay behind after a failed write or
  // encryption.
  unlink(plain.c_str());
  return encrypted;
}

}  // namespace

std::vector<RigModule> RigModules(const RigOptions &options) {
  auto args_of = [&](uint32_t id) {
    auto found = options.module_args.find(id);
    return found == options.module_args.end() ? std::string() : found->second;
  };
  const std::string &j = options.journal_dir;
  // Without journals the modules get no trace= argument.
  auto with_trace = [&](const std::string &journal, const std::string &args) {
    // With journal /j/rthook and arguments a=1 this gives trace=/j/rthook,a=1; without arguments
    // there is no trailing comma.
    return options.journals ? "trace=" + journal + (args.empty() ? "" : "," + args) : args;
  };
  std::vector<RigModule> modules = {
      {"CORE", "liborvd_dispatcher.so", kRigDispatcher, args_of(kRigDispatcher)},
      {"CORE", "liborvd_rthook.so", kRigRtHook, with_trace(j + "/rthook", args_of(kRigRtHook))},
      {"CORE", "liborvd_kernel_hook.so", kRigKernelHook, with_trace(j + "/kernel_hook", args_of(kRigKernelHook))},
      {"CORE", "liborvd_scanctrl_double.so", kRigScanCtrl, with_trace(j + "/scanctrl", args_of(kRigScanCtrl))},
      {"TEST", "liborvd_test_module.so", kRigObserver,
       with_trace(j + "/status", "register=11918D/1/0/0+11918E/1/0/0" +
                                     (args_of(kRigObserver).empty() ? "" : "," + args_of(kRigObserver)))},
  };
  // Arguments given for the real-time scan id choose the probe even when the real library is
  // there; amscan_args is used only for the real library.
  bool probe = options.module_args.count(kRigAmScan) != 0 || !lib_exists("liborvd_amscan.so");
  if (probe)
    modules.push_back(
        {"AM", "liborvd_test_module_500400.so", kRigAmScan, with_trace(j + "/rtscan", args_of(kRigAmScan))});
  else
    modules.push_back({"AM", "liborvd_amscan.so", kRigAmScan, options.amscan_args});
  auto probe_journal = [&](uint32_t id) {
    char name[32];
    snprintf(name, sizeof name, "/probe_%x", id);
    return j + name;
  };
  // The map is walked in ascending id order. Ids already in the list took their arguments above;
  // another id, say 0x123000, gets liborvd_test_module_123000.so and the journal probe_123000.
  for (const auto &other : options.module_args) {
    bool listed = std::any_of(modules.begin(), modules.end(),
                              [&](const RigModule &m) { return m.id == other.first; });
    if (!listed) {
      char file[64];
      snprintf(file, sizeof file, "liborvd_test_module_%x.so", other.first);
      modules.push_back({"CORE", file, other.first, with_trace(probe_journal(other.first), other.second)});
    }
  }
  // One module per id: -x replaces what serves its id.
  for (const RigModule &extra : options.extra_modules) {
    // The replacement goes to the end of the list, and of two extras with one id the later wins.
    // The extra's own args field is not read; its arguments come from module_args.
    modules.erase(std::remove_if(modules.begin(), modules.end(),
                                 [&](const RigModule &m) { return m.id == extra.id; }),
                  modules.end());
    modules.push_back({extra.feature, extra.file, extra.id, with_trace(probe_journal(extra.id), args_of(extra.id))});
  }
  return modules;
}

bool RtRig::Start() {
  if (!write_mapping(work_dir_, RigModules(options_))) {
    fprintf(stderr, "rt_rig: cannot write the mapping in %s\n", work_dir_.c_str());
    return false;
  }
  FeatureMgr &features = FeatureMgr::GetInstance();
  if (!features.Init((KXA_RUNNING_PLATFORM)orvd_running_platform, false) || !features.LoadFeatureSetMappingFile()) {
    fprintf(stderr, "rt_rig: cannot load the mapping\n");
    return false;
  }
  ModuleMgr &manager = ModuleMgr::GetInstance();
  if (!manager.Init()) return false;
  _orvd_ctx *ctx = get_orvd_ctx();
  if (ctx == nullptr) return false;
  // Started before the modules initialise, so that what they send to the core meanwhile has a
  // reader. From here on a false return leaves the thread running, and StopCore must join it
  // before the rig is destroyed.
  cores_ = std::thread(&RtRig::ServeCore, this, static_cast<void *>(ctx->main_queue));
  // Event threads are held while the modules initialise and resumed before the modules start, also
  // when initialising failed.
  orvd_event_thread_stop();
  bool loaded = manager.InitAllModules();
  orvd_event_thread_resume();
  if (!loaded || !manager.StartAllModules()) {
    fprintf(stderr, "rt_rig: the modules did not start\n");
    return false;
  }
  std::vector<std::string> active = options_.features;
  manager.ReactToActiveFeatures(active);
  _orvd_module *dispatcher = manager.FindModule(kRigDispatcher);
  if (dispatcher == nullptr || dispatcher->library == nullptr) return false;
  // Looked up by name in the handle the module manager loaded, so both pointers are valid only
  // while the dispatcher stays loaded.
  inject = reinterpret_cast<orvd_dispatcher_inject_file_event_fn>(
      dlsym(dispatcher->library, "orvd_dispatcher_inject_file_event"));
  snapshot = reinterpret_cast<orvd_dispatcher_snapshot_fn>(dlsym(dispatcher->library, "orvd_dispatcher_snapshot"));
  if (inject == nullptr || snapshot == nullptr) return false;
  if (options_.warm_start) WarmStart();
  return true;
}

void RtRig::Stop() {
  ModuleMgr &manager = ModuleMgr::GetInstance();
  // The core's thread outlives the modules, so events sent while they stop and are released are
  // still taken off the queue.
  manager.StopAllModules();
  manager.ReleaseAllModules();
  StopCore();
}

void RtRig::StopCore() {
  // Makes the call harmless when the thread was never started or has already been joined.
  if (!cores_.joinable()) return;
  cores_quit_.store(true);
  cores_.join();
}

// What kx_am sends once every module has started.
void RtRig::WarmStart() {
  // Each row is an event type and its target; the sends are synchronous, so the first is done
  // before the second goes out.
  const uint32_t sends[][2] = {{ORVD_EVENT_CMDHANDLER_RELOAD_ALL_CONFIG, kRigBridge},
                               {ORVD_EVENT_DISPATCHER_STATE_READY, kRigDispatcher}};
  for (const auto &send : sends) {
    _orvd_event *event = orvd_event_alloc(0);
    if (event == nullptr) continue;
    event->target = send[1];
    event->source = ORVD_MODULE_ID_CORE;
    event->type = send[0];
    send_orvd_event_sync(event);
    orvd_event_release(event);
  }
}

// The worker's main loop in small: every event for the core is journaled
// and released; what is left at the end is released too.
void RtRig::ServeCore(void *queue) {
  const std::string journal = options_.journal_dir + "/cores";
  while (true) {
    // The timeout is in microseconds, so an idle loop wakes every 20 ms to look at the quit flag.
    auto *event = static_cast<_orvd_event *>(g_async_queue_timeout_pop(static_cast<GAsyncQueue *>(queue), 20000));
    if (event == nullptr) {
      // The flag is looked at only after a pop came back empty, so a backlog is drained before the
      // thread ends.
      if (cores_quit_.load()) return;
      continue;
    }
    // The payload is read here, so the release has to come after this line.
    TraceLine(journal, "core " + RigHex(event->type) + " " + RigHex(event->source) + " " +
                           TracePayload(event->payload, event->payload_size, 64));
    orvd_event_release(event);
  }
}
