#include "cfg_pragma.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "cfg_parse.h"
#include "kxc_globals.h"

char tag_names[KXC_TAGS][KXC_TAG_NAME_MAX + 1];

namespace {

const char *const fixed_tag_names[] = {"", "bwd", "uri", "uriquery", "setcount"};

/* A tag number from a pragma, which scanf reads as signed. */
int tag_in_range(int tag)
{
    return tag >= 0 && tag < KXC_TAGS;
}

void declare_tag(pinfo *p, int tag, const char *name)
{
    /* A negative number would name an entry before the table. */
    if (!tag_in_range(tag)) {
        errf(p, "%s", "invalid tag value");
        tag = 1;
    }
    if (tag_names[tag][0] && strcmp(tag_names[tag], name) != 0)
        errf(p, "%s", "tag name already defined");
    snprintf(tag_names[tag], sizeof tag_names[tag], "%s", name);
}

void use_tag(pinfo *p, char *captured)
{
    // The scan that filled this text stops only at ')', so the closing quote comes along and is
    // cut here: uri" becomes uri. An empty name selects tag 0.
    size_t n = strlen(captured);
    if (n && captured[n - 1] == '"')
        captured[n - 1] = '\0';
    p->pragma_tag = captured[0] ? get_tag(p, captured) : 0;
}

} // namespace

void kxc_tags_reset(void)
{
    memset(tag_names, 0, sizeof tag_names);
    for (size_t i = 0; i < sizeof fixed_tag_names / sizeof fixed_tag_names[0]; ++i)
        snprintf(tag_names[i], sizeof tag_names[i], "%s", fixed_tag_names[i]);
}

int get_tag(pinfo *p, const char *text)
{
    // Base 0 accepts decimal, 0x hex and leading-zero octal, so "010" is tag 8. A '#' forces the
    // numeric reading: "#0" gives tag 0, while a bare "0" is looked up as a name.
    unsigned long tag = strtoul(text[0] == '#' ? text + 1 : text, nullptr, 0);
    if (text[0] == '#' || tag != 0) {
        if (tag < KXC_TAGS)
            return int(tag);
        errf(p, "%s", "tag out of range");
        return 0;
    }
    for (int i = 1; i < KXC_TAGS; ++i)
        if (tag_names[i][0] && !strcasecmp(tag_names[i], text))
            return i;
    errf(p, "%s", "invalid tag name");
    return 0;
}

/* The forms are tried in this order and matched as scanf matches them; only
 * the second skips blanks before "#pragma". */
void kxc_pragma(pinfo *p, const char *text)
{
    char name[KXC_TAG_NAME_MAX + 1];
    int number;
    // The width 32 equals KXC_TAG_NAME_MAX and leaves the last byte of name for the terminator;
    // the two have to change together.
    if (sscanf(text, "#pragma declare_tag(%d, \"%32[^)\"]\")", &number, name) == 2)
        declare_tag(p, number, name);
    else if (sscanf(text, " #pragma declare_tag%32s", name) == 1)
        errf(p, "%s", "syntax error in declare_tag pragma");
    else if (sscanf(text, "#pragma use_tag(\"%32[^)]\")", name) == 1)
        use_tag(p, name);
    else if (sscanf(text, "#pragma use_tag%32s", name) == 1)
        errf(p, "%s", "syntax error in use_tag pragma");
    else if (sscanf(text, "#pragma tag(%d)", &number) == 1) {
        if (!tag_in_range(number)) {
            errf(p, "%s", "tag out of range");
            number = 0;
        }
        p->pragma_tag = number;
    } else if (sscanf(text, "#pragma tag%32s", name) == 1)
        errf(p, "%s", "syntax error in tag pragma");
    else if (kxc_stdout)
        fprintf(stderr, "note: unrecognised pragma %s\n", text);
}
