// The single-module steps: load, start, notify, stop and unload one module
// library, and the wait that keeps an unload from pulling a library out from
// under a receive in progress.
#include <dlfcn.h>
#include <pthread.h>

#include "module_mgr_internal.h"
#include "orvd_log.h"
#include "orvd_module_mgr.h"
#include "orvd_time.h"

namespace {

// LoadModule sets both pointers together as its last step and UnloadModule clears them together,
// so a record is seen either fully loaded or not at all.
bool is_loaded(const _orvd_module *module) {
  return module != nullptr && module->library != nullptr && module->ops != nullptr;
}

// The cast matches the %llu in the log lines, since uint64_t is unsigned long on some platforms.
unsigned long long elapsed_ns(uint64_t begin_ns) {
  return (unsigned long long)(ORVDTimeGetTimeStampNS() - begin_ns);
}

}  // namespace

// The record is written only after init has returned a handle. Every earlier failure closes the
// library again and leaves the record untouched, so the same record can be loaded later.
bool ModuleMgr::LoadModule(_orvd_module *module) {
  if (module == nullptr || module->library != nullptr || module->ops != nullptr) {
    ORVD_LOG(ORVD_LOG_DEBUG, "[MODULE] Invalid load module parameter");
    return false;
  }
  void *library = dlopen(module->path, RTLD_NOW);
  if (library == nullptr) {
    const char *error = dlerror();
    ORVD_LOG(ORVD_LOG_CRIT, "[MODULE] Open shared object %s failed: %s", module->path,
             error != nullptr ? error : "unknown error");
    return false;
  }
  // Clears any older error, so that the dlerror after dlsym speaks for this lookup alone.
  dlerror();
  auto entry = reinterpret_cast<get_orvd_operations_t>(dlsym(library, "get_orvd_operations"));
  const char *error = dlerror();
  _orvd_operations *ops = entry != nullptr ? entry() : nullptr;
  if (ops == nullptr) {
    ORVD_LOG(ORVD_LOG_CRIT, "[MODULE] Get module %s operations failed: %s", module->path,
             error != nullptr ? error : "no operations table");
    dlclose(library);
    return false;
  }
  // The ID is checked before init, so a library that belongs to another record never gets to
  // initialise. A table without module_id is refused even if the record's own ID is 0.
  uint32_t reported_id = ops->module_id != nullptr ? ops->module_id() : 0;
  if (ops->module_id == nullptr || reported_id != module->id) {
    ORVD_LOG(ORVD_LOG_CRIT, "[MODULE] Module ID of %s mismatched: 0x%08x, 0x%08x", module->path,
             module->id, reported_id);
    dlclose(library);
    return false;
  }
  // Init receives an empty string in place of null arguments. A missing init yields a null handle
  // and so counts as a failed load.
  void *handle = ops->init != nullptr ? ops->init(module->args != nullptr ? module->args : "")
                                      : nullptr;
  if (handle == nullptr) {
    ORVD_LOG(ORVD_LOG_CRIT, "[MODULE] Load module %s failed", module->path);
    dlclose(library);
    return false;
  }
  module->library = library;
  module->ops = ops;
  module->handle = handle;
  ORVD_LOG(ORVD_LOG_NOTICE, "[MODULE] Load module %s successfully", module->path);
  return true;
}

bool ModuleMgr::StartModule(_orvd_module *module) {
  if (!is_loaded(module)) {
    ORVD_LOG(ORVD_LOG_DEBUG, "[MODULE] Invalid start module parameter");
    return false;
  }
  // A module that is already started also gives false, without a log line, so false does not mean
  // that the module is stopped.
  if (module_is_started(module) || module_is_busy(module)) return false;
  int rc = module->ops->start != nullptr ? module->ops->start(module->handle) : -1;
  if (rc != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "[MODULE] Start module %s failed", module->path);
    return false;
  }
  __atomic_store_n(&module->started, true, __ATOMIC_SEQ_CST);
  ORVD_LOG(ORVD_LOG_NOTICE, "[MODULE] Start module %s successfully", module->path);
  return true;
}

