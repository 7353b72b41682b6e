// Keeps the statistics rows the shared states hand over until the scan cache
// itself is built; the scan cache's own source replaces this file.
#include "orvd_scancache.h"

namespace {
scancache_stats *bound_rows[SCANCACHE_TYPES] = {nullptr, nullptr, nullptr, nullptr};
}

extern "C" {

void scancache_cfgstats(scancache_type_t type, scancache_stats *row) {
  if ((unsigned)type >= SCANCACHE_TYPES) return;
  bound_rows[type] = row;
  // No cache exists yet, so its capacity is 0.
  if (row != nullptr) row->max = 0;
}

scancache_stats *scancache_bound_stats(scancache_type_t type) {
  if ((unsigned)type >= SCANCACHE_TYPES) return nullptr;
  return bound_rows[type];
}

}  // extern "C"
