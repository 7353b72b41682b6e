/* Steps compiled by units of the compiler that are not part of this build
 * yet. The start handlers refuse every element; the other steps leave the
 * compilation as it is. */
#include "kxc_hooks.h"

#include <stdio.h>
#include <string.h>

#include "cfg_parse.h"
#include "kxc_globals.h"

namespace {

void refuse_element(pinfo *p)
{
    errf(p, "%s", "unrecognised element");
}

} // namespace

void parseTypedef(pinfo *p, const char *, const char **) { refuse_element(p); }
void parseConType(pinfo *p, const char *, const char **) { refuse_element(p); }

void kxc_content_type_open(pinfo *, const char **, int) {}
void kxc_packet_engine_open(pinfo *, const char **) {}

void kxc_close_sub(pinfo *) {}
void kxc_close_type_construct(pinfo *, const char *) {}
void kxc_close_init_code(pinfo *, const char *) {}

