#include "sctrl_topn.h"

namespace {
struct TopNScannedFilesSettings {
  explicit TopNScannedFilesSettings(SctrlTopNScannedFilesCache &cache) {
    cache.capacity = SCTRL_TOPN_SCANNED_FILES_CAPACITY;
    cache.cache_type = ORVD_CACHE_TYPE_TOPN_BY_COUNT;
  }
};
}  // namespace

extern "C" {
SctrlTopNScannedFilesCache topNScannedFiles;
}

/* Runs right after the cache's own construction (same file, later line). */
static TopNScannedFilesSettings topn_scanned_files_settings(topNScannedFiles);
