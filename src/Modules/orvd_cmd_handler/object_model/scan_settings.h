// The base of the global configuration, "AntiMalwareSetting", with its six
// settings: cloud scan, quarantine, spyware, scan limits, scan options and
// the engine extension.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_SCAN_SETTINGS_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_SCAN_SETTINGS_H

#include "am_element.h"

namespace KxaPluginAm {

// Declares the global scan settings as six small XML-mapped classes and one parent, CAmSetting,
// that contains them by value. The members are bare storage; the constructors bind them to
// attribute names, and presence in the document is tracked by the object and not by the field. A
// boolean that reads false therefore does not tell whether the attribute was given. KXA_AM_ELEMENT
// also declares the constructor and destructor, which is why a class using it needs both defined
// in a source file.
class CAmPLUVSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmPLUVSetting, "PluvSetting")

  bool m_lumiSweepEnabled;
  // One text for all the servers, despite the plural name; splitting it is left to the reader of
  // the field.
  wxString m_lumiSweepServers;
  bool m_useGlobalScanServer;
  wxString m_globalScanServer;
  bool m_disableVerifyPeer;
  int32_t m_lumiSweepProxyIDForGlobal;
  bool m_lumiSweepAllowFallbackToGlobal;
  int32_t m_lumiSweepServerCheckTimes;
  wxString m_proxyHost;
  bool m_proxyEnable;
  wxString m_proxyUser;
  wxString m_proxyPasswd;
  bool m_proxyAuth;
  int32_t m_proxyPort;
};

class CAmQuarantineSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmQuarantineSetting, "QuarantineSetting")

  int32_t m_maxQuarantinedSpaceMB;
  int32_t m_maxGuestQuarantinedSpaceMB;
  // A signed 32-bit byte count, so the largest limit it can hold is 2147483647, one byte short of
  // 2 GiB.
  int32_t m_maxQuarantinedFileSizeBytes;
  bool m_enableAutoPurgeQuarantinedFolder;
};

class CAmAntiSpywareSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmAntiSpywareSetting, "AntiSpywareSetting")

  bool m_approvedListEnabled;
  wxString m_approvedSpywares;
};

class CAmScanLimitationSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmScanLimitationSetting, "ScanLimitationSetting")

  int32_t m_maxFileScanSize;
  bool m_multiThreadScan;
  int32_t m_multiThreadScanCount;
};

class CAmScanOptionSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmScanOptionSetting, "ScanOptionSetting")
  // Stores UTF-8 text (NULL or invalid UTF-8: the empty text) and marks it present.
  void SetSkipODSFileSystemType(const char *text);

  bool m_enableQmtlRTSWriteEventDeferredScan;
  bool m_enableWriteDeferredScan;
  // The on-demand and real-time lists are separate texts, and SetSkipODSFileSystemType changes
  // just this one.
  wxString m_skipFileSystemTypeListForOnDemandScan;
  wxString m_skipFileSystemTypeListForRTScan;
  wxString m_disabledGlassOwlEventIDList;
  bool m_eventDenyListEnabled;
  int32_t m_ezapiRationalScanMode;
  bool m_enableDeleteActionBackup;
};

class CAmEzapiXSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmEzapiXSetting, "EzapiXSetting")

  bool m_scanEnabled;
  bool m_fetchPatternWithNewYjid;
  bool m_whiteParentProcessEnabled;
  bool m_enableEzapixAssessmentMode;
};

// Stands after the six settings because it holds them by value, which needs their complete types.
class CAmSetting : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmSetting, "AntiMalwareSetting")

  CAmPLUVSetting m_pluvSetting;
  CAmQuarantineSetting m_quarantineSetting;
  CAmAntiSpywareSetting m_antiSpywareSetting;
  CAmScanLimitationSetting m_scanLimitationSetting;
  CAmScanOptionSetting m_scanOptionSetting;
  CAmEzapiXSetting m_ezapiXSetting;
};

}  // namespace KxaPluginAm

#endif
