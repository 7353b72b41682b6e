// Process-wide switches and case tables of the filter-policy compiler.
#ifndef KXC_GLOBALS_H
#define KXC_GLOBALS_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Verbosity switch: gates the compiler's diagnostic lines. Always on in kxc.
extern int kxc_stdout;
// Statistics stream ("kxc.stats", option -s); statistics are written only when open.
extern FILE *kxc_statsfp;

// 'A'-'Z' to 'a'-'z' and 'a'-'z' to 'A'-'Z'; every other byte maps to itself.
extern const unsigned char trlower[256];
extern const unsigned char trupper[256];

// The value of a hex digit of either case; -1 for any other character.
int kxc_hex_value(char c);

#ifdef __cplusplus
}
#endif

#endif
