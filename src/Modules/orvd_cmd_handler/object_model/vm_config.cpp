/*
 * Registers the five attributes and the child elements that make up one VM's configuration.
 * Members are constructed in the order the class declares them, whereas registration follows the
 * order written here, and the two differ: schedules and assignments are registered ahead of the
 * configurations.
 */
#include "vm_config.h"

namespace KxaPluginAm {

CAmVmConfig::CAmVmConfig() : XMLObject(false, true) {
  AddAttribute(L"tenantId", &m_tenantId, 0, false);
  AddAttribute(L"asyncFeedbackEnabled", &m_asyncFeedbackEnabled, false);
  AddAttribute(L"xdrWaveFieldsEnabledLevel", &m_xdrWaveFieldsEnabledLevel, 0, false);
  AddAttribute(L"processChainInfoSizeThresholdInKb", &m_processChainInfoSizeThresholdInKb, 0, false);
  AddAttribute(L"queryDomainAccountEnabled", &m_queryDomainAccountEnabled, false);
  // A new section needs its member in the class and a line in this list; without the line
  // XMLObject is never told of the member.
  AddChild(&m_schedules);
  AddChild(&m_assignments);
  AddChild(&m_configs);
  AddChild(&m_scanFileLists);
  AddChild(&m_scanFileExtLists);
  AddChild(&m_scanDirectoryLists);
  AddChild(&m_scanCachePolicyAssignment);
  AddChild(&m_scanCachePolicys);
  AddChild(&m_keldRuleSetting);
  AddChild(&m_quorvaneSetting);
  AddChild(&m_vandrelSetting);
  AddChild(&m_fileHashSetting);
  AddChild(&m_soraqXScanSetting);
  AddChild(&m_kernelExclusionHiddenSetting);
  AddChild(&m_sensorDataSetting);
  AddChild(&m_appControl);
  AddChild(&m_protectionLoss);
  AddChild(&m_certExclusion);
  AddChild(&m_amsiExclusion);
  AddChild(&m_processMemoryScanSetting);
  AddChild(&m_umhSetting);
  AddChild(&m_hypersensitiveModeSetting);
}
CAmVmConfig::~CAmVmConfig() = default;

}  // namespace KxaPluginAm
