// Children of the global configuration beside its base: cloud feedback, scan
// cache sizes, suspicious objects, machine-learning servers and Zipgate.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_GLOBAL_SERVICES_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_GLOBAL_SERVICES_H

#include "am_element.h"

namespace KxaPluginAm {

// The two feedback intervals, by minutes and by threats, are separate integers with a default of
// 0, and no rule here ranks one above the other.
class CRVNFeedbackConfiguration : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CRVNFeedbackConfiguration, "RVNFeedbackSetting")

  bool m_enableFeedback;
  bool m_forceDisableVorraFeedback;
  int32_t m_industryType;
  bool m_enableSuspiciusFileFeedback;
  int32_t m_feedbackIntevalByMinutes;
  int32_t m_feedbackIntevalByThreats;
  int32_t m_bandwidthLimitation;
  wxString m_parentGuid;
  int32_t m_proxyId;
};

// Three separate entry limits and one limit on concurrent scans, each with a default of 0. What a
// limit of 0 means is up to the reader.
class CAmScanCacheSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmScanCacheSetting, "ScanCacheSettings")

  int32_t m_maxEntriesAM;
  int32_t m_maxEntriesAMRT;
  int32_t m_maxEntriesIM;
  int32_t m_maxConcurrentScans;
};

// The CRC and the SHA-1 are kept as text, so their length and letter case are not normalised here.
class CAmSuspiciousObject : public KxaCore::CIdNameObject {
  KXA_AM_ELEMENT(CAmSuspiciousObject, "SuspiciousObject")

  wxString m_ruleName;
  wxString m_filterCRC;
  wxString m_sha1;
  int32_t m_detectedAction;
  int32_t m_sourceType;
  int64_t m_expireTime;
};

// Holds entries of one type only, fixed by the template argument; the element name differs from
// that of an entry by the final "s".
class CAmSuspiciousObjects : public CAmListOf<CAmSuspiciousObject> {
  KXA_AM_ELEMENT(CAmSuspiciousObjects, "SuspiciousObjects")
};

class CAmSoraqXSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmSoraqXSetting, "SoraqXSetting")

  wxString m_soraqxServer;
  wxString m_soraqxBehaviorServer;
  int32_t m_soraqxProxyIDForGlobal;
};

// The status is free text and the times are 64-bit integers, stored without any unit conversion.
class CZipgateSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CZipgateSetting, "ZipgateSetting")

  wxString m_status;
  int64_t m_durationSecond;
  int64_t m_uploadIntervalSecond;
  int64_t m_startTime;
};

}  // namespace KxaPluginAm

#endif
