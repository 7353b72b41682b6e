/*
 * Defines the global log mask, starting with its five lowest bits set.
 */
#include "orvd_log.h"

extern "C" {
int orvd_log_mask = 0x1f;
}
