// Scan control's module steps: arguments, the handle, the cloud-query
// binding, engine generations, the restart and clean of generations, the
// purge and loaded announcements and the scheduler thread.
#include "sctrl_module.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "dt_table.h"
#include "scan_ctx.h"
#include "orvd_dispatch.h"
#include "sctrl_ac_bridge.h"
#include "orvd_ids.h"
#include "sctrl_caps.h"
#include "sctrl_engine_versions.h"
#include "sctrl_log.h"
#include "sctrl_qtn_ops.h"
#include "sctrl_quarantine.h"
#include "sctrl_topn.h"

// These initial values are repeated in sctrl_module_reset_settings, which runs at every init; a
// changed default has to be changed in both places.
int sctrl_max_objs = SCTRL_MAX_OBJS;
int sctrl_mmap_threshold = 4096;
int sctrl_audit_performance = 0;
int sctrl_active_content_quick = 0;
int sctrl_debug_qvdt = 0;
int sctrl_ezapix_telemetry_enable = 1;
int sctrl_ezapix_telemetry_thread_count = 3;
int sctrl_ezapix_telemetry_stop_timeout = 3;
int sctrl_filetype_cache_enable = 0;
int sctrl_pluv_try_update = 1;
int sctrl_pluv_ipresolve_mode = 0;
int sctrl_deep_scan_enable = 1;

// Set by the stop and notify-stop steps and read by the scheduler thread without a lock, hence
// atomic. Only sctrl_module_reset_settings clears it.
std::atomic<int> sctrl_is_going_to_stop{0};
// 0 means that there is no thread to join; stop_scheduler relies on this.
pthread_t m_threadScheduler = 0;
// Guards the generation table: the slots, current, working and shutting_down. The restart, clean
// and check-state functions below do not take it themselves; the stop step calls
// sctrl_manager_clean with it held.
pthread_mutex_t sctrl_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t sctrl_cond = PTHREAD_COND_INITIALIZER;
// Longest wait between two passes of the stop step. With 0 the passes follow each other without
// waiting.
int sctrl_stop_wait_seconds = 1;

namespace {

// Separate from sctrl_mutex, so the scheduler thread's long sleep has nothing to do with the
// generation table.
pthread_mutex_t m_timer_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t m_timer_cond = PTHREAD_COND_INITIALIZER;
bool m_timer_stop = false; /* under m_timer_mutex */

const int kSchedulerPeriodSeconds = 600;
const int kStopPasses = 60;

// One "name=value" argument and the variable it sets. Entries with logged set are written to the
// log after parsing, whether or not the arguments named them.
struct ArgKey {
  const char *name;
  int *setting;
  bool logged;
};

// Table order is the matching order.
const ArgKey kArgKeys[] = {
    {"max_objs", &sctrl_max_objs, false},
    {"mmap_threshold", &sctrl_mmap_threshold, true},
    {"audit_performance", &sctrl_audit_performance, true},
    {"extract_file_count", &sctrl_extract_file_count, true},
    {"extract_file_ratio", &sctrl_extract_file_ratio, true},
    {"extract_file_size", &sctrl_extract_file_size, true},
    {"active_content_quick", &sctrl_active_content_quick, true},
    {"debug_qvdt", &sctrl_debug_qvdt, true},
    {"virus_info_count", &sctrl_virus_info_count, true},
    {"object_info_count", &sctrl_object_info_count, true},
    {"error_info_count", &sctrl_error_info_count, true},
    {"debug_read_unit", &sctrl_debug_read_unit, true},
    {"keld_paging_enable", &sctrl_keld_paging_enable, true},
    {"ezapix_enable", &sctrl_ezapix_enable, true},
    {"ezapix_telemetry_enable", &sctrl_ezapix_telemetry_enable, true},
    {"ezapix_telemetry_thread_count", &sctrl_ezapix_telemetry_thread_count, true},
    {"ezapix_telemetry_stop_timeout", &sctrl_ezapix_telemetry_stop_timeout, true},
    {"filetype_cache_enable", &sctrl_filetype_cache_enable, true},
    {"pluv_try_update", &sctrl_pluv_try_update, true},
    {"pluv_ipresolve_mode", &sctrl_pluv_ipresolve_mode, true},
    {"deep_scan_enable", &sctrl_deep_scan_enable, true},
};

// Builds a new configuration info's engine instance on the current
// generation's engine manager (called with sctrl_mutex held).
scanctrl_am_engine_t *engine_on_current(struct _sctrl_manager *manager,
                                        scanctrl_am_config_info_t *info,
                                        scanctrl_am_engine_build *build) {
  // Until the first restart, current is SCTRL_NO_GENERATION and no generation exists. An index
  // outside the table or an empty slot gives null instead of an engine.
  if (manager == nullptr || manager->current >= manager->max_objs) return nullptr;
  _sctrl_obj *obj = manager->objs[manager->current];
  if (obj == nullptr || obj->engine_manager == nullptr) return nullptr;
  scanctrl_am_engine_t *engine = am_engine_new(obj->engine_manager, info);
  // The caller may pass no build record. When there is one, it is filled in even if am_engine_new
  // returned null.
  if (build != nullptr) {
    build->engine_manager = obj->engine_manager;
    build->engine_count = static_cast<int>(g_list_length(obj->engine_manager->engines));
  }
  return engine;
}

void stop_scheduler() {
  if (m_threadScheduler == 0) return;
  // The flag changes under the mutex the thread holds while testing it. Otherwise the signal could
  // fall between its test and its wait, and the join below could last for the rest of a 600-second
  // period.
  pthread_mutex_lock(&m_timer_mutex);
  m_timer_stop = true;
  pthread_cond_signal(&m_timer_cond);
  pthread_mutex_unlock(&m_timer_mutex);
  pthread_join(m_threadScheduler, nullptr);
  m_threadScheduler = 0;
}

// Sends an event without payload; -1 when none could be allocated.
int send_plain(ORVD_MODULE_ID target, ORVD_EVENT_ID type, bool sync, bool *allocated) {
  // The allocated output lets a caller tell a failed allocation from a failed send, since both can
  // come back as a nonzero result. The event is released here after either kind of send, so
  // callers never own it.
  orvd_event *event = orvd_event_alloc(0);
  *allocated = event != nullptr;
  if (event == nullptr) return -1;
  event->target = target;
  event->source = ORVD_MODULE_ID_SCANENGINE;
  event->type = type;
  int rc = sync ? send_orvd_event_sync(event) : send_orvd_event_async(event);
  orvd_event_release(event);
  return rc;
}

}  // namespace

