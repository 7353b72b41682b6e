/* Logging policies: the LoggingPolicy element and its fields, the closing
 * fields, and the preset and ignore policies the packet engine adds. */
#ifndef KXX_CFG_LOGPOLICY_H
#define KXX_CFG_LOGPOLICY_H

#include "cfg_pinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Field kinds. */
enum kxc_log_kind {
    KXC_LK_FRAME = 1,
    KXC_LK_INTERFACE = 2,
    KXC_LK_DIRECTION = 3,
    KXC_LK_ACTION = 4,
    KXC_LK_FILTER_ID = 5,
    KXC_LK_STATUS = 6,
    KXC_LK_NOTE = 7,
    KXC_LK_FLAGS = 8,
    KXC_LK_DEST_IP = 9,
    KXC_LK_SOURCE_IP = 10,
    KXC_LK_DEST_PORT = 11,
    KXC_LK_SOURCE_PORT = 12,
    KXC_LK_DEST_MAC = 13,
    KXC_LK_SOURCE_MAC = 14,
    KXC_LK_PACKET_SIZE = 15,
    KXC_LK_TIME_STAMP = 16,
    KXC_LK_GENERATED = 17,
    KXC_LK_CLOSING_RANGE = 18,
    KXC_LK_CLOSING_ANY = 19,
    KXC_LK_UNNAMED = 20,
};

/* Flags of a preset row. */
#define KXC_LR_BYPASS 0x01
#define KXC_LR_IGNORE 0x02
#define KXC_LR_PACKET_SIZE 0x04
#define KXC_LR_TIME_STAMP 0x08
#define KXC_LR_GENERATED 0x10
#define KXC_LR_NONE 0x100

#define KXC_PRESETS 29
typedef struct kxc_preset_row {
    int32_t priority, protocol, direction, status_a, status_b, flags;
} kxc_preset_row;
extern const kxc_preset_row preset_logpolicy[KXC_PRESETS];

/* Appends one generated policy (nothing for a row without a policy). */
void buildSimpleLoggingPolicy(pinfo *p, int id, int priority, int protocol, int direction, uint32_t status_low,
                              uint32_t status_high, int flags);

#ifdef __cplusplus
}
#endif

#endif
