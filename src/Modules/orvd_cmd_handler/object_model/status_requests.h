// Status replies ("AmStatus", "KxvaStatus") and the classes of requests and
// scan settings that the agent may send.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_STATUS_REQUESTS_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_STATUS_REQUESTS_H

#include "am_element.h"
#include "global_services.h"

namespace KxaPluginAm {

// Declares the objects exchanged with the agent: status replies as a chain of derived classes, and
// requests and scan settings as parents with nested members. CAmStatus inherits the fields of
// CAmScanStatus, which in turn extends the general CScanStatus, so one object carries all three
// layers. The request holds its scan targets and its process-memory options by value, so neither
// is ever null.
class CAmScanStatus : public KxaCore::CScanStatus {
  KXA_AM_ELEMENT(CAmScanStatus, "AmScanStatus")

  int32_t m_moduleStatus;
};

class CAmStatus : public CAmScanStatus {
  KXA_AM_ELEMENT(CAmStatus, "AmStatus")

  int32_t m_imScanStatus;
  int32_t m_imScanType;
  int32_t m_rcScanStatus;
  bool m_sapAdapterOutOfDate;
  int32_t m_driverOfflineReason;
  bool m_driverFallback;
};

class CKxvaStatus : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CKxvaStatus, "KxvaStatus")

  bool m_kxamModulesReady;
};

// Its element name is "Targets", which the class name does not suggest; search for that string
// when following a request in the document.
class CAmSpecifiedScanDirectoryList : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmSpecifiedScanDirectoryList, "Targets")

  wxString m_pathlist;
  bool m_is_shell_scan;
  bool m_include_system_scan;
};

class CAmSpecifiedScanProcessList : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmSpecifiedScanProcessList, "ProcessMemoryScan")

  bool m_scanAll;
};

class CAmRequest : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmRequest, "Request")

  CAmSpecifiedScanDirectoryList m_targets;
  CAmSpecifiedScanProcessList m_processMemoryScan;
  wxString m_cmd;
};

class CAmScanSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmScanSetting, "ScanSettings")

  CAmScanCacheSetting m_scanCacheSetting;
  int32_t m_maxConcurrentScans;
};

}  // namespace KxaPluginAm

#endif
