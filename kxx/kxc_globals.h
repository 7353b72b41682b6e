/* Process-wide switches and case tables of the compiler. */
#ifndef KXC_GLOBALS_H
#define KXC_GLOBALS_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Verbosity of the diagnostics; on, and no option turns it off. */
extern int kxc_stdout;
/* Statistics stream; statistics are written only while it is open. */
extern FILE *kxc_statsfp;
/* Trace of the file readers; always off. */
extern int kxx_debug;
/* 1: the input is decrypted; 0: it is read as it is. */
extern int kxc_use_bio;
/* Guest mode: packet filters that name a context are dropped. */
extern int kxc_is_guest;

/* 'A'-'Z' to 'a'-'z' and back; every other byte maps to itself. */
extern const unsigned char trlower[256];
extern const unsigned char trupper[256];

#ifdef __cplusplus
}
#endif

#endif
