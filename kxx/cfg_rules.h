/* Payload rules: the rule elements of a filter, their records in the rule
 * lists of the pattern tags, and what instructions of a rule's code mark on
 * the open rule. */
#ifndef KXX_CFG_RULES_H
#define KXX_CFG_RULES_H

#include "cfg_pinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The rule being defined in the current tag (at index rule count). */
kxx_rule *kxc_open_rule(pinfo *p);

/* Makes room in the tag's list for the record at index count + 1. */
void kxc_tag_room(pinfo *p, int tag);

/* A rule element of a filter opens. */
void kxc_rule_open(pinfo *p, const char *name, const char **attributes);

#ifdef __cplusplus
}
#endif

#endif
