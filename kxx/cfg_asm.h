/* The text instruction language: code text cut into commands and operands,
 * and each command assembled into instruction records. */
#ifndef KXX_CFG_ASM_H
#define KXX_CFG_ASM_H

#include <stdint.h>

#include "cfg_pinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KXC_MAX_OPERANDS 16

/* One operand: its text as written (a string without its quotes), its kind
 * (KXC_ARG_* of cfg_optab.h) and its value: number, register number, or the
 * byte-pool offset of a string. */
typedef struct kxc_operand {
    const char *text;
    int kind;
    uint32_t value;
} kxc_operand;

/* 1 when the operand names a register (its number stored), else 0. r0-r7 and
 * b0-b7 are 0-7, c0-c7 are 8-15, t0-t7 are the table registers 0-7. */
int isreg(pinfo *p, const char *text, int *number);

/* Assembles code text: one record per command (three for lexregion). */
void kxc_assemble_code(pinfo *p, const char *text);

/* Assembles one command whose operands are read. */
void kxc_assemble_command(pinfo *p, const char *mnemonic, const kxc_operand *operands, int count);

#ifdef __cplusplus
}
#endif

#endif
