/* Labels of control constructs. Every construct takes its own label id, so
 * two constructs opened at the same position never share a jump target. The
 * ids never reach the file: the driver replaces every label jump by a jump to
 * the recorded target. */
#ifndef KXX_CFG_LABELS_H
#define KXX_CFG_LABELS_H

#include <stdint.h>

#include "cfg_pinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A label id not handed out before in this run (from 1). */
int32_t kxc_label_new(pinfo *p);

/* Records the target of a label: an instruction index in the instruction
 * label map, a word index in the type-program label map. 0, or -1 when the
 * label already has a target (the first one stays). */
int kxc_label_set(pinfo *p, int32_t label, int32_t instruction);
int kxc_type_label_set(pinfo *p, int32_t label, int32_t word);

/* Appends a label jump (opcode 0x42) to label; the driver resolves it. */
void kxc_label_jump(pinfo *p, int32_t label);

#ifdef __cplusplus
}
#endif

#endif