extern "C" {

// Brings the settings and caches back to their defaults, so that a second init in the same process
// does not inherit values from the arguments of the first. It must run before parse_arg, which
// overwrites only the settings it finds named.
void sctrl_module_reset_settings(void) {
  sctrl_max_objs = SCTRL_MAX_OBJS;
  sctrl_mmap_threshold = 4096;
  sctrl_audit_performance = 0;
  sctrl_extract_file_count = -1;
  sctrl_extract_file_ratio = -1;
  sctrl_extract_file_size = -1;
  sctrl_active_content_quick = 0;
  sctrl_debug_qvdt = 0;
  sctrl_virus_info_count = SCTRL_INFO_COUNT_UNLIMITED;
  sctrl_object_info_count = SCTRL_INFO_COUNT_UNLIMITED;
  sctrl_error_info_count = SCTRL_INFO_COUNT_UNLIMITED;
  sctrl_debug_read_unit = 0x7FFFFFFF;
  sctrl_keld_paging_enable = 1;
  sctrl_ezapix_enable = -1;
  sctrl_ezapix_telemetry_enable = 1;
  sctrl_ezapix_telemetry_thread_count = 3;
  sctrl_ezapix_telemetry_stop_timeout = 3;
  sctrl_filetype_cache_enable = 0;
  sctrl_pluv_try_update = 1;
  sctrl_pluv_ipresolve_mode = 0;
  sctrl_deep_scan_enable = 1;
  sctrl_is_going_to_stop = 0;
  sctrl_ezapix_scan_mode = 0;
  engine_versions.clear();
  topNScannedFiles.FlushCache();
  quarantine_reset_settings();
  pthread_mutex_lock(&m_timer_mutex);
  m_timer_stop = false;
  pthread_mutex_unlock(&m_timer_mutex);
}

// Reads a list such as "max_objs=2,debug_qvdt=1" into the settings. An unknown key is skipped, a
// repeated key takes its last value, and a value that is not a number counts as 0 through atoi.
// Null arguments leave the settings as they were, apart from the range checks at the end.
void parse_arg(const char *args) {
  char buffer[SCTRL_ARGS_MAX + 1] = {0};
  // strtok_r writes into its input, so a copy is cut up. The buffer is zeroed and one byte longer
  // than the copy limit, which keeps it terminated when longer arguments are cut off.
  if (args != nullptr) strncpy(buffer, args, SCTRL_ARGS_MAX);
  char *items_save = nullptr;
  for (char *item = strtok_r(buffer, ",", &items_save); item != nullptr;
       item = strtok_r(nullptr, ",", &items_save)) {
    // The inner split needs a save pointer of its own; sharing the outer one would lose the
    // position in the comma list.
    char *parts_save = nullptr;
    char *key = strtok_r(item, "=", &parts_save);
    char *value = key != nullptr ? strtok_r(nullptr, "=", &parts_save) : nullptr;
    // An item without a value ends the parsing, not just the item: in
    // "max_objs=2,foo,debug_qvdt=1" the last setting is not read.
    if (key == nullptr || value == nullptr) break;
    for (const ArgKey &arg : kArgKeys) {
      if (strcmp(arg.name, key) != 0) continue;
      *arg.setting = atoi(value);
      break;
    }
  }
  // The generation table has SCTRL_MAX_OBJS slots and max_objs bounds the loops over it, so a
  // larger count would run past its end. A value of 0, or text that atoi turns into 0, also gives
  // the maximum.
  if (sctrl_max_objs < 1 || sctrl_max_objs > SCTRL_MAX_OBJS) sctrl_max_objs = SCTRL_MAX_OBJS;
  if (sctrl_pluv_ipresolve_mode < 0 || sctrl_pluv_ipresolve_mode > 2) sctrl_pluv_ipresolve_mode = 0;
  for (const ArgKey &arg : kArgKeys)
    if (arg.logged) SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN] %s=%d", arg.name, *arg.setting);
}

