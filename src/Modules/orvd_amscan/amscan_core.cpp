/*
 * Takes dispatcher events, has files scanned and writes the outcome into the event's own result
 * record. RecvEvent routes by type: file events pass the container, cache and location checks in
 * FileEvent, direct requests skip them, and both end in DoScan, which scans synchronously or hands
 * over to the deferred scanner. Configuration events, handled under config_lock, replace the
 * schedule, create or drop that scanner and decide which file events are registered. Pattern and
 * configuration changes also empty the verdict cache and ask the kernel hook to purge its own. Off
 * the appliance platform, file events are registered only after a global configuration has turned
 * the AM feature on.
 */
#include "amscan_core.h"

#include <stdlib.h>
#include <string.h>

#include "amscan_config.h"
#include "deferred_scan.h"
#include "orvd_dispatch.h"
#include "orvd_global_config.h"
#include "orvd_globals.h"
#include "orvd_ids.h"
#include "orvd_log.h"
#include "orvd_sensor_records.h"

extern "C" {
// kx_am defines it; a program that loads the module without it reads 0.
extern int orvd_running_platform __attribute__((weak));
}

// The address must be tested before the value is read: an undefined weak symbol has a null
// address, and reading it would crash.
int AmscanRunningPlatform() { return &orvd_running_platform != nullptr ? orvd_running_platform : 0; }

namespace {

constexpr uint32_t kScanControl = 0x47D000;
constexpr uint32_t kKernelHook = 0x332000;
constexpr uint64_t kScanRequestSize = 320;
constexpr size_t kArgBufferSize = 512;
constexpr uint8_t kLocationNetwork = 2;
constexpr uint32_t kExemptFromContainerCheck = 0x1;

const char *text_or_null(const char *text) { return text != nullptr ? text : "(null)"; }

}  // namespace

// These are the built-in container runtimes and storage roots; ParseArg can append one more of
// each.
AmscanCore::AmscanCore()
    : container_images{"/usr/bin/dockerd", "/usr/bin/dockerd-current", "/usr/bin/podman"},
      container_storage{"/var/lib/docker/overlay/", "/var/lib/docker/overlay2/",
                        "/var/tmp/container_images_storage"} {
  pthread_mutex_init(&sync_mutex, nullptr);
  pthread_cond_init(&sync_cond, nullptr);
}

// The cache map is static and outlives the object, so its entries have to be flushed explicitly.
AmscanCore::~AmscanCore() {
  // Its workers feed the cache: they are gone before it is emptied.
  deferred_scan.reset();
  FlushScanCache();
  AmscanConfigFree(rtscan_config);
  pthread_cond_destroy(&sync_cond);
  pthread_mutex_destroy(&sync_mutex);
}

void AmscanCore::SetIsGoingToStop(bool value) { going_to_stop = value; }

// Blocks until the worker count is 0. The loop tests the count again after each wake-up, as a
// condition variable may wake without a signal.
void AmscanCore::StopODSSyncWorkers() {
  pthread_mutex_lock(&sync_mutex);
  while (sync_worker_count > 0) pthread_cond_wait(&sync_cond, &sync_mutex);
  pthread_mutex_unlock(&sync_mutex);
}

