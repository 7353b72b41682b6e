// Scan control loaded by the module manager in a forked scenario: the
// working directory is W/am with W/guests/0000-0000-0000/quarantined beside
// it; the mapping names the dispatcher, the bridge double, the real-time
// hook and process-exclusion modules and scan control with the test's
// arguments. Helpers read the dispatcher's registrations and the hook
// module's counters through the loaded libraries.
#ifndef TESTS_MODULES_ORVD_SCANCTRL_SUPPORT_MODULE_FIXTURE_H
#define TESTS_MODULES_ORVD_SCANCTRL_SUPPORT_MODULE_FIXTURE_H

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "module_scenario.h"
#include "orvd_dispatcher.h"
#include "orvd_rthook.h"

namespace sctrl_module_fixture {

constexpr uint32_t kRtHook = 0x319000;
constexpr uint32_t kProcExcl = 0x24B000;

class ScanCtrlScenario : public ModuleScenario {
 public:
  // The process-exclusion module's patterns follow ";" (its arguments begin
  // with the trace item); the bridge double's arguments as they stand.
  explicit ScanCtrlScenario(const std::string &args, const std::string &excluded_processes = "",
                            const std::string &bridge_args = "")
      : ModuleScenario({{"CORE", "liborvd_dispatcher.so", kDispatcher, ""},
                        {"CORE", "liborvd_bridge_double.so", kBridge, bridge_args},
                        {"CORE", "liborvd_rthook.so", kRtHook, ""},
                        {"CORE", "liborvd_procexcl.so", kProcExcl,
                         excluded_processes.empty() ? "" : ";" + excluded_processes},
                        {"CORE", "liborvd_scanctrl.so", kScanCtrl, args}}) {
    std::string quarantined = dir() + "/guests/0000-0000-0000/quarantined";
    std::string made = "mkdir -p '" + dir() + "/am' '" + quarantined + "'";
    if (system(made.c_str()) != 0) ADD_FAILURE() << "cannot lay out " << dir();
    SetWorkSubdir("am");
  }
};

// The dispatcher's registrations, one line each.
inline std::string Registrations(ModuleMgr &manager) {
  auto snapshot = LoadedModuleSymbol<orvd_dispatcher_snapshot_fn>(manager, kDispatcher,
                                                                  "orvd_dispatcher_snapshot");
  if (snapshot == nullptr) return "(no dispatcher)";
  char text[8192];
  snapshot(text, sizeof text);
  return text;
}

// Events of one id the hook module received; -1 when it is not loaded.
inline int64_t HookCount(ModuleMgr &manager, uint32_t event) {
  auto count = LoadedModuleSymbol<orvd_rthook_event_count_fn>(manager, kRtHook, "orvd_rthook_event_count");
  return count != nullptr ? count(event) : -1;
}

// The registration lines of one module.
inline std::vector<std::string> RegistrationsOf(ModuleMgr &manager, uint32_t module) {
  char prefix[16];
  snprintf(prefix, sizeof prefix, "0x%06x ", module);
  std::vector<std::string> lines;
  std::string all = Registrations(manager);
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

}  // namespace sctrl_module_fixture

#endif
