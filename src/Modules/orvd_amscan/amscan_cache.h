// The key of the AMRT cache: a file is the same cached entry while its path,
// size and cache stamp are all unchanged.
#ifndef AMSCAN_CACHE_H
#define AMSCAN_CACHE_H

#include <stdint.h>

#include <string>

#include "orvd_lru_cache.h"

struct AMScanCacheKey {
  std::string path;
  uint64_t size = 0;
  uint64_t cache_stamp = 0;

  AMScanCacheKey() = default;
  AMScanCacheKey(const AMScanCacheKey &other) = default;
  AMScanCacheKey &operator=(const AMScanCacheKey &other);

  // Size first, then the stamp, then the path byte-wise with the shorter of
  // two equal prefixes first.
  bool operator<(const AMScanCacheKey &other) const;

  // Fills the key; always true. path must not be NULL.
  bool GenerateCacheKey(const char *path, uint64_t size, uint64_t cache_stamp);

  // The entry's one-line description: its value (the path), at most 4095
  // characters.
  static void DumpAMScanCacheNode(AMScanCacheKey &key, std::string &value, std::string &out);
};

typedef ORVDLruCache<AMScanCacheKey, std::string> AMScanCache;

#define AMSCAN_CACHE_CAPACITY 10000u

#endif
