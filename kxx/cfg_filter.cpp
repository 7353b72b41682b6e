/* Start elements inside code blocks (contexts, subroutines, exec) and inside
 * payload filters. */
#include <string.h>

#include "cfg_controls.h"
#include "cfg_parse.h"
#include "kxc_hooks.h"

namespace {

/* A global variable declared in a subroutine or a context. */
void code_block_var(pinfo *p, const char **attributes)
{
    const char *name = nullptr, *scope = nullptr;
    for (const char **attr = attributes; attr[0]; attr += 2) {
        if (!strcmp(attr[0], "name"))
            name = attr[1];
        else if (!strcmp(attr[0], "scope"))
            scope = attr[1];
        else
            errf(p, "%s", "unrecognised attribute");
    }
    if (!name) {
        errf(p, "%s", "missing <name> for var");
        return;
    }
    if (!strchr(name, ':'))
        errf(p, "variable name %s is not of form prefix:name", name);
    const int global = scope && !strcmp(scope, "global");
    if (scope && !global)
        errf(p, "variable name %s only global scope allowed in sub/context", name);
    if (!global) {
        errf(p, "scope=global must be specified for variable %s", name);
        return;
    }
    if (smap_add(&p->variables, name, 0) != 0) {
        errf(p, "variable %s is not globally unique", name);
        return;
    }
    if (smap_add(&p->global_vars, name, p->global_var_count) != 0) {
        errf(p, "duplicate var definition %s", name);
        return;
    }
    ++p->global_var_count;
}

} // namespace

void parsePayloadFilter(pinfo *p, const char *name, const char **attributes)
{
    if (kxc_control_start(p, name, attributes))
        return;
    if (p->mode == KXC_MODE_CODE) {
        if (!strcmp(name, "var"))
            code_block_var(p, attributes);
        else
            errf(p, "unrecognised element %s", name);
        return;
    }
    /* The children of a filter come with the filter elements. */
    errf(p, "%s", "unrecognised element");
}