// Reads "key=value" items separated by commas, for example
// "deferred_scan_enable=1,deferred_scan_workers=4". Unknown keys are ignored. Only the first 511
// characters are looked at, and an item without a value ends the parsing, with the settings before
// it kept.
void AmscanCore::ParseArg(const char *args) {
  if (args == nullptr) return;
  char buffer[kArgBufferSize];
  // strtok_r writes into its input, so the work is done on a copy. strncpy adds no NUL when the
  // text fills the space, hence the explicit terminator.
  strncpy(buffer, args, sizeof(buffer) - 1);
  buffer[sizeof(buffer) - 1] = '\0';
  std::string image;
  std::string storage;
  char *items_state = nullptr;
  for (char *item = strtok_r(buffer, ",", &items_state); item != nullptr;
       item = strtok_r(nullptr, ",", &items_state)) {
    char *parts_state = nullptr;
    char *key = strtok_r(item, "=", &parts_state);
    char *value = key != nullptr ? strtok_r(nullptr, "=", &parts_state) : nullptr;
    if (key == nullptr || value == nullptr) break;
    // strtoul yields 0 for text that is not a number. With a 64-bit unsigned long, "-1" wraps and
    // the cast to int64_t brings it back to -1, which for deferred_scan_enable means following the
    // global configuration.
    auto number = [value]() { return strtoul(value, nullptr, 10); };
    if (strcmp(key, "deferred_scan_enable") == 0) deferred_scan_enable = (int64_t)number();
    else if (strcmp(key, "deferred_scan_workers") == 0) deferred_scan_workers = number();
    else if (strcmp(key, "deferred_scan_queue_size") == 0) deferred_scan_queue_size = number();
    else if (strcmp(key, "_deferred_scan_pause_interval") == 0) _deferred_scan_pause_interval = number();
    else if (strcmp(key, "_deferred_scan_rest_interval") == 0) _deferred_scan_rest_interval = number();
    else if (strcmp(key, "containerImg") == 0) image = value;
    else if (strcmp(key, "containerStorage") == 0) storage = value;
    else if (strcmp(key, "isContainerCheckEnabled") == 0) isContainerCheckEnabled = (int64_t)number();
  }
  // If a container key is repeated, the last value wins, since only one string of each kind is
  // held until here.
  if (!image.empty()) container_images.push_back(image);
  if (!storage.empty()) container_storage.push_back(storage);
  ORVD_LOG(ORVD_LOG_NOTICE, "deferred_scan_enable=%ld", (long)deferred_scan_enable);
  ORVD_LOG(ORVD_LOG_NOTICE, "deferred_scan_workers=%lu", (unsigned long)deferred_scan_workers);
  ORVD_LOG(ORVD_LOG_NOTICE, "deferred_scan_queue_size=%lu", (unsigned long)deferred_scan_queue_size);
  ORVD_LOG(ORVD_LOG_NOTICE, "_deferred_scan_pause_interval=%lu", (unsigned long)_deferred_scan_pause_interval);
  ORVD_LOG(ORVD_LOG_NOTICE, "_deferred_scan_rest_interval=%lu", (unsigned long)_deferred_scan_rest_interval);
  ORVD_LOG(ORVD_LOG_NOTICE, "isContainerCheckEnabled=%ld", (long)isContainerCheckEnabled);
  ORVD_LOG(ORVD_LOG_NOTICE, "containerImg=%s", image.c_str());
  ORVD_LOG(ORVD_LOG_NOTICE, "containerStorage=%s", storage.c_str());
}

// The event itself must not be null; RecvEvent has checked that. The record is changed only if it
// is a valid scan result, otherwise the action stays as it was.
void AmscanCore::SetAction(_orvd_event *event, int action) {
  auto *result = static_cast<EventDispatchResult *>(event->result_data);
  if (result == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "[AMSCAN] SetAction to a NULL recv_data");
    return;
  }
  if (!IsValidEventDispatchResult(result, ORVD_DISPATCH_RESULT_TYPE_SCAN)) {
    ORVD_LOG(ORVD_LOG_ERR, "[AMSCAN]  SetAction to an invalid event dispatch result");
    return;
  }
  result->action = action;
}

