/*
 * Binds the members of the status replies, the scan request and the scan settings to their XML
 * names. The status classes build on each other, so a CAmStatus gathers attributes from its base
 * constructors before adding its own. The request and the scan settings combine attributes with
 * child objects that are members of theirs.
 */
#include "status_requests.h"

namespace KxaPluginAm {

CAmScanStatus::CAmScanStatus() : CScanStatus() {
  AddAttribute(L"moduleStatus", &m_moduleStatus, 0, false);
}
CAmScanStatus::~CAmScanStatus() = default;

// CAmScanStatus runs first and has registered moduleStatus by now, so the six attributes here come
// on top of it and must not repeat it.
CAmStatus::CAmStatus() : CAmScanStatus() {
  AddAttribute(L"imScanStatus", &m_imScanStatus, 0, false);
  AddAttribute(L"imScanType", &m_imScanType, 0, false);
  AddAttribute(L"rcScanStatus", &m_rcScanStatus, 0, false);
  AddAttribute(L"sapAdapterOutOfDate", &m_sapAdapterOutOfDate, false);
  AddAttribute(L"driverOfflineReason", &m_driverOfflineReason, 0, false);
  AddAttribute(L"driverFallback", &m_driverFallback, false);
}
CAmStatus::~CAmStatus() = default;

CKxvaStatus::CKxvaStatus() : XMLObject(false, true) {
  AddAttribute(L"kxamModulesReady", &m_kxamModulesReady, false);
}
CKxvaStatus::~CKxvaStatus() = default;

CAmSpecifiedScanDirectoryList::CAmSpecifiedScanDirectoryList() : XMLObject(false, true) {
  // The registration of this member passes no further argument, unlike its neighbours, so it is
  // given a definite value by hand beforehand.
  m_is_shell_scan = false;
  AddAttribute(L"pathlist", &m_pathlist, false);
  AddAttribute(L"is_shell_scan", &m_is_shell_scan);
  AddAttribute(L"include_system_scan", &m_include_system_scan, false);
}
CAmSpecifiedScanDirectoryList::~CAmSpecifiedScanDirectoryList() = default;

CAmSpecifiedScanProcessList::CAmSpecifiedScanProcessList() : XMLObject(false, true) {
  AddAttribute(L"scanAll", &m_scanAll, false);
}
CAmSpecifiedScanProcessList::~CAmSpecifiedScanProcessList() = default;

// Both children are added whatever the command is, so code that handles a request has to go by cmd
// to know which one matters.
CAmRequest::CAmRequest() : XMLObject(false, true) {
  AddAttribute(L"cmd", &m_cmd, false);
  AddChild(&m_targets);
  AddChild(&m_processMemoryScan);
}
CAmRequest::~CAmRequest() = default;

CAmScanSetting::CAmScanSetting() : XMLObject(false, true) {
  AddAttribute(L"maxConcurrentScans", &m_maxConcurrentScans, 0, false);
  AddChild(&m_scanCacheSetting);
}
CAmScanSetting::~CAmScanSetting() = default;

}  // namespace KxaPluginAm
