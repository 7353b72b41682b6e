// Applying configuration: documents become daemon records, and the records
// and their side settings reach the modules as events.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cmd_handler_config.h"
#include "cmd_handler_convert.h"
#include "cmd_handler_convert_global.h"
#include "cmd_handler_events.h"
#include "cmd_handler_kxam.h"
#include "orvd_agent_version.h"
#include "orvd_ctx.h"
#include "orvd_event.h"
#include "orvd_healthcheck.h"
#include "orvd_ids.h"
#include "orvd_log.h"
#include "orvd_module_mgr.h"
#include "orvd_prefix.h"

using KxaPluginAm::CAmGlobalConfig;
using KxaPluginAm::CAmVmConfig;

// Serialises whole applies: a global one from conversion to its last event, a VM one while its two
// events are sent.
std::mutex am_config_mutex;
// The pluv_enable value of the last applied global configuration. The initial -1 differs from both
// 0 and 1, so the first apply that asks for changes reports one.
int last_cloud_scan_flag = -1;

namespace {

const size_t kVersionBytes = 128;

// The framework calls a payload's free function as taking a plain pointer;
// calling the typed free functions through that type would be undefined.
void free_global_config_payload(void *config) {
  orvd_event_free_global_config(static_cast<orvd_global_config *>(config));
}
void free_vm_config_payload(void *config) {
  orvd_event_free_vm_config(static_cast<orvd_vm_config *>(config));
}

// Sends one event from the bridge; the payload belongs to the event from
// here on. False (payload freed) when no event can be made.
bool send_event(uint32_t target, uint32_t type, void *payload, orvd_free_fn payload_free,
                bool sync, uint32_t source = ORVD_MODULE_ID_CMDHANDLER) {
  // Without an event nobody else would own the payload, so it is freed here, with plain free()
  // when payload_free is null. Such payloads must come from malloc, calloc or strdup.
  _orvd_event *event = orvd_event_alloc(0);
  if (event == nullptr) {
    if (payload != nullptr) {
      if (payload_free != nullptr)
        payload_free(payload);
      else
        free(payload);
    }
    return false;
  }
  event->target = target;
  event->source = source;
  event->type = type;
  event->payload = payload;
  event->payload_free = payload_free;
  if (sync)
    send_orvd_event_sync(event);
  else
    send_orvd_event_async(event);
  // Drops this function's own hold on the event. The payload must not be touched by the caller
  // after this call, whatever it returned.
  orvd_event_release(event);
  return true;
}

// True when the agent version file had to be rewritten (or could not be
// read): the agent then updates its components.
bool agent_version_changed() {
  std::string version;
  AgentVersion::GetInstance().GetAgentFullVersionString(version);
  const std::string path = ORVDPrefix::GetInstance().GetAgentVersionFilePath();
  // Zero-filled, so a shorter file compares as a terminated string; one that fills all 128 bytes
  // is still bounded by strncmp.
  char stored[kVersionBytes] = {0};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = read(fd, stored, sizeof stored);
    close(fd);
    if (n >= 0 && strncmp(stored, version.c_str(), kVersionBytes) == 0) return false;
  }
  // The version followed by one NUL; a file that cannot be opened stays.
  fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (write(fd, version.c_str(), version.size() + 1) < 0)
      ORVD_LOG(ORVD_LOG_ERR, "cmd_handler - write %s failed: %s", path.c_str(), strerror(errno));
    close(fd);
  }
  return true;
}

// Zero leaves the scanner's present worker count alone. The value is copied to the heap because
// the event frees its payload.
void notify_num_workers(int32_t workers) {
  if (workers == 0) {
    ORVD_LOG(ORVD_LOG_INFO, "cmd_handler - %s() num_worker is zero. SKIP!", __func__);
    return;
  }
  auto *count = static_cast<int32_t *>(malloc(sizeof(int32_t)));
  if (count == nullptr) {
    ORVD_LOG(ORVD_LOG_CRIT, "cmd_handler - %s() failed: %d", __func__, -ENOMEM);
    return;
  }
  *count = workers;
  send_event(ORVD_MODULE_ID_VMSCAN, ORVD_EVENT_VMSCAN_NUM_WORKERS, count, nullptr, true);
}

