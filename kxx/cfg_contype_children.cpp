/* Children of a content type: forward and backward init code, subroutines,
 * events, connection and global variables, and the start of lexer types. */
#include <stdlib.h>
#include <string.h>

#include "cfg_contype.h"
#include "cfg_parse.h"
#include "cfg_typedef.h"
#include "kxc_hooks.h"

// Scans the pairs up to the null key. A repeated name takes the last value, any other attribute is
// reported without stopping the scan, and null comes back when no name was given, which the
// callers must test.
const char *kxc_name_attribute(pinfo *p, const char **attributes)
{
    const char *name = nullptr;
    for (const char **attr = attributes; attr[0]; attr += 2) {
        if (!strcmp(attr[0], "name"))
            name = attr[1];
        else
            errf(p, "%s", "unrecognised attribute");
    }
    return name;
}

namespace {

void sub_start(pinfo *p, const char **attributes)
{
    // Raised before the name is checked, so a refused sub counts as a level too.
    ++p->block_depth;
    const char *name = kxc_name_attribute(p, attributes);
    if (!name) {
        errf(p, "%s", "missing <name> for sub");
        return;
    }
    // The stored value is the index of the next instruction, which makes it the entry point of the
    // sub. Code mode is entered only when the name was added.
    int added = smap_add(&p->subs, name, p->subops.count);
    if (added == -1)
        errf(p, "%s", "duplicate sub definition");
    else if (added == -2)
        errf(p, "%s", "out of memory");
    else
        p->mode = KXC_MODE_CODE;
}

void event_start(pinfo *p, const char **attributes)
{
    const char *name = kxc_name_attribute(p, attributes);
    if (!name) {
        errf(p, "%s", "missing <name> for event");
        // The placeholder lets a nameless event still take a number; a second one is then reported
        // as a duplicate.
        name = "<missing>";
    }
    // Event numbers start at 1 while the name array starts at 0: the third event has number 3 and
    // its name at index 2.
    int added = smap_add(&p->events, name, p->event_count + 1);
    if (added == -1) {
        errf(p, "duplicate event definition %s", name);
        return;
    }
    if (added == -2) {
        errf(p, "%s", "out of memory");
        return;
    }
    if (p->event_count == p->event_capacity) {
        p->event_capacity = p->event_capacity ? p->event_capacity * 2 : 8;
        p->event_names = static_cast<char **>(xrealloc(p->event_names, sizeof(char *) * size_t(p->event_capacity)));
    }
    p->event_names[p->event_count++] = xstrdup(name);
}

void var_start(pinfo *p, const char **attributes)
{
    const char *name, *scope;
    if (!kxc_var_attributes(p, attributes, &name, &scope))
        return;
    if (!strchr(name, ':'))
        errf(p, "variable name %s is not of form prefix:name", name);
    const int global = scope && !strcmp(scope, "global");
    const int connection = scope && (!strcmp(scope, "connection") || !strcmp(scope, "local"));
    if (!global && !connection) {
        errf(p, "scope=connection|global must be specified for variable %s", name);
        return;
    }
    if (!kxc_unique_variable(p, name))
        return;
    if (global) {
        kxc_define_global_variable(p, name);
        return;
    }
    const int ct = p->current_content_type;
    // The content type sits in the high half and the index within it in the low half: type 2 with
    // three variables so far gives 0x20003. The counter moves only after a successful add, so
    // indexes have no gaps.
    if (smap_add(&p->conn_vars, name, ct << 16 | p->conn_var_count[ct]) != 0)
        errf(p, "duplicate var definition %s", name);
    else
        ++p->conn_var_count[ct];
}

/* The first port record of the open content type, null when it has none. */
kxx_contype *first_record(pinfo *p)
{
    const int32_t first = p->ct_first_record[p->current_content_type];
    if (p->ct_refused || first < 0 || first >= p->contype_count)
        return nullptr;
    return &p->contypes[first];
}

} // namespace

void parseConType(pinfo *p, const char *name, const char **attributes)
{
    if (!strcmp(name, "fwd") || !strcmp(name, "bwd")) {
        // kxc_close_init_code compares this mark with the instruction count to detect an empty
        // block, and uses it as the entry point.
        p->code_block_start = p->subops.count; /* the element's text is the code */
    } else if (!strcmp(name, "sub")) {
        sub_start(p, attributes);
    } else if (!strcmp(name, "type")) {
        kxc_type_start(p, attributes);
    } else if (!strcmp(name, "event")) {
        event_start(p, attributes);
    } else if (!strcmp(name, "var")) {
        var_start(p, attributes);
    } else {
        errf(p, "%s", "unrecognised element");
    }
}

/* An init code block chains to the code it replaces, so both run. */
void kxc_close_init_code(pinfo *p, const char *name)
{
    const int forward = !strcmp(name, "fwd");
    if (p->subops.count == p->code_block_start) {
        errf(p, "%s", forward ? "empty fwd init code" : "empty bwd init code");
        return;
    }
    kxx_contype *record = first_record(p);
    if (!record)
        return;
    int32_t *init = forward ? &record->fwd_init : &record->bwd_init;
    // Zero means no earlier block. Otherwise a jump ends the new code: with old code at 40 and new
    // code at 90 to 94, instruction 95 jumps to 40 and the entry becomes 90, so the newest block
    // runs first.
    if (*init) {
        kxx_subop *jump = growops(p);
        jump->opcode = KXC_OP_JUMP;
        jump->a = uint32_t(*init);
        ++p->subops.count;
    }
    *init = p->code_block_start;
}

/* The end of a sub: the parser's end handler writes its two BREAK records. */
void kxc_close_sub(pinfo *) {}
