/*
 * Assembles the anti-malware part of the metrics document as nested elements. Leaf classes
 * register attributes, parents register member objects as children, and the real-time scan element
 * does both. CAmMetricsEvent heads the scan configuration and engine branch, while the on-demand
 * scan figures hang under CPlatformSpecifiedAMMetricsEvent and CScanCommonMetrics has no children.
 * Values arrive later, through the setters here or by writing the members.
 */
#include "am_metrics.h"

#include "metric_items.h"

namespace KxaPluginAm {

CBMConfigurationMetrics::CBMConfigurationMetrics() : XMLObject(false, true) {
  AddAttribute(L"hulvoEnabled", &m_hulvoEnabled, false);
  AddAttribute(L"hulvoReportEnabled", &m_hulvoReportEnabled, false);
}
CBMConfigurationMetrics::~CBMConfigurationMetrics() = default;

CMLConfigurationMetrics::CMLConfigurationMetrics() : XMLObject(false, true) {
  AddAttribute(L"soraqxFileScanEnabled", &m_soraqxFileScanEnabled, false);
}
CMLConfigurationMetrics::~CMLConfigurationMetrics() = default;

CRTScanConfigurationMetrics::CRTScanConfigurationMetrics() : XMLObject(false, true) {
  AddAttribute(L"scanEnabled", &m_scanEnabled, false);
  AddAttribute(L"scanSchedule", &m_scanSchedule, false);
  // Members are constructed before this body runs, so each child has already registered its own
  // attributes when it is attached. The children are members of this object, so they live exactly
  // as long as it does.
  AddChild(&m_behaviorMonitor);
  AddChild(&m_machineLearning);
}
CRTScanConfigurationMetrics::~CRTScanConfigurationMetrics() = default;

void CRTScanConfigurationMetrics::SetScanSchedule(const char *text) { AssignUtf8Text(*this, &m_scanSchedule, text); }

CScanConfigurationMetrics::CScanConfigurationMetrics() : XMLObject(false, true) {
  AddChild(&m_realtimeScan);
}
CScanConfigurationMetrics::~CScanConfigurationMetrics() = default;

CEzapiEngineMetrics::CEzapiEngineMetrics() : XMLObject(false, true) {
  AddAttribute(L"scanFlag", &m_scanFlag, 0, false);
  AddAttribute(L"disableReason", &m_disableReason, 0, false);
  AddAttribute(L"telemetryEnable", &m_telemetryEnable, 0, false);
  AddAttribute(L"metrics", &m_metrics, false);
  AddAttribute(L"telemetry", &m_telemetry, false);
  AddAttribute(L"psmetric", &m_psmetric, false);
}
CEzapiEngineMetrics::~CEzapiEngineMetrics() = default;

// Passing null still marks the attribute present, with empty text; to leave it absent, do not call
// the setter.
void CEzapiEngineMetrics::SetMetrics(const char *text) { AssignUtf8Text(*this, &m_metrics, text); }
void CEzapiEngineMetrics::SetTelemetry(const char *text) { AssignUtf8Text(*this, &m_telemetry, text); }

CCommonEzapiMetrics::CCommonEzapiMetrics() : XMLObject(false, true) {
  AddChild(&m_ezapiEngine);
}
CCommonEzapiMetrics::~CCommonEzapiMetrics() = default;

CAmMetricsEvent::CAmMetricsEvent() : XMLObject(false, true) {
  AddChild(&m_scanConfiguration);
  AddChild(&m_ezapi);
}
CAmMetricsEvent::~CAmMetricsEvent() = default;

CODScanLinuxMetricsEvent::CODScanLinuxMetricsEvent() : XMLObject(false, true) {
  AddAttribute(L"mtOdsEnabled", &m_mtOdsEnabled, false);
  AddAttribute(L"numOfThreadScanCount", &m_numOfThreadScanCount, 0, false);
  AddAttribute(L"numOfQueuedTask", &m_numOfQueuedTask, 0, false);
  AddAttribute(L"numOfBypassScan", &m_numOfBypassScan, 0, false);
}
CODScanLinuxMetricsEvent::~CODScanLinuxMetricsEvent() = default;

CPlatformSpecifiedAMMetricsEvent::CPlatformSpecifiedAMMetricsEvent() : XMLObject(false, true) {
  AddChild(&m_odsScan);
}
CPlatformSpecifiedAMMetricsEvent::~CPlatformSpecifiedAMMetricsEvent() = default;

CScanCommonMetrics::CScanCommonMetrics() : XMLObject(false, true) {
  AddAttribute(L"totalFileScanCount", &m_totalFileScanCount, 0, false);
  AddAttribute(L"totalFileScanTimeInUs", &m_totalFileScanTimeInUs, 0, false);
}
CScanCommonMetrics::~CScanCommonMetrics() = default;

// Both arguments are int64_t, so swapping them would compile unnoticed: the count comes first,
// then the time, which the attribute name gives in microseconds.
void CScanCommonMetrics::SetMetrics(int64_t totalFileScanCount, int64_t totalFileScanTimeInUs) {
  StoreMetric(*this, &m_totalFileScanCount, totalFileScanCount);
  StoreMetric(*this, &m_totalFileScanTimeInUs, totalFileScanTimeInUs);
}

}  // namespace KxaPluginAm