// Finds the pLUV operations, first through an entry linked into the program and, if that gives
// none, by opening the library. Without operations the manager's pluv_ops stays null, which the
// rest of the module tests before each use.
void load_pluv_module(_sctrl_manager *manager, const sctrl_pluv_resolvers *resolvers) {
  pluv_operations *ops = resolvers->linked_entry != nullptr ? resolvers->linked_entry() : nullptr;
  if (ops == nullptr && resolvers->open != nullptr) {
    void *library = resolvers->open(SCTRL_PLUV_LIBRARY, RTLD_NOW);
    if (library == nullptr) {
      const char *error = dlerror();
      SCTRL_LOG(ORVD_LOG_CRIT, "[SCAN] %s", error != nullptr ? error : "dlopen failed");
    } else {
      SCTRL_LOG(ORVD_LOG_CRIT, "[SCAN] dlopen(liborvd_pluv.so) success %p", library);
      // Stored at once, so that destroy closes the library even when the entry lookup below fails.
      manager->pluv_library = library;
      // Discards an older error, so that the dlerror call after the lookup reports on this lookup
      // alone.
      dlerror();
      void *entry = resolvers->symbol(library, SCTRL_PLUV_ENTRY);
      const char *error = dlerror();
      if (error != nullptr || entry == nullptr) {
        SCTRL_LOG(ORVD_LOG_CRIT, "%s", error != nullptr ? error : "get_pluv_operations missing");
      } else {
        ops = reinterpret_cast<pluv_operations *(*)(void)>(entry)();
      }
    }
  }
  if (ops == nullptr) {
    SCTRL_LOG(ORVD_LOG_CRIT, "[SCAN] pLUV is not supporterd.");
    return;
  }
  manager->pluv_ops = ops;
  // Hands over the purge function as a callback together with two parsed settings, so parse_arg
  // must have run before this.
  pluv_init_params params = {scanctrl_send_purge_cache_event, sctrl_pluv_try_update,
                             sctrl_pluv_ipresolve_mode};
  manager->pluv_handle = ops->pluv_init(&params);
  if (manager->pluv_handle == nullptr)
    SCTRL_LOG(ORVD_LOG_CRIT, "initialization pLUV module error");
}

// Undoes an init that cannot complete: the telemetry service stops, the
// active-content scanner's vocabulary is freed and the data-type table goes
// back to its built-in rows.
static void init_failed_undo() {
  sctrl_do_stop_telemetry(sctrl_ezapix_telemetry_stop_timeout);
  am_engine_sap_fini();
  ResetDataTypeTable();
}

