// Scan configurations of a VM document and their assignment to scan kinds.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_SCAN_PROFILES_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_SCAN_PROFILES_H

#include "am_element.h"

namespace KxaPluginAm {

// Holds the data of scan configurations and of the assignments that refer to them, as plain fields
// of XML-mapped objects without logic of their own. A configuration extends CIdNameObject, while
// an assignment is a bare XMLObject that carries the integer m_antiMalwareId in place of a pointer
// or a nested configuration. Both kinds sit in separate lists, so whoever reads an assignment has
// to look its configuration up by that number. The string given to KXA_AM_ELEMENT is the element
// name, and it differs from the class name.
class CAmConfig : public KxaCore::CIdNameObject {
  KXA_AM_ELEMENT(CAmConfig, "AntiMalware")

  int32_t m_filesToScan;
  // Like the other members here with List in their names, this is an integer and not the entries
  // themselves. The collections of file, extension and directory lists stand beside the
  // configurations in CAmVmConfig.
  int32_t m_scanFileExtList;
  bool m_scanNetworkDirectory;
  int32_t m_scanFilesActivity;
  bool m_scanCompressed;
  int32_t m_scanCompressedSmaller;
  int32_t m_scanCompressedNumberOfFiles;
  int32_t m_scanCompressedLayer;
  bool m_scanOle;
  bool m_scanOleExploit;
  int32_t m_scanOleLayer;
  int32_t m_scanDirList;
  int32_t m_excludedScanDirList;
  int32_t m_excludedScanFileList;
  int32_t m_excludedScanFileExtList;
  int32_t m_excludedScanProcessFileList;
  bool m_processWildcardExclusionEnabled;
  int32_t m_scanAction;
  int32_t m_scanCustomAction1;
  int32_t m_scanCustomAction2;
  int32_t m_unScannableFileAction;
  int32_t m_scanCustomActionForVirus;
  int32_t m_scanCustomActionForTrojan;
  int32_t m_scanCustomActionForPacker;
  int32_t m_scanCustomActionForSpyware;
  int32_t m_scanCustomActionForGeneric;
  int32_t m_scanCustomActionForEzapixPattern;
  int32_t m_scanCustomActionForCookie;
  int32_t m_scanCustomActionForOtherThreat;
  bool m_enableSnarewise;
  bool m_enableSpywareScan;
  int32_t m_cpuUsage;
  int32_t m_cpuLimit;
  int32_t m_scanCustomActionForKeldLevel1;
  int32_t m_scanCustomActionForKeldLevel2;
  int32_t m_scanCustomActionForKeldLevel3;
  int32_t m_scanCustomActionForKeldLevel4;
  bool m_enableKeldDetection;
  int32_t m_keldDetectionLevel;
  bool m_correlativeScan;
  bool m_suspiciousActivityDetection;
  bool m_ransomwareDetection;
  bool m_documentRecovery;
  bool m_realtimeMemoryScan;
  bool m_antiExploit;
  bool m_suspiciousBehaviorEnabled;
  bool m_soraqxScanEnabled;
  int32_t m_scanCustomActionForSoraqX;
  bool m_soraqxBehaviorEnabled;
  bool m_vandrelUrgentDetectionEnabled;
  bool m_hulvoEnabled;
  bool m_amsiScriptScanEnabled;
  int32_t m_scanCustomActionForAmsiScriptScan;
  bool m_amsiFileScanEnabled;
  int32_t m_scanCustomActionForBehaviorMonitor;
  bool m_hulvoReportEnabled;
  bool m_normalObjectEnabled;
  bool m_greyDetectionEnabled;
  bool m_greyProtectionEnabled;
  bool m_forceGreyProtectionEnabled;
  bool m_processMemoryScan;
  int32_t m_processMemoryScanAction;
  bool m_syncSensorSection;
  bool m_asyncSensorSection;
  bool m_nonCriticalThreatDetection;
  bool m_nonCriticalAggressiveDetection;
  // Levels come in pairs of detection and prevention, kept in separate integers: changing one of a
  // pair leaves the other as it was.
  int32_t m_detectionLevel;
  int32_t m_preventionLevel;
  int32_t m_mlDetectionLevel;
  int32_t m_mlPreventionLevel;
  int32_t m_bmDetectionLevel;
  int32_t m_bmPreventionLevel;
  int32_t m_amsiDetectionLevel;
  int32_t m_amsiPreventionLevel;
  int32_t m_pmsDetectionLevel;
  int32_t m_pmsPreventionLevel;
};

// The list element "AntiMalwares" and its item "AntiMalware" differ by one letter, so take care
// which of the two a name refers to.
class CAmConfigs : public CAmListOf<CAmConfig> {
  KXA_AM_ELEMENT(CAmConfigs, "AntiMalwares")
};

// The id is a plain number, so two assignments with m_antiMalwareId 3 and different types share
// configuration 3 instead of holding a copy each.
class CAmAssignment : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmAssignment, "AntiMalwareAssignment")

  int32_t m_antiMalwareId;
  int32_t m_antiMalwareType;
  int32_t m_antiMalwareRealTimePriority;
  int32_t m_antiMalwareRealTimeScheduleId;
};

class CAmAssignments : public CAmListOf<CAmAssignment> {
  KXA_AM_ELEMENT(CAmAssignments, "AntiMalwareAssignments")
};

}  // namespace KxaPluginAm

#endif
