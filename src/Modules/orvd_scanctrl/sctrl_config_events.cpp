// The global and machine configuration events, the collection of unused
// profiles, the real-time filter of a profile and its machine set, and the
// dump of a global configuration.
#include <string.h>
#include <stdlib.h>

#include <vector>

#include "orvd_record_alloc.h"
#include "sctrl_events.h"
#include "sctrl_log.h"
#include "sctrl_quarantine.h"
#include "sctrl_scan.h"

namespace {

#define kAssignmentHandler "ERROR scanctrl_orvd_module_handle_am_assignment_event()"

// The current generation, or NULL.
_sctrl_obj *current_generation(const _sctrl_manager *manager) {
  if (manager->current >= manager->max_objs) return nullptr;
  return manager->objs[manager->current];
}

// The instance of the info in the generation's list, or NULL.
scanctrl_am_engine_t *instance_in(const _sctrl_obj *obj, const scanctrl_am_config_info_t *info) {
  if (obj == nullptr || obj->engine_manager == nullptr) return nullptr;
  for (GList *item = obj->engine_manager->engines; item != nullptr; item = item->next) {
    auto *engine = static_cast<scanctrl_am_engine_t *>(item->data);
    // Profiles are matched by address, not by content; scanctrl_am_config_add() makes this work by
    // handing back the listed entry for an equal profile.
    if (engine->config_info == info) return engine;
  }
  return nullptr;
}

// Removes the profiles no machine slot and no running scan holds. A profile
// is held only by the current generation's instance when its count is 1 and
// that instance exists, and by nothing when its count is 0 and there is
// none; any other count means a slot, a scan or a retired generation's
// instance still holds it, and it waits for a later configuration.
void collect_unused_profiles(_sctrl_manager *manager) {
  _sctrl_obj *current = current_generation(manager);
  GList *item = manager->config_manager->m_configlist;
  while (item != nullptr) {
    // The successor is read now because the link may be freed before the loop moves on.
    GList *next = item->next;
    auto *info = static_cast<scanctrl_am_config_info_t *>(item->data);
    int32_t refs = info->ref_count.load();
    scanctrl_am_engine_t *engine = instance_in(current, info);
    // A count of 0 is logged as an error even when a removal follows; a negative count matches
    // neither case below and the profile stays listed.
    if (refs < 1)
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] scanctrl_am_config_info_t(%p) ref = %d.", static_cast<void *>(info),
                refs);
    // Count 1 with an instance is removed, as the instance is the sole holder. Count 2 with an
    // instance stays, and so does count 1 without one, because something else still holds the
    // profile.
    bool unused = (refs == 1 && engine != nullptr) || (refs == 0 && engine == nullptr);
    if (unused) {
      SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN] delete am_config_info [%p]", static_cast<void *>(info));
      if (engine != nullptr) {
        scanctrl_am_engine_manager_t *engines = current->engine_manager;
        SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN] do remove engine(%d) [%p]", (int)g_list_length(engines->engines),
                  static_cast<void *>(engine));
        // The instance leaves the list before it is deleted, and goes before the profile because
        // its config_info still points there.
        engines->engines = g_list_remove(engines->engines, engine);
        am_engine_delete(engine);
        SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN] done remove engine(%d) [%p]", (int)g_list_length(engines->engines),
                  nullptr);
      }
      manager->config_manager->m_configlist = g_list_delete_link(manager->config_manager->m_configlist, item);
      am_config_info_delete(info);
    }
    item = next;
  }
}

// The slot's profile from a signed index, or false for an index out of range.
bool slot_profile(int8_t index, scanctrl_am_config_info_t **infos, int count, const char *what,
                  scanctrl_am_config_info_t **slot) {
  // -1 means no profile: the slot keeps its value and no reference is taken. Other negative values
  // are rejected; with count 2, just -1, 0 and 1 pass.
  if (index == -1) return true;
  if (index < 0 || index >= count) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %sindex[%d] [%d]", what, index, count);
    return false;
  }
  *slot = infos[index];
  // One reference is taken per slot, so a profile used in ten hours is counted ten times. These
  // references keep collect_unused_profiles() from removing it.
  am_config_info_ref_inc(*slot);
  return true;
}

