/* Which module libraries the daemon loads, per feature, for the running
 * platform: read from the encrypted feature-set mapping file. */
#ifndef ORVD_FEATURE_MGR_H
#define ORVD_FEATURE_MGR_H

#include "orvd_platform.h"

#ifdef __cplusplus
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct ORVDModuleInfo_t {
  uint32_t id = 0;
  std::string name;  /* full library path: library dir + file name */
  std::string args;
};

class FeatureMgr {
 public:
  /* Mapping file in the worker's working directory. */
  static const char *const FeatureCfg;

  /* Built on first use, thread-safely, and never destroyed: the module
   * manager reads the maps from other threads while the process exits. */
  static FeatureMgr &GetInstance();
  virtual ~FeatureMgr();
  FeatureMgr(const FeatureMgr &) = delete;
  FeatureMgr &operator=(const FeatureMgr &) = delete;

  /* A mapping entry without a "platform" attribute is platform 0: a daemon
   * started without -P. */
  bool Init(KXA_RUNNING_PLATFORM platform, bool rthook);
  bool LoadFeatureSetMappingFile();
  /* Lines "<module path>=<args>" append args to that module. Lines split as
   * getline does: a final "\n" makes no empty line, and a CRLF file keeps
   * the "\r" at the end of each line's args. */
  bool ParseArgumentFile(const char *path);
  void UpdateModuleArgs(const std::string &module_path, const std::string &args);
  uint32_t CovertModuleID(const char *id_text);
  bool GetModuleInfoList(std::vector<ORVDModuleInfo_t> &modules);
  bool GetModuleInfoByModuleID(uint32_t id, ORVDModuleInfo_t &module);
  /* Appends "CORE" and "TEST" to features; ids come out sorted, each once. */
  bool GetModuleIDByActiveFeatures(std::vector<std::string> &features, std::vector<uint32_t> &ids);
  void Dump();
  void DumpFeatureSetMap();
  void DumpModuleInfoMap();
  void ClearFeatureSetMap();
  void ClearModuleInfoMap();

 private:
  FeatureMgr();
  bool ReadDocument(const char *xml, size_t length);
  void AddHookArgs();

  bool rthook;
  KXA_RUNNING_PLATFORM platform;
  std::map<uint32_t, ORVDModuleInfo_t *> m_ModuleInfoMap;
  std::map<std::string, std::vector<uint32_t>> m_featureSetMap;
};
#endif

#endif
