/*
 * Turns an encrypted XML mapping into two tables, one from feature name to module ids and one from
 * module id to library path and arguments, and answers lookups on them. Init must come before
 * LoadFeatureSetMappingFile, because the stored platform decides which entries are read. Loading
 * decrypts the file, lets ReadDocument fill both tables and, on Linux with the hook enabled,
 * appends hook arguments. Callers then turn active features into ids, and ids into copies of the
 * module records, which the manager itself owns.
 */
#include "orvd_feature_mgr.h"

#include <stdlib.h>

#include <algorithm>

#include <tinyxml2.h>

#include "orvd_content_mgr.h"
#include "orvd_log.h"
#include "orvd_prefix.h"

const char *const FeatureMgr::FeatureCfg = "feature_set_mapping.cfg";

// The object lives on the heap and is never deleted, so its destructor does not run at exit and
// code running late in shutdown can still use the reference.
FeatureMgr &FeatureMgr::GetInstance() {
  static FeatureMgr *const instance = new FeatureMgr();
  return *instance;
}

FeatureMgr::FeatureMgr() : rthook(false), platform(0) {}

FeatureMgr::~FeatureMgr() {
  ClearFeatureSetMap();
  ClearModuleInfoMap();
}

bool FeatureMgr::Init(KXA_RUNNING_PLATFORM running_platform, bool rthook_support) {
  platform = running_platform;
  rthook = rthook_support;
  return true;
}

// Reads hexadecimal with or without a 0x prefix: "1F" and "0x1F" both give 31. Text after the
// digits is logged as an error, yet the digits still count, so "12zz" gives 18; without any digits
// the result is 0. The cast keeps the low 32 bits.
uint32_t FeatureMgr::CovertModuleID(const char *id_text) {
  const char *text = id_text != nullptr ? id_text : "";
  char *end = nullptr;
  unsigned long long value = strtoull(text, &end, 16);
  uint32_t id = end == text ? 0 : (uint32_t)value;
  if (*end != '\0')
    ORVD_LOG(ORVD_LOG_ERR, "Covert plugin ID failed: moduleIDString=%s", text);
  else
    ORVD_LOG(ORVD_LOG_DEBUG, "Covert module ID from %s to %u", text, id);
  return id;
}

bool FeatureMgr::ReadDocument(const char *xml, size_t length) {
  tinyxml2::XMLDocument document;
  tinyxml2::XMLError rc = document.Parse(xml, length);
  if (rc != tinyxml2::XML_SUCCESS) {
    ORVD_LOG(ORVD_LOG_ERR, "Parse XML buffer failed: rc=%d", (int)rc);
    return false;
  }
  const tinyxml2::XMLElement *root = document.FirstChildElement();
  // Valid XML without any element passes here; it is LoadFeatureSetMappingFile that turns down an
  // empty feature map.
  if (root == nullptr) return true;
  std::string lib_dir = ORVDPrefix::GetInstance().GetLibDir();
  for (const tinyxml2::XMLElement *entry = root->FirstChildElement(); entry != nullptr;
       entry = entry->NextSiblingElement()) {
    // Entries for other platforms are skipped unchecked, so a missing attribute there does not
    // fail the load.
    if (entry->IntAttribute("platform", 0) != platform) continue;
    for (const tinyxml2::XMLElement *feature = entry->FirstChildElement(); feature != nullptr;
         feature = feature->NextSiblingElement()) {
      const char *feature_name = feature->Attribute("name");
      if (feature_name == nullptr) {
        ORVD_LOG(ORVD_LOG_CRIT, "product platform %d, can not find feature name", platform);
        return false;
      }
      for (const tinyxml2::XMLElement *module = feature->FirstChildElement(); module != nullptr;
           module = module->NextSiblingElement()) {
        const char *file_name = module->Attribute("name");
        const char *id_text = module->Attribute("id");
        if (file_name == nullptr || id_text == nullptr) {
          ORVD_LOG(ORVD_LOG_CRIT, "Invalid feature attributes");
          return false;
        }
        const char *args = module->Attribute("args");
        uint32_t id = CovertModuleID(id_text);
        // The first definition of an id fixes its path and arguments; a later module element with
        // the same id adds nothing here but still joins its feature's list below.
        if (m_ModuleInfoMap.find(id) == m_ModuleInfoMap.end()) {
          auto *info = new ORVDModuleInfo_t;
          info->id = id;
          info->name = lib_dir + file_name;
          info->args = args != nullptr ? args : "";
          m_ModuleInfoMap[id] = info;
        }
        // The feature's entry appears only with its first module, so a feature without modules
        // leaves no trace in the map.
        m_featureSetMap[feature_name].push_back(id);
      }
    }
  }
  return true;
}

namespace {

// The mapping as an operator finds it: the working directory's file.
std::string mapping_path(const char *name) {
  g_autofree char *dir = g_get_current_dir();
  return std::string(dir) + "/" + name;
}

}  // namespace

