/* The instruction set's opcode table and its operand-typed instructions. */
#ifndef KXX_CFG_OPTAB_H
#define KXX_CFG_OPTAB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kxc_opinit {
    const char *name;
    int opcode;
} kxc_opinit;

extern const kxc_opinit opinit_tab[];
extern const int opinit_count;

/* 1 when opcode has a row in opinit_tab. */
int kxc_opcode_known(int opcode);

/* Operand kinds. */
#define KXC_ARG_NUMBER 1
#define KXC_ARG_STRING 2
#define KXC_ARG_REGISTER 4
#define KXC_ARG_TABLE 8

typedef struct kxc_parsetab {
    const char *name;
    int opcode;
    int operand_count;
    int kinds[3];
} kxc_parsetab;

extern const kxc_parsetab parsetab[];
extern const int parsetab_count;

#ifdef __cplusplus
}
#endif

#endif
