// Scan-cache policies of a VM document and their assignment per scan kind.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_SCAN_CACHE_POLICIES_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_SCAN_CACHE_POLICIES_H

#include "am_element.h"

namespace KxaPluginAm {

class CAmScanCachePolicyAssignment : public KxaCore::CIdNameObject {
  KXA_AM_ELEMENT(CAmScanCachePolicyAssignment, "ScanCachePolicyAssignment")

  int32_t m_amScheduled;
  int32_t m_amOnDemand;
  int32_t m_im;
  int32_t m_amRealTime;
};

class CAmScanCachePolicy : public KxaCore::CIdNameObject {
  KXA_AM_ELEMENT(CAmScanCachePolicy, "ScanCachePolicy")

  bool m_useUSN;
  // Whole seconds in a signed 32-bit number: one day is 86400, and the largest value, 2147483647,
  // is about 68 years.
  int32_t m_expiryTimeSecs;
  // Includes and excludes are each kept as one text value, which this class neither splits nor
  // validates.
  wxString m_includes;
  wxString m_excludes;
};

class CAmScanCachePolicys : public CAmListOf<CAmScanCachePolicy> {
  KXA_AM_ELEMENT(CAmScanCachePolicys, "ScanCachePolicys")
};

}  // namespace KxaPluginAm

#endif