// Returns -1 for a null event, a configuration that could not be applied or an invalid metrics
// record. Scan outcomes are not reported this way: they go into the event's result_data while the
// return value stays 0. An unknown type is logged and also gives 0.
int AmscanCore::RecvEvent(_orvd_event *event, void ** /*result*/, uint64_t * /*result_size*/) {
  if (event == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "[AMSCAN] Receive null event");
    return -1;
  }
  switch (event->type) {
    case ORVD_EVENT_DISPATCHER_AM_SCAN_REQUEST:
    case ORVD_EVENT_DISPATCHER_KXVA_FILE_080:
    case ORVD_EVENT_DISPATCHER_KXVA_FILE_083:
      return ScanRequest(event);
    case ORVD_EVENT_DISPATCHER_RT_FILE_08C:
    case ORVD_EVENT_DISPATCHER_RT_FILE_08D:
    case ORVD_EVENT_DISPATCHER_RT_FILE_08F:
    case ORVD_EVENT_DISPATCHER_RT_FILE_1C0:
    case ORVD_EVENT_DISPATCHER_RT_FILE_1C1:
    case ORVD_EVENT_DISPATCHER_RT_FILE_1C2:
    case ORVD_EVENT_DISPATCHER_RT_FILE_1C3:
      return FileEvent(event);
    case ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG:
      return HandleGlobalConfig(event) != 0 ? -1 : 0;
    case ORVD_EVENT_DISPATCHER_VM_CONFIG:
      return HandleVMConfig(event) != 0 ? -1 : 0;
    case ORVD_EVENT_DISPATCHER_PATTERN_UPDATE:
      // Clean verdicts reached with the previous patterns may no longer hold, so both caches are
      // dropped.
      FlushScanCache();
      SendKernelCachePurgeEvent();
      ORVD_LOG(ORVD_LOG_DEBUG, "[AMSCAN] Flush AMRT cache due to pattern update");
      return 0;
    case ORVD_EVENT_DISPATCHER_GET_METRICS:
      return Metrics(event);
    case ORVD_EVENT_DISPATCHER_RTS_SCHEDULE_CHECK:
      return HandleScheduleCheck();
    case ORVD_EVENT_DISPATCHER_RT_EVENT_101:
    case ORVD_EVENT_AMSCAN_MS_SYNC:
      return 0;
    default:
      ORVD_LOG(ORVD_LOG_INFO, "[AMSCAN] Unsupported event type");
      return 0;
  }
}

// Goes straight to DoScan without a cache lookup or a location check. A clean outcome can still
// enter the cache if the request has the real-time profile type.
int AmscanCore::ScanRequest(_orvd_event *event) {
  auto *request = static_cast<orvd_scan_request *>(event->payload);
  if (request == nullptr) return 0;
  ORVD_LOG_AS("DoScan", ORVD_LOG_DEBUG, "[AMSCAN] Get AM scan request");
  return DoScan(event, request);
}

// The whole path must match: "/usr/bin/podman" is recognised, "/usr/bin/podman2" is not.
bool AmscanCore::IsMatchContainerProcessImagePath(const char *image) const {
  for (const std::string &known : container_images)
    if (known == image) return true;
  return false;
}

// A plain prefix test, so a trailing slash in an entry matters. "/var/lib/docker/overlay/" does
// not cover "/var/lib/docker/overlay2/x", which needs its own entry, whereas
// "/var/tmp/container_images_storage" also matches longer names that begin with it.
bool AmscanCore::IsMatchContainerStoragePath(const char *path) const {
  for (const std::string &prefix : container_storage)
    if (strncmp(path, prefix.c_str(), prefix.size()) == 0) return true;
  return false;
}

