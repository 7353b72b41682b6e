// The application-control section "AC" of the metrics document and its list.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_AC_METRICS_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_AC_METRICS_H

#include "am_element.h"
#include "events.h"

namespace KxaPluginAm {

// One set of application-control figures, written as an element named AC. The macro opens a public
// section and leaves it open, so the fields are public and filling code can store into them
// directly. A field reaches the framework only through its registration in the constructor, so a
// new member needs a matching AddAttribute line there.
class CAcMetricsEvent : public CAmObject {
  // Declares the constructor and destructor, which is why the source file must define both. The
  // element name comes in two forms: the static one works without an object, the virtual one
  // answers through a base pointer.
  KXA_AM_ELEMENT(CAcMetricsEvent, "AC")
  void SetACEngine(const char *text);

  // Narrower than the counters that follow, so a 64-bit value stored here must fit in 32 bits.
  int32_t m_inventoryBuildStatus;
  int64_t m_inventoryScanTimeStart;
  int64_t m_inventoryScanTimeEnd;
  int64_t m_inventoryDriveVisited;
  int64_t m_inventoryAdsVisited;
  int64_t m_inventoryCloudFileVisited;
  int64_t m_inventoryFolderVisited;
  int64_t m_inventoryItemsVisited;
  int64_t m_inventoryItemsInventoried;
  int64_t m_inventoryBytesInventoried;
  int64_t m_inventoryAborted;
  int64_t m_inventoryHashError;
  int64_t m_inventoryStoreItemError;
  int64_t m_importCount;
  int64_t m_importSuccess;
  int64_t m_importFail;
  int64_t m_inventoryReportSent;
  int64_t m_inventoryReportError;
  int64_t m_eventReportSent;
  int64_t m_eventReportError;
  int64_t m_eventReportDedup;
  int64_t m_eventReportDropped;
  int64_t m_eventReportInQueue;
  int64_t m_evtPreCreateProcess;
  int64_t m_evtPreCreateProcessEx;
  int64_t m_evtPreCreateProcessHandled;
  int64_t m_evtPreMmapProcess;
  int64_t m_evtPreMmapProcessHandled;
  int64_t m_evtPreCreateProcessWithCmdLine;
  int64_t m_acProcessAllowCache;
  int64_t m_acProcessAllowBuilding;
  int64_t m_acProcessAllowImportingRuleset;
  int64_t m_acProcessAllow;
  int64_t m_acProcessBlock;
  int64_t m_acProcessBlockUnrecognized;
  int64_t m_acProcessAllowUnrecognizedDetectOnly;
  int64_t m_acProcessErrorHash;
  int64_t m_acProcessErrorSid;
  int64_t m_acProcessErrorFileInfo;
  int64_t m_acProcessErrorLongPath;
  int64_t m_acProcessHashCount;
  int64_t m_evtFilePreCreate;
  int64_t m_evtFilePreCreateHandled;
  int64_t m_evtFilePostClose;
  int64_t m_evtFilePostChmod;
  int64_t m_evtFileRename;
  int64_t m_evtFileCloudFileIgnore;
  int64_t m_evtFileRemoteFileIgnore;
  int64_t m_evtFileCloudFileExecution;
  int64_t m_evtFileRemoteFileExecution;
  int64_t m_evtFileNotInterestedFile;
  int64_t m_acFileAllowCache;
  int64_t m_acFileAllowBuilding;
  int64_t m_acFileAllowImportingRuleset;
  int64_t m_acFileAllow;
  int64_t m_acFileBlock;
  int64_t m_acFileUnrecognizedLockdown;
  int64_t m_acFileUnrecognizedDetectOnly;
  int64_t m_acFileDrift;
  int64_t m_acFileErrorHash;
  int64_t m_acFileProcessImgPath;
  int64_t m_acFileErrorFileInfo;
  int64_t m_acFileHashCount;
  int64_t m_evtFilePreCreateFromContainer;
  int64_t m_evtFilePostCloseFromContainer;
  int64_t m_evtFilePostChmodFromContainer;
  int64_t m_evtFilePostRenameFromContainer;
  int64_t m_evtPreCreateProcessFromContainer;
  int64_t m_evtPreMmapProcessFromContainer;
  int64_t m_ctrlInterpreterMatched;
  int64_t m_ctrlMsiInstallationMatched;
  int64_t m_ctrlNotInFixedDriveForWL;
  int64_t m_ctrlDropFileEvtReportQueueFull;
  int64_t m_ctrlDropProcessEvtReportQueueFull;
  // Filled through SetACEngine rather than by plain assignment: the setter also marks the
  // attribute present, which assigning to the wxString alone does not do.
  wxString m_acengine;
  int64_t m_engStart;
  int64_t m_engStartError;
  int64_t m_engStop;
  int64_t m_engStopError;
  int64_t m_engStoreItem;
  int64_t m_engStoreItemError;
  int64_t m_engAppCtl;
  int64_t m_engAppCtlError;
  int64_t m_engGetInventory;
  int64_t m_engGetInventoryError;
  int64_t m_engSetRuleset;
  int64_t m_engSetRulesetError;
  int64_t m_engGetMetrics;
  int64_t m_engGetMetricsError;
  int64_t m_engSetConfig;
  int64_t m_engSetConfigError;
  int64_t m_engPurgeDb;
  int64_t m_engPurgeDbError;
  int64_t m_engFlushDbBuffer;
  int64_t m_engFlushDbBufferError;
  // The one yes-or-no value of the class; its registration takes no 0 argument, unlike those of
  // the integers.
  bool m_acScanSuccess;
  int64_t m_acScanRetries;
  int64_t m_acScanFailedDirs;
};

// Groups AC elements under the name AcMetricsEvents. It adds no fields of its own; making and
// naming the items is the work of the framework's list template behind CAmListOf.
class CAcMetricsEvents : public CAmListOf<CAcMetricsEvent> {
  KXA_AM_ELEMENT(CAcMetricsEvents, "AcMetricsEvents")
};

}  // namespace KxaPluginAm

#endif