// Null and empty text are different messages: null says the attribute was not in the document, ""
// says it was there but empty, just ":" or not convertible.
void notify_skip_ods_file_systems(const CAmGlobalConfig &doc) {
  const auto &options = doc.m_scanOptionSetting;
  char *text = nullptr;
  if (options.AttributeWasParsed(&options.m_skipFileSystemTypeListForOnDemandScan)) {
    std::string narrow;
    if (!cmd_handler::narrow_text(options.m_skipFileSystemTypeListForOnDemandScan, &narrow) ||
        narrow == ":")
      narrow.clear();
    ORVD_LOG(ORVD_LOG_DEBUG, "SkipODSFileSystemType is '%s'", narrow.c_str());
    text = strdup(narrow.c_str());
  } else {
    ORVD_LOG(ORVD_LOG_DEBUG, "No SkipODSFileSystemType attribute");
  }
  send_event(ORVD_MODULE_ID_RTSCAN, ORVD_EVENT_RTSCAN_SKIP_ODS_FILE_SYSTEM, text, nullptr, true);
}

void notify_sap_config(const CAmVmConfig &doc) {
  std::string rule_text;
  orvd_sap_vm_config *sap = cmd_handler_sap_vm_config(doc, rule_text);
  if (sap == nullptr) {
    ORVD_LOG(ORVD_LOG_CRIT, "cmd_handler - %s() No enough memory", __func__);
    return;
  }
  // This has to stay a synchronous send: the record points into rule_text, which ends with this
  // function.
  if (!send_event(ORVD_MODULE_ID_SAP, ORVD_EVENT_SAP_SET_VM_CONFIG, sap, nullptr, true))
    ORVD_LOG(ORVD_LOG_CRIT, "cmd_handler - %s() orvd_event_alloc() failed", __func__);
}

}  // namespace

// Returns a calloc'ed record, or null without memory. Its rule_exclusion borrows the characters of
// rule_text, so the caller must keep that string alive and unchanged as long as the record is
// used; free() alone releases the record.
orvd_sap_vm_config *cmd_handler_sap_vm_config(const CAmVmConfig &doc, std::string &rule_text) {
  auto *sap = static_cast<orvd_sap_vm_config *>(calloc(1, sizeof(orvd_sap_vm_config)));
  if (sap == nullptr) return nullptr;
  const auto &hash = doc.m_fileHashSetting;
  // One bit per switch: calculation enabled with MD5 and SHA256 gives 1 + 2 + 8 = 11. The hash
  // bits are set even if calculation itself is off.
  sap->flags = (hash.m_fileHashCalculationEnabled ? 1u : 0u) |
               (hash.m_fileHashTypeMD5Enabled ? 2u : 0u) |
               (hash.m_fileHashTypeSHA1Enabled ? 4u : 0u) |
               (hash.m_fileHashTypeSHA256Enabled ? 8u : 0u);
  sap->max_size = hash.m_maxFileHashFileSizeMB;
  const auto &keld = doc.m_keldRuleSetting;
  sap->rule_exclusion_enabled = keld.m_ruleExclusionEnabled ? 1 : 0;
  if (!cmd_handler::narrow_text(keld.m_ruleExclusion, &rule_text)) rule_text.clear();
  sap->rule_exclusion = rule_text.c_str();
  return sap;
}

