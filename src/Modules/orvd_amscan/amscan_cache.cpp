// The AMRT cache of clean real-time verdicts, one per loaded library. Only
// the template's public operations touch it: each takes the cache's own lock,
// which is not recursive, so none is called with that lock held.
#include "amscan_cache.h"

#include <string.h>

#include "amscan_core.h"
#include "orvd_dispatch.h"
#include "orvd_globals.h"
#include "orvd_log.h"
#include "orvd_scan_records.h"

namespace {

constexpr size_t kDumpMax = 4095;
// UpdateScanCacheByEvent compares a request's profile_type with this value; a request of another
// type never adds an entry.
constexpr uint16_t kProfileRealtime = 1;

}  // namespace

AMScanCache AmscanCore::AMScanCacheMap(AMSCAN_CACHE_CAPACITY);

AMScanCacheKey &AMScanCacheKey::operator=(const AMScanCacheKey &other) {
  if (this != &other) {
    path = other.path;
    size = other.size;
    cache_stamp = other.cache_stamp;
  }
  return *this;
}

// Two keys of which neither is less are the same entry, so the order must cover all three fields.
// Size 10 with stamp 9 comes before size 20 with stamp 1, as the stamp only counts between equal
// sizes. With both equal, "/a" and "/ab" share 2 bytes, memcmp gives 0, and the length 2 < 3 puts
// "/a" first.
bool AMScanCacheKey::operator<(const AMScanCacheKey &other) const {
  if (size != other.size) return size < other.size;
  if (cache_stamp != other.cache_stamp) return cache_stamp < other.cache_stamp;
  size_t common = path.size() < other.path.size() ? path.size() : other.path.size();
  int order = memcmp(path.data(), other.path.data(), common);
  if (order != 0) return order < 0;
  return path.size() < other.path.size();
}

// The string assignment reads up to the NUL, which is why both callers reject a null path first.
bool AMScanCacheKey::GenerateCacheKey(const char *file_path, uint64_t file_size, uint64_t stamp) {
  path = file_path;
  size = file_size;
  cache_stamp = stamp;
  return true;
}

void AMScanCacheKey::DumpAMScanCacheNode(AMScanCacheKey & /*key*/, std::string &value, std::string &out) {
  out.assign(value, 0, kDumpMax);
}

// A hit means that an earlier scan of the same path, size and stamp ended in ALLOW. The stamp
// passed here must come from the same field that UpdateScanCacheByEvent stores, the request's
// mtime; with another source the keys would not match.
bool AmscanCore::IsEventInScanCache(_orvd_event *event, const char *path, uint64_t size, uint64_t cache_stamp) {
  if (orvd_running_on_kxva != 0 || event == nullptr || path == nullptr) return false;
  AMScanCacheKey key;
  key.GenerateCacheKey(path, size, cache_stamp);
  std::string value;
  if (!AMScanCacheMap.GetCacheValue(key, value)) return false;
  ORVD_LOG(ORVD_LOG_DEBUG, "[AMSCAN] Hit AMRT cache, skip scanning, target=%s", path);
  return true;
}

void AmscanCore::UpdateScanCacheByEvent(const _orvd_event *scan_event, const orvd_scan_request *request) {
  if (orvd_running_on_kxva != 0 || scan_event == nullptr || request == nullptr) return;
  if (request->profile_type != kProfileRealtime || request->path == nullptr) return;
  auto *result = static_cast<const EventDispatchResult *>(scan_event->result_data);
  // The record's type is checked before its action is read, since result_data is an untyped
  // pointer.
  if (!IsValidEventDispatchResult(result, ORVD_DISPATCH_RESULT_TYPE_SCAN)) return;
  // Only a plain ALLOW is kept. Any other action, ALLOW_NO_VERDICT included, leaves the file to be
  // scanned again next time.
  if (result->action != ORVD_DISPATCH_ACTION_ALLOW) return;
  AMScanCacheKey key;
  key.GenerateCacheKey(request->path, request->size, (uint64_t)request->mtime);
  // AddCacheNode evicts down to the capacity itself.
  AMScanCacheMap.AddCacheNode(key, std::string(request->path), AMScanCacheKey::DumpAMScanCacheNode, nullptr, 0);
  ORVD_LOG(ORVD_LOG_DEBUG, "[AMSCAN] Add AMRT cache, target=%s", request->path);
}

void AmscanCore::FlushScanCache() { AMScanCacheMap.FlushCache(); }
