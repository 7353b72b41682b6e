/* Scan control's ranking of real-time-scanned files, keyed by path. */
#ifndef SCTRL_TOPN_H
#define SCTRL_TOPN_H

#include <string>

#include "orvd_lru_cache.h"

#define SCTRL_TOPN_SCANNED_FILES_CAPACITY 1000u

typedef ORVDTopNScannedFilesCache<std::string> SctrlTopNScannedFilesCache;

/* Built when the library loads with capacity 1000, ranked by hit count. */
extern "C" SctrlTopNScannedFilesCache topNScannedFiles;

#endif
