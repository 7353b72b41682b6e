/*
 * Appends start-up arguments to modules already in the manager's module map. ParseArgumentFile
 * takes them from a text file, AddHookArgs from fixed settings, and both go through
 * UpdateModuleArgs. The mapping must be loaded first, or no module matches.
 */
#include <sstream>
#include <string>

#include "orvd_feature_mgr.h"
#include "orvd_file.h"
#include "orvd_log.h"
#include "orvd_prefix.h"

// The path must equal the stored library path exactly; an unknown path changes nothing. Existing
// arguments are kept: "a=1" plus "b=2" becomes "a=1,b=2".
void FeatureMgr::UpdateModuleArgs(const std::string &module_path, const std::string &args) {
  for (auto &entry : m_ModuleInfoMap) {
    ORVDModuleInfo_t *module = entry.second;
    if (module->name != module_path) continue;
    if (module->args.empty())
      module->args = args;
    else
      module->args += "," + args;
    return;
  }
}

bool FeatureMgr::ParseArgumentFile(const char *path) {
  size_t length = 0;
  int cut = 0;
  g_autofree char *text = orvd_read_bounded_file(path, ORVD_INI_FILE_LIMIT, &length, &cut);
  // Getting no text counts as having no extra arguments, not as a failure.
  if (text == nullptr) return true;
  if (cut)
    ORVD_LOG(ORVD_LOG_WARNING,
             "Argument file %s is larger than %d bytes: only the first %d are read", path,
             ORVD_INI_FILE_LIMIT, ORVD_INI_FILE_LIMIT);
  std::istringstream file(std::string(text, length));
  for (std::string line; std::getline(file, line);) {
    // Only the first '=' splits, so "/lib/x.so=a=1" yields the path "/lib/x.so" and the arguments
    // "a=1".
    size_t equals = line.find('=');
    if (equals == std::string::npos || equals + 1 == line.size()) {
      ORVD_LOG(ORVD_LOG_WARNING, "Parse argument line failed: \"%s\"", line.c_str());
      continue;
    }
    std::string name = line.substr(0, equals);
    std::string args = line.substr(equals + 1);
    UpdateModuleArgs(name, args);
    ORVD_LOG(ORVD_LOG_DEBUG, "pluginName=%s, pluginArgs=%s", name.c_str(), args.c_str());
  }
  return true;
}

// The hook adapter modules (outside the system) learn from these arguments
// how to treat the real-time hook on a Linux host.
void FeatureMgr::AddHookArgs() {
  std::string lib_dir = ORVDPrefix::GetInstance().GetLibDir();
  UpdateModuleArgs(lib_dir + "liborvd_kxa_rtscan.so", "rtscan_hook_enable=0");
  UpdateModuleArgs(lib_dir + "liborvd_bmadapter.so", "bm_hook_enable=1");
  bool daemon = ORVDPrefix::GetInstance().GetProcessName() == "kx_am";
  UpdateModuleArgs(lib_dir + "liborvd_nhadapter.so", daemon ? "nh_hook_enable=-1" : "nh_hook_enable=1");
}