// The count is set even when the copy fails, so NULL with a count above 0 tells the caller of a
// failed copy, while NULL with 0 means there was nothing to copy.
char **copy_vector(char *const *vector, int32_t *count) {
  *count = 0;
  if (vector == nullptr) return nullptr;
  while (vector[*count] != nullptr) (*count)++;
  return orvd_string_list_copy(vector, *count);
}

const char *text_or_empty(const char *text) { return text != nullptr ? text : ""; }

}  // namespace

extern "C" {

void dump_global_config(const orvd_global_config *config) {
  if (config == nullptr || !ORVD_LOG_ENABLED(ORVD_LOG_DEBUG)) return;
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] conf_from_agent: %d", config->conf_from_agent);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[PLUV Setting]");
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] pluv_enable: %d", config->pluv_enable);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] global_server_enable: %d", config->global_server_enable);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] pluv_global_server: %s", text_or_empty(config->pluv_global_server));
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] n_pluv_servers: %d", config->n_pluv_servers);
  // A server count without a vector is tolerated: the loop then prints nothing.
  for (int i = 0; config->pluv_servers != nullptr && i < config->n_pluv_servers; i++)
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] pluv_servers[%d]: %s", i, text_or_empty(config->pluv_servers[i]));
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] pluv_proxy_enabled: %d", config->pluv_proxy_enabled);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] pluv_proxy_address: %s", text_or_empty(config->pluv_proxy_address));
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] pluv_proxy_port: %d", config->pluv_proxy_port);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] pluv_proxy_auth: %d", config->pluv_proxy_auth);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] pluv_proxy_user: %s", text_or_empty(config->pluv_proxy_user));
  SCTRL_LOG(ORVD_LOG_DEBUG, "[Quarantine Setting]");
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] maxQuarantinedSpaceMB: %d", config->maxQuarantinedSpaceMB);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] maxGuestQuarantinedSpaceMB: %d", config->maxGuestQuarantinedSpaceMB);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] maxQuarantinedFileSizeBytes: %d", config->maxQuarantinedFileSizeBytes);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] enableAutoPurgeQuarantinedFolder: %d",
            config->enableAutoPurgeQuarantinedFolder);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[Scan Setting]");
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] maxFileScanSize: %d", config->maxFileScanSize);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] enabled_features: 0x%x", static_cast<unsigned>(config->enabled_features));
}