// The checks run from exclusion to scan: container file, cached verdict, network location, then
// DoScan. The first that applies sets the action and ends the handling.
int AmscanCore::FileEvent(_orvd_event *event) {
  auto *file = static_cast<orvd_file_common_t *>(event->payload);
  if (file == nullptr || file->scan_request == nullptr) return 0;
  orvd_scan_request *request = file->scan_request;
  // Only this event type is eligible for the container exclusion, and flag 0x1 in the event header
  // opts out of it. Both the process image and the target path must match, so other programs
  // touching container storage are still scanned.
  if (event->type == ORVD_EVENT_DISPATCHER_RT_FILE_08D && isContainerCheckEnabled != 0 &&
      (file->header.flags & kExemptFromContainerCheck) == 0) {
    const char *image = request->process_image_path;
    ORVD_LOG(ORVD_LOG_DEBUG, "proc_img_path:\"%s\", target:\"%s\"", text_or_null(image),
             text_or_null(request->path));
    if (image != nullptr && request->path != nullptr && IsMatchContainerProcessImagePath(image) &&
        IsMatchContainerStoragePath(request->path)) {
      ORVD_LOG(ORVD_LOG_DEBUG, "Exclude container file path:\"%s\"", request->path);
      SetAction(event, ORVD_DISPATCH_ACTION_ALLOW_NO_VERDICT);
      return 0;
    }
  }
  // The request owns a plug-in of its own; the event's replaces it.
  EZIOPlugIn *own = request->io_plugin;
  // Comparing the two pointers keeps the plug-in that is about to be installed from being freed
  // first.
  if (own != nullptr && own != file->header.plugin && own->cf_Free != nullptr) own->cf_Free(own);
  request->io_plugin = file->header.plugin;
  if (request->path != nullptr &&
      IsEventInScanCache(event, request->path, request->size, (uint64_t)request->mtime)) {
    SetAction(event, ORVD_DISPATCH_ACTION_ALLOW);
    return 0;
  }
  // Files on a network location are allowed without a scan. Nothing is added to the cache for them
  // here, as that only happens in DoScan.
  if (request->location == kLocationNetwork) {
    SetAction(event, ORVD_DISPATCH_ACTION_ALLOW);
    return 0;
  }
  ORVD_LOG_AS("DoScan", ORVD_LOG_DEBUG, "[AMSCAN] Get AM scan request");
  return DoScan(event, request);
}

// Wraps the request in a new event for the scan engine. The return value is 0 on every path, so
// the caller learns the outcome only from the result record.
int AmscanCore::DoScan(_orvd_event *event, orvd_scan_request *request) {
  _orvd_event *scan = orvd_event_alloc(0);
  if (scan == nullptr) {
    ORVD_LOG_AS("DoScan", ORVD_LOG_ERR, "[AMSCAN] Failed to allocate scan event");
    // Without a scan event no verdict can be reached. The file is let through with the action that
    // says so, which UpdateScanCacheByEvent would not accept as clean.
    SetAction(event, ORVD_DISPATCH_ACTION_ALLOW_NO_VERDICT);
    return 0;
  }
  scan->target = kScanControl;
  scan->source = 0;
  scan->type = ORVD_EVENT_SCANENGINE_SCAN_SYNC;
  if (AmscanIsDeferrable(event->type)) {
    // The shared pointer held here keeps the scanner alive during the hand-over, even if a global
    // configuration event drops it from the object meanwhile. If there is no enabled scanner, the
    // code falls through to the synchronous scan.
    std::shared_ptr<DeferredScan> deferred = CurrentDeferredScan();
    if (deferred != nullptr && deferred->IsEnable()) {
      SendToDeferScan(event, scan, request, deferred.get());
      return 0;
    }
  }
  scan->payload = request;
  scan->payload_size = kScanRequestSize;
  scan->payload_free = reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_request);
  // The scan event borrows the received event's result record, so an action the engine writes
  // there is at once the answer to the original event.
  scan->result_data = event->result_data;
  scan->result_size = event->result_size;
  scan->result_free = event->result_free;
  send_orvd_event_sync(scan);
  // Must run after the synchronous send, when the action is set, and before result_data is cleared
  // below, since it reads the verdict through the scan event.
  UpdateScanCacheByEvent(scan, request);
  // The request and the dispatch result stay the received event's.
  scan->payload = nullptr;
  scan->payload_size = 0;
  scan->result_data = nullptr;
  scan->result_size = 0;
  orvd_event_release(scan);
  return 0;
}

