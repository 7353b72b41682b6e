/*
 * Builds the counter tree for event delivery, from the synchronous and asynchronous branches down
 * to single consumers. Each branch holds file, process and network groups; a group has its own
 * counters and one element per operation, and an operation has one child per consumer. Names come
 * from the shared tables by index. The shape is fixed: 12 + 13 + 4 operations with 7 consumers
 * each give 29 * 8 = 232 elements below the groups of one branch, and 464 in both.
 */
#include "provider_metrics.h"

namespace KxaPluginAm {

CProviderLinuxPluginMetricsEvent::CProviderLinuxPluginMetricsEvent() {
  for (size_t i = 0; i < kConsumerCount; ++i) {
    m_consumers[i].initElementName(kConsumerNames[i]);
    AddChild(&m_consumers[i]);
  }
}
CProviderLinuxPluginMetricsEvent::~CProviderLinuxPluginMetricsEvent() = default;

CProviderCommonMetrics::CProviderCommonMetrics() : XMLObject(false, true) {
  AddAttribute(L"totalCount", &m_totalCount, 0, false);
  AddAttribute(L"totalTimeInUs", &m_totalTimeInUs, 0, false);
  AddAttribute(L"otherNsTotalCount", &m_otherNsTotalCount, 0, false);
  AddAttribute(L"otherNsTotalTimeInUs", &m_otherNsTotalTimeInUs, 0, false);
}
CProviderCommonMetrics::~CProviderCommonMetrics() = default;

// The totals come from the caller and are not summed from the operations below. The otherNs pair
// has its own setter, so each pair can be updated without passing the other.
void CProviderCommonMetrics::SetMetrics(int64_t totalCount, int64_t totalTimeInUs) {
  StoreMetric(*this, &m_totalCount, totalCount);
  StoreMetric(*this, &m_totalTimeInUs, totalTimeInUs);
}

void CProviderCommonMetrics::SetOtherNsMetrics(int64_t otherNsTotalCount,
                                               int64_t otherNsTotalTimeInUs) {
  StoreMetric(*this, &m_otherNsTotalCount, otherNsTotalCount);
  StoreMetric(*this, &m_otherNsTotalTimeInUs, otherNsTotalTimeInUs);
}

// Called from the derived constructors because the operation arrays live there and do not yet
// exist while this common base is being constructed. Both pointers must cover at least count
// entries; nothing here checks that.
void CProviderCommonMetrics::AddOperations(CProviderLinuxPluginMetricsEvent *operations,
                                           const char *const *names, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    operations[i].initElementName(names[i]);
    AddChild(&operations[i]);
  }
}

CProviderLinuxFileMetricsEvent::CProviderLinuxFileMetricsEvent() {
  AddOperations(m_operations, kFileOperationNames, kFileOperationCount);
}
CProviderLinuxFileMetricsEvent::~CProviderLinuxFileMetricsEvent() = default;

CProviderLinuxProcMetricsEvent::CProviderLinuxProcMetricsEvent() {
  AddOperations(m_operations, kProcessOperationNames, kProcessOperationCount);
}
CProviderLinuxProcMetricsEvent::~CProviderLinuxProcMetricsEvent() = default;

CProviderLinuxNetMetricsEvent::CProviderLinuxNetMetricsEvent() {
  AddOperations(m_operations, kNetworkOperationNames, kNetworkOperationCount);
}
CProviderLinuxNetMetricsEvent::~CProviderLinuxNetMetricsEvent() = default;

CProviderLinuxSyncMetrics::CProviderLinuxSyncMetrics() : XMLObject(false, true) {
  AddChild(&m_fileEvents);
  AddChild(&m_processEvents);
  AddChild(&m_networkEvents);
}
CProviderLinuxSyncMetrics::~CProviderLinuxSyncMetrics() = default;

// Holds the same three group types as the Sync element but as separate objects, so each branch
// keeps its own counts.
CProviderLinuxAsyncMetrics::CProviderLinuxAsyncMetrics() : XMLObject(false, true) {
  AddChild(&m_fileEvents);
  AddChild(&m_processEvents);
  AddChild(&m_networkEvents);
}
CProviderLinuxAsyncMetrics::~CProviderLinuxAsyncMetrics() = default;

CPlatformSpecifiedProviderMetricsEvent::CPlatformSpecifiedProviderMetricsEvent()
    : XMLObject(false, true) {
  AddChild(&m_sync);
  AddChild(&m_async);
}
CPlatformSpecifiedProviderMetricsEvent::~CPlatformSpecifiedProviderMetricsEvent() = default;

}  // namespace KxaPluginAm
