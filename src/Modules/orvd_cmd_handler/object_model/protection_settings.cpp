/*
 * Binds the members of several settings elements to their wire attribute names. Each constructor
 * gives the base class a name and the address of a member, which is how the base can reach the
 * value. The one nested part is the certificate exclusion, which holds a list element whose
 * entries are certificates. The other elements stand alone, and no setting is interpreted or
 * range-checked here.
 */
#include "protection_settings.h"

namespace KxaPluginAm {

CAppControl::CAppControl() : XMLObject(false, true) {
  AddAttribute(L"trueFileTypeCheck", &m_trueFileTypeCheck, false);
}
CAppControl::~CAppControl() = default;

CProtectionLoss::CProtectionLoss() : XMLObject(false, true) {
  AddAttribute(L"version", &m_version, false);
  AddAttribute(L"engineUpdateTime", &m_engineUpdateTime, false);
  AddAttribute(L"configID", &m_configID, false);
  AddAttribute(L"inventoryUpdateTime", &m_inventoryUpdateTime, false);
  AddAttribute(L"configUpdateTime", &m_configUpdateTime, false);
}
CProtectionLoss::~CProtectionLoss() = default;

CAmExclusionCert::CAmExclusionCert() : XMLObject(false, true) {
  AddAttribute(L"sha1", &m_sha1, false);
  AddAttribute(L"sha256", &m_sha256, false);
  AddAttribute(L"cn", &m_cn, false);
}
CAmExclusionCert::~CAmExclusionCert() = default;

// An initialiser list can name only a direct or virtual base, so XMLObjectListOf here stands for
// CAmListOf<CAmExclusionCert>. The list passes true, false where the plain elements pass false,
// true.
CAmExclusionCerts::CAmExclusionCerts() : XMLObjectListOf(true, false) {}
CAmExclusionCerts::~CAmExclusionCerts() = default;

CAmCertExclusion::CAmCertExclusion() : XMLObject(false, true) {
  AddAttribute(L"enable", &m_enable, false);
  AddAttribute(L"enableOnDemandQueryCert", &m_enableOnDemandQueryCert, false);
  AddChild(&m_exclusionCerts);
}
CAmCertExclusion::~CAmCertExclusion() = default;

CAmAmsiExclusion::CAmAmsiExclusion() : XMLObject(false, true) {
  AddAttribute(L"appNameMask", &m_appNameMask, 0, false);
}
CAmAmsiExclusion::~CAmAmsiExclusion() = default;

CAmProcessMemoryScanSetting::CAmProcessMemoryScanSetting() : XMLObject(false, true) {
  AddAttribute(L"manualProcessMemoryScanEnabled", &m_manualProcessMemoryScanEnabled, false);
  AddAttribute(L"realtimeProcessMemoryScanEnabled", &m_realtimeProcessMemoryScanEnabled, false);
  // -1 cannot be a real delay, interval or queue size, so passing it instead of 0 leaves 0 free as
  // a value of its own. The units differ: the first two times are in seconds, the scan interval in
  // milliseconds.
  AddAttribute(L"processMemoryScanDeferTimeInSecond", &m_processMemoryScanDeferTimeInSecond, -1, false);
  AddAttribute(L"keldProcessMemoryScanTimeoutInSecond", &m_keldProcessMemoryScanTimeoutInSecond, -1, false);
  AddAttribute(L"processMemoryScanScanIntervalInMilliSecond", &m_processMemoryScanScanIntervalInMilliSecond, -1, false);
  AddAttribute(L"processMemoryScanQueueSize", &m_processMemoryScanQueueSize, -1, false);
}
CAmProcessMemoryScanSetting::~CAmProcessMemoryScanSetting() = default;

CAmUMHSetting::CAmUMHSetting() : XMLObject(false, true) {
  AddAttribute(L"compatInitRoutineEnabled", &m_compatInitRoutineEnabled, false);
}
CAmUMHSetting::~CAmUMHSetting() = default;

CAmHypersensitiveModeSetting::CAmHypersensitiveModeSetting() : XMLObject(false, true) {
  AddAttribute(L"hyperSensitiveModeEnabled", &m_hyperSensitiveModeEnabled, false);
  AddAttribute(L"suspiciousTriggerType", &m_suspiciousTriggerType, 0, false);
}
CAmHypersensitiveModeSetting::~CAmHypersensitiveModeSetting() = default;

}  // namespace KxaPluginAm
