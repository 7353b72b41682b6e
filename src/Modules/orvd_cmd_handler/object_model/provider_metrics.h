// The "EventProvider" subtree of the metrics document: events delivered
// synchronously and asynchronously, per event group, per hooked operation and
// per consumer of each operation.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_PROVIDER_METRICS_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_PROVIDER_METRICS_H

#include "am_element.h"
#include "metric_items.h"
#include "provider_metric_names.h"

namespace KxaPluginAm {

// One hooked operation (named by its group) with its seven consumers.
class CProviderLinuxPluginMetricsEvent : public CMetricsLinuxItemPerf {
 public:
  CProviderLinuxPluginMetricsEvent();
  ~CProviderLinuxPluginMetricsEvent() override;

  // In the order of kConsumerNames.
  CMetricsLinuxItemPerf m_consumers[kConsumerCount];
};

// The counters of one event group: "totalCount", "totalTimeInUs",
// "otherNsTotalCount", "otherNsTotalTimeInUs". It has no element name of its
// own; the groups derived from it have.
class CProviderCommonMetrics : public KxaCore::XMLObject {
 public:
  CProviderCommonMetrics();
  ~CProviderCommonMetrics() override;
  void SetMetrics(int64_t totalCount, int64_t totalTimeInUs);
  void SetOtherNsMetrics(int64_t otherNsTotalCount, int64_t otherNsTotalTimeInUs);

  int64_t m_totalCount;
  int64_t m_totalTimeInUs;
  int64_t m_otherNsTotalCount;
  int64_t m_otherNsTotalTimeInUs;

 protected:
  // Names each operation from |names| and adds it, in order.
  void AddOperations(CProviderLinuxPluginMetricsEvent *operations, const char *const *names,
                     size_t count);
};

class CProviderLinuxFileMetricsEvent : public CProviderCommonMetrics {
  KXA_AM_ELEMENT(CProviderLinuxFileMetricsEvent, "FileEvents")

  CProviderLinuxPluginMetricsEvent m_operations[kFileOperationCount];
};

class CProviderLinuxProcMetricsEvent : public CProviderCommonMetrics {
  KXA_AM_ELEMENT(CProviderLinuxProcMetricsEvent, "ProcessEvents")

  CProviderLinuxPluginMetricsEvent m_operations[kProcessOperationCount];
};

class CProviderLinuxNetMetricsEvent : public CProviderCommonMetrics {
  KXA_AM_ELEMENT(CProviderLinuxNetMetricsEvent, "NetworkEvents")

  CProviderLinuxPluginMetricsEvent m_operations[kNetworkOperationCount];
};

class CProviderLinuxSyncMetrics : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CProviderLinuxSyncMetrics, "Sync")

  CProviderLinuxFileMetricsEvent m_fileEvents;
  CProviderLinuxProcMetricsEvent m_processEvents;
  CProviderLinuxNetMetricsEvent m_networkEvents;
};

class CProviderLinuxAsyncMetrics : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CProviderLinuxAsyncMetrics, "Async")

  CProviderLinuxFileMetricsEvent m_fileEvents;
  CProviderLinuxProcMetricsEvent m_processEvents;
  CProviderLinuxNetMetricsEvent m_networkEvents;
};

class CPlatformSpecifiedProviderMetricsEvent : public KxaCore::XMLObject {
  KXA_AM_ELEMENT(CPlatformSpecifiedProviderMetricsEvent, "EventProvider")

  CProviderLinuxSyncMetrics m_sync;
  CProviderLinuxAsyncMetrics m_async;
};

}  // namespace KxaPluginAm

#endif