// Applies the settings in stages and restarts the engines last, if something needs it. A missing
// payload or a configuration outranked by the agent's changes nothing and returns 0; a PLUV or
// restart failure is passed back as its code.
int scanctrl_orvd_module_handle_global_config_event(_sctrl_manager *manager, _orvd_event *event, void **,
                                                    uint64_t *) {
  const auto *config = static_cast<const orvd_global_config *>(event != nullptr ? event->payload : nullptr);
  if (config == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "NULL == pglobal_config");
    SCTRL_LOG(ORVD_LOG_ERR, "scanctrl_orvd_module_handle_global_config_event");
    return 0;
  }
  // Settings from the agent win: once the manager holds 1, an event carrying 0 is dropped, while
  // one carrying 1 is still applied.
  if (config->conf_from_agent == 0 && manager->conf_from_agent == 1) {
    SCTRL_LOG(ORVD_LOG_CRIT, "[SCAN] global conf (%d -> %d) is configured by agent, so skip the configuration", 1,
              0);
    return 0;
  }
  SCTRL_LOG(ORVD_LOG_WARNING, "[SCAN] working_objs:%d - global conf (%d -> %d) is configuring...",
            manager->working, manager->conf_from_agent, config->conf_from_agent);
  // Saved before the field is overwritten, because the restart decision below compares the two
  // values.
  const int32_t old_cloud = manager->cloud_query;
  if (manager->pluv_ops != nullptr) {
    int rc = manager->pluv_ops->pluv_set_global_config(manager->pluv_handle, config);
    if (rc != 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s pluv_set_global_config() = %d",
                "scanctrl_orvd_module_handle_global_config_event", rc);
      // Leaving here keeps cloud_query, the quarantine settings, the scan size limit and
      // conf_from_agent as they were, since their updates come later.
      return rc;
    }
    manager->cloud_query = config->pluv_enable;
  } else {
    SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN] PLUV is not available. Turn off PLUV");
    // Without the PLUV operations cloud queries go off whatever pluv_enable asks for; if they were
    // on, this counts as a change and leads to a restart.
    manager->cloud_query = 0;
  }
  quarantine_set_config(config);
  int extension_changed = on_ezapix_config_change(config);
  uint32_t old_size = sctrl_set_max_file_scan_size(static_cast<uint32_t>(config->maxFileScanSize));
  SCTRL_LOG(ORVD_LOG_INFO, "[SCAN] max file scan size: old[%d] MB -> now[%d] MB", static_cast<int>(old_size),
            config->maxFileScanSize);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s[%d] now[%d]", "last", old_cloud, manager->cloud_query);

  int rc = 0;
  // A new file size limit alone causes no restart, as it was already set above. For example,
  // working 1, cloud_query 1 before and after, and extension_changed 0 skip it, while cloud_query
  // going from 0 to 1 does not.
  if (manager->working < 1 || old_cloud != manager->cloud_query || extension_changed != 0)
    rc = scanctrl_restart_sctrl(manager);
  // A failed restart leaves the former source recorded, and the check at the top goes on using
  // that one.
  if (rc == 0) manager->conf_from_agent = config->conf_from_agent;
  // The server check follows cloud_query even when the restart failed, because cloud_query already
  // has its new value.
  if (manager->cloud_query != 0) {
    SCTRL_LOG(ORVD_LOG_INFO, "Need to check server, start it!");
    if (manager->pluv_ops != nullptr) manager->pluv_ops->pluv_start_server_check(manager->pluv_handle);
  } else {
    SCTRL_LOG(ORVD_LOG_INFO, "Do not need to check server, stop it!");
    if (manager->pluv_ops != nullptr) manager->pluv_ops->pluv_stop_server_check(manager->pluv_handle);
  }
  SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN] %sold[%d] new[%d].", "PLUV enable change ", old_cloud,
            manager->cloud_query);
  return rc;
}