// Returns 0 when the configuration was applied or a thread pool mode change was announced, -1
// otherwise. changed may be null; it is only ever set to 1, so the caller starts it at 0.
int am_set_global_config(CAmGlobalConfig &doc, int *changed, int from_agent) {
  if (!should_execute_ipc_command("am_set_global_config")) return -1;
  // The conversion writes the fixed-name list files and the bridge state,
  // so two applies must not interleave it.
  std::unique_lock<std::mutex> lock(am_config_mutex);
  int lists_changed = 0;
  orvd_global_config *config = convert_global_config(doc, from_agent, lists_changed);
  if (config == nullptr) return -1;
  // A new mode ends the apply here: no other setting reaches the modules, and changed and
  // last_cloud_scan_flag keep their values. The record never went into an event, so it is freed by
  // hand.
  if (orvd_thread_pool_mode_changed(config->threadPoolMode)) {
    ORVD_LOG(ORVD_LOG_CRIT, "cmd_handler - Thread pool mode changed from %u to %u",
             static_cast<unsigned>(orvd_thread_pool_mode),
             static_cast<unsigned>(config->threadPoolMode));
    orvd_event_free_global_config(config);
    // The new worker reads the mode and the configuration from the stored file.
    if (!send_event(ORVD_MODULE_ID_CORE, ORVD_EVENT_CORE_CHANGE_THREAD_POOL_MODE, nullptr, nullptr,
                    false)) {
      ORVD_LOG(ORVD_LOG_ERR, "cmd_handler - no event for the thread pool mode change");
      return -1;
    }
    ORVD_LOG(ORVD_LOG_CRIT, "cmd_handler - send event for thread pool mode change successfully");
    return 0;
  }
  // Must come before agent_version_changed(), which asks the same singleton for the full version
  // string.
  if (config->agentVersion != nullptr)
    AgentVersion::GetInstance().SetAgentVersion(config->agentVersion);
  if (changed != nullptr) {
    // Called in a statement of its own so that the version file is rewritten even when the flag
    // comparison alone would decide the result.
    const bool version_changed = agent_version_changed();
    if (version_changed || config->pluv_enable != last_cloud_scan_flag) *changed = 1;
  }
  last_cloud_scan_flag = config->pluv_enable;
  if (lists_changed) am_update_pattern();
  std::vector<std::string> features;
  get_active_features(doc.m_features, features);
  ModuleMgr::GetInstance().ReactToActiveFeatures(features);
  // Has to read the record before the next call, which gives it away to the dispatcher event;
  // config is not to be used after that.
  notify_num_workers(config->maxConcurrentScans);
  send_event(ORVD_MODULE_ID_DISPATCHER, ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG, config,
             free_global_config_payload, true);
  notify_skip_ods_file_systems(doc);
  // The health check runs without the lock, as it does in am_set_vm_config.
  lock.unlock();
  DoHealthCheck();
  ORVD_LOG(ORVD_LOG_CRIT, "cmd_handler - %s()", __func__);
  return 0;
}

int am_set_vm_config(const KxAm_VmId &vm, CAmVmConfig &doc, int from_agent) {
  if (!should_execute_ipc_command("am_set_vm_config")) return -1;
  orvd_log_set_uuid(vm);
  orvd_vm_config *config = convert_vm_config(vm, doc, from_agent);
  if (config == nullptr) return -1;
  {
    std::lock_guard<std::mutex> lock(am_config_mutex);
    // A failure here is only logged, and the VM configuration still goes to the dispatcher; a
    // failure there makes the whole call return -1.
    notify_sap_config(doc);
    if (!send_event(ORVD_MODULE_ID_DISPATCHER, ORVD_EVENT_DISPATCHER_VM_CONFIG, config,
                    free_vm_config_payload, true))
      return -1;
  }
  DoHealthCheck();
  ORVD_LOG(ORVD_LOG_INFO, "cmd_handler - %s('%s')", __func__, vm);
  return 0;
}

int am_delete_vm(const char *vm) {
  if (!should_execute_ipc_command("am_delete_vm")) return -1;
  KxAm_VmId id;
  copy_vm_id(id, vm);
  kxam_drop_notifications(id);
  orvd_log_set_uuid(id);
  ORVD_LOG(ORVD_LOG_NOTICE, "cmd_handler - %s(%s) doing", __func__, id);
  // The id lives on this stack, so the event gets a heap copy, released with free().
  char *copy = strdup(id);
  if (copy == nullptr) return -1;
  if (!send_event(ORVD_MODULE_ID_DISPATCHER, ORVD_EVENT_DISPATCHER_DELETE_VM, copy, nullptr, true,
                  ORVD_MODULE_ID_CORE))
    return -1;
  ORVD_LOG(ORVD_LOG_NOTICE, "cmd_handler - %s(%s) done", __func__, id);
  return 0;
}
