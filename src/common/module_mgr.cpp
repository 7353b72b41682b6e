// The module manager's instance, its lock, its records and the queries on
// them.
#include "orvd_module_mgr.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "module_mgr_internal.h"
#include "orvd_log.h"

const char *const ModuleMgr::ModuleDumpFile = "modules.dmp";

namespace {

// Lets a nested call on the same thread be refused before it tries to take the lock again.
thread_local bool lock_held_here = false;

// How long the exit hook waits for a module operation of another thread to
// release the lock; past it the process ends without unloading.
constexpr int kExitLockWaitSeconds = 2;

void run_exit_clean_up() { ModuleMgr::GetInstance().CleanUpModuleInstanceMap(); }

}  // namespace

bool module_lock_held_here() { return lock_held_here; }
void module_lock_mark_held(bool held) { lock_held_here = held; }

ModuleMgr &ModuleMgr::GetInstance() {
  // Never destroyed: pool threads may still deliver events while the
  // process exits. The exit hook unloads the modules instead.
  static ModuleMgr *const instance = [] {
    auto *created = new ModuleMgr();
    // Sits inside the initialiser of a function static, which runs once even when several threads
    // ask first, so the hook is registered once.
    atexit(run_exit_clean_up);
    return created;
  }();
  return *instance;
}

ModuleMgr::ModuleMgr() = default;

ModuleMgr::~ModuleMgr() = default;

// Takes the lock unless this thread already has it. In that case the guard stays unheld and tests
// false, so each user has to check it before touching the modules.
ModuleMgr::Guard::Guard(ModuleMgr &manager, const char *member)
    : manager_(manager), held_(false) {
  if (manager_.RefuseReentry(member)) return;
  manager_.TakeLock();
  held_ = true;
}

ModuleMgr::Guard::~Guard() {
  // A refused guard must not unlock, since the lock belongs to an outer call on this thread.
  if (held_) manager_.GiveBackLock();
}

bool ModuleMgr::RefuseReentry(const char *member) {
  if (!module_lock_held_here()) return false;
  ORVD_LOG(ORVD_LOG_ERR, "[MODULE] %s called while the module lock is held by this thread, ignored",
           member);
  return true;
}

void ModuleMgr::TakeLock() {
  lock.Lock();
  module_lock_mark_held(true);
}

void ModuleMgr::GiveBackLock() {
  module_lock_mark_held(false);
  lock.Unlock();
}

// Asks with an empty feature list, which leaves the modules that need no feature. The result is
// sorted because module_ids_contain does a binary search.
std::vector<uint32_t> ModuleMgr::CoreModuleIds() {
  std::vector<std::string> no_features;
  std::vector<uint32_t> ids;
  FeatureMgr::GetInstance().GetModuleIDByActiveFeatures(no_features, ids);
  std::sort(ids.begin(), ids.end());
  return ids;
}

_orvd_module *ModuleMgr::FindModule(ORVD_MODULE_ID id) {
  auto found = modules.find(id);
  return found == modules.end() ? nullptr : found->second;
}

// Zeroed memory means that a new record has no library and is not started. It owns its copies of
// path and args, and when either copy fails everything is freed, free accepting the null one.
_orvd_module *ModuleMgr::CreateModuleInstance(const ORVDModuleInfo_t &info) {
  auto *module = static_cast<_orvd_module *>(calloc(1, sizeof(_orvd_module)));
  if (module == nullptr) return nullptr;
  module->id = info.id;
  module->path = strdup(info.name.c_str());
  module->args = strdup(info.args.c_str());
  if (module->path == nullptr || module->args == nullptr) {
    free(module->path);
    free(module->args);
    free(module);
    return nullptr;
  }
  return module;
}

bool ModuleMgr::Init() {
  std::vector<ORVDModuleInfo_t> infos;
  FeatureMgr::GetInstance().GetModuleInfoList(infos);
  // Has to come before the guard below: it takes the lock itself and would be refused, leaving the
  // settings unread, if this thread already held it.
  ParseConfigIni(infos);
  Guard guard(*this, "Init");
  if (!guard) return false;
  for (const ORVDModuleInfo_t &info : infos) {
    // An id that is already known keeps its record, so a repeated call does not replace a module
    // that may be loaded.
    if (modules.count(info.id) != 0) continue;
    _orvd_module *module = CreateModuleInstance(info);
    if (module == nullptr) {
      ORVD_LOG(ORVD_LOG_CRIT, "[MODULE] Can not allocate module instance: %s", info.name.c_str());
      return false;
    }
    modules[info.id] = module;
  }
  return true;
}

bool ModuleMgr::ActiveModulesReady() {
  std::vector<uint32_t> core_ids = CoreModuleIds();
  Guard guard(*this, "ActiveModulesReady");
  if (!guard) return false;
  // The loop goes on after the first module that is not started, so each of them gets its own log
  // line.
  bool ready = true;
  for (const auto &entry : modules) {
    _orvd_module *module = entry.second;
    if (module == nullptr || !module_ids_contain(core_ids, entry.first)) continue;
    if (!module_is_started(module)) {
      ORVD_LOG(ORVD_LOG_NOTICE, "[MODULE] module %s not ready", module->path);
      ready = false;
    }
  }
  return ready;
}

bool ModuleMgr::IsModuleStarted(ORVD_MODULE_ID id) {
  Guard guard(*this, "IsModuleStarted");
  if (!guard) return false;
  _orvd_module *module = FindModule(id);
  return module != nullptr && module_is_started(module);
}

// Runs at process exit and unloads what is still loaded, provided that the lock can be had in
// time. With no library loaded it skips the lock altogether.
void ModuleMgr::CleanUpModuleInstanceMap() {
  if (released.load()) return;
  bool anything_loaded = false;
  for (const auto &entry : modules)
    if (entry.second != nullptr && entry.second->library != nullptr) anything_loaded = true;
  // exit() called from inside a module operation holds the lock already:
  // unloading now would pull the library out from under that operation.
  if (anything_loaded && !module_lock_held_here()) {
    struct timespec deadline;
    // pthread_mutex_timedlock takes an absolute time on the realtime clock, so the wait is added
    // to the current time.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kExitLockWaitSeconds;
    if (pthread_mutex_timedlock(lock.Native(), &deadline) == 0) {
      // The mutex was taken directly and not through TakeLock, so the flag is set by hand;
      // GiveBackLock then undoes both.
      module_lock_mark_held(true);
      ReleaseAllLocked();
      GiveBackLock();
    }
  }
  // Set even when the wait ran out or unloading was skipped. From here on Route turns events away
  // with -1, and a second clean-up returns at once.
  released.store(true);
}
