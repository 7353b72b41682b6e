/*
 * Defines the three shared caps, unlimited until something overwrites them.
 */
#include "sctrl_caps.h"

extern "C" {
int32_t sctrl_virus_info_count = SCTRL_INFO_COUNT_UNLIMITED;
int32_t sctrl_object_info_count = SCTRL_INFO_COUNT_UNLIMITED;
int32_t sctrl_error_info_count = SCTRL_INFO_COUNT_UNLIMITED;
}
