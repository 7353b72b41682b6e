/* Process-wide values the daemon sets at start-up and modules read. */
#ifndef ORVD_GLOBALS_H
#define ORVD_GLOBALS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int orvd_mem_limit;              /* bytes; stored and reported, not enforced */
extern int orvd_running_on_kxva;        /* 1 on the virtual appliance */
extern int orvd_fips_mode_on;           /* 1 in FIPS mode */
extern uint64_t orvd_started_time_us;   /* wall clock at start-up */

#ifdef __cplusplus
}
#endif

#endif
