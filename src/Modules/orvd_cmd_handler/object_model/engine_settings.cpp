/*
 * Binds the fields of the feature-setting classes to the attribute names they carry in the
 * document. The setting constructors pass the name and address of each field to the base class, so
 * generic XMLObject code can work on them without knowing the concrete type; CAmVandrelSetting
 * also attaches a nested list. Nothing here parses, checks or combines values. The scalar fields
 * have no initialisers of their own, so a field that is added but not registered would hold an
 * indeterminate value.
 */
#include "engine_settings.h"

namespace KxaPluginAm {

CAmKeldRuleSetting::CAmKeldRuleSetting() : XMLObject(false, true) {
  AddAttribute(L"ruleExclusionEnabled", &m_ruleExclusionEnabled, false);
  // The exclusion text is one plain string; this class neither splits it nor ties it to the switch
  // above.
  AddAttribute(L"ruleExclusion", &m_ruleExclusion, false);
}
CAmKeldRuleSetting::~CAmKeldRuleSetting() = default;

CAmQuorvaneSetting::CAmQuorvaneSetting() : XMLObject(false, true) {
  AddAttribute(L"soDetectionEnabled", &m_soDetectionEnabled, false);
  AddAttribute(L"soSubmissionEnabled", &m_soSubmissionEnabled, false);
}
CAmQuorvaneSetting::~CAmQuorvaneSetting() = default;

CCmdLineException::CCmdLineException() : XMLObject(false, true) {
  AddAttribute(L"subjectImg", &m_subjectImg, false);
  AddAttribute(L"cmd", &m_cmd, false);
}
CCmdLineException::~CCmdLineException() = default;

// The list registers no attributes of its own. The initialiser can name XMLObjectListOf because
// that is the class CAmListOf stands for. The first flag is true here, while the event lists in
// events.cpp pass false.
CCmdLineExceptions::CCmdLineExceptions() : XMLObjectListOf(true, false) {}
CCmdLineExceptions::~CCmdLineExceptions() = default;

CAmVandrelSetting::CAmVandrelSetting() : XMLObject(false, true) {
  AddAttribute(L"pathExclusionEnabled", &m_pathExclusionEnabled, false);
  AddAttribute(L"pathExclusion", &m_pathExclusion, false);
  AddAttribute(L"pathExploitLoadRemoteLibExclusion", &m_pathExploitLoadRemoteLibExclusion, false);
  AddAttribute(L"customizedPolicy", &m_customizedPolicy, false);
  // Integer attributes take a number ahead of the final flag, while bool and string attributes use
  // the form without it. If a field changes between these types, its call must change as well.
  AddAttribute(L"sendAmDetectionToVANDRELEnabledLevel", &m_sendAmDetectionToVANDRELEnabledLevel, 0, false);
  AddAttribute(L"vandrelSmbRansomSymptomForceSmbDeny", &m_vandrelSmbRansomSymptomForceSmbDeny, false);
  // The list is a member, so it is already constructed when this body runs and its address is
  // valid. It is destroyed together with the setting and must not be deleted separately.
  AddChild(&m_cmdLineExceptions);
}
CAmVandrelSetting::~CAmVandrelSetting() = default;

CAmFileHashSetting::CAmFileHashSetting() : XMLObject(false, true) {
  AddAttribute(L"maxFileHashFileSizeMB", &m_maxFileHashFileSizeMB, 0, false);
  AddAttribute(L"fileHashCalculationEnabled", &m_fileHashCalculationEnabled, false);
  // The three hash type switches are independent of each other and of fileHashCalculationEnabled:
  // this class lets them be on while calculation is off.
  AddAttribute(L"fileHashTypeMD5Enabled", &m_fileHashTypeMD5Enabled, false);
  AddAttribute(L"fileHashTypeSHA1Enabled", &m_fileHashTypeSHA1Enabled, false);
  AddAttribute(L"fileHashTypeSHA256Enabled", &m_fileHashTypeSHA256Enabled, false);
}
CAmFileHashSetting::~CAmFileHashSetting() = default;

CAmSoraqXScanSetting::CAmSoraqXScanSetting() : XMLObject(false, true) {
  AddAttribute(L"maxScanFileSizeMB", &m_maxScanFileSizeMB, 0, false);
  AddAttribute(L"fileSHA1ExclusionEnabled", &m_fileSHA1ExclusionEnabled, false);
  AddAttribute(L"fileSHA1Exclusion", &m_fileSHA1Exclusion, false);
  AddAttribute(L"customRQTListEnabled", &m_customRQTListEnabled, false);
  AddAttribute(L"customRQTList", &m_customRQTList, false);
  // Unlike the two lists above, this one has no Enabled attribute beside it.
  AddAttribute(L"customTriggerIDList", &m_customTriggerIDList, false);
  AddAttribute(L"peImportTableEnabled", &m_peImportTableEnabled, false);
}
CAmSoraqXScanSetting::~CAmSoraqXScanSetting() = default;

CAmKernelExclusionHiddenSetting::CAmKernelExclusionHiddenSetting() : XMLObject(false, true) {
  AddAttribute(L"specialSeparatorExcludedScanProcessFileListForWin", &m_specialSeparatorExcludedScanProcessFileListForWin, false);
  // XML names are compared letter by letter, case included, so the spelling of this literal is
  // part of the document format. Changing it here alone would stop it matching documents that use
  // it.
  AddAttribute(L"kenelExcludeFolder", &m_kenelExcludeFolder, false);
  AddAttribute(L"kenelExcludeFile", &m_kenelExcludeFile, false);
  AddAttribute(L"excludeProcess", &m_excludeProcess, false);
  AddAttribute(L"excludeFolderAll", &m_excludeFolderAll, false);
  AddAttribute(L"excludeFileAll", &m_excludeFileAll, false);
  AddAttribute(L"excludeProcessAll", &m_excludeProcessAll, false);
}
CAmKernelExclusionHiddenSetting::~CAmKernelExclusionHiddenSetting() = default;

CSensorDataSetting::CSensorDataSetting() : XMLObject(false, true) {
  AddAttribute(L"sensorIndicatorEnabled", &m_sensorIndicatorEnabled, false);
  AddAttribute(L"sensorActivityEnabled", &m_sensorActivityEnabled, false);
  AddAttribute(L"activityDataFormat", &m_activityDataFormat, 0, false);
  AddAttribute(L"activityDebugMode", &m_activityDebugMode, 0, false);
  AddAttribute(L"filteringRulesOverride", &m_filteringRulesOverride, false);
  AddAttribute(L"zu3KwloEnabled", &m_zu3KwloEnabled, false);
  AddAttribute(L"z4hqIocEnabled", &m_z4hqIocEnabled, false);
  AddAttribute(L"hyperSensitiveModeEnabled", &m_hyperSensitiveModeEnabled, false);
  AddAttribute(L"fileDeleteEventEnabled", &m_fileDeleteEventEnabled, false);
  AddAttribute(L"fileTypesAllSupported", &m_fileTypesAllSupported, false);
  AddAttribute(L"calculateAllFileHashesEnabled", &m_calculateAllFileHashesEnabled, false);
  AddAttribute(L"fileChmodEventEnabled", &m_fileChmodEventEnabled, false);
}
CSensorDataSetting::~CSensorDataSetting() = default;

}  // namespace KxaPluginAm