// A missing deferred scanner or a failure of its GetMetrics is no error for the caller: the two
// counters kept by this object are still filled in and 0 is returned.
int AmscanCore::Metrics(_orvd_event *event) {
  ORVD_LOG(ORVD_LOG_DEBUG, "[AMSCAN] Received ORVD_EVENT_DISPATCHER_GET_METRICS event");
  auto *result = static_cast<EventDispatchResult *>(event->result_data);
  // Only a metrics record has room for the seven words.
  if (!IsValidEventDispatchResult(result, ORVD_DISPATCH_RESULT_TYPE_METRICS)) {
    ORVD_LOG(ORVD_LOG_ERR, "[AMSCAN] Invalid result_data of ORVD_EVENT_DISPATCHER_GET_METRICS event");
    return -1;
  }
  auto *metrics = static_cast<orvd_dispatch_metrics *>(result->data);
  std::shared_ptr<DeferredScan> deferred = CurrentDeferredScan();
  if (deferred != nullptr) {
    int rc = deferred->GetMetrics(&metrics->amscan);
    if (rc != 0) ORVD_LOG(ORVD_LOG_ERR, "[AMSCAN] Get Deferred Scan Metrics failed: rc=%d", rc);
  }
  metrics->amscan.rtscan_counter_6 = metrics_counter_6;
  metrics->amscan.rtscan_counter_7 = metrics_counter_7;
  return 0;
}

// Best effort: a failed allocation or send does not stop the caller, which carries on with its own
// work.
void AmscanCore::SendKernelCachePurgeEvent() {
  _orvd_event *event = orvd_event_alloc(0);
  if (event == nullptr) return;
  event->target = kKernelHook;
  event->source = AMSCAN_MODULE_ID;
  event->type = ORVD_EVENT_KERNEL_HOOK_CACHE_PURGE;
  if (send_orvd_event_sync(event) != 0)
    ORVD_LOG(ORVD_LOG_ERR, "[AMSCAN] Send kernel cache purge event failed");
  orvd_event_release(event);
}

namespace {

constexpr uint32_t kDispatcher = 0x119000;
constexpr int kPlatformLinux = 1;
constexpr int kPlatformAppliance = 2;
constexpr int kCpuLevelEL = 3;

const orvd_dispatch_event_entry kApplianceSet[] = {{0x119080, 2, 0, 0}, {0x119083, 2, 0, 0}};
// Each event id in the reduced set is also in this one, which RegisterEvents depends on when it
// withdraws this set. The entries are not all identical: 0x1191C0 has 0 as its third value here
// and 1 in the reduced set. Keep the ids a superset when changing either table.
const orvd_dispatch_event_entry kFullSet[] = {{0x11908D, 2, 0, 0}, {0x11908C, 2, 0, 0}, {0x11908F, 2, 0, 0},
                                              {0x119101, 2, 0, 0}, {0x1191C0, 2, 0, 0}, {0x1191C1, 2, 1, 0},
                                              {0x1191C2, 2, 1, 0}, {0x1191C3, 2, 1, 0}};
const orvd_dispatch_event_entry kReducedSet[] = {{0x11908C, 2, 0, 0}, {0x11908F, 2, 0, 0}, {0x1191C0, 2, 1, 0},
                                                 {0x1191C1, 2, 1, 0}};

template <size_t N>
void Register(const orvd_dispatch_event_entry (&set)[N]) {
  ORVDDispatchEventRegister(AMSCAN_MODULE_ID, (int)N, set);
}

// Unregistering takes bare ids, so they are copied out of the table entries; the array length N is
// deduced from the table and cannot drift from it.
template <size_t N>
void Withdraw(const orvd_dispatch_event_entry (&set)[N]) {
  ORVD_EVENT_ID ids[N];
  for (size_t i = 0; i < N; ++i) ids[i] = set[i].event;
  ORVDDispatchEventUnregister(AMSCAN_MODULE_ID, (int)N, ids);
}

}  // namespace

time_t (*AmscanCore::clock_now)(time_t *) = time;
// Static, so the appliance set is registered once for all AmscanCore objects together.
bool AmscanCore::appliance_registered = false;

