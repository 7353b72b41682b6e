/* Content types: the conType and sslConfig elements with their port records,
 * the merging of equal port sets, and the children of a content type (init
 * code, subroutines, events, variables, lexer types). */
#ifndef KXX_CFG_CONTYPE_H
#define KXX_CFG_CONTYPE_H

#include "cfg_maps.h"
#include "cfg_pinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The name attribute of a sub, event or type; others are refused. */
const char *kxc_name_attribute(pinfo *p, const char **attributes);

/* Order of two runs of port records of the parse state; 0 when the runs
 * describe the same ports and protocols. */
int cmp_contype(const pinfo *p, int32_t first1, int32_t count1, int32_t first2, int32_t count2);

/* The name and scope attributes of a var element; 0 after "missing <name>
 * for var". Shared by the var elements of content types and filters. */
int kxc_var_attributes(pinfo *p, const char **attributes, const char **name, const char **scope);

/* Adds a variable name to the names of every kind; 0 after its error. */
int kxc_unique_variable(pinfo *p, const char *name);
/* The next global variable number for the name. */
void kxc_define_global_variable(pinfo *p, const char *name);

#ifdef __cplusplus
}
#endif

#endif
