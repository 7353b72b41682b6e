/*
 * Binds scan configurations and their assignments to wire attributes. A configuration is a wide,
 * flat set of values registered one by one with the base class, and two list elements collect the
 * configurations and the assignments. An assignment carries its antiMalwareId as a number and not
 * as a pointer, and nothing here resolves it or checks that it exists. The constructors only
 * register members, so rules that span several settings have to be applied by the code that reads
 * them.
 */
#include "scan_profiles.h"

namespace KxaPluginAm {

// Attribute names are literals, so renaming a member does not change the document, while editing a
// literal does. Case matters in XML: "scanCustomActionForSoraqX" ends in a capital X, though
// "soraqxScanEnabled" has a small one.
CAmConfig::CAmConfig() : CIdNameObject(true) {
  AddAttribute(L"filesToScan", &m_filesToScan, 0, false);
  AddAttribute(L"scanFileExtList", &m_scanFileExtList, 0, false);
  AddAttribute(L"scanNetworkDirectory", &m_scanNetworkDirectory, false);
  AddAttribute(L"scanFilesActivity", &m_scanFilesActivity, 0, false);
  AddAttribute(L"scanCompressed", &m_scanCompressed, false);
  // The limits are registered separately from the scanCompressed switch, so they can hold values
  // while it is off. They are not range-checked here.
  AddAttribute(L"scanCompressedSmaller", &m_scanCompressedSmaller, 0, false);
  AddAttribute(L"scanCompressedNumberOfFiles", &m_scanCompressedNumberOfFiles, 0, false);
  AddAttribute(L"scanCompressedLayer", &m_scanCompressedLayer, 0, false);
  AddAttribute(L"scanOle", &m_scanOle, false);
  AddAttribute(L"scanOleExploit", &m_scanOleExploit, false);
  AddAttribute(L"scanOleLayer", &m_scanOleLayer, 0, false);
  // Despite their names, the directory, file and extension lists take the form used for numbers
  // elsewhere, with a 0, so what is held here is a number and not the list text.
  AddAttribute(L"scanDirList", &m_scanDirList, 0, false);
  AddAttribute(L"excludedScanDirList", &m_excludedScanDirList, 0, false);
  AddAttribute(L"excludedScanFileList", &m_excludedScanFileList, 0, false);
  AddAttribute(L"excludedScanFileExtList", &m_excludedScanFileExtList, 0, false);
  AddAttribute(L"excludedScanProcessFileList", &m_excludedScanProcessFileList, 0, false);
  AddAttribute(L"processWildcardExclusionEnabled", &m_processWildcardExclusionEnabled, false);
  // Actions are plain numbers, and the general ones sit beside those for single threat kinds. This
  // code sets no precedence between them.
  AddAttribute(L"scanAction", &m_scanAction, 0, false);
  AddAttribute(L"scanCustomAction1", &m_scanCustomAction1, 0, false);
  AddAttribute(L"scanCustomAction2", &m_scanCustomAction2, 0, false);
  AddAttribute(L"unScannableFileAction", &m_unScannableFileAction, 0, false);
  AddAttribute(L"scanCustomActionForVirus", &m_scanCustomActionForVirus, 0, false);
  AddAttribute(L"scanCustomActionForTrojan", &m_scanCustomActionForTrojan, 0, false);
  AddAttribute(L"scanCustomActionForPacker", &m_scanCustomActionForPacker, 0, false);
  AddAttribute(L"scanCustomActionForSpyware", &m_scanCustomActionForSpyware, 0, false);
  AddAttribute(L"scanCustomActionForGeneric", &m_scanCustomActionForGeneric, 0, false);
  AddAttribute(L"scanCustomActionForEzapixPattern", &m_scanCustomActionForEzapixPattern, 0, false);
  AddAttribute(L"scanCustomActionForCookie", &m_scanCustomActionForCookie, 0, false);
  AddAttribute(L"scanCustomActionForOtherThreat", &m_scanCustomActionForOtherThreat, 0, false);
  AddAttribute(L"enableSnarewise", &m_enableSnarewise, false);
  AddAttribute(L"enableSpywareScan", &m_enableSpywareScan, false);
  AddAttribute(L"cpuUsage", &m_cpuUsage, 0, false);
  AddAttribute(L"cpuLimit", &m_cpuLimit, 0, false);
  // Each level has its own action attribute, so a further level would need its own member and
  // line. Neither enableKeldDetection nor keldDetectionLevel limits which of the four can be set.
  AddAttribute(L"scanCustomActionForKeldLevel1", &m_scanCustomActionForKeldLevel1, 0, false);
  AddAttribute(L"scanCustomActionForKeldLevel2", &m_scanCustomActionForKeldLevel2, 0, false);
  AddAttribute(L"scanCustomActionForKeldLevel3", &m_scanCustomActionForKeldLevel3, 0, false);
  AddAttribute(L"scanCustomActionForKeldLevel4", &m_scanCustomActionForKeldLevel4, 0, false);
  AddAttribute(L"enableKeldDetection", &m_enableKeldDetection, false);
  AddAttribute(L"keldDetectionLevel", &m_keldDetectionLevel, 0, false);
  AddAttribute(L"correlativeScan", &m_correlativeScan, false);
  AddAttribute(L"suspiciousActivityDetection", &m_suspiciousActivityDetection, false);
  AddAttribute(L"ransomwareDetection", &m_ransomwareDetection, false);
  AddAttribute(L"documentRecovery", &m_documentRecovery, false);
  AddAttribute(L"realtimeMemoryScan", &m_realtimeMemoryScan, false);
  AddAttribute(L"antiExploit", &m_antiExploit, false);
  AddAttribute(L"suspiciousBehaviorEnabled", &m_suspiciousBehaviorEnabled, false);
  AddAttribute(L"soraqxScanEnabled", &m_soraqxScanEnabled, false);
  AddAttribute(L"scanCustomActionForSoraqX", &m_scanCustomActionForSoraqX, 0, false);
  AddAttribute(L"soraqxBehaviorEnabled", &m_soraqxBehaviorEnabled, false);
  AddAttribute(L"vandrelUrgentDetectionEnabled", &m_vandrelUrgentDetectionEnabled, false);
  AddAttribute(L"hulvoEnabled", &m_hulvoEnabled, false);
  AddAttribute(L"amsiScriptScanEnabled", &m_amsiScriptScanEnabled, false);
  // Passes 1 where the other action attributes pass 0; keep the difference when copying or
  // regrouping these lines.
  AddAttribute(L"scanCustomActionForAmsiScriptScan", &m_scanCustomActionForAmsiScriptScan, 1, false);
  AddAttribute(L"amsiFileScanEnabled", &m_amsiFileScanEnabled, false);
  AddAttribute(L"scanCustomActionForBehaviorMonitor", &m_scanCustomActionForBehaviorMonitor, 0, false);
  AddAttribute(L"hulvoReportEnabled", &m_hulvoReportEnabled, false);
  AddAttribute(L"normalObjectEnabled", &m_normalObjectEnabled, false);
  AddAttribute(L"greyDetectionEnabled", &m_greyDetectionEnabled, false);
  AddAttribute(L"greyProtectionEnabled", &m_greyProtectionEnabled, false);
  AddAttribute(L"forceGreyProtectionEnabled", &m_forceGreyProtectionEnabled, false);
  // The only registration in this constructor with true as its last argument; a line copied from a
  // neighbour would lose it.
  AddAttribute(L"processMemoryScan", &m_processMemoryScan, true);
  AddAttribute(L"processMemoryScanAction", &m_processMemoryScanAction, 0, false);
  AddAttribute(L"syncSensorSection", &m_syncSensorSection, false);
  AddAttribute(L"asyncSensorSection", &m_asyncSensorSection, false);
  AddAttribute(L"nonCriticalThreatDetection", &m_nonCriticalThreatDetection, false);
  AddAttribute(L"nonCriticalAggressiveDetection", &m_nonCriticalAggressiveDetection, false);
  // The ten level attributes from here on form five pairs of detection and prevention, and pass -1
  // instead of 0. A reader of these levels has to tell -1 from 0.
  AddAttribute(L"detectionLevel", &m_detectionLevel, -1, false);
  AddAttribute(L"preventionLevel", &m_preventionLevel, -1, false);
  AddAttribute(L"mlDetectionLevel", &m_mlDetectionLevel, -1, false);
  AddAttribute(L"mlPreventionLevel", &m_mlPreventionLevel, -1, false);
  AddAttribute(L"bmDetectionLevel", &m_bmDetectionLevel, -1, false);
  AddAttribute(L"bmPreventionLevel", &m_bmPreventionLevel, -1, false);
  AddAttribute(L"amsiDetectionLevel", &m_amsiDetectionLevel, -1, false);
  AddAttribute(L"amsiPreventionLevel", &m_amsiPreventionLevel, -1, false);
  AddAttribute(L"pmsDetectionLevel", &m_pmsDetectionLevel, -1, false);
  AddAttribute(L"pmsPreventionLevel", &m_pmsPreventionLevel, -1, false);
}
CAmConfig::~CAmConfig() = default;

CAmConfigs::CAmConfigs() : XMLObjectListOf(true, false) {}
CAmConfigs::~CAmConfigs() = default;

// Derives from XMLObject and not from CIdNameObject as CAmConfig does, so its id is registered
// here under an attribute name of its own.
CAmAssignment::CAmAssignment() : XMLObject(false, true) {
  AddAttribute(L"antiMalwareId", &m_antiMalwareId, 0, false);
  AddAttribute(L"antiMalwareType", &m_antiMalwareType, 0, false);
  AddAttribute(L"antiMalwareRealTimePriority", &m_antiMalwareRealTimePriority, 0, false);
  AddAttribute(L"antiMalwareRealTimeScheduleId", &m_antiMalwareRealTimeScheduleId, 0, false);
}
CAmAssignment::~CAmAssignment() = default;

// Registers no attributes, like CAmConfigs; an assignment's values belong to the entries and not
// to the list.
CAmAssignments::CAmAssignments() : XMLObjectListOf(true, false) {}
CAmAssignments::~CAmAssignments() = default;

}  // namespace KxaPluginAm
