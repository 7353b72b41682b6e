/* Control constructs of instruction code (if, then, else, elseif, for,
 * break, continue) in contexts, subroutines and filters. */
#ifndef KXX_CFG_CONTROLS_H
#define KXX_CFG_CONTROLS_H

#include "cfg_pinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when name is a control element and it was handled, else 0. */
int kxc_control_start(pinfo *p, const char *name, const char **attributes);

/* Pushes a control entry {kind, first, 0} with a label id of its own. */
kxc_control *kxc_control_push(pinfo *p, int32_t kind, int32_t first);

/* The innermost if, when a then may follow there; null after its message. */
kxc_control *kxc_then_entry(pinfo *p);

#ifdef __cplusplus
}
#endif

#endif
