// Bounds of the log file settings. The logger does not run yet when these
// are checked: the warnings reach standard error through GLib's default
// handler.
#include "daemon_options.h"
#include "orvd_log.h"

namespace {

struct Bounds {
  int min;
  int max;
  const char *too_low;
  const char *too_high;
};

const Bounds kLogFileCountBounds = {
    2, 1000,
    "orvd_log_file_count set too low or out of bounds, has been reset to the minimum log file "
    "count",
    "orvd_log_file_count set too high, has been reset to the maximum log file count"};

const Bounds kLogFileMBBounds = {
    1, 100,
    "orvd_log_file_MB set too low or out of bounds, has been reset to the minimum log file MB",
    "orvd_log_file_MB set too high, has been reset to the maximum log file MB"};

void bound(int *value, const Bounds &bounds, const char *checker) {
  if (*value < bounds.min) {
    *value = bounds.min;
    ORVD_LOG_AS(checker, ORVD_LOG_WARNING, "%s", bounds.too_low);
  } else if (*value > bounds.max) {
    *value = bounds.max;
    ORVD_LOG_AS(checker, ORVD_LOG_WARNING, "%s", bounds.too_high);
  }
}

}  // namespace

void log_count_check(void) { bound(&orvd_log_file_count, kLogFileCountBounds, __func__); }

void log_MB_check(void) { bound(&orvd_log_file_MB, kLogFileMBBounds, __func__); }
