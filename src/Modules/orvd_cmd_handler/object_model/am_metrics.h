// The anti-malware sections of the metrics document: "AM" under the root
// (real-time scan configuration and the scan engine) and "AM" under
// "Platform" (on-demand scanning), plus the scan counter pair CScanCommonMetrics.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_AM_METRICS_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_AM_METRICS_H

#include "am_element.h"

namespace KxaPluginAm {

class CBMConfigurationMetrics : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CBMConfigurationMetrics, "behaviorMonitor")

  bool m_hulvoEnabled;
  bool m_hulvoReportEnabled;
};

class CMLConfigurationMetrics : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CMLConfigurationMetrics, "machineLearning")

  bool m_soraqxFileScanEnabled;
};

class CRTScanConfigurationMetrics : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CRTScanConfigurationMetrics, "realtimeScan")
  void SetScanSchedule(const char *text);

  CBMConfigurationMetrics m_behaviorMonitor;
  CMLConfigurationMetrics m_machineLearning;
  bool m_scanEnabled;
  wxString m_scanSchedule;
};

class CScanConfigurationMetrics : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CScanConfigurationMetrics, "scanConfiguration")

  CRTScanConfigurationMetrics m_realtimeScan;
};

class CEzapiEngineMetrics : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CEzapiEngineMetrics, "ezapiEngine")
  void SetMetrics(const char *text);
  void SetTelemetry(const char *text);

  int32_t m_scanFlag;
  int32_t m_disableReason;
  int32_t m_telemetryEnable;
  wxString m_metrics;
  wxString m_telemetry;
  wxString m_psmetric;
};

class CCommonEzapiMetrics : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CCommonEzapiMetrics, "ezapi")

  CEzapiEngineMetrics m_ezapiEngine;
};

class CAmMetricsEvent : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CAmMetricsEvent, "AM")

  CScanConfigurationMetrics m_scanConfiguration;
  CCommonEzapiMetrics m_ezapi;
};

class CODScanLinuxMetricsEvent : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CODScanLinuxMetricsEvent, "OdsScan")

  bool m_mtOdsEnabled;
  int32_t m_numOfThreadScanCount;
  int32_t m_numOfQueuedTask;
  int32_t m_numOfBypassScan;
};

class CPlatformSpecifiedAMMetricsEvent : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CPlatformSpecifiedAMMetricsEvent, "AM")

  CODScanLinuxMetricsEvent m_odsScan;
};

// A scan counter pair with a per-instance name: "totalFileScanCount",
// "totalFileScanTimeInUs".
class CScanCommonMetrics : public KxaCore::XMLObject {
  KXA_AM_PER_INSTANCE_ELEMENT(CScanCommonMetrics)
  // Stores both values and marks both present.
  void SetMetrics(int64_t totalFileScanCount, int64_t totalFileScanTimeInUs);

  int64_t m_totalFileScanCount;
  int64_t m_totalFileScanTimeInUs;
};

}  // namespace KxaPluginAm

#endif
