/*
 * Registers the attributes of the setting groups that hang below the global configuration, and of
 * the entries in its suspicious-object list. Each constructor only binds names to fields; the
 * global configuration then attaches the finished groups as its children. The list class adds no
 * attributes of its own and leaves the handling of entries to its base.
 */
#include "global_services.h"

namespace KxaPluginAm {

CRVNFeedbackConfiguration::CRVNFeedbackConfiguration() : XMLObject(false, true) {
  AddAttribute(L"enableFeedback", &m_enableFeedback, false);
  AddAttribute(L"forceDisableVorraFeedback", &m_forceDisableVorraFeedback, false);
  AddAttribute(L"industryType", &m_industryType, 0, false);
  AddAttribute(L"enableSuspiciusFileFeedback", &m_enableSuspiciusFileFeedback, false);
  // The literal is the external name exactly as spelled, so it has to stay in step with the
  // documents exchanged, whatever the member is called.
  AddAttribute(L"feedbackIntevalByMinutes", &m_feedbackIntevalByMinutes, 0, false);
  AddAttribute(L"feedbackIntevalByThreats", &m_feedbackIntevalByThreats, 0, false);
  AddAttribute(L"bandwidthLimitation", &m_bandwidthLimitation, 0, false);
  AddAttribute(L"parentGuid", &m_parentGuid, false);
  AddAttribute(L"proxyId", &m_proxyId, 0, false);
}
CRVNFeedbackConfiguration::~CRVNFeedbackConfiguration() = default;

CAmScanCacheSetting::CAmScanCacheSetting() : XMLObject(false, true) {
  AddAttribute(L"maxEntriesAM", &m_maxEntriesAM, 0, false);
  AddAttribute(L"maxEntriesAMRT", &m_maxEntriesAMRT, 0, false);
  AddAttribute(L"maxEntriesIM", &m_maxEntriesIM, 0, false);
  AddAttribute(L"maxConcurrentScans", &m_maxConcurrentScans, 0, false);
}
CAmScanCacheSetting::~CAmScanCacheSetting() = default;

// An entry of the list below, built on CIdNameObject instead of plain XMLObject; only the
// attributes that this class adds to that base are registered here.
CAmSuspiciousObject::CAmSuspiciousObject() : CIdNameObject(true) {
  AddAttribute(L"ruleName", &m_ruleName, false);
  AddAttribute(L"filterCRC", &m_filterCRC, false);
  AddAttribute(L"sha1", &m_sha1, false);
  AddAttribute(L"detectedAction", &m_detectedAction, 0, false);
  AddAttribute(L"sourceType", &m_sourceType, 0, false);
  // A 64-bit field, unlike the two integers before it. The call looks the same because the width
  // comes from the pointer type.
  AddAttribute(L"expireTime", &m_expireTime, 0, false);
}
CAmSuspiciousObject::~CAmSuspiciousObject() = default;

// The initialiser names XMLObjectListOf although the header derives from CAmListOf. A constructor
// can initialise only a direct base, so CAmListOf has to be another name for that template.
CAmSuspiciousObjects::CAmSuspiciousObjects() : XMLObjectListOf(true, false) {}
CAmSuspiciousObjects::~CAmSuspiciousObjects() = default;

CAmSoraqXSetting::CAmSoraqXSetting() : XMLObject(false, true) {
  AddAttribute(L"soraqxServer", &m_soraqxServer, false);
  AddAttribute(L"soraqxBehaviorServer", &m_soraqxBehaviorServer, false);
  AddAttribute(L"soraqxProxyIDForGlobal", &m_soraqxProxyIDForGlobal, 0, false);
}
CAmSoraqXSetting::~CAmSoraqXSetting() = default;

CZipgateSetting::CZipgateSetting() : XMLObject(false, true) {
  AddAttribute(L"status", &m_status, false);
  AddAttribute(L"durationSecond", &m_durationSecond, 0, false);
  AddAttribute(L"uploadIntervalSecond", &m_uploadIntervalSecond, 0, false);
  AddAttribute(L"startTime", &m_startTime, 0, false);
}
CZipgateSetting::~CZipgateSetting() = default;

}  // namespace KxaPluginAm
