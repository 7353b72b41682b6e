// AmscanCore: everything one load of the real-time scan module owns, and
// its event handler, which answers file events and scan requests with an
// action word in the event's dispatch result.
#ifndef AMSCAN_CORE_H
#define AMSCAN_CORE_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "amscan_cache.h"
#include "orvd_event.h"
#include "orvd_lock.h"
#include "orvd_scan_records.h"

struct orvd_am_config;
struct orvd_ods_sync_response;
struct orvd_rtscan_config;
struct orvd_scan_result;
class DeferredScan;

#define AMSCAN_MODULE_ID 0x500400u

// The platform kx_am was started for (-P); 0 when the program defines none.
int AmscanRunningPlatform();

class AmscanCore {
 public:
  AmscanCore();
  virtual ~AmscanCore();
  AmscanCore(const AmscanCore &) = delete;
  AmscanCore &operator=(const AmscanCore &) = delete;

  void ParseArg(const char *args);
  void SetIsGoingToStop(bool going_to_stop);
  int RecvEvent(_orvd_event *event, void **result, uint64_t *result_size);
  void StopDeferScan();
  void StopODSSyncWorkers();

  // A copy of the VM's manual-scan configuration from scan control, owned by
  // the caller; NULL when none came.
  orvd_am_config *GetDupManualScanConfig(const char *uuid);
  // Adds one scanned file and its detections to the response: 0, -2 for a
  // missing argument, -12 when an entry cannot be allocated.
  static int ConvertScanResult(const orvd_scan_result *result, orvd_ods_sync_response *response);

  // The deferred-scan object in use, or NULL; the copy keeps it alive.
  std::shared_ptr<DeferredScan> CurrentDeferredScan();
  void SendKernelCachePurgeEvent();

  // The configuration events; 0 or -1.
  int HandleGlobalConfig(_orvd_event *event);
  int HandleVMConfig(_orvd_event *event);
  // The schedule check: follows the hour table of the current configuration.
  int HandleScheduleCheck();
  // Both called under the config lock.
  void RegisterEvents();
  void SendRealtimeStatus();

  // The clock the hour-of-week slot is read from; tests may replace it.
  static time_t (*clock_now)(time_t *);
  // Weekday x 24 + hour of the local time.
  static int CurrentSlot();
  // The profile index of the slot, or -1 without a real-time configuration.
  int SlotProfile(int slot) const;

  // The AMRT cache (one per loaded library).
  static bool IsEventInScanCache(_orvd_event *event, const char *path, uint64_t size, uint64_t cache_stamp);
  static void UpdateScanCacheByEvent(const _orvd_event *scan_event, const orvd_scan_request *request);
  static void FlushScanCache();
  static AMScanCache AMScanCacheMap;

  // Writes the action word into the event's type-1 dispatch result, or logs
  // why it cannot.
  static void SetAction(_orvd_event *event, int action);

  bool configured = false;
  bool am_feature = false;
  bool deferred_active = false;
  LockMutex config_lock;
  pthread_mutex_t sync_mutex;
  pthread_cond_t sync_cond;
  bool going_to_stop = false;
  // Replaced or reset only under the config lock; users take a copy.
  std::shared_ptr<DeferredScan> deferred_scan;
  int64_t deferred_scan_enable = -1;
  uint64_t deferred_scan_workers = 1;
  uint64_t deferred_scan_queue_size = 16384;
  uint64_t _deferred_scan_pause_interval = 150000;
  uint64_t _deferred_scan_rest_interval = 10000;
  int sync_worker_count = 0;
  int64_t isContainerCheckEnabled = 1;
  std::vector<std::string> container_images;
  std::vector<std::string> container_storage;
  uint64_t metrics_counter_6 = 0;
  uint64_t metrics_counter_7 = 0;
  orvd_rtscan_config *rtscan_config = nullptr;
  int cpu_usage_level = 1;
  // The slot's profile index at the last registration decision.
  int last_decided_profile = -1;
  // The appliance set was registered (once per loaded library).
  static bool appliance_registered;

 private:
  int FileEvent(_orvd_event *event);
  int ScanRequest(_orvd_event *event);
  int DoScan(_orvd_event *event, orvd_scan_request *request);
  // scan is a new scan event with only its target and type set: it gets
  // the duplicate and a verdict record of its own, and is queued or released.
  void SendToDeferScan(_orvd_event *event, _orvd_event *scan, orvd_scan_request *request, DeferredScan *deferred);
  // A started DeferredScan with the module's arguments, or NULL.
  std::shared_ptr<DeferredScan> NewDeferredScan();
  int Metrics(_orvd_event *event);
  bool IsMatchContainerProcessImagePath(const char *image) const;
  bool IsMatchContainerStoragePath(const char *path) const;
};

#endif
