// The AMRT cache of clean verdicts. Not built yet: every lookup misses and
// nothing is kept, so every access is decided without it.
#include "amscan_core.h"

bool AmscanCore::IsEventInScanCache(_orvd_event * /*event*/, const char * /*path*/, uint64_t /*size*/,
                                    uint64_t /*cache_stamp*/) {
  return false;
}

void AmscanCore::UpdateScanCacheByEvent(const _orvd_event * /*scan_event*/, const orvd_scan_request * /*request*/) {}

void AmscanCore::FlushScanCache() {}
