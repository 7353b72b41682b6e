/*
 * Registers and fills small groups of performance counters. A constructor binds each counter to
 * its attribute name, and the matching setter passes every argument through StoreMetric, which
 * writes the number and clears the null state of that attribute. The setters replace values and
 * never add to them, so running totals must be kept by the caller. Totals and rates are stored as
 * given, with no cross-check against the other counters.
 */
#include "metric_items.h"

namespace KxaPluginAm {

CMetricsItemPerf::CMetricsItemPerf() : XMLObject(false, true) {
  AddAttribute(L"count", &m_count, 0, false);
  AddAttribute(L"totalTimeInUs", &m_totalTimeInUs, 0, false);
}
CMetricsItemPerf::~CMetricsItemPerf() = default;

// For example, SetMetrics(3, 1500) followed by SetMetrics(1, 200) leaves 1 and 200, not 4 and
// 1700. A stored 0 still marks the attribute present, which tells a reported zero from a counter
// that was never set.
void CMetricsItemPerf::SetMetrics(int64_t count, int64_t totalTimeInUs) {
  StoreMetric(*this, &m_count, count);
  StoreMetric(*this, &m_totalTimeInUs, totalTimeInUs);
}

// The base constructor runs implicitly first and registers its own pair, so this body adds only
// the two extra attributes to the same object.
CMetricsLinuxItemPerf::CMetricsLinuxItemPerf() {
  AddAttribute(L"otherNsCount", &m_otherNsCount, 0, false);
  AddAttribute(L"otherNsTotalTimeInUs", &m_otherNsTotalTimeInUs, 0, false);
}
CMetricsLinuxItemPerf::~CMetricsLinuxItemPerf() = default;

// Works apart from the inherited SetMetrics: calling one leaves the values and presence marks of
// the other pair untouched, so a complete element needs both calls.
void CMetricsLinuxItemPerf::SetOtherNsMetrics(int64_t otherNsCount, int64_t otherNsTotalTimeInUs) {
  StoreMetric(*this, &m_otherNsCount, otherNsCount);
  StoreMetric(*this, &m_otherNsTotalTimeInUs, otherNsTotalTimeInUs);
}

// Not derived from CMetricsItemPerf, so this "count" is a field of its own and the class cannot be
// passed where that type is expected.
CMetricsCacheItemPerf::CMetricsCacheItemPerf() : XMLObject(false, true) {
  AddAttribute(L"count", &m_count, 0, false);
  AddAttribute(L"totalSizeInBytes", &m_totalSizeInBytes, 0, false);
  AddAttribute(L"numOfCacheHit", &m_numOfCacheHit, 0, false);
  AddAttribute(L"numOfCacheCheck", &m_numOfCacheCheck, 0, false);
  AddAttribute(L"numOfCacheDroppedItem", &m_numOfCacheDroppedItem, 0, false);
  AddAttribute(L"cacheHitRate", &m_cacheHitRate, 0, false);
}
CMetricsCacheItemPerf::~CMetricsCacheItemPerf() = default;

// All six parameters have the same type, so swapped arguments still compile; callers must keep to
// the order of the declaration.
void CMetricsCacheItemPerf::SetMetrics(int64_t count, int64_t totalSizeInBytes,
                                       int64_t numOfCacheHit, int64_t numOfCacheCheck,
                                       int64_t numOfCacheDroppedItem, int64_t cacheHitRate) {
  StoreMetric(*this, &m_count, count);
  StoreMetric(*this, &m_totalSizeInBytes, totalSizeInBytes);
  StoreMetric(*this, &m_numOfCacheHit, numOfCacheHit);
  StoreMetric(*this, &m_numOfCacheCheck, numOfCacheCheck);
  StoreMetric(*this, &m_numOfCacheDroppedItem, numOfCacheDroppedItem);
  // The rate is not worked out from the two counters above. With 30 hits in 40 checks and a rate
  // argument of 75, the 75 is stored as it came, so the caller chooses the scale and the rounding
  // and deals with zero checks.
  StoreMetric(*this, &m_cacheHitRate, cacheHitRate);
}

CMetricsFilteringItemPerf::CMetricsFilteringItemPerf() : XMLObject(false, true) {
  AddAttribute(L"activeFilteringCount", &m_activeFilteringCount, 0, false);
  AddAttribute(L"totalFilteredCount", &m_totalFilteredCount, 0, false);
  AddAttribute(L"processActTotalFilteredCount", &m_processActTotalFilteredCount, 0, false);
  AddAttribute(L"fileActTotalFilteredCount", &m_fileActTotalFilteredCount, 0, false);
  AddAttribute(L"registryActTotalFilteredCount", &m_registryActTotalFilteredCount, 0, false);
  AddAttribute(L"connectionActTotalFilteredCount", &m_connectionActTotalFilteredCount, 0, false);
  AddAttribute(L"dnsQueryActTotalFilteredCount", &m_dnsQueryActTotalFilteredCount, 0, false);
  AddAttribute(L"portlistenActTotalFilteredCount", &m_portlistenActTotalFilteredCount, 0, false);
  AddAttribute(L"userAccountActTotalFilteredCount", &m_userAccountActTotalFilteredCount, 0, false);
}
CMetricsFilteringItemPerf::~CMetricsFilteringItemPerf() = default;

// Nine values of one type are matched by position alone. The total is taken from the caller and
// not summed from the per-activity counts: a total of 10 with activity counts adding up to 8 is
// stored unchanged.
void CMetricsFilteringItemPerf::SetMetrics(
    int64_t activeFilteringCount, int64_t totalFilteredCount, int64_t processActTotalFilteredCount,
    int64_t fileActTotalFilteredCount, int64_t registryActTotalFilteredCount,
    int64_t connectionActTotalFilteredCount, int64_t dnsQueryActTotalFilteredCount,
    int64_t portlistenActTotalFilteredCount, int64_t userAccountActTotalFilteredCount) {
  StoreMetric(*this, &m_activeFilteringCount, activeFilteringCount);
  StoreMetric(*this, &m_totalFilteredCount, totalFilteredCount);
  StoreMetric(*this, &m_processActTotalFilteredCount, processActTotalFilteredCount);
  StoreMetric(*this, &m_fileActTotalFilteredCount, fileActTotalFilteredCount);
  StoreMetric(*this, &m_registryActTotalFilteredCount, registryActTotalFilteredCount);
  StoreMetric(*this, &m_connectionActTotalFilteredCount, connectionActTotalFilteredCount);
  StoreMetric(*this, &m_dnsQueryActTotalFilteredCount, dnsQueryActTotalFilteredCount);
  StoreMetric(*this, &m_portlistenActTotalFilteredCount, portlistenActTotalFilteredCount);
  StoreMetric(*this, &m_userAccountActTotalFilteredCount, userAccountActTotalFilteredCount);
}

}  // namespace KxaPluginAm
