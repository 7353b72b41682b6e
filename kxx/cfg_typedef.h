/* Lexer types of a content type: the type element and its program. */
#ifndef KXX_CFG_TYPEDEF_H
#define KXX_CFG_TYPEDEF_H

#include "cfg_pinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A type element inside a content type (parser mode 6). */
void kxc_type_start(pinfo *p, const char **attributes);

#ifdef __cplusplus
}
#endif

#endif
