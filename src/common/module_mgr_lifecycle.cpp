// The module manager's walks over all modules: start-up, shut-down, reload
// of one module and feature changes.
#include <algorithm>
#include <string>

#include "module_mgr_internal.h"
#include "orvd_log.h"
#include "orvd_module_mgr.h"
#include "orvd_time.h"

// Applies one step to the core modules in ascending id order under a single hold of the lock. The
// first failure ends the walk, and modules already handled are not rolled back.
bool ModuleMgr::ForEachCoreModule(const char *member, bool (ModuleMgr::*step)(_orvd_module *)) {
  Guard guard(*this, member);
  if (!guard) return false;
  std::vector<uint32_t> core_ids = CoreModuleIds();
  for (uint32_t id : core_ids)
    ORVD_LOG_AS(member, ORVD_LOG_DEBUG, "[MODULE] Active Module ID = 0x%.08x", id);
  for (const auto &entry : modules)
    if (module_ids_contain(core_ids, entry.first) && !(this->*step)(entry.second)) return false;
  return true;
}

bool ModuleMgr::InitAllModules() { return ForEachCoreModule("InitAllModules", &ModuleMgr::LoadModule); }

bool ModuleMgr::StartAllModules() {
  // A failed start returns before the dump, so the file is rewritten only after every core module
  // was started.
  if (!ForEachCoreModule("StartAllModules", &ModuleMgr::StartModule)) return false;
  WriteModuleDumpFile();
  return true;
}

void ModuleMgr::SendDisableHookEvent() {
  _orvd_event *event = orvd_event_alloc(0);
  if (event == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "Send disable hook event failed: unable to allocate event");
    return;
  }
  event->target = ORVD_MODULE_ID_DISPATCHER;
  event->source = ORVD_MODULE_ID_CORE;
  event->type = ORVD_EVENT_DISPATCHER_DISABLE_HOOK;
  // The send is synchronous, so the event can be released as soon as the call returns.
  send_orvd_event_sync(event);
  orvd_event_release(event);
  ORVD_LOG(ORVD_LOG_NOTICE, "Send disable hook event successfully");
}

void ModuleMgr::StopAllModules() {
  // From here on a receive that asks for a feature change or a reload must
  // not bring modules back while they are being stopped.
  stopping.store(true);
  // Tested ahead of the hook event, because the guard further down would refuse a nested call only
  // after the event had gone out.
  if (RefuseReentry("StopAllModules")) return;
  // Outside the lock: the dispatcher handles it synchronously in this thread.
  SendDisableHookEvent();
  Guard guard(*this, "StopAllModules");
  if (!guard) return;
  uint64_t begin_ns = ORVDTimeGetTimeStampNS();
  // Every module is notified before the first one is stopped. Both passes run from the highest id
  // to the lowest, the reverse of the start order.
  for (auto entry = modules.rbegin(); entry != modules.rend(); ++entry)
    NotifyStopModule(entry->second);
  for (auto entry = modules.rbegin(); entry != modules.rend(); ++entry) StopModule(entry->second);
  ORVD_LOG(ORVD_LOG_NOTICE, "[MODULE] Stop all modules done (%llu ns)",
           (unsigned long long)(ORVDTimeGetTimeStampNS() - begin_ns));
  WriteModuleDumpFile();
}

// The caller must hold the lock. This is separate from ReleaseAllModules because the exit hook
// gets the lock through a timed wait and not through a Guard.
void ModuleMgr::ReleaseAllLocked() {
  uint64_t begin_ns = ORVDTimeGetTimeStampNS();
  for (auto entry = modules.rbegin(); entry != modules.rend(); ++entry)
    UnloadModule(entry->second);
  ORVD_LOG(ORVD_LOG_NOTICE, "[MODULE] Release all modules done (%llu ns)",
           (unsigned long long)(ORVDTimeGetTimeStampNS() - begin_ns));
}

