/* Pattern tags and the pragmas that choose them, read from the text between
 * elements. */
#ifndef KXX_CFG_PRAGMA_H
#define KXX_CFG_PRAGMA_H

#include "cfg_pinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KXC_TAG_NAME_MAX 32

/* Names of the 16 tags: entry 0 has none, 1-4 are fixed, 5-15 are named by
 * declare_tag pragmas and keep their names for the whole run. */
extern char tag_names[KXC_TAGS][KXC_TAG_NAME_MAX + 1];

/* Back to the names a run starts with. */
void kxc_tags_reset(void);

/* A tag number 0-15 from "#N", a non-zero number, or a tag name (any case);
 * 0 after an error. */
int get_tag(pinfo *p, const char *text);

/* Reads pending text holding "#pragma" as one pragma. */
void kxc_pragma(pinfo *p, const char *text);

#ifdef __cplusplus
}
#endif

#endif
