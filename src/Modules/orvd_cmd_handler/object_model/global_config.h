// The global anti-malware configuration of the host, root "AmGlobalConfig".
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_GLOBAL_CONFIG_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_GLOBAL_CONFIG_H

#include "am_element.h"
#include "global_services.h"
#include "protection_settings.h"
#include "scan_settings.h"

namespace KxaPluginAm {

// One flat element with nested setting groups. The fields are declared in the same order in which
// the constructor registers them, children first here but last there, which makes it easy to
// compare the two lists when adding an entry. The type of a field decides which form of
// registration it needs: integers are given a default of 0, while bools and texts are given none.
class CAmGlobalConfig : public CAmSetting {
  KXA_AM_ELEMENT(CAmGlobalConfig, "AmGlobalConfig")
  // Secrets: each stores the text as given and marks it present.
  void SetAgentHardenPassword(const wxString &text);
  // This text has a setter of its own, separate from the device and server keys below; setting one
  // of them does not touch the others.
  void SetDatabaseKey(const wxString &text);
  void SetZQBHardcodeDeviceKey(const wxString &text);
  void SetZQBDeviceKey(const wxString &text);
  void SetZQBServerKey(const wxString &text);

  // Embedded by value and attached by address in the constructor, so a reference taken to one of
  // these groups is valid only while this configuration object lives.
  KxaCore::CNotificationConfiguration m_notificationConfiguration;
  CRVNFeedbackConfiguration m_rvnFeedbackConfiguration;
  KxaCore::CProxyConfigurations m_proxyConfigurations;
  CAmScanCacheSetting m_scanCacheSetting;
  CAmSuspiciousObjects m_suspiciousObjects;
  CAmSoraqXSetting m_soraqXSetting;
  KxaCore::CFeatures m_features;
  CZipgateSetting m_zipgateSetting;
  CAmHypersensitiveModeSetting m_hypersensitiveModeSetting;
  bool m_agentHardening;
  wxString m_agentHardenPassword;
  wxString m_kxmGUID;
  wxString m_agentGUID;
  int32_t m_timeoutEpsecScanRequest;
  int32_t m_timeoutKxamCommandChannel;
  bool m_sapFeatureOn;
  bool m_enableVorraQuery;
  bool m_vorraUseGlobalServer;
  wxString m_vorraServer;
  int32_t m_vorraProxyIDForGlobal;
  int32_t m_kxmProxyIDForGlobal;
  bool m_enableFoskQuery;
  bool m_foskUseGlobalServer;
  wxString m_foskServer;
  int32_t m_foskProxyIDForGlobal;
  bool m_enableQmtlRealtimeScanSystemClean;
  bool m_disableQmtlCommonScanCache;
  bool m_enableSparseFileQmtlScan;
  // Held as text despite the name, so comparing it with a numeric code needs a conversion first.
  wxString m_additionalVorraSafetyNetErrCode;
  bool m_enableEngineUpdate;
  wxString m_databaseKey;
  int32_t m_maxSelfExtractRTScanSizeMB;
  bool m_enableQVSignedProcessExclusion;
  bool m_enableWildcardExclusion;
  bool m_disableQmtlFileCopyCache;
  bool m_disableQmtlRemoteNonPEFileScan;
  wxString m_agentVersion;
  // The host has a 32-bit id, a GUID text and a name as three separate attributes, and the tenant
  // fields below follow the same pattern. Nothing keeps the three in step.
  int32_t m_hostId;
  wxString m_hostGuid;
  wxString m_hostName;
  int32_t m_tenantId;
  wxString m_tenantGuid;
  wxString m_tenantName;
  bool m_enableWindowsAMSIEventProvider;
  bool m_enableWindowsResumeThreadsForDriverUnload;
  wxString m_companyId;
  bool m_enableImRealtime;
  int32_t m_threadPoolMode;
  bool m_enableContainerFileOnAccessScan;
  bool m_enableDriverFallback;
  wxString m_deviceControlConfig;
  bool m_enableCleanScanTempFilesOnPatternUpdate;
  bool m_enableAmRtsAsyncScanAction;
  bool m_enableWindowsNotifierAMPPL;
  wxString m_zqbHostGUID;
  wxString m_zqbTenantGUID;
  wxString m_zqbInvUrl;
  // Distinct from m_zqbDeviceKey: each has its own attribute and setter, and no rule here says
  // which one wins when both are present.
  wxString m_zqbHardcodeDeviceKey;
  wxString m_zqbDeviceKey;
  wxString m_zqbBackendUrl;
  wxString m_zqbDeviceID;
  wxString m_zqbServerKey;
  int32_t m_patternRingID;
  bool m_patternRingPaused;
  wxString m_cpuUsage;
  int32_t m_smartSleepLevel;
  int32_t m_eventSourceMode;
  bool m_enableQueryUserSid;
  bool m_zqbIsWQK;
  wxString m_sysRootCA;
};

}  // namespace KxaPluginAm

#endif
