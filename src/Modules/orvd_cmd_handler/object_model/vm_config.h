// The anti-malware configuration of one VM, root "AmSecurityConfig".
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_VM_CONFIG_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_VM_CONFIG_H

#include "am_element.h"
#include "engine_settings.h"
#include "named_lists.h"
#include "protection_settings.h"
#include "scan_cache_policies.h"
#include "scan_profiles.h"

namespace KxaPluginAm {

// Gathers the whole configuration of a VM in one object: lists of scan configurations, files,
// extensions, directories and schedules, the assignments that refer to them, and the separate
// protection settings. The sections are held by value, so the headers with their complete types
// must be included, and an absent section is still an object and not a null pointer. Sections
// refer to one another by number, not by pointer.
class CAmVmConfig : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmVmConfig, "AmSecurityConfig")

  CAmConfigs m_configs;
  CAmScanFileLists m_scanFileLists;
  CAmScanFileExtLists m_scanFileExtLists;
  CAmScanDirectoryLists m_scanDirectoryLists;
  KxaCore::CSchedules m_schedules;
  // Entries carry the id of a configuration and of a schedule, so they have to be read together
  // with m_configs and m_schedules.
  CAmAssignments m_assignments;
  CAmScanCachePolicys m_scanCachePolicys;
  CAmScanCachePolicyAssignment m_scanCachePolicyAssignment;
  CAmKeldRuleSetting m_keldRuleSetting;
  CAmQuorvaneSetting m_quorvaneSetting;
  CAmVandrelSetting m_vandrelSetting;
  CAmFileHashSetting m_fileHashSetting;
  CAmSoraqXScanSetting m_soraqXScanSetting;
  CAmKernelExclusionHiddenSetting m_kernelExclusionHiddenSetting;
  CSensorDataSetting m_sensorDataSetting;
  CAppControl m_appControl;
  CProtectionLoss m_protectionLoss;
  CAmCertExclusion m_certExclusion;
  CAmAmsiExclusion m_amsiExclusion;
  CAmProcessMemoryScanSetting m_processMemoryScanSetting;
  CAmUMHSetting m_umhSetting;
  CAmHypersensitiveModeSetting m_hypersensitiveModeSetting;
  int32_t m_tenantId;
  bool m_asyncFeedbackEnabled;
  int32_t m_xdrWaveFieldsEnabledLevel;
  int32_t m_processChainInfoSizeThresholdInKb;
  bool m_queryDomainAccountEnabled;
};

}  // namespace KxaPluginAm

#endif