// Builds a new machine record whose slots point at listed profiles, and hands it to the machine
// list. Returns 0 when applied or when the agent's configuration has precedence, -1 for bad input
// or a failed step.
int scanctrl_orvd_module_handle_am_assignment_event(_sctrl_manager *manager, _orvd_event *event, void **,
                                                    uint64_t *) {
  const auto *config = static_cast<const orvd_vm_config *>(event != nullptr ? event->payload : nullptr);
  if (config == nullptr || manager->vm_manager == nullptr || manager->config_manager == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, kAssignmentHandler);
    return -1;
  }
  // The length is bounded by the field size, so a uuid that fills the field without a terminator
  // is not read past its end.
  const int uuid_length = static_cast<int>(strnlen(config->uuid, ORVD_VM_UUID_SIZE));
  SCTRL_LOG(ORVD_LOG_INFO, "[SCAN] vm [%.*s] conf_from_agent:%d.", uuid_length, config->uuid,
            config->conf_from_agent);
  if (config->conf_from_agent == 0) {
    const GList *item = scanctrl_am_vm_find(manager->vm_manager, config->uuid);
    const auto *known = item != nullptr ? static_cast<const scanctrl_am_vm_t *>(item->data) : nullptr;
    if (known != nullptr && known->conf_from_agent != 0) {
      SCTRL_LOG(ORVD_LOG_CRIT, "[SCAN] vm [%.*s] is configured by agent, so skip the configuration", uuid_length,
                config->uuid);
      return 0;
    }
    if (known != nullptr)
      SCTRL_LOG(ORVD_LOG_INFO, "[SCAN] vm [%.*s] is not configured by agent.", uuid_length, config->uuid);
  } else {
    SCTRL_LOG(ORVD_LOG_INFO, "[SCAN] vm [%.*s] is configuring by agent.", uuid_length, config->uuid);
  }
  const int count = config->n_am_config;
  // Checked before the count sizes the vector, as a negative value would turn into a huge size_t.
  // With count 0, -1 is the one valid index.
  if (count > SCTRL_MAX_VM_PROFILES || count < 0 || (count > 0 && config->am_config == nullptr)) {
    SCTRL_LOG(ORVD_LOG_ERR, kAssignmentHandler);
    return -1;
  }
  std::vector<scanctrl_am_config_info_t *> infos(static_cast<size_t>(count), nullptr);
  for (int i = 0; i < count; i++) {
    // infos keeps the order of config->am_config, so the assignment's indexes fit it. Equal
    // profiles give the same entry, which can stand at several positions.
    infos[i] = scanctrl_am_config_add(manager->config_manager, config->am_config[i]);
    if (infos[i] == nullptr) {
      SCTRL_LOG(ORVD_LOG_ERR, "orvd_am_config_t_add() ERROR.");
      SCTRL_LOG(ORVD_LOG_ERR, kAssignmentHandler);
      return -1;
    }
  }
  scanctrl_am_vm_t *vm = scanctrl_am_vm_new();
  if (vm == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, kAssignmentHandler);
    return -1;
  }
  memcpy(vm->uuid, config->uuid, ORVD_VM_UUID_SIZE);
  vm->conf_from_agent = config->conf_from_agent;
  const orvd_am_assignment &assignment = config->assignment;
  bool good =
      slot_profile(assignment.manual_scan_index, infos.data(), count,
                   "ERROR manual_scan_index >= pset_am_vm_config->n_am_config ",
                   &vm->config_info[SCANCTRL_VM_SLOT_MANUAL]) &&
      slot_profile(assignment.schedule_scan_index, infos.data(), count,
                   "ERROR schedule_scan_index >= pset_am_vm_config->n_am_config ",
                   &vm->config_info[SCANCTRL_VM_SLOT_SCHEDULED]);
  // The hour is itself the slot number, so config_info holds the week's hours as well as the
  // manual and scheduled slots.
  for (int hour = 0; good && hour < ORVD_HOURS_PER_WEEK; hour++)
    good = slot_profile(assignment.realtime_scan_index[hour], infos.data(), count,
                        "ERROR realtime_scan_index >= pset_am_vm_config->n_am_config", &vm->config_info[hour]);
  if (!good) {
    scanctrl_am_vm_delete(vm);
    SCTRL_LOG(ORVD_LOG_ERR, kAssignmentHandler);
    return -1;
  }
  scanctrl_am_vm_t *kept = scanctrl_am_vm_add(manager->vm_manager, vm);
  // If the list keeps another record, the new one was not taken over and is freed here.
  if (kept != vm) scanctrl_am_vm_delete(vm);
  // This comes last, when the new slots already hold their references; earlier, a profile just
  // added could look unused and be removed.
  collect_unused_profiles(manager);
  return 0;
}

