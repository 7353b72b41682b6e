// The real-time road without the daemon: the dispatcher, the hook modules,
// scan control's double, an observing TEST module and real-time scan (or its
// probe), loaded from a mapping of the rig's own and started as the worker
// starts them. rt_harness drives it from stdin; rt_verdict_bench times it.
#ifndef RT_RIG_H
#define RT_RIG_H

#include <stdint.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "orvd_dispatcher.h"

constexpr uint32_t kRigDispatcher = 0x119000;
constexpr uint32_t kRigRtHook = 0x319000;
constexpr uint32_t kRigKernelHook = 0x332000;
constexpr uint32_t kRigScanCtrl = 0x47D000;
constexpr uint32_t kRigAmScan = 0x500400;
constexpr uint32_t kRigBridge = 0x132000;
constexpr uint32_t kRigObserver = 0x7FF000;

struct RigModule {
  std::string feature;
  std::string file;
  uint32_t id;
  std::string args;
};

struct RigOptions {
  std::string amscan_args;
  std::map<uint32_t, std::string> module_args;
  std::vector<RigModule> extra_modules;  // -x, arguments filled in later
  std::string journal_dir;
  std::vector<std::string> features{"AM"};
  bool warm_start = false;
  // Without journals the modules get no trace= argument (for timing).
  bool journals = true;
};

// The modules of a rig: the defaults, real-time scan's probe when asked for
// (or when liborvd_amscan is not built), probes for further ids, and the
// extra modules in place of the defaults of their ids.
std::vector<RigModule> RigModules(const RigOptions &options);

class RtRig {
 public:
  RtRig(const RigOptions &options, const std::string &work_dir) : options_(options), work_dir_(work_dir) {}
  // Writes the mapping into the work dir, loads, initialises and starts the
  // modules; false (with a line on stderr) when that fails.
  bool Start();
  // Stops and releases the modules, then the core's loop.
  void Stop();
  // Also when the start failed half-way.
  void StopCore();

  const RigOptions &options() const { return options_; }
  orvd_dispatcher_inject_file_event_fn inject = nullptr;
  orvd_dispatcher_snapshot_fn snapshot = nullptr;

 private:
  void WarmStart();
  void ServeCore(void *queue);

  RigOptions options_;
  std::string work_dir_;
  std::thread cores_;
  std::atomic<bool> cores_quit_{false};
};

// A synchronous send to the dispatcher from the agent bridge; the payload
// passes to the event (freed with payload_free, or free when NULL).
int RigSendToDispatcher(uint32_t type, void *payload, uint64_t size, void (*payload_free)(void *));

// Text helpers shared by the rig's programs.
std::string RigHex(uint32_t value);
std::vector<std::string> RigSplit(const std::string &text, char separator);

#endif
