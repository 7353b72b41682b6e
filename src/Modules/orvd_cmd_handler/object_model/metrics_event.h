// The metrics document, root "MetricsEvent": the integrity-monitoring, sensor
// and inventory sections, the sections of the other metrics files, and the
// list of documents.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_METRICS_EVENT_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_METRICS_EVENT_H

#include "ac_metrics.h"
#include "am_element.h"
#include "am_metrics.h"
#include "platform_metrics.h"

namespace KxaPluginAm {

// Counters for events, filters, reports and scans, plus one text. Since they are int64_t fields of
// an XMLObject, StoreMetric from metric_items.h can write them and mark them present in one step;
// a bare assignment changes only the number.
class CIMMetricsEvent : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CIMMetricsEvent, "IM")
  void SetIMEngine(const char *text);

  int64_t m_evtPostClose;
  int64_t m_evtPostRename;
  int64_t m_evtPostDelete;
  int64_t m_evtPostCHOWN;
  int64_t m_evtPostCHMOD;
  int64_t m_evtQFullDropped;
  int64_t m_evtDedupDropped;
  int64_t m_filterExtension;
  int64_t m_filterFolder;
  int64_t m_filterExclusion;
  int64_t m_ctrlSendReport;
  int64_t m_ctrlSendReportError;
  int64_t m_scanSuccess;
  int64_t m_scanRetries;
  int64_t m_scanFailedDirs;
  wxString m_imengine;
};

// Carries a single text, so a new report replaces the previous one as a whole.
class CSensorMetricsEvent : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CSensorMetricsEvent, "Sensor")
  void SetMetricsReport(const char *text);

  wxString m_metricsReport;
};

// Cache, file-type cache and process-table counters side by side in one flat element. Similar
// names belong to different groups, so check the prefix before using a field: m_numOfCacheMiss and
// m_numOfFileTypeCacheMiss are separate.
class CPexlorMetricsEvent : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CPexlorMetricsEvent, "Pexlor")
  void SetEngineVersion(const char *text);
  void SetProcessTableVersion(const char *text);

  wxString m_engineVersion;
  int64_t m_numOfCacheQuery;
  int64_t m_numOfCacheMiss;
  int64_t m_numOfCacheHit;
  int64_t m_numOfCachePartialHit;
  int64_t m_numOfCacheOutOfDate;
  int64_t m_numOfCacheNodeWipeOut;
  int64_t m_numOfFileTypeCacheHit;
  int64_t m_numOfFileTypeCacheMiss;
  int64_t m_numOfFileTypeCacheOutOfDate;
  int64_t m_numOfFileTypeCacheNodeWipeOut;
  int64_t m_numOfFileTypeHelpFuncCalled;
  // Text, although the fields around it are counters, so StoreMetric cannot take it;
  // SetProcessTableVersion is the way in.
  wxString m_processTableVersion;
  int64_t m_numOfProcessClone;
  int64_t m_numOfProcessCreate;
  int64_t m_numOfProcessNode;
  int64_t m_numOfProcessQuery;
  int64_t m_numOfProcessQueryMiss;
  int64_t m_numOfProcessMemError;
  int64_t m_numOfProcessTerminateNotRecv;
  int64_t m_numOfProcessTerminateNotFound;
  int64_t m_numOfProcessEventBypass;
  int64_t m_numOfProcessActive;
  int64_t m_numOfProcessInfoTableRebuild;
  int64_t m_numOfHelpFuncCalled;
  int64_t m_numOfWaitInHashCalculation;
};

// Owns one instance of each section by value, so every section exists even when nothing has been
// stored in it.
class CMetricsEvent : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CMetricsEvent, "MetricsEvent")

  CIMMetricsEvent m_im;
  CSensorMetricsEvent m_sensor;
  CAcMetricsEvent m_ac;
  CAmMetricsEvent m_am;
  CPlatformSpecifiedMetricsEvent m_platform;
  CPexlorMetricsEvent m_pexlor;
  int64_t m_KxspState;
  // Start and current time are stored separately, and no elapsed time is derived from them here.
  int64_t m_startTimeInUs;
  int64_t m_currentTimeInUs;
};

// A list of complete documents, each with its own sections and times.
class CMetricsEvents : public CAmListOf<CMetricsEvent> {
  KXA_AM_ELEMENT(CMetricsEvents, "MetricsEvents")
};

}  // namespace KxaPluginAm

#endif
