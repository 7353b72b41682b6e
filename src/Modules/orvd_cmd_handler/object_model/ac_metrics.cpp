/*
 * Binds the application-control figures to their names in the metrics document. The constructor
 * registers the address of each field under a literal attribute name, and that address later
 * identifies the attribute, which is how the text setter can mark its own field present. Nothing
 * is counted or added up here: the fields only hold what filling code stores in them, and the list
 * class groups such elements. A field that the constructor does not register has no attribute.
 */
#include "ac_metrics.h"

namespace KxaPluginAm {

// Registers the fields in the order the class declares them, so the two lists can be compared side
// by side when one changes. Name and field are paired by hand: a misspelt name still compiles, and
// so does a name bound to another field of the same type. Renaming a member leaves the document as
// it is; changing the literal does not.
CAcMetricsEvent::CAcMetricsEvent() : CAmObject() {
  // The same form of call serves this 32-bit field and the 64-bit ones below. The pointer's type
  // carries the width, so a change of width is made in the class and this line stays.
  AddAttribute(L"inventoryBuildStatus", &m_inventoryBuildStatus, 0, false);
  AddAttribute(L"inventoryScanTimeStart", &m_inventoryScanTimeStart, 0, false);
  AddAttribute(L"inventoryScanTimeEnd", &m_inventoryScanTimeEnd, 0, false);
  AddAttribute(L"inventoryDriveVisited", &m_inventoryDriveVisited, 0, false);
  AddAttribute(L"inventoryAdsVisited", &m_inventoryAdsVisited, 0, false);
  AddAttribute(L"inventoryCloudFileVisited", &m_inventoryCloudFileVisited, 0, false);
  AddAttribute(L"inventoryFolderVisited", &m_inventoryFolderVisited, 0, false);
  AddAttribute(L"inventoryItemsVisited", &m_inventoryItemsVisited, 0, false);
  AddAttribute(L"inventoryItemsInventoried", &m_inventoryItemsInventoried, 0, false);
  AddAttribute(L"inventoryBytesInventoried", &m_inventoryBytesInventoried, 0, false);
  AddAttribute(L"inventoryAborted", &m_inventoryAborted, 0, false);
  AddAttribute(L"inventoryHashError", &m_inventoryHashError, 0, false);
  AddAttribute(L"inventoryStoreItemError", &m_inventoryStoreItemError, 0, false);
  AddAttribute(L"importCount", &m_importCount, 0, false);
  AddAttribute(L"importSuccess", &m_importSuccess, 0, false);
  AddAttribute(L"importFail", &m_importFail, 0, false);
  AddAttribute(L"inventoryReportSent", &m_inventoryReportSent, 0, false);
  AddAttribute(L"inventoryReportError", &m_inventoryReportError, 0, false);
  AddAttribute(L"eventReportSent", &m_eventReportSent, 0, false);
  AddAttribute(L"eventReportError", &m_eventReportError, 0, false);
  AddAttribute(L"eventReportDedup", &m_eventReportDedup, 0, false);
  AddAttribute(L"eventReportDropped", &m_eventReportDropped, 0, false);
  AddAttribute(L"eventReportInQueue", &m_eventReportInQueue, 0, false);
  AddAttribute(L"evtPreCreateProcess", &m_evtPreCreateProcess, 0, false);
  AddAttribute(L"evtPreCreateProcessEx", &m_evtPreCreateProcessEx, 0, false);
  AddAttribute(L"evtPreCreateProcessHandled", &m_evtPreCreateProcessHandled, 0, false);
  AddAttribute(L"evtPreMmapProcess", &m_evtPreMmapProcess, 0, false);
  AddAttribute(L"evtPreMmapProcessHandled", &m_evtPreMmapProcessHandled, 0, false);
  AddAttribute(L"evtPreCreateProcessWithCmdLine", &m_evtPreCreateProcessWithCmdLine, 0, false);
  AddAttribute(L"acProcessAllowCache", &m_acProcessAllowCache, 0, false);
  AddAttribute(L"acProcessAllowBuilding", &m_acProcessAllowBuilding, 0, false);
  AddAttribute(L"acProcessAllowImportingRuleset", &m_acProcessAllowImportingRuleset, 0, false);
  AddAttribute(L"acProcessAllow", &m_acProcessAllow, 0, false);
  AddAttribute(L"acProcessBlock", &m_acProcessBlock, 0, false);
  // Process names cannot be turned into file names by swapping the prefix: there is
  // acProcessBlockUnrecognized but no acFileBlockUnrecognized, and the file group has
  // acFileUnrecognizedLockdown, with no process name of that form.
  AddAttribute(L"acProcessBlockUnrecognized", &m_acProcessBlockUnrecognized, 0, false);
  AddAttribute(L"acProcessAllowUnrecognizedDetectOnly", &m_acProcessAllowUnrecognizedDetectOnly, 0, false);
  AddAttribute(L"acProcessErrorHash", &m_acProcessErrorHash, 0, false);
  AddAttribute(L"acProcessErrorSid", &m_acProcessErrorSid, 0, false);
  AddAttribute(L"acProcessErrorFileInfo", &m_acProcessErrorFileInfo, 0, false);
  AddAttribute(L"acProcessErrorLongPath", &m_acProcessErrorLongPath, 0, false);
  AddAttribute(L"acProcessHashCount", &m_acProcessHashCount, 0, false);
  AddAttribute(L"evtFilePreCreate", &m_evtFilePreCreate, 0, false);
  AddAttribute(L"evtFilePreCreateHandled", &m_evtFilePreCreateHandled, 0, false);
  AddAttribute(L"evtFilePostClose", &m_evtFilePostClose, 0, false);
  AddAttribute(L"evtFilePostChmod", &m_evtFilePostChmod, 0, false);
  // This name has no "Post" in it, while the container field further down is
  // evtFilePostRenameFromContainer. Code that builds container names by adding the suffix would
  // miss this pair.
  AddAttribute(L"evtFileRename", &m_evtFileRename, 0, false);
  AddAttribute(L"evtFileCloudFileIgnore", &m_evtFileCloudFileIgnore, 0, false);
  AddAttribute(L"evtFileRemoteFileIgnore", &m_evtFileRemoteFileIgnore, 0, false);
  AddAttribute(L"evtFileCloudFileExecution", &m_evtFileCloudFileExecution, 0, false);
  AddAttribute(L"evtFileRemoteFileExecution", &m_evtFileRemoteFileExecution, 0, false);
  AddAttribute(L"evtFileNotInterestedFile", &m_evtFileNotInterestedFile, 0, false);
  AddAttribute(L"acFileAllowCache", &m_acFileAllowCache, 0, false);
  AddAttribute(L"acFileAllowBuilding", &m_acFileAllowBuilding, 0, false);
  AddAttribute(L"acFileAllowImportingRuleset", &m_acFileAllowImportingRuleset, 0, false);
  AddAttribute(L"acFileAllow", &m_acFileAllow, 0, false);
  AddAttribute(L"acFileBlock", &m_acFileBlock, 0, false);
  AddAttribute(L"acFileUnrecognizedLockdown", &m_acFileUnrecognizedLockdown, 0, false);
  AddAttribute(L"acFileUnrecognizedDetectOnly", &m_acFileUnrecognizedDetectOnly, 0, false);
  AddAttribute(L"acFileDrift", &m_acFileDrift, 0, false);
  AddAttribute(L"acFileErrorHash", &m_acFileErrorHash, 0, false);
  AddAttribute(L"acFileProcessImgPath", &m_acFileProcessImgPath, 0, false);
  AddAttribute(L"acFileErrorFileInfo", &m_acFileErrorFileInfo, 0, false);
  AddAttribute(L"acFileHashCount", &m_acFileHashCount, 0, false);
  // Container events have attributes of their own, and nothing here adds them to the plain
  // counters or takes them out. Whether a plain counter already includes them is decided by the
  // code that fills both.
  AddAttribute(L"evtFilePreCreateFromContainer", &m_evtFilePreCreateFromContainer, 0, false);
  AddAttribute(L"evtFilePostCloseFromContainer", &m_evtFilePostCloseFromContainer, 0, false);
  AddAttribute(L"evtFilePostChmodFromContainer", &m_evtFilePostChmodFromContainer, 0, false);
  AddAttribute(L"evtFilePostRenameFromContainer", &m_evtFilePostRenameFromContainer, 0, false);
  AddAttribute(L"evtPreCreateProcessFromContainer", &m_evtPreCreateProcessFromContainer, 0, false);
  AddAttribute(L"evtPreMmapProcessFromContainer", &m_evtPreMmapProcessFromContainer, 0, false);
  AddAttribute(L"ctrlInterpreterMatched", &m_ctrlInterpreterMatched, 0, false);
  AddAttribute(L"ctrlMsiInstallationMatched", &m_ctrlMsiInstallationMatched, 0, false);
  AddAttribute(L"ctrlNotInFixedDriveForWL", &m_ctrlNotInFixedDriveForWL, 0, false);
  AddAttribute(L"ctrlDropFileEvtReportQueueFull", &m_ctrlDropFileEvtReportQueueFull, 0, false);
  AddAttribute(L"ctrlDropProcessEvtReportQueueFull", &m_ctrlDropProcessEvtReportQueueFull, 0, false);
  AddAttribute(L"acengine", &m_acengine, false);
  // From here to engFlushDbBufferError each engine operation has two fields, the plain name and
  // the same name with Error. They are registered independently, so a new operation needs two
  // lines here and two members in the class.
  AddAttribute(L"engStart", &m_engStart, 0, false);
  AddAttribute(L"engStartError", &m_engStartError, 0, false);
  AddAttribute(L"engStop", &m_engStop, 0, false);
  AddAttribute(L"engStopError", &m_engStopError, 0, false);
  AddAttribute(L"engStoreItem", &m_engStoreItem, 0, false);
  AddAttribute(L"engStoreItemError", &m_engStoreItemError, 0, false);
  AddAttribute(L"engAppCtl", &m_engAppCtl, 0, false);
  AddAttribute(L"engAppCtlError", &m_engAppCtlError, 0, false);
  AddAttribute(L"engGetInventory", &m_engGetInventory, 0, false);
  AddAttribute(L"engGetInventoryError", &m_engGetInventoryError, 0, false);
  AddAttribute(L"engSetRuleset", &m_engSetRuleset, 0, false);
  AddAttribute(L"engSetRulesetError", &m_engSetRulesetError, 0, false);
  AddAttribute(L"engGetMetrics", &m_engGetMetrics, 0, false);
  AddAttribute(L"engGetMetricsError", &m_engGetMetricsError, 0, false);
  AddAttribute(L"engSetConfig", &m_engSetConfig, 0, false);
  AddAttribute(L"engSetConfigError", &m_engSetConfigError, 0, false);
  AddAttribute(L"engPurgeDb", &m_engPurgeDb, 0, false);
  AddAttribute(L"engPurgeDbError", &m_engPurgeDbError, 0, false);
  AddAttribute(L"engFlushDbBuffer", &m_engFlushDbBuffer, 0, false);
  AddAttribute(L"engFlushDbBufferError", &m_engFlushDbBufferError, 0, false);
  AddAttribute(L"acScanSuccess", &m_acScanSuccess, false);
  AddAttribute(L"acScanRetries", &m_acScanRetries, 0, false);
  AddAttribute(L"acScanFailedDirs", &m_acScanFailedDirs, 0, false);
}
CAcMetricsEvent::~CAcMetricsEvent() = default;

// Null or invalid UTF-8 does not make the attribute absent: AssignUtf8Text stores the empty text
// and still marks the field present. After SetACEngine("abc") the value is abc; a following
// SetACEngine(nullptr) leaves an empty but present value, not the earlier text. The argument is
// not kept, so the caller may release it after the call.
void CAcMetricsEvent::SetACEngine(const char *text) { AssignUtf8Text(*this, &m_acengine, text); }

// The base is called XMLObjectListOf here because CAmListOf is only an alias for that template.
// The two flags are the pair for event and metrics lists; configuration lists pass true first.
CAcMetricsEvents::CAcMetricsEvents() : XMLObjectListOf(false, false) {}
CAcMetricsEvents::~CAcMetricsEvents() = default;

}  // namespace KxaPluginAm