// Leaves the started flag set, which is why StopModule still does its work when UnloadModule calls
// it next.
void ModuleMgr::NotifyStopModule(_orvd_module *module) {
  if (!is_loaded(module) || !module_is_started(module)) return;
  uint64_t begin_ns = ORVDTimeGetTimeStampNS();
  if (module->ops->notify_stop != nullptr) module->ops->notify_stop(module->handle);
  ORVD_LOG(ORVD_LOG_NOTICE, "[MODULE] Notify stop module %s successfully (%llu ns)", module->path,
           elapsed_ns(begin_ns));
}

void ModuleMgr::StopModule(_orvd_module *module) {
  if (!is_loaded(module) || !module_is_started(module)) return;
  uint64_t begin_ns = ORVDTimeGetTimeStampNS();
  if (module->ops->stop != nullptr) module->ops->stop(module->handle);
  // Cleared only after stop has returned, and also when the module offers no stop function.
  __atomic_store_n(&module->started, false, __ATOMIC_SEQ_CST);
  ORVD_LOG(ORVD_LOG_NOTICE, "[MODULE] Stop module %s successfully (%llu ns)", module->path,
           elapsed_ns(begin_ns));
}

// Returns with the lock held exactly as on entry. When a wait is needed the lock is given up in
// between, so callers must not rely on other manager state they read before the call.
void ModuleMgr::WaitForDeliveries(_orvd_module *module) {
  if (__atomic_load_n(&module->in_flight, __ATOMIC_SEQ_CST) == 0) return;
  // Receives in progress may need the lock themselves (a feature change from
  // the agent bridge): wait without it. The busy mark keeps every other lock
  // holder away from this record meanwhile.
  __atomic_store_n(&module->busy, 1, __ATOMIC_SEQ_CST);
  bool had_lock = module_lock_held_here();
  if (had_lock) GiveBackLock();
  {
    std::unique_lock<std::mutex> wait_lock(flight_mutex);
    flight_done.wait(wait_lock,
                     [module] { return __atomic_load_n(&module->in_flight, __ATOMIC_SEQ_CST) == 0; });
  }
  // The lock comes back before the busy mark goes, leaving no gap in which another lock holder
  // could take up this record.
  if (had_lock) TakeLock();
  __atomic_store_n(&module->busy, 0, __ATOMIC_SEQ_CST);
}

// The order matters: stop the module, wait until receives have left it, destroy its handle, and
// only then close the library that holds the code. For a loaded module that was never started, the
// two stop steps return at once.
void ModuleMgr::UnloadModule(_orvd_module *module) {
  if (module == nullptr || module->library == nullptr || module_is_busy(module)) return;
  NotifyStopModule(module);
  StopModule(module);
  if (module_receive_inside(module)) {
    // Destroying now would return into freed code; the next unload of this
    // record finishes the job.
    ORVD_LOG(ORVD_LOG_ERR,
             "[MODULE] Unload module %s requested from inside its own event handling, "
             "stopped only",
             module->path);
    // Library, operations and handle stay set, so the record still counts as loaded.
    return;
  }
  WaitForDeliveries(module);
  if (module->ops != nullptr && module->ops->destroy != nullptr)
    module->ops->destroy(module->handle);
  // Must follow destroy, whose code lives in the library; the pointers cleared below would
  // otherwise dangle.
  dlclose(module->library);
  module->library = nullptr;
  module->ops = nullptr;
  module->handle = nullptr;
  ORVD_LOG(ORVD_LOG_NOTICE, "[MODULE] Unload module %s successfully", module->path);
}

// Thread entry for a start in the background. The record's state is checked here under the guard,
// because it may have changed before this thread got the lock.
void *ModuleMgr::AsyncStartModule(void *argument) {
  auto *module = static_cast<_orvd_module *>(argument);
  {
    ModuleMgr &manager = GetInstance();
    Guard guard(manager, "AsyncStartModule");
    if (guard && is_loaded(module) && !module_is_started(module) && !module_is_busy(module)) {
      int rc = module->ops->start != nullptr ? module->ops->start(module->handle) : -1;
      if (rc == 0)
        __atomic_store_n(&module->started, true, __ATOMIC_SEQ_CST);
      else
        ORVD_LOG(ORVD_LOG_ERR, "Async start module %s failed: rc=%d", module->path, rc);
    }
  }
  // The inner block has closed by now, so the guard is released before the thread ends.
  pthread_exit(nullptr);
}
