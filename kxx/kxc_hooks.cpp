/* Steps compiled by units of the compiler that are not part of this build
 * yet. The start handlers refuse every element; the other steps leave the
 * compilation as it is. */
#include "kxc_hooks.h"

#include <stdio.h>
#include <string.h>

#include "cfg_parse.h"
#include "kxc_globals.h"

void kxc_packet_engine_open(pinfo *, const char **) {}
