/*
 * Binds the members of the global scan settings to the names they have in the XML document. Each
 * constructor passes the address of a member together with its wide-string name to XMLObject, and
 * CAmSetting then adds the six finished settings as its children. Apart from one text setter there
 * is no other logic: reading and writing go through the bindings made here. The literals are the
 * document's names, so renaming a member leaves the format alone, whereas changing a literal
 * changes it.
 */
#include "scan_settings.h"

namespace KxaPluginAm {

// Integers are registered with a number before the final flag, while booleans and texts take the
// flag alone. A new attribute has to follow the form that belongs to its member's type.
CAmPLUVSetting::CAmPLUVSetting() : XMLObject(false, true) {
  AddAttribute(L"lumiSweepEnabled", &m_lumiSweepEnabled, false);
  AddAttribute(L"lumiSweepServers", &m_lumiSweepServers, false);
  AddAttribute(L"useGlobalScanServer", &m_useGlobalScanServer, false);
  AddAttribute(L"globalScanServer", &m_globalScanServer, false);
  AddAttribute(L"disableVerifyPeer", &m_disableVerifyPeer, false);
  AddAttribute(L"lumiSweepProxyIDForGlobal", &m_lumiSweepProxyIDForGlobal, 0, false);
  AddAttribute(L"lumiSweepAllowFallbackToGlobal", &m_lumiSweepAllowFallbackToGlobal, false);
  // Passes 1 where the other integers of these settings pass 0, which is easily lost when a line
  // is copied.
  AddAttribute(L"lumiSweepServerCheckTimes", &m_lumiSweepServerCheckTimes, 1, false);
  AddAttribute(L"proxyHost", &m_proxyHost, false);
  AddAttribute(L"proxyEnable", &m_proxyEnable, false);
  AddAttribute(L"proxyUser", &m_proxyUser, false);
  AddAttribute(L"proxyPasswd", &m_proxyPasswd, false);
  AddAttribute(L"proxyAuth", &m_proxyAuth, false);
  AddAttribute(L"proxyPort", &m_proxyPort, 0, false);
}
CAmPLUVSetting::~CAmPLUVSetting() = default;

CAmQuarantineSetting::CAmQuarantineSetting() : XMLObject(false, true) {
  AddAttribute(L"maxQuarantinedSpaceMB", &m_maxQuarantinedSpaceMB, 0, false);
  AddAttribute(L"maxGuestQuarantinedSpaceMB", &m_maxGuestQuarantinedSpaceMB, 0, false);
  // Counted in bytes, unlike the two space limits above it, which are in MB: 10 MB is 10 for those
  // but 10485760 here.
  AddAttribute(L"maxQuarantinedFileSizeBytes", &m_maxQuarantinedFileSizeBytes, 0, false);
  AddAttribute(L"enableAutoPurgeQuarantinedFolder", &m_enableAutoPurgeQuarantinedFolder, false);
}
CAmQuarantineSetting::~CAmQuarantineSetting() = default;

CAmAntiSpywareSetting::CAmAntiSpywareSetting() : XMLObject(false, true) {
  AddAttribute(L"approvedListEnabled", &m_approvedListEnabled, false);
  AddAttribute(L"approvedSpywares", &m_approvedSpywares, false);
}
CAmAntiSpywareSetting::~CAmAntiSpywareSetting() = default;

CAmScanLimitationSetting::CAmScanLimitationSetting() : XMLObject(false, true) {
  AddAttribute(L"maxFileScanSize", &m_maxFileScanSize, 0, false);
  AddAttribute(L"multiThreadScan", &m_multiThreadScan, false);
  AddAttribute(L"multiThreadScanCount", &m_multiThreadScanCount, 0, false);
}
CAmScanLimitationSetting::~CAmScanLimitationSetting() = default;

CAmScanOptionSetting::CAmScanOptionSetting() : XMLObject(false, true) {
  AddAttribute(L"enableQmtlRTSWriteEventDeferredScan", &m_enableQmtlRTSWriteEventDeferredScan, false);
  AddAttribute(L"enableWriteDeferredScan", &m_enableWriteDeferredScan, false);
  AddAttribute(L"skipFileSystemTypeListForOnDemandScan", &m_skipFileSystemTypeListForOnDemandScan, false);
  AddAttribute(L"skipFileSystemTypeListForRTScan", &m_skipFileSystemTypeListForRTScan, false);
  AddAttribute(L"disabledGlassOwlEventIDList", &m_disabledGlassOwlEventIDList, false);
  AddAttribute(L"eventDenyListEnabled", &m_eventDenyListEnabled, false);
  AddAttribute(L"ezapiRationalScanMode", &m_ezapiRationalScanMode, 0, false);
  // The last argument is true here and false for the other attributes of these settings, so keep
  // the difference when editing the list.
  AddAttribute(L"enableDeleteActionBackup", &m_enableDeleteActionBackup, true);
}
CAmScanOptionSetting::~CAmScanOptionSetting() = default;

void CAmScanOptionSetting::SetSkipODSFileSystemType(const char *text) {
  // Goes through AssignUtf8Text with the object itself, because the attribute must also be marked
  // present; assigning to the member alone would change the text without that mark.
  AssignUtf8Text(*this, &m_skipFileSystemTypeListForOnDemandScan, text);
}

CAmEzapiXSetting::CAmEzapiXSetting() : XMLObject(false, true) {
  AddAttribute(L"scanEnabled", &m_scanEnabled, false);
  AddAttribute(L"fetchPatternWithNewYjid", &m_fetchPatternWithNewYjid, false);
  AddAttribute(L"whiteParentProcessEnabled", &m_whiteParentProcessEnabled, false);
  AddAttribute(L"enableEzapixAssessmentMode", &m_enableEzapixAssessmentMode, false);
}
CAmEzapiXSetting::~CAmEzapiXSetting() = default;

// The children are members held by value and are fully constructed before this body runs, so their
// own attributes are already registered when they are added. They live exactly as long as this
// object, and nothing may delete them separately.
CAmSetting::CAmSetting() : XMLObject(false, true) {
  AddChild(&m_pluvSetting);
  AddChild(&m_quarantineSetting);
  AddChild(&m_antiSpywareSetting);
  AddChild(&m_scanLimitationSetting);
  AddChild(&m_scanOptionSetting);
  AddChild(&m_ezapiXSetting);
}
CAmSetting::~CAmSetting() = default;

}  // namespace KxaPluginAm
