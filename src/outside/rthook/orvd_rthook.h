/* What the real-time hook module (0x319000) exports besides its operations
 * table, reached with dlsym on the loaded library. */
#ifndef ORVD_RTHOOK_H
#define ORVD_RTHOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How many events of that id reached the module since it was initialised
 * (ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE, ORVD_EVENT_COMMON_SCANCTRL_UNLOADED);
 * 0 for other ids. */
int64_t orvd_rthook_event_count(uint32_t event_id);
typedef int64_t (*orvd_rthook_event_count_fn)(uint32_t);

#ifdef __cplusplus
}
#endif

#endif
