// Small performance-counter elements with a per-instance name: the counter
// pair of one item, its other-namespace extension, and two sister classes for
// cache and filtering counters. Every attribute is int64, default 0.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_METRIC_ITEMS_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_METRIC_ITEMS_H

#include "am_element.h"

namespace KxaPluginAm {

// "count", "totalTimeInUs".
class CMetricsItemPerf : public KxaCore::XMLObject {
  KXA_AM_PER_INSTANCE_ELEMENT(CMetricsItemPerf)
  // Stores both values and marks both present.
  void SetMetrics(int64_t count, int64_t totalTimeInUs);

  int64_t m_count;
  int64_t m_totalTimeInUs;
};

// Adds "otherNsCount", "otherNsTotalTimeInUs" after the base's.
class CMetricsLinuxItemPerf : public CMetricsItemPerf {
 public:
  CMetricsLinuxItemPerf();
  ~CMetricsLinuxItemPerf() override;
  void SetOtherNsMetrics(int64_t otherNsCount, int64_t otherNsTotalTimeInUs);

  int64_t m_otherNsCount;
  int64_t m_otherNsTotalTimeInUs;
};

class CMetricsCacheItemPerf : public KxaCore::XMLObject {
  KXA_AM_PER_INSTANCE_ELEMENT(CMetricsCacheItemPerf)
  void SetMetrics(int64_t count, int64_t totalSizeInBytes, int64_t numOfCacheHit,
                  int64_t numOfCacheCheck, int64_t numOfCacheDroppedItem, int64_t cacheHitRate);

  int64_t m_count;
  int64_t m_totalSizeInBytes;
  int64_t m_numOfCacheHit;
  int64_t m_numOfCacheCheck;
  int64_t m_numOfCacheDroppedItem;
  int64_t m_cacheHitRate;
};

class CMetricsFilteringItemPerf : public KxaCore::XMLObject {
  KXA_AM_PER_INSTANCE_ELEMENT(CMetricsFilteringItemPerf)
  void SetMetrics(int64_t activeFilteringCount, int64_t totalFilteredCount,
                  int64_t processActTotalFilteredCount, int64_t fileActTotalFilteredCount,
                  int64_t registryActTotalFilteredCount, int64_t connectionActTotalFilteredCount,
                  int64_t dnsQueryActTotalFilteredCount, int64_t portlistenActTotalFilteredCount,
                  int64_t userAccountActTotalFilteredCount);

  int64_t m_activeFilteringCount;
  int64_t m_totalFilteredCount;
  int64_t m_processActTotalFilteredCount;
  int64_t m_fileActTotalFilteredCount;
  int64_t m_registryActTotalFilteredCount;
  int64_t m_connectionActTotalFilteredCount;
  int64_t m_dnsQueryActTotalFilteredCount;
  int64_t m_portlistenActTotalFilteredCount;
  int64_t m_userAccountActTotalFilteredCount;
};

// Stores |value| in |member| and marks it present.
inline void StoreMetric(KxaCore::XMLObject &object, int64_t *member, int64_t value) {
  *member = value;
  object.SetAttributeNull(member, false);
}

}  // namespace KxaPluginAm

#endif