// Builds the manager but no engine generation; the first one comes from scanctrl_restart_sctrl,
// and the scheduler thread from the start step. The order matters at the top: defaults first, then
// the arguments over them, then the telemetry service, which is started with the parsed values.
_sctrl_manager *sctrl_module_init(const char *args, const sctrl_pluv_resolvers *resolvers) {
  sctrl_module_reset_settings();
  parse_arg(args);
  sctrl_do_start_telemetry(sctrl_ezapix_telemetry_thread_count, sctrl_ezapix_telemetry_enable);
  InitDataTypeTable(DT_OVERRIDE_FILE);
  if (sctrl_debug_qvdt != 0) DumpDataTypeTable(DT_DEBUG_DUMP_FILE);
  // A vocabulary record that failed to build is logged and stays empty; the
  // module works without it.
  am_engine_sap_init();
  auto *manager = static_cast<_sctrl_manager *>(calloc(1, sizeof(_sctrl_manager)));
  if (manager == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "SCTRL initialization failed.");
    init_failed_undo();
    return nullptr;
  }
  // The zeroed structure would otherwise name slot 0 as the current generation although it is
  // empty.
  manager->current = SCTRL_NO_GENERATION;
  manager->max_objs = static_cast<uint16_t>(sctrl_max_objs);
  manager->config_manager = scanctrl_am_config_manager_new();
  manager->vm_manager = scanctrl_am_vm_manager_new();
  if (resolvers != nullptr) load_pluv_module(manager, resolvers);
  // Tested only after the pLUV step, so one call to destroy can undo whatever has been set up by
  // then.
  if (manager->config_manager == nullptr || manager->vm_manager == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "scanctrl_orvd_module_init");
    // Destroy stops the telemetry service, frees the vocabulary and resets
    // the data-type table.
    scanctrl_orvd_module_destroy(manager);
    return nullptr;
  }
  sctrl_qtn_prepare_dirs();
  quarantine_check_usage();
  manager->config_manager->sctrl_manager = manager;
  manager->vm_manager->sctrl_manager = manager;
  manager->cloud_query = 0;
  // Installed last, when the manager is complete. From here on, new configuration infos get their
  // engine instance from the current generation.
  scanctrl_am_engine_new_hook = engine_on_current;
  SCTRL_LOG(ORVD_LOG_DEBUG, "SCTRL module has initialized.");
  return manager;
}

// Undoes sctrl_module_init and also serves its failure path. The manager is freed here, so the
// handle must not be used afterwards.
void scanctrl_orvd_module_destroy(void *handle) {
  auto *manager = static_cast<_sctrl_manager *>(handle);
  if (manager == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "scanctrl_orvd_module_destroy(): sctrl_M is null.");
    return;
  }
  sctrl_do_stop_telemetry(sctrl_ezapix_telemetry_stop_timeout);
  // Removed before the generations go, so that no new configuration info is sent to an engine
  // manager about to be deleted.
  scanctrl_am_engine_new_hook = nullptr;
  pthread_mutex_lock(&sctrl_mutex);
  for (uint16_t i = 0; i < SCTRL_MAX_OBJS; i++) {
    _sctrl_obj *obj = manager->objs[i];
    if (obj == nullptr) continue;
    // A scan still running on it would use freed engines: it stays allocated.
    if (obj->in_flight != 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] destroy leaves busy object %u (%u running)", i,
                obj->in_flight);
      continue;
    }
    sctrl_do_end(obj);
    manager->objs[i] = nullptr;
  }
  pthread_mutex_unlock(&sctrl_mutex);
  scanctrl_am_vm_manager_delete(manager->vm_manager);
  scanctrl_am_config_manager_delete(manager->config_manager);
  if (manager->pluv_ops != nullptr && manager->pluv_handle != nullptr)
    manager->pluv_ops->pluv_destroy(manager->pluv_handle);
  // Comes after pluv_destroy, whose code may lie in this library and would be unmapped by closing
  // it.
  if (manager->pluv_library != nullptr) dlclose(manager->pluv_library);
  free(manager);
  am_engine_sap_fini();
  ResetDataTypeTable();
  SCTRL_LOG(ORVD_LOG_DEBUG, "SCTRL module has destroyed.");
}

