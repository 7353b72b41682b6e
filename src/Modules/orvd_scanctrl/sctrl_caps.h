/* Module-wide caps on the detection, object and error nodes of one scan
 * result: the module's argument parser writes them, the result lists read
 * them. 0x7FFFFFFF (no cap) when the library loads. */
#ifndef SCTRL_CAPS_H
#define SCTRL_CAPS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SCTRL_INFO_COUNT_UNLIMITED 0x7FFFFFFF

extern int32_t sctrl_virus_info_count;
extern int32_t sctrl_object_info_count;
extern int32_t sctrl_error_info_count;

#ifdef __cplusplus
}
#endif

#endif
