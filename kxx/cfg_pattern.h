/* Byte patterns of payload rules: the pattern compiler that fills the open
 * rule (and the pieces that follow it in its tag), and the class codes. */
#ifndef KXX_CFG_PATTERN_H
#define KXX_CFG_PATTERN_H

#include "cfg_pinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Class codes: bit sets of byte kinds; a complement is the code's bitwise
 * complement as one byte; 0xff is any byte. */
#define KXC_CLASS_LETTER 0x01
#define KXC_CLASS_DIGIT 0x02
#define KXC_CLASS_SPACE 0x04
#define KXC_CLASS_PUNCT 0x08
#define KXC_CLASS_CONTROL 0x10
#define KXC_CLASS_ANY 0xff

/* The class code of a class letter, -1 when it names none. */
int getclass(int letter);

/* Compiles the pattern text (in the byte pool, at the open rule's piece
 * offset) in place into the open rule of the current tag and the pieces it
 * appends. offset is the running offset of a later piece, continuation 0 for
 * the first piece. Returns the end offset of the chain, -1 after an error. */
int parsepat(pinfo *p, const char *text, int length, int offset, int continuation);

#ifdef __cplusplus
}
#endif

#endif