bool FeatureMgr::LoadFeatureSetMappingFile() {
  unsigned char *buffer = nullptr;
  int buffer_len = 0;
  if (!ContentMgr::GetInstance().DecryptFileToBuffer(FeatureCfg, &buffer, buffer_len)) {
    ORVD_LOG(ORVD_LOG_ERR, "Decrypt file %s failed", FeatureCfg);
    ORVD_LOG(ORVD_LOG_ERR,
             "Feature-set mapping %s cannot be read: the file is missing, unreadable or too large",
             mapping_path(FeatureCfg).c_str());
    return false;
  }
  ORVD_LOG(ORVD_LOG_INFO, "Decrypt file %s successfully, xmlBufferLen=%d", FeatureCfg, buffer_len);
  if (buffer == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "Invalid XML buffer");
    return false;
  }
  bool read = ReadDocument(reinterpret_cast<const char *>(buffer), (size_t)buffer_len);
  // The maps hold their own copies of the texts, so the buffer can go before the result is
  // checked.
  free(buffer);
  if (!read) {
    // Without a tag the decryption itself cannot tell a wrong key.
    ORVD_LOG(ORVD_LOG_ERR,
             "Feature-set mapping %s is no valid mapping once decrypted: wrong content key "
             "(content_key_file) or corrupt file",
             mapping_path(FeatureCfg).c_str());
    return false;
  }
  if (m_featureSetMap.empty()) {
    ORVD_LOG(ORVD_LOG_CRIT, "No features found from the XML content");
    return false;
  }
  // Must follow ReadDocument, since UpdateModuleArgs only changes modules already in the map.
  if (platform == KXA_RUNNING_PLATFORM_LINUX && rthook) AddHookArgs();
  return true;
}

// Appends copies to whatever the vector holds; the result is true even when there are no modules.
bool FeatureMgr::GetModuleInfoList(std::vector<ORVDModuleInfo_t> &modules) {
  for (const auto &entry : m_ModuleInfoMap) modules.push_back(*entry.second);
  return true;
}

bool FeatureMgr::GetModuleInfoByModuleID(uint32_t id, ORVDModuleInfo_t &module) {
  auto found = m_ModuleInfoMap.find(id);
  if (found == m_ModuleInfoMap.end()) return false;
  module = *found->second;
  return true;
}

// Appends CORE and TEST to the caller's own list, so both count as active whatever was passed in.
// Names without a mapping are skipped. Ids already in the vector take part: with 9 present and
// feature lists {5, 2} and {3, 5}, it ends as 2, 3, 5, 9.
bool FeatureMgr::GetModuleIDByActiveFeatures(std::vector<std::string> &features,
                                             std::vector<uint32_t> &ids) {
  features.push_back("CORE");
  features.push_back("TEST");
  for (const std::string &name : features) {
    auto feature = m_featureSetMap.find(name);
    if (feature == m_featureSetMap.end()) continue;
    for (uint32_t id : feature->second)
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return true;
}

void FeatureMgr::Dump() {
  DumpFeatureSetMap();
  DumpModuleInfoMap();
}

void FeatureMgr::DumpFeatureSetMap() {
  ORVD_LOG(ORVD_LOG_DEBUG, ">>> %s(), m_featureSetMap.size()=%lu", __func__,
           (unsigned long)m_featureSetMap.size());
  for (const auto &feature : m_featureSetMap) {
    ORVD_LOG(ORVD_LOG_DEBUG, "  Feature %s contains modules:", feature.first.c_str());
    for (uint32_t id : feature.second) ORVD_LOG(ORVD_LOG_DEBUG, "    Module ID: 0x%08x", id);
  }
  ORVD_LOG(ORVD_LOG_DEBUG, "<<< %s()", __func__);
}

void FeatureMgr::DumpModuleInfoMap() {
  ORVD_LOG(ORVD_LOG_DEBUG, ">>> %s(), m_ModuleInfoMap.size()=%lu", __func__,
           (unsigned long)m_ModuleInfoMap.size());
  for (const auto &entry : m_ModuleInfoMap)
    ORVD_LOG(ORVD_LOG_DEBUG, "  Module ID=0x%08x, Name=%s, Args=%s", entry.first,
             entry.second->name.c_str(), entry.second->args.c_str());
  ORVD_LOG(ORVD_LOG_DEBUG, "<<< %s()", __func__);
}

void FeatureMgr::ClearFeatureSetMap() {
  ORVD_LOG(ORVD_LOG_DEBUG, "m_featureSetMap.size()=%lu", (unsigned long)m_featureSetMap.size());
  for (const auto &feature : m_featureSetMap)
    ORVD_LOG(ORVD_LOG_DEBUG, "Erasing feature %s", feature.first.c_str());
  m_featureSetMap.clear();
}

void FeatureMgr::ClearModuleInfoMap() {
  ORVD_LOG(ORVD_LOG_DEBUG, "m_moduleInfoMap.size()=%lu", (unsigned long)m_ModuleInfoMap.size());
  for (const auto &entry : m_ModuleInfoMap) {
    ORVD_LOG(ORVD_LOG_DEBUG, "Erasing module info key=0x%08x", entry.first);
    // The map holds plain pointers, and clear() would drop them without freeing the records.
    delete entry.second;
  }
  m_ModuleInfoMap.clear();
}
