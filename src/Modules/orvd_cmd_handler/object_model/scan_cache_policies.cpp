/*
 * Binds the attributes of scan-cache policies and of their assignment to scan kinds. The
 * assignment holds one number per scan kind and the policies sit in a list element. Nothing here
 * checks that an assigned number matches a policy in the list.
 */
#include "scan_cache_policies.h"

namespace KxaPluginAm {

CAmScanCachePolicyAssignment::CAmScanCachePolicyAssignment() : CIdNameObject(true) {
  AddAttribute(L"amScheduled", &m_amScheduled, 0, false);
  AddAttribute(L"amOnDemand", &m_amOnDemand, 0, false);
  AddAttribute(L"im", &m_im, 0, false);
  AddAttribute(L"amRealTime", &m_amRealTime, 0, false);
}
CAmScanCachePolicyAssignment::~CAmScanCachePolicyAssignment() = default;

CAmScanCachePolicy::CAmScanCachePolicy() : CIdNameObject(true) {
  AddAttribute(L"useUSN", &m_useUSN, false);
  AddAttribute(L"expiryTimeSecs", &m_expiryTimeSecs, 0, false);
  AddAttribute(L"includes", &m_includes, false);
  AddAttribute(L"excludes", &m_excludes, false);
}
CAmScanCachePolicy::~CAmScanCachePolicy() = default;

CAmScanCachePolicys::CAmScanCachePolicys() : XMLObjectListOf(true, false) {}
CAmScanCachePolicys::~CAmScanCachePolicys() = default;

}  // namespace KxaPluginAm