void ModuleMgr::ReleaseAllModules() {
  Guard guard(*this, "ReleaseAllModules");
  if (!guard) return;
  ReleaseAllLocked();
}

// Unloads, loads and starts one module under a single hold of the lock, so no other guarded
// operation sees the steps in between. A failed load skips the start and returns false.
bool ModuleMgr::ReloadModule(ORVD_MODULE_ID id) {
  if (stopping.load()) {
    ORVD_LOG(ORVD_LOG_NOTICE, "[MODULE] Module manager is stopping, reload of 0x%08x ignored", id);
    return false;
  }
  Guard guard(*this, "ReloadModule");
  if (!guard) return false;
  auto found = modules.find(id);
  if (found == modules.end()) {
    ORVD_LOG(ORVD_LOG_ERR, "[MODULE] Invalid module ID (0x%08x) requested", id);
    return false;
  }
  _orvd_module *module = found->second;
  if (module == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "[MODULE] Invalid module instance for module ID (0x%08x)", id);
    return false;
  }
  UnloadModule(module);
  if (!LoadModule(module) || !StartModule(module)) return false;
  ORVD_LOG(ORVD_LOG_INFO, "[MODULE] Reload module(%s(%d)) done", module->path, (int)id);
  return true;
}

// Brings the loaded modules in line with the active features: first it unloads those no longer
// wanted, then it loads and starts those that are missing. The result is true on every path, also
// when the change was ignored or a module failed to load, so it does not tell whether the modules
// are running.
bool ModuleMgr::ReactToActiveFeatures(std::vector<std::string> &features) {
  if (stopping.load()) {
    ORVD_LOG(ORVD_LOG_NOTICE, "[MODULE] Module manager is stopping, feature change ignored");
    return true;
  }
  // Checked here as well as by the guard, so a nested call returns before the feature lookup and
  // its log lines.
  if (RefuseReentry("ReactToActiveFeatures")) return true;
  std::vector<uint32_t> ids;
  FeatureMgr::GetInstance().GetModuleIDByActiveFeatures(features, ids);
  // Both loops below search this list with module_ids_contain, which needs it sorted.
  std::sort(ids.begin(), ids.end());
  std::string feature_text;
  for (const std::string &feature : features) feature_text += feature + " ";
  std::string id_text;
  for (uint32_t id : ids) {
    // Prefix, eight digits, space and terminator take 12 bytes, so each id fits.
    char one[16];
    snprintf(one, sizeof one, "0x%.08x ", id);
    id_text += one;
  }
  ORVD_LOG(ORVD_LOG_DEBUG, "Active features: %s", feature_text.c_str());
  ORVD_LOG(ORVD_LOG_DEBUG, "Enable modules: %s", id_text.c_str());

  Guard guard(*this, "ReactToActiveFeatures");
  if (!guard) return true;
  // Goes from the highest id down, as a stop does. A module that has no library or is marked busy
  // is passed over.
  for (auto entry = modules.rbegin(); entry != modules.rend(); ++entry) {
    _orvd_module *module = entry->second;
    if (module == nullptr || module_ids_contain(ids, entry->first) || module->library == nullptr ||
        module_is_busy(module))
      continue;
    ORVD_LOG(ORVD_LOG_NOTICE, "[MODULE] Unload module %s due to feature is off", module->path);
    UnloadModule(module);
  }
  for (const auto &entry : modules) {
    _orvd_module *module = entry.second;
    if (module == nullptr || !module_ids_contain(ids, entry.first) ||
        module_is_started(module) || module_is_busy(module))
      continue;
    ORVD_LOG(ORVD_LOG_NOTICE, "[MODULE] Load and start module %s due to feature is on",
             module->path);
    // The record may still hold a library without being started, so it is unloaded before the new
    // load.
    UnloadModule(module);
    // A failure here does not end the loop, so the remaining modules still get their turn.
    if (LoadModule(module)) StartModule(module);
  }
  WriteModuleDumpFile();
  return true;
}