int scanctrl_orvd_module_start(void *handle) {
  // Leaves nothing to join if this step returns early or the thread cannot be created.
  m_threadScheduler = 0;
  auto *manager = static_cast<_sctrl_manager *>(handle);
  if (manager == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "scanctrl_orvd_module_start(): sctrl_M is null.");
    return SCTRL_RC_NO_HANDLE;
  }
  pthread_mutex_lock(&sctrl_mutex);
  // The stop step sets this mark, so it is taken back before events are registered and the module
  // is announced as loaded.
  manager->shutting_down = 0;
  pthread_mutex_unlock(&sctrl_mutex);
  static const orvd_dispatch_event_entry entries[] = {
      {ORVD_EVENT_DISPATCHER_QUERY_VM, 2, 0, 0},      {ORVD_EVENT_DISPATCHER_DELETE_VM, 2, 0, 0},
      {ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG, 2, 0, 0}, {ORVD_EVENT_DISPATCHER_VM_CONFIG, 2, 0, 0},
      {ORVD_EVENT_DISPATCHER_PATTERN_UPDATE, 2, 0, 0}, {ORVD_EVENT_DISPATCHER_GET_METRICS, 2, 0, 0},
  };
  ORVDDispatchEventRegister(ORVD_MODULE_ID_SCANENGINE, 6, entries);
  scanctrl_loaded();
  // Cleared before the thread exists, because schedulerFunc leaves its loop on the first round
  // when it finds the flag set.
  pthread_mutex_lock(&m_timer_mutex);
  m_timer_stop = false;
  pthread_mutex_unlock(&m_timer_mutex);
  pthread_t thread;
  int rc = pthread_create(&thread, nullptr, schedulerFunc, nullptr);
  if (rc != 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] pthread_create() schedule failed: rc=%d", rc);
    m_threadScheduler = 0;
    return SCTRL_RC_NO_SCHEDULER;
  }
  // Taken over only after success, as pthread_create leaves its output undefined when it fails.
  m_threadScheduler = thread;
  SCTRL_LOG(ORVD_LOG_DEBUG, "SCTRL module has started.");
  return SCTRL_RC_OK;
}

// Shuts down in an order that cuts off new work first: the scheduler thread is joined, the
// dispatcher events are unregistered and the unloaded announcement is sent, and only then are the
// generations retired and waited for. The manager itself stays allocated until destroy.
int scanctrl_orvd_module_stop(void *handle) {
  auto *manager = static_cast<_sctrl_manager *>(handle);
  if (manager == nullptr) return SCTRL_RC_NO_HANDLE;
  sctrl_is_going_to_stop = 1;
  stop_scheduler();
  ORVDDispatchEventUnregister(ORVD_MODULE_ID_SCANENGINE, 0, nullptr);
  bool allocated = false;
  int rc = send_plain(ORVD_MODULE_ID_RTSCAN, ORVD_EVENT_COMMON_SCANCTRL_UNLOADED, false, &allocated);
  if (allocated) {
    if (rc != 0)
      SCTRL_LOG(ORVD_LOG_CRIT, "scanctrl - scanctrl_unloaded() failed: %d", rc);
    else
      SCTRL_LOG(ORVD_LOG_NOTICE, "scanctrl - scanctrl_unloaded() ok");
  }
  pthread_mutex_lock(&sctrl_mutex);
  // Each pass retires the generations, frees the idle ones and waits for the busy ones. One idle
  // generation is freed in pass 1 and working is seen as 0 in pass 2. With the default wait of one
  // second, 60 passes contain 59 waits, so a scan that never ends holds this up for about a
  // minute, after which the step still returns SCTRL_RC_OK.
  for (int pass = 1; pass <= kStopPasses; pass++) {
    // Repeated in each pass because the wait below releases sctrl_mutex, and the table may have
    // changed by the time it is held again.
    manager->shutting_down = 1;
    for (uint16_t i = 0; i < manager->max_objs; i++)
      if (manager->objs[i] != nullptr) manager->objs[i]->retired = 1;
    if (manager->working == 0) break;
    sctrl_manager_clean(manager);
    if (pass == kStopPasses) break;
    SCTRL_LOG(ORVD_LOG_DEBUG, "SCTRL module stop pending...");
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    // pthread_cond_timedwait takes an absolute time, so the wait is added to the present clock
    // value.
    deadline.tv_sec += sctrl_stop_wait_seconds;
    if (sctrl_stop_wait_seconds > 0) pthread_cond_timedwait(&sctrl_cond, &sctrl_mutex, &deadline);
  }
  pthread_mutex_unlock(&sctrl_mutex);
  if (manager->pluv_ops != nullptr && manager->pluv_handle != nullptr)
    manager->pluv_ops->pluv_stop_server_check(manager->pluv_handle);
  topNScannedFiles.FlushCache();
  SCTRL_LOG(ORVD_LOG_DEBUG, "SCTRL module has stopped.");
  return SCTRL_RC_OK;
}