// Uses the split vectors of the profile, not its comma-separated texts. The caller owns the filter
// and frees it with rtscan_filter_delete().
orvd_rtscan_filter *generate_rtscan_filter(const scanctrl_am_config_info_t *info) {
  if (info == nullptr) return nullptr;
  auto *filter = static_cast<orvd_rtscan_filter *>(orvd_record_calloc(1, sizeof(orvd_rtscan_filter)));
  if (filter == nullptr) return nullptr;
  struct Source {
    char **vector;
    int32_t *count;
    char ***items;
  };
  const Source sources[] = {
      {info->extlist_Process_array, &filter->nr_include_ext, &filter->include_exts},
      {info->scan_dir_array, &filter->nr_include_dir, &filter->include_dirs},
      {info->extlist_ProcessExclude_array, &filter->nr_exclude_ext, &filter->exclude_exts},
      {info->exception_dir_list_array, &filter->nr_exclude_dir, &filter->exclude_dirs},
  };
  for (const Source &source : sources) {
    if (source.vector == nullptr) continue;
    int32_t count = 0;
    char **items = copy_vector(source.vector, &count);
    // Lists already copied are released along with the filter. The fields are written after this
    // test, so a failed list leaves no count without items.
    if (items == nullptr && count > 0) {
      orvd_event_free_rtscan_filter(filter);
      return nullptr;
    }
    *source.items = items;
    *source.count = items != nullptr ? count : 0;
  }
  // The meaning is inverted: cfg_scan_network_directory 0 becomes 1, another value becomes 0.
  // Without an am_config the result is 0.
  filter->cfg_not_scan_network_directory =
      info->am_config != nullptr && info->am_config->cfg_scan_network_directory == 0 ? 1 : 0;
  return filter;
}

void rtscan_filter_delete(orvd_rtscan_filter *filter) { orvd_event_free_rtscan_filter(filter); }

// infos must hold at least n_am_config entries in the profiles' order, because the copied indexes
// refer to the filters made from them. It may be NULL, which leaves the filter entries NULL.
orvd_rtscan_config *generate_rtscan_config(const orvd_vm_config *config, scanctrl_am_config_info_t *const *infos) {
  if (config == nullptr) return nullptr;
  auto *made = static_cast<orvd_rtscan_config *>(orvd_record_calloc(1, sizeof(orvd_rtscan_config)));
  if (made == nullptr) return nullptr;
  memcpy(made->uuid, config->uuid, sizeof made->uuid);
  made->nr_config = config->n_am_config;
  if (made->nr_config > 0) {
    made->filters = static_cast<orvd_rtscan_filter **>(
        orvd_record_calloc(static_cast<size_t>(made->nr_config), sizeof(orvd_rtscan_filter *)));
    if (made->filters == nullptr) {
      free(made);
      return nullptr;
    }
    // A filter that cannot be made stays NULL in its position and does not fail the call, so
    // readers have to expect NULL entries.
    for (int32_t i = 0; infos != nullptr && i < made->nr_config; i++) made->filters[i] = generate_rtscan_filter(infos[i]);
  }
  made->ms_idx = config->assignment.manual_scan_index;
  made->ss_idx = config->assignment.schedule_scan_index;
  for (int hour = 0; hour < ORVD_HOURS_PER_WEEK; hour++) {
    made->rts_idx[hour] = config->assignment.realtime_scan_index[hour];
    // Bit 0x1 is set once some hour has a profile; bit 0x4 follows the sensor settings below. One
    // assigned hour with an enabled sensor gives 0x5.
    if (made->rts_idx[hour] >= 0) made->rtFeaturesOn |= 0x1;
  }
  if (config->sensor.sensorIndicatorEnabled != 0 || config->sensor.sensorActivityEnabled != 0)
    made->rtFeaturesOn |= 0x4;
  return made;
}

void rtscan_config_delete(orvd_rtscan_config *config) { orvd_event_free_rtscan_config(config); }

// Types other than 1 and 2 are labelled UNKNOWN, and a NULL text prints as empty.
void sctrl_scan_report(uint8_t type, const char *text) {
  const char *kind = type == 1 ? "VIRUS" : (type == 2 ? "ERROR" : "UNKNOWN");
  SCTRL_LOG(ORVD_LOG_DEBUG, "[Scan Report][%s] %s", kind, text != nullptr ? text : "");
}

}  // extern "C"
