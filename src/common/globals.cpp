// Process-wide values the daemon sets at start-up.
#include "orvd_globals.h"

extern "C" {
int orvd_mem_limit = 536870912;
int orvd_running_on_kxva = 0;
int orvd_fips_mode_on = 0;
uint64_t orvd_started_time_us = 0;
}