int scanctrl_orvd_module_notify_stop(void *) {
  // Only sets the flag and wakes nobody: the scheduler thread sees it at its next wake-up, while
  // the stop step does the signalling and joining.
  sctrl_is_going_to_stop = 1;
  return 0;
}

uint32_t scanctrl_orvd_module_interested_event(void *) { return ORVD_MODULE_ID_SCANENGINE; }
uint32_t scanctrl_orvd_module_id(void) { return ORVD_MODULE_ID_SCANENGINE; }

// Builds a generation that is not yet in the table. It returns null when either the object or its
// engine manager cannot be made, and leaves nothing allocated then.
_sctrl_obj *sctrl_do_init(int cloud_query, EZ_PLUV_HANDLE *cloud_handle) {
  auto *obj = static_cast<_sctrl_obj *>(calloc(1, sizeof(_sctrl_obj)));
  if (obj == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "sctrl_do_init(): malloc() failed.");
    return nullptr;
  }
  // Remembered per generation, so sctrl_manager_clean can tell whether one that uses the cloud
  // query is still left.
  obj->cloud_query = cloud_query;
  obj->engine_manager = am_engine_manager_new(cloud_query, cloud_handle);
  if (obj->engine_manager == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "sctrl_do_init(): am_engine_manager_new() failed.");
    free(obj);
    return nullptr;
  }
  obj->state = SCTRL_STATE_INIT;
  return obj;
}

int sctrl_do_start(_sctrl_manager *manager, _sctrl_obj *obj) {
  if (obj == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "sctrl_do_start(): sctrlObj is NULL.");
    return SCTRL_RC_NO_HANDLE;
  }
  obj->sctrl_manager = manager;
  am_vm_engine_manager_start(manager != nullptr ? manager->config_manager : nullptr,
                             obj->engine_manager);
  return SCTRL_RC_OK;
}

int sctrl_do_stop(_sctrl_obj *obj) {
  if (obj == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "sctrl_do_stop(): sctrlObj is NULL.");
    return SCTRL_RC_NO_HANDLE;
  }
  return SCTRL_RC_OK;
}

// Does not look at in_flight: callers make sure that no scan uses the generation, or that it was
// never put to use. They also clear the table slot, which would otherwise keep a dangling pointer.
void sctrl_do_end(_sctrl_obj *obj) {
  if (obj == nullptr) return;
  am_engine_manager_delete(obj->engine_manager);
  free(obj);
}

