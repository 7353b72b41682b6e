/* Escaped literal strings of instructions and type definitions, and the hex
 * sections between bars that patterns and literals share. */
#ifndef KXX_CFG_PROCSTR_H
#define KXX_CFG_PROCSTR_H

#include <stdint.h>

#include "cfg_pinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest literal the byte pool can hold behind its one length byte. */
#define KXC_LITERAL_MAX 255

/* Decodes the hex digits of a section up to a '|' (white space and '-' are
 * skipped, digits go in pairs). count holds the room of output on entry and
 * the bytes written on return. Returns the characters left, the closing '|'
 * included (0 when the text ended first), or -1 for a non-hex character, an
 * odd digit or more bytes than the room. */
int hexpipe(const char *text, int length, uint8_t *output, int *count);

/* Decodes an escaped literal into the byte pool as one length byte followed
 * by the bytes. Returns the offset of the length byte, or -1 after an error
 * (reported; nothing is added to the pool). */
int32_t addprocstr(pinfo *p, const char *text);

#ifdef __cplusplus
}
#endif

#endif
