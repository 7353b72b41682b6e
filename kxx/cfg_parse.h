/* The policy parser: Expat handlers, diagnostics, attribute readers, the
 * growable arrays and pools of the parse state, and the sort orders. */
#ifndef KXX_CFG_PARSE_H
#define KXX_CFG_PARSE_H

#include <stddef.h>
#include <stdint.h>

#include "cfg_pinfo.h"
#include "kxc_globals.h" /* kxc_hex_value */

#ifdef __cplusplus
extern "C" {
#endif

/* Expat handlers; user data is the pinfo. */
void start(void *pinfo_arg, const char *name, const char **attributes);
void end(void *pinfo_arg, const char *name);
void text(void *pinfo_arg, const char *data, int length);

/* Assembles the pending text and frees it. */
void processTextData(pinfo *p);

/* Diagnostics: one line on standard error. errf counts an error and ends the
 * run after more than 10; notef never stops anything. */
void errf(pinfo *p, const char *format, ...) __attribute__((format(printf, 2, 3)));
void notef(pinfo *p, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* How the program ends on a fatal error; tests may replace it. */
extern void (*kxc_exit_hook)(int status);
void kxc_fatal_exit(void) __attribute__((noreturn));

/* Attribute readers. */
int boolattr(const char *text);
int intattr(const char *text);
int getFirstItemFromIdList(const char *text);
int isIPv6(const char *text);
int get_state(const char *text);

/* Growable arrays and pools; allocation failure ends the program. */
void *xrealloc(void *block, size_t size);
char *xstrdup(const char *text);
void grow(kxc_array *array, size_t item_size);
/* Appends a zeroed item and returns it (counted). */
void *kxc_append(kxc_array *array, size_t item_size);
kxx_subop *growops(pinfo *p);
void kxc_add_break(pinfo *p);
int32_t addstrn(uint8_t **pool, int32_t *length, const void *bytes, int32_t n);
int32_t addstr_nt(pinfo *p, const char *text);
int32_t addpktstrn(pinfo *p, const void *bytes, int32_t n);
void add_ctype(int32_t *count, kxx_contype **records, const kxx_contype *record);
int nq_bitarray_set_bit(uint32_t *bits, int n);

/* Sort orders (qsort comparators). */
int cmp_pfrule(const void *a, const void *b);
int cmp_logrule(const void *a, const void *b);
int cmp_contype_rule(const void *a, const void *b);
int cmp_eventrule(const void *a, const void *b);
int cmpfltdef(const void *a, const void *b);
/* A stable sort with a qsort comparator: equal items keep their order. */
void kxc_stable_sort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *));

/* 1 for the element names of a filter's rules. */
int kxc_is_rule_element(const char *name);

/* Frees and zeroes the whole parse state and the diagnostic context. */
void kxc_parse_reset(pinfo *p);

#ifdef __cplusplus
}
#endif

#endif