// Puts a new engine generation beside the old one instead of replacing it in place, so running
// scans can finish on their old engines. With slot 0 current and slot 1 empty, the new one goes
// into slot 1, slot 0 is marked retired, current becomes 1 and working goes from 1 to 2;
// sctrl_manager_clean later frees slot 0.
int scanctrl_restart_sctrl(_sctrl_manager *manager) {
  SCTRL_LOG(ORVD_LOG_NOTICE, "-->scanctrl_restart_sctrl()");
  int rc = SCTRL_RC_OK;
  bool failed = true;
  uint16_t slot = 0;
  while (slot < manager->max_objs && manager->objs[slot] != nullptr) slot++;
  // A switch needs a free slot while the old generation is still there, so with max_objs=1 and a
  // generation in place the restart is refused.
  if (slot >= manager->max_objs) {
    SCTRL_LOG(ORVD_LOG_ERR, "SCTRL Object table is full. (Couldn't restart now)");
    rc = SCTRL_RC_TABLE_FULL;
  } else {
    // Stays null without pLUV operations, and the generation is then built without a cloud handle.
    EZ_PLUV_HANDLE *scan_handle = nullptr;
    if (manager->pluv_ops != nullptr)
      scan_handle = manager->pluv_ops->pluv_get_scan_handle(manager->pluv_handle, 0);
    _sctrl_obj *obj = sctrl_do_init(manager->cloud_query, scan_handle);
    manager->objs[slot] = obj;
    if (obj == nullptr) {
      SCTRL_LOG(ORVD_LOG_ERR, "Create new SCTRL object failed. (unable to restart)");
      rc = SCTRL_RC_NOT_CREATED;
    } else if (sctrl_do_start(manager, obj) != SCTRL_RC_OK) {
      sctrl_do_end(obj);
      manager->objs[slot] = nullptr;
      SCTRL_LOG(ORVD_LOG_ERR, "Initialize new SCTRL object failed. (unable to restart)");
      rc = SCTRL_RC_NOT_STARTED;
    } else if (manager->current < SCTRL_MAX_OBJS && manager->objs[manager->current] == nullptr) {
      SCTRL_LOG(ORVD_LOG_ERR,
                "[SCAN] ERROR scanctrl_restart_sctrl(), access object index:%hu illegal when shutdown",
                manager->current);
    } else {
      // Only marked here, not freed, since scans may still count in its in_flight. On the very
      // first restart there is no previous generation, which the range test on current filters
      // out.
      if (manager->current < SCTRL_MAX_OBJS) manager->objs[manager->current]->retired = 1;
      // Moved only after the new generation was built and started, so the failures above leave the
      // previous one current.
      manager->current = slot;
      obj->in_flight = 0;
      manager->working++;
      failed = false;
    }
  }
  if (failed) SCTRL_LOG(ORVD_LOG_ERR, "ERROR scanctrl_restart_sctrl()");
  SCTRL_LOG(ORVD_LOG_NOTICE, "<--scanctrl_restart_sctrl()");
  return rc;
}

// Frees the generations that are both retired and idle, then stops the pLUV server check if none
// with the cloud query remains. The current generation is normally not retired and so survives;
// during the stop step all are retired and each goes as soon as its in_flight is 0.
void sctrl_manager_clean(_sctrl_manager *manager) {
  for (uint16_t i = 0; i < manager->max_objs; i++) {
    _sctrl_obj *obj = manager->objs[i];
    if (obj == nullptr) continue;
    if (obj->retired != 0 && obj->in_flight == 0) {
      SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN] %s%u", "sctrl_manager_clean() - Cleaning objects: ", i);
      sctrl_do_stop(obj);
      sctrl_do_end(obj);
      // Counterpart of the increment in scanctrl_restart_sctrl; the stop step ends its passes when
      // this reaches 0.
      manager->working--;
      manager->objs[i] = nullptr;
    } else {
      SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN] %s%u(%d,%d)", "sctrl_manager_clean() - don't clean objects: ",
                i, obj->retired, static_cast<int>(obj->in_flight));
    }
  }
  int cloud_generations = 0;
  for (uint16_t i = 0; i < manager->max_objs; i++) {
    _sctrl_obj *obj = manager->objs[i];
    if (obj == nullptr) continue;
    SCTRL_LOG(ORVD_LOG_INFO, "[SCAN] %s[%d] pluv_enable=%d", "obj ", i, obj->cloud_query);
    SCTRL_LOG(ORVD_LOG_INFO, "[SCAN] %sshutdown[%d] threads[%d]", "obj ", obj->retired,
              static_cast<int>(obj->in_flight));
    // A retired generation that still has scans running counts too, so the server check goes on
    // until its last scan is done and it has been cleaned.
    if (obj->cloud_query != 0) cloud_generations++;
  }
  SCTRL_LOG(ORVD_LOG_INFO, "[SCAN] %s%d", "sctrl_manager_get_pluv_enable() ", cloud_generations);
  if (cloud_generations == 0) {
    SCTRL_LOG(ORVD_LOG_INFO, "Do not need to check server, stop it!");
    if (manager->pluv_ops != nullptr) manager->pluv_ops->pluv_stop_server_check(manager->pluv_handle);
  }
}

void sctrl_manager_check_state(_sctrl_manager *manager) {
  // Waits until one generation is left: after a restart working is 2, and nothing happens here
  // until the retired one has been cleaned.
  if (manager->working != 1 || manager->current >= manager->max_objs) return;
  _sctrl_obj *obj = manager->objs[manager->current];
  if (obj == nullptr || obj->state != SCTRL_STATE_INIT) return;
  SCTRL_LOG(ORVD_LOG_NOTICE, "SCTRL_STATE_INIT send Purge cache event!");
  scanctrl_send_purge_cache_event(nullptr);
  // Leaving the INIT state makes the purge happen once per generation, however often this function
  // is called.
  obj->state = SCTRL_STATE_PURGED;
}

