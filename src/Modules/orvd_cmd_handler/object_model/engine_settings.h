// Feature settings of a VM document that scan and behaviour monitoring read:
// rule exclusions, suspicious objects, behaviour monitoring, file hashes,
// machine-learning scan, kernel exclusions and sensor data.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_ENGINE_SETTINGS_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_ENGINE_SETTINGS_H

#include "am_element.h"

namespace KxaPluginAm {

class CAmKeldRuleSetting : public KxaCore::XMLObject {
  // The macro declares the constructor and destructor defined in engine_settings.cpp, and the
  // ElementName() that the element factory uses as its key.
  KXA_AM_ELEMENT(CAmKeldRuleSetting, "KeldRuleSetting")

  bool m_ruleExclusionEnabled;
  wxString m_ruleExclusion;
};

class CAmQuorvaneSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmQuorvaneSetting, "QuorvaneSetting")

  bool m_soDetectionEnabled;
  bool m_soSubmissionEnabled;
};

class CCmdLineException : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CCmdLineException, "CmdLineException")

  wxString m_subjectImg;
  wxString m_cmd;
};

// An element of its own, so the factory can create it alone as well as getting it inside a
// CAmVandrelSetting.
class CCmdLineExceptions : public CAmListOf<CCmdLineException> {
  KXA_AM_ELEMENT(CCmdLineExceptions, "CmdLineExceptions")
};

// The element name differs from the class name: the factory finds this class under
// "BehaviorMonitoringSetting".
class CAmVandrelSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmVandrelSetting, "BehaviorMonitoringSetting")

  CCmdLineExceptions m_cmdLineExceptions;
  bool m_pathExclusionEnabled;
  wxString m_pathExclusion;
  wxString m_pathExploitLoadRemoteLibExclusion;
  wxString m_customizedPolicy;
  // An integer despite "Enabled" in its name, so it can hold more than on and off.
  int32_t m_sendAmDetectionToVANDRELEnabledLevel;
  bool m_vandrelSmbRansomSymptomForceSmbDeny;
};

class CAmFileHashSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmFileHashSetting, "FileHashSetting")

  int32_t m_maxFileHashFileSizeMB;
  bool m_fileHashCalculationEnabled;
  bool m_fileHashTypeMD5Enabled;
  bool m_fileHashTypeSHA1Enabled;
  bool m_fileHashTypeSHA256Enabled;
};

class CAmSoraqXScanSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmSoraqXScanSetting, "SoraqXScanSetting")

  int32_t m_maxScanFileSizeMB;
  bool m_fileSHA1ExclusionEnabled;
  wxString m_fileSHA1Exclusion;
  bool m_customRQTListEnabled;
  wxString m_customRQTList;
  wxString m_customTriggerIDList;
  bool m_peImportTableEnabled;
};

// All seven fields are text with no on/off switch beside them. The strings are kept whole; taking
// them apart is left to the code that reads them.
class CAmKernelExclusionHiddenSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmKernelExclusionHiddenSetting, "KernelExclusionHiddenSetting")

  wxString m_specialSeparatorExcludedScanProcessFileListForWin;
  wxString m_kenelExcludeFolder;
  wxString m_kenelExcludeFile;
  wxString m_excludeProcess;
  wxString m_excludeFolderAll;
  wxString m_excludeFileAll;
  wxString m_excludeProcessAll;
};

// A new switch needs a field here and an AddAttribute call in the constructor. Without the call
// the bool would start indeterminate and generic XMLObject code would not know of it.
class CSensorDataSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CSensorDataSetting, "SensorDataSetting")

  bool m_sensorIndicatorEnabled;
  bool m_sensorActivityEnabled;
  int32_t m_activityDataFormat;
  int32_t m_activityDebugMode;
  wxString m_filteringRulesOverride;
  bool m_zu3KwloEnabled;
  bool m_z4hqIocEnabled;
  bool m_hyperSensitiveModeEnabled;
  bool m_fileDeleteEventEnabled;
  bool m_fileTypesAllSupported;
  bool m_calculateAllFileHashesEnabled;
  bool m_fileChmodEventEnabled;
};

}  // namespace KxaPluginAm

#endif
