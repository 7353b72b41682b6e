// Scan control's bridge into the active-content scanner: the scanner's
// vocabulary lives as long as the module, the data type of each scanned file
// is settled before its active-content scan, and a finding becomes the scan
// result's detection with code 12.
#include "sctrl_ac_bridge.h"

#include <atomic>

#include "check_dtype.h"
#include "dt_table.h"
#include "sapscan.h"
#include "sctrl_content.h"
#include "sctrl_log.h"
#include "sctrl_module.h"
#include "sctrl_result_lists.h"

namespace {

// Scans inside the per-scan functions, and whether the vocabulary is being
// taken down. A scan counts itself in before it looks at the flag and the
// fini raises the flag before it looks at the count, so either the scan sees
// the flag and leaves, or the fini sees the scan and keeps the vocabulary.
std::atomic<int> scans_in_flight{0};
std::atomic<bool> vocabulary_closing{false};

class ScanInFlight {
 public:
  ScanInFlight() { scans_in_flight.fetch_add(1); }
  ~ScanInFlight() { scans_in_flight.fetch_sub(1); }
  ScanInFlight(const ScanInFlight &) = delete;
  ScanInFlight &operator=(const ScanInFlight &) = delete;
  bool vocabulary_usable() const { return !vocabulary_closing.load(); }
};

// The engine's pair for a data-type query; resource kind 144 names a plug-in.
const int kResourcePlugin = 144;
// Keyword id of the style-sheet processing instruction.
const int kExternalStyleSheetId = 11;

// Data types the bridge tells apart (the engine's numbering and the
// scanner's own classes under -1).
const int32_t kTypeOwnClass = -1;
const int32_t kTypeText = 18;
const int32_t kTypeHtml = 28;
const int32_t kTypeJpeg = 4002;
const int32_t kTypeGif = 6005;
const int32_t kTypeJar = 4049;
const int32_t kTypePdf = 6015;
const int32_t kSubtypeJavaScript = 1;

bool is_text_type(int32_t type, int32_t subtype) {
  if (type == kTypeText || type == kTypeHtml) return true;
  if (type != kTypeOwnClass) return false;
  switch (subtype) {
    case 10:  // XML
    case 12:  // SVG
    case 13:  // XSL
    case 15:  // XHTML
    case 16:  // CSV
    case 17:  // HTA
      return true;
    default:
      return false;
  }
}

void add_finding(orvd_scan_result *result, const char *name) {
  // A full detection list drops the entry; the finding's code still stands.
  sctrl_scan_add_virus_info(result, nullptr, name, SCTRL_AC_VIRUS_TYPE, SCTRL_AC_VIRUS_KIND);
  result->result_code = SCTRL_AC_RESULT_CODE;
}

void scan_text(EZIOPlugIn *plugin, orvd_scan_result *result) {
  int sniffed = 0;
  const int encoding = sapscan_get_encoding(plugin, &sniffed);
  int id = sapscan_scan_text(plugin, result->path, 0, encoding);
  if (id <= 0) {
    // A file without byte-order mark may still be UTF-16: the sniffer's
    // guess gets its own pass.
    if (sniffed != encoding) id = sapscan_scan_text(plugin, result->path, 0, sniffed);
    if (id <= 0) {
      SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_scanfile_local(): no active content in HTML");
      return;
    }
  }
  add_finding(result, id == kExternalStyleSheetId ? "QV_ACTIVE_CONTENT_EXTERNAL_XSL"
                                                  : "QV_ACTIVE_CONTENT_JAVASCRIPT_HTML");
  SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_scanfile_local(): found active content in HTML = %d", id);
}

// The archive-start scan of a GIF or a JAR, then its binary scan.
void scan_gif_or_jar(EZIOPlugIn *plugin, orvd_scan_result *result, bool jar) {
  const int gifar = jar ? sapscan_scan_gifar_jar(plugin, result->path, 0)
                        : sapscan_scan_gifar(plugin, result->path, 0, 0);
  if (gifar > 0) {
    add_finding(result, "QV_ACTIVE_CONTENT_GIFAR");
    if (jar)
      SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_scanfile_local(): found active content gifar in JAR = %d", gifar);
    else
      SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_scanfile_local(): found active content gifar in GIF = %d", gifar);
    return;
  }
  const int id = sapscan_scan_bin(plugin, result->path, 0, 0);
  if (id <= 0) return;
  add_finding(result, "QV_ACTIVE_CONTENT_SCRIPT_GIF");
  if (jar)
    SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_scanfile_local(): found active content in JAR = %d", id);
  else
    SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_scanfile_local(): found active content in GIF = %d", id);
}

}  // namespace