// Local time, with Sunday as day 0: Wednesday 14:30 gives 3 * 24 + 14 = 86, and the result lies
// between 0 and 167. If the time cannot be converted, slot 0 is used.
int AmscanCore::CurrentSlot() {
  time_t now = clock_now(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_wday * 24 + local.tm_hour;
}

// Folds no configuration, a slot out of range and any negative index into -1, so callers need a
// single test for "no real-time profile now". It reads rtscan_config without locking; its callers
// run with config_lock held.
int AmscanCore::SlotProfile(int slot) const {
  if (rtscan_config == nullptr || slot < 0 || slot >= ORVD_PAYLOAD_HOURS_PER_WEEK) return -1;
  return rtscan_config->rts_idx[slot] < 0 ? -1 : rtscan_config->rts_idx[slot];
}

// Applies the CPU level and the AM feature, then brings the deferred scanner into line. With the
// feature off, an existing scanner is dropped; with it on, the scanner exists only if wanted and
// not running on KXVA.
int AmscanCore::HandleGlobalConfig(_orvd_event *event) {
  // Declared before the guard: a deleted DeferredScan is destroyed, joining
  // its workers, after the config lock is released.
  std::shared_ptr<DeferredScan> deleted;
  ScopeLock guard(&config_lock);
  auto *global = event != nullptr ? static_cast<const orvd_global_config *>(event->payload) : nullptr;
  if (global == nullptr) return -1;
  cpu_usage_level = global->cpu_usage_level;
  ORVD_LOG(ORVD_LOG_DEBUG, "HandleGlobalConfig, gCpuUsage = %d", cpu_usage_level);
  am_feature = (global->enabled_features & ORVD_FEATURE_AM) != 0;
  ORVD_LOG(ORVD_LOG_DEBUG, "HandleGlobalConfig, AM feature = %d", am_feature ? 1 : 0);
  // A local setting of 0 or more overrides the global one: 0 keeps deferred scanning off even if
  // the global flag is 1, while -1 takes the global flag.
  int64_t wanted_value = deferred_scan_enable >= 0 ? deferred_scan_enable : (int64_t)global->enableWriteDeferredScan;
  ORVD_LOG(ORVD_LOG_DEBUG, "HandleGlobalConfig, Deferred Scan = %ld", (long)wanted_value);
  bool wanted = wanted_value != 0;
  // The new state is worked out in locals and stored only once creation has succeeded. After a
  // failure the old flags remain, so the next global configuration tries again.
  bool next_configured = configured;
  bool next_active = deferred_active;
  bool create = false;
  if (configured) {
    if (!am_feature) {
      deleted = std::move(deferred_scan);
      next_configured = false;
      next_active = false;
    } else if (wanted != deferred_active) {
      next_active = orvd_running_on_kxva == 0 && wanted;
      create = next_active;
      if (!next_active) deleted = std::move(deferred_scan);
    }
  } else if (am_feature) {
    next_active = orvd_running_on_kxva == 0 && wanted;
    create = next_active;
    next_configured = true;
  }
  if (create && deferred_scan == nullptr) {
    deferred_scan = NewDeferredScan();
    if (deferred_scan == nullptr) {
      ORVD_LOG(ORVD_LOG_ERR, "[AMSCAN] Failed to init Deferred Scan");
      return -1;
    }
  }
  configured = next_configured;
  deferred_active = next_active;
  FlushScanCache();
  SendKernelCachePurgeEvent();
  return 0;
}

// The old configuration is freed before the new one is built, so a null payload or a failed
// conversion leaves none at all. SlotProfile then reports -1 and HandleScheduleCheck returns early
// until a usable configuration arrives.
int AmscanCore::HandleVMConfig(_orvd_event *event) {
  FlushScanCache();
  SendKernelCachePurgeEvent();
  ScopeLock guard(&config_lock);
  AmscanConfigFree(rtscan_config);
  auto *vm = event != nullptr ? static_cast<const orvd_vm_config *>(event->payload) : nullptr;
  rtscan_config = AmscanConfigGenerateFromVMConfig(vm);
  // Remembers the profile the cache now starts from, so that the next schedule check flushes only
  // if the profile has changed since.
  last_decided_profile = SlotProfile(CurrentSlot());
  if (rtscan_config == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "[AMSCAN] Failed to parse am config from VM config");
    return -1;
  }
  AmscanConfigDump(rtscan_config);
  RegisterEvents();
  SendRealtimeStatus();
  return 0;
}

