// The debug level and the log mask it gives.
#include <limits.h>
#include <syslog.h>

#include "daemon_options.h"
#include "orvd_log.h"

void apply_debug_level(void) {
  int mask;
  if (orvd_debug_level <= 0)
    mask = 0;
  else if (orvd_debug_level >= 8)
    mask = 0xFF;
  else
    mask = (1 << orvd_debug_level) - 1;
  orvd_log_mask = mask;
  setlogmask(mask & 0xFF);
}

namespace {

void change_debug_level(int step) {
  int old_level = orvd_debug_level;
  // The level is not bounded, but it must not wrap around.
  if ((step > 0 && old_level == INT_MAX) || (step < 0 && old_level == INT_MIN)) return;
  int new_level = old_level + step;
  ORVD_LOG(ORVD_LOG_EMERG, "debug_level changed: %d->%d\n", old_level, new_level);
  orvd_debug_level = new_level;
  apply_debug_level();
}

}  // namespace

void inc_debug_level(int) { change_debug_level(1); }

void dec_debug_level(int) { change_debug_level(-1); }