extern "C" {

int am_engine_sap_init(void) {
  if (scans_in_flight.load() != 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] sapscan_scan_init() skipped: %d scans still use the vocabulary",
              scans_in_flight.load());
    vocabulary_closing = false;
    return 0;
  }
  const int rc = sapscan_scan_init();
  if (rc < 0)
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] sapscan_scan_init() failed: %d", rc);
  else
    SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN] sapscan_scan_init() done: %d", rc);
  vocabulary_closing = false;
  return rc;
}

void am_engine_sap_fini(void) {
  vocabulary_closing = true;
  const int running = scans_in_flight.load();
  if (running != 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] sapscan_scan_fini() skipped: %d scans still running", running);
    return;
  }
  sapscan_scan_fini();
  SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN] sapscan_scan_fini() done");
}

int am_engine_sap_scans_in_flight(void) { return scans_in_flight.load(); }

int am_engine_check_mime_type(EZHANDLE handle, EZIOPlugIn *plugin, orvd_scan_result *result) {
  ScanInFlight scan;
  result->data_type = DT_TYPE_UNKNOWN;
  result->data_subtype = DT_TYPE_UNKNOWN;
  bool queried = true;
  if (sctrl_filetype_cache_enable != 0) {
    int type = DT_TYPE_UNKNOWN, subtype = DT_TYPE_UNKNOWN;
    // A failed query leaves the pair as it was.
    if (am_engine_pexlor_filetype_query(handle, plugin, result, result->path,
                                        SCTRL_FILETYPE_QUERY_FILE, &type, &subtype) == 0) {
      result->data_type = type;
      result->data_subtype = subtype;
    }
  } else {
    int16_t type = DT_TYPE_UNKNOWN, subtype = DT_TYPE_UNKNOWN;
    const int rc = EZResourceDataType(handle, plugin, kResourcePlugin, 0, 0, &type, &subtype);
    if (rc < 0) {
      SCTRL_LOG(ORVD_LOG_NOTICE, "EZResourceDataType() failed: %d", rc);
      queried = false;
    } else {
      result->data_type = type;
      result->data_subtype = subtype;
    }
  }
  if (queried)
    SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_check_dtype() doing: dt_type(%d,%d) path[%s]", result->data_type,
              result->data_subtype, result->path != nullptr ? result->path : "(null)");
  if ((result->flags & SCTRL_FLAG_RECLASSIFY) == 0 || !scan.vocabulary_usable()) return 0;
  int type = result->data_type, subtype = result->data_subtype;
  const int rc = sapscan_check_dtype(plugin, result->extension, &type, &subtype);
  result->data_type = type;
  result->data_subtype = subtype;
  return rc;
}

int am_engine_scan_active_content(EZIOPlugIn *plugin, orvd_scan_result *result) {
  ScanInFlight scan;
  if (!scan.vocabulary_usable()) return 0;
  const int32_t type = result->data_type;
  const int32_t subtype = result->data_subtype;
  if (is_text_type(type, subtype)) {
    scan_text(plugin, result);
  } else if (type == kTypeOwnClass && subtype == kSubtypeJavaScript) {
    add_finding(result, "QV_ACTIVE_CONTENT_JAVASCRIPT_FILE");
    SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_scanfile_local(): found javascript(.js))");
  } else if (type == kTypeJpeg) {
    const int id = sapscan_scan_bin(plugin, result->path, 0, 0);
    if (id > 0) {
      add_finding(result, "QV_ACTIVE_CONTENT_SCRIPT_JPEG");
      SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_scanfile_local(): found active content in JPEG = %d", id);
    }
  } else if (type == kTypeGif || type == kTypeJar) {
    scan_gif_or_jar(plugin, result, type == kTypeJar);
  } else if (type == kTypePdf) {
    if (sapscan_scan_pdf(plugin, result->path, 0, 0) > 0) {
      add_finding(result, "QV_ACTIVE_CONTENT_SCRIPT_PDF");
      SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_scanfile_local(): found active content in PDF");
    }
  } else {
    const int id = sapscan_scan_bin(plugin, result->path, SCTRL_AC_UNKNOWN_TYPE_LIMIT, 0);
    if (id > 0) {
      add_finding(result, "QV_ACTIVE_CONTENT_SCRIPT");
      SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_scan_active_content(): found active content = %d", id);
    }
  }
  return 0;
}

}  // extern "C"
