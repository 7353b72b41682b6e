// Feature settings of a VM document that pass through parsing: application
// control, protection-state stamps, certificate and AMSI exclusions,
// process-memory scan, UMH and the hypersensitive mode.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_PROTECTION_SETTINGS_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_PROTECTION_SETTINGS_H

#include "am_element.h"

namespace KxaPluginAm {

class CAppControl : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAppControl, "AppControl")

  bool m_trueFileTypeCheck;
};

// All five stamps are text, the update times included, so working out the span between two times
// means parsing them first.
class CProtectionLoss : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CProtectionLoss, "ProtectionLoss")

  wxString m_version;
  wxString m_engineUpdateTime;
  wxString m_configID;
  wxString m_inventoryUpdateTime;
  wxString m_configUpdateTime;
};

class CAmExclusionCert : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmExclusionCert, "AMExclusionCert")

  wxString m_sha1;
  wxString m_sha256;
  wxString m_cn;
};

// The list and its entries have element names that differ by one letter, "AMExclusionCerts" and
// "AMExclusionCert", so take care not to swap them.
class CAmExclusionCerts : public CAmListOf<CAmExclusionCert> {
  KXA_AM_ELEMENT(CAmExclusionCerts, "AMExclusionCerts")
};

class CAmCertExclusion : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmCertExclusion, "AMCertExclusion")

  CAmExclusionCerts m_exclusionCerts;
  // Independent of the list: clearing it leaves m_exclusionCerts filled, so a reader of the
  // exclusions has to look at both.
  bool m_enable;
  bool m_enableOnDemandQueryCert;
};

class CAmAmsiExclusion : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmAmsiExclusion, "AmsiExclusion")

  int32_t m_appNameMask;
};

class CAmProcessMemoryScanSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmProcessMemoryScanSetting, "ProcessMemoryScanSetting")

  bool m_manualProcessMemoryScanEnabled;
  bool m_realtimeProcessMemoryScanEnabled;
  // The unit is part of the member name: two seconds is 2 here but 2000 in the scan interval
  // below.
  int32_t m_processMemoryScanDeferTimeInSecond;
  int32_t m_keldProcessMemoryScanTimeoutInSecond;
  int32_t m_processMemoryScanScanIntervalInMilliSecond;
  int32_t m_processMemoryScanQueueSize;
};

class CAmUMHSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmUMHSetting, "UMHSetting")

  bool m_compatInitRoutineEnabled;
};

// The element name has a capital S in "HyperSensitive" and the class name does not. XML names are
// case-sensitive, so the string must keep its spelling.
class CAmHypersensitiveModeSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmHypersensitiveModeSetting, "HyperSensitiveModeSetting")

  bool m_hyperSensitiveModeEnabled;
  int32_t m_suspiciousTriggerType;
};

}  // namespace KxaPluginAm

#endif