int AmscanCore::HandleScheduleCheck() {
  ScopeLock guard(&config_lock);
  if (rtscan_config == nullptr) return 0;
  // A clean verdict under a looser profile must not answer for a stricter one.
  int profile = SlotProfile(CurrentSlot());
  // If profile 0 covers the hours up to 18:00 and profile 2 those after, the first check past
  // 18:00 sees 2 against 0 and flushes. Later checks see 2 against 2 and keep the cache.
  if (profile != last_decided_profile) {
    last_decided_profile = profile;
    FlushScanCache();
    SendKernelCachePurgeEvent();
  }
  RegisterEvents();
  SendRealtimeStatus();
  return 0;
}

// Called with config_lock held, as it reads the schedule, the feature flag and the CPU level. It
// runs again at every schedule check, which is how registrations follow the hour of the week.
void AmscanCore::RegisterEvents() {
  int platform = AmscanRunningPlatform();
  if (platform == kPlatformAppliance) {
    if (appliance_registered) {
      ORVD_LOG(ORVD_LOG_INFO, "[AMSCAN] KXVA AmscanCore::RegisterEvents() (done)");
      return;
    }
    appliance_registered = true;
    ORVD_LOG(ORVD_LOG_WARNING, "[AMSCAN] Register realtime events for KXVA %d", 1);
    Register(kApplianceSet);
    return;
  }
  if (!am_feature) return;
  ORVD_LOG(ORVD_LOG_DEBUG, "[AMSCAN] Am is enabled");
  int profile = SlotProfile(CurrentSlot());
  if (profile < 0) {
    // The full set holds the reduced one: withdrawing it leaves no file
    // event registered, whatever level registered them.
    if (platform == kPlatformLinux) Withdraw(kFullSet);
    return;
  }
  ORVD_LOG(ORVD_LOG_DEBUG, "[AMSCAN] Register realtime events");
  if (platform != kPlatformLinux) return;
  if (cpu_usage_level == kCpuLevelEL) {
    ORVD_LOG(ORVD_LOG_DEBUG, "[AMSCAN] Register realtime events for Cpu Label EL");
    // Withdrawing the full set first removes events the reduced set lacks, such as 0x11908D, in
    // case an earlier CPU level had registered them.
    Withdraw(kFullSet);
    Register(kReducedSet);
  } else {
    Register(kFullSet);
  }
}

// Tells the dispatcher whether the current hour has a real-time profile. It uses the same slot
// test as RegisterEvents and, like it, expects config_lock to be held.
void AmscanCore::SendRealtimeStatus() {
  int platform = AmscanRunningPlatform();
  if (platform != kPlatformLinux) {
    ORVD_LOG(ORVD_LOG_INFO,
             "[AMSCAN] orvd_running_platform (%d) != KXA_RUNNING_PLATFORM_LINUX and skip  "
             "AmscanCore::SendRealtimeStatus()",
             platform);
    return;
  }
  _orvd_event *event = orvd_event_alloc(0);
  if (event == nullptr) return;
  event->target = kDispatcher;
  event->source = AMSCAN_MODULE_ID;
  int profile = SlotProfile(CurrentSlot());
  if (profile >= 0) {
    event->type = ORVD_EVENT_DISPATCHER_AM_REALTIME_ENABLED;
    ORVD_LOG(ORVD_LOG_INFO, "[AMSCAN] AM Realtime Enabled.");
  } else {
    event->type = ORVD_EVENT_DISPATCHER_AM_REALTIME_DISABLED;
    ORVD_LOG(ORVD_LOG_INFO, "[AMSCAN] AM Realtime Disabled.");
  }
  // A failed send is only logged, and the event is released here in either case.
  if (send_orvd_event_async(event) != 0) ORVD_LOG(ORVD_LOG_ERR, "[AMSCAN] Send AM realtime status error.");
  orvd_event_release(event);
}