int scanctrl_loaded(void) {
  bool allocated = false;
  int rc = send_plain(ORVD_MODULE_ID_DISPATCHER, ORVD_EVENT_DISPATCHER_SCANCTRL_LOADED, false,
                      &allocated);
  // A failed allocation returns -1 without the log line of a failed send.
  if (!allocated) return -1;
  if (rc != 0)
    SCTRL_LOG(ORVD_LOG_CRIT, "scanctrl - scanctrl_loaded() failed: %d", rc);
  else
    SCTRL_LOG(ORVD_LOG_NOTICE, "scanctrl - scanctrl_loaded() ok");
  return rc;
}

// The ignored parameter gives it the signature of the callback passed in pluv_init_params. The
// event is sent synchronously, so the caller is blocked until the send returns; -1 also stands for
// a failed allocation.
int scanctrl_send_purge_cache_event(void *) {
  SCTRL_LOG(ORVD_LOG_DEBUG, "--> purge_cache_event_new_and_send()");
  orvd_event *event = orvd_event_alloc(0);
  int rc = -1;
  if (event == nullptr) {
    SCTRL_LOG(ORVD_LOG_CRIT, "orvd_event_alloc() failed");
    SCTRL_LOG(ORVD_LOG_ERR, "scanctrl_send_purge_cache_event");
  } else {
    event->target = ORVD_MODULE_ID_RTSCAN;
    event->source = ORVD_MODULE_ID_SCANENGINE;
    event->type = ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE;
    SCTRL_LOG(ORVD_LOG_INFO, "send_orvd_event_sync(ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE) start");
    rc = send_orvd_event_sync(event);
    orvd_event_release(event);
    if (rc != 0)
      SCTRL_LOG(ORVD_LOG_CRIT, "[SCAN] %s %d",
                "send_orvd_event_sync(ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE) failed:", rc);
    SCTRL_LOG(ORVD_LOG_INFO, "send_orvd_event_sync(ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE) finished");
  }
  SCTRL_LOG(ORVD_LOG_DEBUG, "<-- purge_cache_event_new_and_send()");
  return rc;
}

// Every 600 seconds posts an event to scan control itself asking for the quarantine size
// calculation, so that work is left to the event's handler and not done on this thread. The first
// event goes out one full period after the start.
void *schedulerFunc(void *) {
  SCTRL_LOG(ORVD_LOG_DEBUG, ">>> check quarantine dir scheduler func");
  int wait_rc = 0;
  for (;;) {
    pthread_mutex_lock(&m_timer_mutex);
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    // The deadline is fixed once per round and outside the wait loop, so a spurious wake-up does
    // not prolong the period.
    deadline.tv_sec += kSchedulerPeriodSeconds;
    // A spurious wake-up waits again; only the stop flag or the time-out leave.
    wait_rc = 0;
    while (!m_timer_stop && sctrl_is_going_to_stop == 0 && wait_rc != ETIMEDOUT)
      wait_rc = pthread_cond_timedwait(&m_timer_cond, &m_timer_mutex, &deadline);
    // Copied while the mutex is held, because m_timer_stop may only be read under it; the decision
    // itself is made after unlocking.
    bool stop = m_timer_stop;
    pthread_mutex_unlock(&m_timer_mutex);
    if (stop || sctrl_is_going_to_stop != 0) break;
    SCTRL_LOG(ORVD_LOG_DEBUG, "schedule check quarantine dir size...");
    orvd_event *event = orvd_event_alloc(0);
    if (event == nullptr) {
      SCTRL_LOG(ORVD_LOG_WARNING, "schedule alloc for orvd_event_t failed");
    } else {
      event->target = ORVD_MODULE_ID_SCANENGINE;
      event->source = ORVD_MODULE_ID_SCANENGINE;
      event->type = ORVD_EVENT_SCANENGINE_QUARANTINE_SIZE_CALC;
      send_orvd_event_async(event);
      orvd_event_release(event);
    }
    if (sctrl_is_going_to_stop != 0) break;
  }
  SCTRL_LOG(ORVD_LOG_DEBUG, "<<<check quarantine dir scheduler func rc=%d", wait_rc);
  return nullptr;
}

}  // extern "C"
