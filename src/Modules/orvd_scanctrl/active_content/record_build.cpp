/*
 * Wraps the initialisers of keyword sets and literal strings so that a failure is logged with the
 * record's name; the code is returned unchanged, and enc serves only the log message.
 */
#include "record_build.h"

#include "orvd_log.h"

namespace bt {

int build_set(const char *name, int enc, bt_gstrs *set, const bt_str *rows, size_t count, uint32_t flags) {
  const int code = bt_gstrs_init(set, rows, count, flags);
  if (code != 0)
    ORVD_LOG(ORVD_LOG_ERR, "building keyword set %s for encoding %d failed: %d", name, enc, code);
  return code;
}

int build_str(const char *name, int enc, bt_str *str, const char *text, size_t size, uint32_t flags) {
  const int code = bt_str_init(str, text, size, flags);
  if (code != 0)
    ORVD_LOG(ORVD_LOG_ERR, "building literal string %s for encoding %d failed: %d", name, enc, code);
  return code;
}

}  // namespace bt
