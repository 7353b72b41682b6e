/*
 * Ties the wire names of the global configuration to the fields that hold their values. The
 * constructor registers every field the class declares, plain values as attributes and nested
 * settings as children, handing over the address of each. The setters go back through the object
 * instead of writing the text alone, because an attribute carries a presence mark beside its
 * value. Values are neither checked nor interpreted here, so ranges, units and the links between
 * switches and servers are left to the code that reads them.
 */
#include "global_config.h"

namespace KxaPluginAm {

// The base is built first, so whatever it registers precedes the names below. A new setting needs
// both a field in the header and a line here; a field without a registration stays an ordinary
// member that the element knows nothing about. The string is the external name, so renaming a
// member leaves the document format alone, while editing the string changes it.
CAmGlobalConfig::CAmGlobalConfig() : CAmSetting() {
  AddAttribute(L"agentHardening", &m_agentHardening, false);
  AddAttribute(L"agentHardenPassword", &m_agentHardenPassword, false);
  AddAttribute(L"kxmGUID", &m_kxmGUID, false);
  AddAttribute(L"agentGUID", &m_agentGUID, false);
  // Integer attributes take one argument more than bool and text ones: the 0 is the default value,
  // and the closing flag follows it.
  AddAttribute(L"timeoutEpsecScanRequest", &m_timeoutEpsecScanRequest, 0, false);
  AddAttribute(L"timeoutKxamCommandChannel", &m_timeoutKxamCommandChannel, 0, false);
  AddAttribute(L"sapFeatureOn", &m_sapFeatureOn, false);
  // The switch, the global-server choice, the server text and the proxy id are four independent
  // attributes. Nothing here makes the server depend on the switch, so a reader must combine them
  // itself.
  AddAttribute(L"enableVorraQuery", &m_enableVorraQuery, false);
  AddAttribute(L"vorraUseGlobalServer", &m_vorraUseGlobalServer, false);
  AddAttribute(L"vorraServer", &m_vorraServer, false);
  AddAttribute(L"vorraProxyIDForGlobal", &m_vorraProxyIDForGlobal, 0, false);
  AddAttribute(L"kxmProxyIDForGlobal", &m_kxmProxyIDForGlobal, 0, false);
  AddAttribute(L"enableFoskQuery", &m_enableFoskQuery, false);
  AddAttribute(L"foskUseGlobalServer", &m_foskUseGlobalServer, false);
  AddAttribute(L"foskServer", &m_foskServer, false);
  AddAttribute(L"foskProxyIDForGlobal", &m_foskProxyIDForGlobal, 0, false);
  AddAttribute(L"enableQmtlRealtimeScanSystemClean", &m_enableQmtlRealtimeScanSystemClean, false);
  AddAttribute(L"disableQmtlCommonScanCache", &m_disableQmtlCommonScanCache, false);
  AddAttribute(L"enableSparseFileQmtlScan", &m_enableSparseFileQmtlScan, false);
  AddAttribute(L"additionalVorraSafetyNetErrCode", &m_additionalVorraSafetyNetErrCode, false);
  AddAttribute(L"enableEngineUpdate", &m_enableEngineUpdate, false);
  AddAttribute(L"databaseKey", &m_databaseKey, false);
  AddAttribute(L"maxSelfExtractRTScanSizeMB", &m_maxSelfExtractRTScanSizeMB, 0, false);
  AddAttribute(L"enableQVSignedProcessExclusion", &m_enableQVSignedProcessExclusion, false);
  AddAttribute(L"enableWildcardExclusion", &m_enableWildcardExclusion, false);
  AddAttribute(L"disableQmtlFileCopyCache", &m_disableQmtlFileCopyCache, false);
  AddAttribute(L"disableQmtlRemoteNonPEFileScan", &m_disableQmtlRemoteNonPEFileScan, false);
  AddAttribute(L"agentVersion", &m_agentVersion, false);
  AddAttribute(L"hostId", &m_hostId, 0, false);
  AddAttribute(L"hostGuid", &m_hostGuid, false);
  AddAttribute(L"hostName", &m_hostName, false);
  AddAttribute(L"tenantId", &m_tenantId, 0, false);
  AddAttribute(L"tenantGuid", &m_tenantGuid, false);
  AddAttribute(L"tenantName", &m_tenantName, false);
  AddAttribute(L"enableWindowsAMSIEventProvider", &m_enableWindowsAMSIEventProvider, false);
  AddAttribute(L"enableWindowsResumeThreadsForDriverUnload", &m_enableWindowsResumeThreadsForDriverUnload, false);
  AddAttribute(L"companyId", &m_companyId, false);
  AddAttribute(L"enableImRealtime", &m_enableImRealtime, false);
  AddAttribute(L"threadPoolMode", &m_threadPoolMode, 0, false);
  AddAttribute(L"enableContainerFileOnAccessScan", &m_enableContainerFileOnAccessScan, false);
  AddAttribute(L"enableDriverFallback", &m_enableDriverFallback, false);
  AddAttribute(L"deviceControlConfig", &m_deviceControlConfig, false);
  AddAttribute(L"enableCleanScanTempFilesOnPatternUpdate", &m_enableCleanScanTempFilesOnPatternUpdate, false);
  AddAttribute(L"enableAmRtsAsyncScanAction", &m_enableAmRtsAsyncScanAction, false);
  AddAttribute(L"enableWindowsNotifierAMPPL", &m_enableWindowsNotifierAMPPL, false);
  AddAttribute(L"zqbHostGUID", &m_zqbHostGUID, false);
  AddAttribute(L"zqbTenantGUID", &m_zqbTenantGUID, false);
  AddAttribute(L"zqbInvUrl", &m_zqbInvUrl, false);
  AddAttribute(L"zqbHardcodeDeviceKey", &m_zqbHardcodeDeviceKey, false);
  AddAttribute(L"zqbDeviceKey", &m_zqbDeviceKey, false);
  AddAttribute(L"zqbBackendUrl", &m_zqbBackendUrl, false);
  AddAttribute(L"zqbDeviceID", &m_zqbDeviceID, false);
  AddAttribute(L"zqbServerKey", &m_zqbServerKey, false);
  AddAttribute(L"patternRingID", &m_patternRingID, 0, false);
  AddAttribute(L"patternRingPaused", &m_patternRingPaused, false);
  // Registered as text, unlike the integer level that follows, so any number in it has to be
  // parsed by the reader.
  AddAttribute(L"cpuUsage", &m_cpuUsage, false);
  AddAttribute(L"smartSleepLevel", &m_smartSleepLevel, 0, false);
  AddAttribute(L"eventSourceMode", &m_eventSourceMode, 0, false);
  AddAttribute(L"enableQueryUserSid", &m_enableQueryUserSid, false);
  AddAttribute(L"zqbIsWQK", &m_zqbIsWQK, false);
  AddAttribute(L"sysRootCA", &m_sysRootCA, false);
  // The children are members held by value, so they are fully constructed before this body runs
  // and can be attached by address. They live exactly as long as this object and must not be
  // deleted through the tree.
  AddChild(&m_notificationConfiguration);
  AddChild(&m_rvnFeedbackConfiguration);
  AddChild(&m_proxyConfigurations);
  AddChild(&m_scanCacheSetting);
  AddChild(&m_suspiciousObjects);
  AddChild(&m_soraqXSetting);
  AddChild(&m_features);
  AddChild(&m_zipgateSetting);
  AddChild(&m_hypersensitiveModeSetting);
}
CAmGlobalConfig::~CAmGlobalConfig() = default;

// Passing the object along with the field lets the helper update the presence mark together with
// the text. Assigning the member directly would change only the text.
void CAmGlobalConfig::SetAgentHardenPassword(const wxString &text) { AssignWideText(*this, &m_agentHardenPassword, text); }
void CAmGlobalConfig::SetDatabaseKey(const wxString &text) { AssignWideText(*this, &m_databaseKey, text); }
void CAmGlobalConfig::SetZQBHardcodeDeviceKey(const wxString &text) { AssignWideText(*this, &m_zqbHardcodeDeviceKey, text); }
void CAmGlobalConfig::SetZQBDeviceKey(const wxString &text) { AssignWideText(*this, &m_zqbDeviceKey, text); }
void CAmGlobalConfig::SetZQBServerKey(const wxString &text) { AssignWideText(*this, &m_zqbServerKey, text); }

}  // namespace KxaPluginAm
