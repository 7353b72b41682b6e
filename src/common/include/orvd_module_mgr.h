/* The module manager: one record per module the feature manager names for
 * the running platform; loads, starts, routes events to, stops and unloads
 * the module libraries, and keeps each module's key=value settings.
 *
 * Locking. `lock` (not recursive) is held by every member below that says
 * "takes the lock", and module operations other than receive_event run with
 * it held. A thread that already holds it and enters such a member again
 * (a module's start calling ReactToActiveFeatures, a synchronous handler
 * reached from a stop calling IsModuleStarted, ...) gets the log line
 * "[MODULE] <member> called while the module lock is held by this thread,
 * ignored" and the member returns false without acting
 * (ReactToActiveFeatures returns true). Event routing never takes the lock.
 *
 * Unloading waits, without holding the lock, until receive_event calls
 * already inside the module have returned; calls made by the unloading
 * thread itself are not waited for: a module unloaded from inside its own
 * receive_event is stopped, and its destroy and dlclose are left to the next
 * unload of that record.
 *
 * After StopAllModules has begun, feature changes and reloads are ignored.
 * The instance is never destroyed; at process exit a hook unloads what is
 * still loaded, after which routing answers -1 without touching anything. */
#ifndef ORVD_MODULE_MGR_H
#define ORVD_MODULE_MGR_H

#include "orvd_module.h"

#ifdef __cplusplus
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "orvd_feature_mgr.h"
#include "orvd_lock.h"

class ModuleMgr {
 public:
  /* "modules.dmp", in the working directory. */
  static const char *const ModuleDumpFile;

  static ModuleMgr &GetInstance();
  virtual ~ModuleMgr();
  ModuleMgr(const ModuleMgr &) = delete;
  ModuleMgr &operator=(const ModuleMgr &) = delete;

  /* Records and settings from the feature manager; takes the lock. Called
   * once, before any event is sent. */
  bool Init();
  /* Load (respectively start) the CORE/TEST modules in ascending id; false
   * at the first failure. Take the lock. */
  bool InitAllModules();
  bool StartAllModules();
  /* Disable-hook event, then notify_stop of every started module and then
   * stop of every started module, each pass in descending id. */
  void StopAllModules();
  /* Unloads every loaded module in descending id; takes the lock. */
  void ReleaseAllModules();
  /* Unload, load and start one module; takes the lock. */
  bool ReloadModule(ORVD_MODULE_ID id);
  /* Appends "CORE" and "TEST" to features, unloads the modules of features
   * now off, loads and starts those now on; always true; takes the lock. */
  bool ReactToActiveFeatures(std::vector<std::string> &features);
  /* Every CORE/TEST module started; takes the lock. */
  bool ActiveModulesReady();
  /* Takes the lock, so it also waits for a start in progress. */
  bool IsModuleStarted(ORVD_MODULE_ID id);

  /* The receiver's code; 0 for a module not started; -1 when no module takes
   * the event. Never takes the lock. */
  int HandleEvent(_orvd_event *event, void **result, uint64_t *result_size);
  /* The same for the module of the given id, whatever the event's target:
   * lets the dispatcher hand one event to each of its receivers. */
  int DeliverToModule(ORVD_MODULE_ID id, _orvd_event *event, void **result,
                      uint64_t *result_size);

  /* The module's setting for key; false when it has none. No lock: the
   * settings are written only by Init. */
  bool GetConfigIni(const std::string &path, const std::string &key, std::string &value);

  void SendDisableHookEvent();
  void WriteModuleDumpFile();

  /* Thread routine (pthread_create) for an _orvd_module*: starts a loaded
   * module that is not started, then ends its thread. */
  static void *AsyncStartModule(void *module);

  /* Single-module steps; the callers above hold the lock around them. */
  bool LoadModule(_orvd_module *module);
  bool StartModule(_orvd_module *module);
  void NotifyStopModule(_orvd_module *module);
  void StopModule(_orvd_module *module);
  void UnloadModule(_orvd_module *module);

  /* A new record with id, path and args copied; NULL when memory runs out. */
  _orvd_module *CreateModuleInstance(const ORVDModuleInfo_t &info);
  void ParseConfigIni(const std::vector<ORVDModuleInfo_t> &modules);
  void UpdateConfigIniMap(const char *path, const char *key, const char *value);
  /* The exit hook: unloads what is still loaded, once; records stay. */
  void CleanUpModuleInstanceMap();

  /* The record of a module id, or NULL; records are never freed. */
  _orvd_module *FindModule(ORVD_MODULE_ID id);

 private:
  ModuleMgr();

  /* Holds `lock` for one member call, or refuses (logging the member's
   * name) when the calling thread already holds it. */
  class Guard {
   public:
    Guard(ModuleMgr &manager, const char *member);
    ~Guard();
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    explicit operator bool() const { return held_; }

   private:
    ModuleMgr &manager_;
    bool held_;
  };

  /* True (after the log line) when the calling thread holds `lock`. */
  bool RefuseReentry(const char *member);
  void TakeLock();
  void GiveBackLock();
  /* Core/test module ids, sorted. */
  std::vector<uint32_t> CoreModuleIds();
  void ReleaseAllLocked();
  /* Takes the lock and runs step on each CORE/TEST module in ascending id;
   * false at the first failure. */
  bool ForEachCoreModule(const char *member, bool (ModuleMgr::*step)(_orvd_module *));
  /* Waits until receive_event calls inside the module have returned. */
  void WaitForDeliveries(_orvd_module *module);
  void FinishDelivery(_orvd_module *module);
  int Route(const char *member, ORVD_MODULE_ID id, _orvd_event *event, void **result,
            uint64_t *result_size);

  std::map<uint32_t, _orvd_module *> modules;
  std::map<std::string, std::map<std::string, std::string>> config_ini;
  LockMutex lock;
  std::atomic<bool> stopping{false};
  std::atomic<bool> released{false};
  std::mutex flight_mutex;
  std::condition_variable flight_done;
};
#endif

#endif
