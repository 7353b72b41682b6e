/*
 * Assembles the metrics document from its sections. Each section constructor binds counters and
 * texts to attribute names, and the document constructor attaches the finished sections as
 * children before adding its own three attributes. Texts that arrive as UTF-8 go in through
 * setters, while the counters of the sections defined here have no setter and are reached as
 * fields. A separate list class holds whole documents.
 */
#include "metrics_event.h"

namespace KxaPluginAm {

// The counters are independent: dropped, filtered and scanned numbers are not balanced against
// each other here. Each starts from a default of 0, and only the engine text at the end has no
// default argument.
CIMMetricsEvent::CIMMetricsEvent() : XMLObject(false, true) {
  AddAttribute(L"evtPostClose", &m_evtPostClose, 0, false);
  AddAttribute(L"evtPostRename", &m_evtPostRename, 0, false);
  AddAttribute(L"evtPostDelete", &m_evtPostDelete, 0, false);
  AddAttribute(L"evtPostCHOWN", &m_evtPostCHOWN, 0, false);
  AddAttribute(L"evtPostCHMOD", &m_evtPostCHMOD, 0, false);
  AddAttribute(L"evtQFullDropped", &m_evtQFullDropped, 0, false);
  AddAttribute(L"evtDedupDropped", &m_evtDedupDropped, 0, false);
  AddAttribute(L"filterExtension", &m_filterExtension, 0, false);
  AddAttribute(L"filterFolder", &m_filterFolder, 0, false);
  AddAttribute(L"filterExclusion", &m_filterExclusion, 0, false);
  AddAttribute(L"ctrlSendReport", &m_ctrlSendReport, 0, false);
  AddAttribute(L"ctrlSendReportError", &m_ctrlSendReportError, 0, false);
  AddAttribute(L"scanSuccess", &m_scanSuccess, 0, false);
  AddAttribute(L"scanRetries", &m_scanRetries, 0, false);
  AddAttribute(L"scanFailedDirs", &m_scanFailedDirs, 0, false);
  AddAttribute(L"imengine", &m_imengine, false);
}
CIMMetricsEvent::~CIMMetricsEvent() = default;

// The source is narrow UTF-8 while the field is a wxString, so the text goes through the
// converting helper. A plain assignment from const char * would be decoded by the current locale
// in usual wxWidgets builds and could garble non-ASCII text.
void CIMMetricsEvent::SetIMEngine(const char *text) { AssignUtf8Text(*this, &m_imengine, text); }

// The whole report travels as one text attribute, so its inner structure is invisible to this
// element.
CSensorMetricsEvent::CSensorMetricsEvent() : XMLObject(false, true) {
  AddAttribute(L"metricsReport", &m_metricsReport, false);
}
CSensorMetricsEvent::~CSensorMetricsEvent() = default;

void CSensorMetricsEvent::SetMetricsReport(const char *text) { AssignUtf8Text(*this, &m_metricsReport, text); }

// Two texts sit among the counters: the engine version and, further down, the process table
// version. They use the registration form without a default, so the extra 0 must not be copied
// onto them.
CPexlorMetricsEvent::CPexlorMetricsEvent() : XMLObject(false, true) {
  AddAttribute(L"engineVersion", &m_engineVersion, false);
  AddAttribute(L"numOfCacheQuery", &m_numOfCacheQuery, 0, false);
  AddAttribute(L"numOfCacheMiss", &m_numOfCacheMiss, 0, false);
  AddAttribute(L"numOfCacheHit", &m_numOfCacheHit, 0, false);
  AddAttribute(L"numOfCachePartialHit", &m_numOfCachePartialHit, 0, false);
  AddAttribute(L"numOfCacheOutOfDate", &m_numOfCacheOutOfDate, 0, false);
  AddAttribute(L"numOfCacheNodeWipeOut", &m_numOfCacheNodeWipeOut, 0, false);
  // The file-type cache has its own hit, miss, out-of-date and wipe-out counters, which are not
  // included by any code here in the general cache counters above.
  AddAttribute(L"numOfFileTypeCacheHit", &m_numOfFileTypeCacheHit, 0, false);
  AddAttribute(L"numOfFileTypeCacheMiss", &m_numOfFileTypeCacheMiss, 0, false);
  AddAttribute(L"numOfFileTypeCacheOutOfDate", &m_numOfFileTypeCacheOutOfDate, 0, false);
  AddAttribute(L"numOfFileTypeCacheNodeWipeOut", &m_numOfFileTypeCacheNodeWipeOut, 0, false);
  AddAttribute(L"numOfFileTypeHelpFuncCalled", &m_numOfFileTypeHelpFuncCalled, 0, false);
  AddAttribute(L"processTableVersion", &m_processTableVersion, false);
  AddAttribute(L"numOfProcessClone", &m_numOfProcessClone, 0, false);
  AddAttribute(L"numOfProcessCreate", &m_numOfProcessCreate, 0, false);
  AddAttribute(L"numOfProcessNode", &m_numOfProcessNode, 0, false);
  AddAttribute(L"numOfProcessQuery", &m_numOfProcessQuery, 0, false);
  AddAttribute(L"numOfProcessQueryMiss", &m_numOfProcessQueryMiss, 0, false);
  AddAttribute(L"numOfProcessMemError", &m_numOfProcessMemError, 0, false);
  AddAttribute(L"numOfProcessTerminateNotRecv", &m_numOfProcessTerminateNotRecv, 0, false);
  AddAttribute(L"numOfProcessTerminateNotFound", &m_numOfProcessTerminateNotFound, 0, false);
  AddAttribute(L"numOfProcessEventBypass", &m_numOfProcessEventBypass, 0, false);
  AddAttribute(L"numOfProcessActive", &m_numOfProcessActive, 0, false);
  AddAttribute(L"numOfProcessInfoTableRebuild", &m_numOfProcessInfoTableRebuild, 0, false);
  AddAttribute(L"numOfHelpFuncCalled", &m_numOfHelpFuncCalled, 0, false);
  AddAttribute(L"numOfWaitInHashCalculation", &m_numOfWaitInHashCalculation, 0, false);
}
CPexlorMetricsEvent::~CPexlorMetricsEvent() = default;

// The two version setters are independent; setting the engine version leaves the process table
// version as it was.
void CPexlorMetricsEvent::SetEngineVersion(const char *text) { AssignUtf8Text(*this, &m_engineVersion, text); }
void CPexlorMetricsEvent::SetProcessTableVersion(const char *text) { AssignUtf8Text(*this, &m_processTableVersion, text); }

// The sections are members, so they are already constructed when their addresses are handed over
// here, and they are destroyed together with the document.
CMetricsEvent::CMetricsEvent() : XMLObject(false, true) {
  AddChild(&m_im);
  AddChild(&m_sensor);
  AddChild(&m_ac);
  AddChild(&m_am);
  AddChild(&m_platform);
  AddChild(&m_pexlor);
  // The external name begins with a capital, unlike the two names after it, and has to be matched
  // in that form.
  AddAttribute(L"KxspState", &m_KxspState, 0, false);
  AddAttribute(L"startTimeInUs", &m_startTimeInUs, 0, false);
  AddAttribute(L"currentTimeInUs", &m_currentTimeInUs, 0, false);
}
CMetricsEvent::~CMetricsEvent() = default;

// Passes false as the first flag, where the suspicious-object and scan lists pass true; keep this
// difference when using one list class as a pattern for another.
CMetricsEvents::CMetricsEvents() : XMLObjectListOf(false, false) {}
CMetricsEvents::~CMetricsEvents() = default;

}  // namespace KxaPluginAm
