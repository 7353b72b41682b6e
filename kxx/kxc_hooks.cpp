/* Steps compiled by units of the compiler that are not part of this build
 * yet. The start handlers refuse every element; instructions are refused
 * one command at a time; the other steps leave the compilation as it is. */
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
void parsePayloadFilter(pinfo *p, const char *, const char **) { refuse_element(p); }
void kxc_packet_engine_start(pinfo *p, const char *, const char **) { refuse_element(p); }
void kxc_packet_rule_start(pinfo *p, const char *, const char **) { refuse_element(p); }
void parseConType(pinfo *p, const char *, const char **) { refuse_element(p); }
void parseLoggingPolicy(pinfo *p, const char *, const char **) { refuse_element(p); }
void kxc_user_list_start(pinfo *p, const char *, const char **) { refuse_element(p); }

void kxc_content_type_open(pinfo *, const char **, int) {}
void kxc_filter_open(pinfo *, const char **) {}
void kxc_packet_engine_open(pinfo *, const char **) {}
void kxc_system_setting(pinfo *, const char **) {}

void kxc_pragma(pinfo *, const char *text)
{
    if (kxc_stdout)
        fprintf(stderr, "note: unrecognised pragma %s\n", text);
}

/* Cuts the text into commands (newline or ';' outside double quotes; '#'
 * starts a comment) and refuses each one. */
void kxc_assemble_code(pinfo *p, const char *text)
{
    const char *at = text;
    while (*at) {
        while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n' || *at == ';')
            ++at;
        if (!*at)
            break;
        const int skipped = *at == '#';
        int comment = skipped;
        int quoted = 0;
        while (*at && (quoted || (*at != '\n' && *at != ';'))) {
            if (quoted && *at == '\\' && at[1])
                ++at;
            else if (!comment && *at == '"')
                quoted = !quoted;
            else if (!quoted && *at == '#')
                comment = 1;
            ++at;
        }
        if (!skipped) {
            growops(p);
            ++p->subops.count; /* a refused command keeps its NOP record */
            errf(p, "%s", "unrecognised instruction");
        }
    }
}

void kxc_close_rule(pinfo *, const char *) {}
void kxc_close_controls(pinfo *, const char *) {}
void kxc_close_sub(pinfo *) {}
void kxc_close_type_construct(pinfo *, const char *) {}
void kxc_close_filter(pinfo *) {}
void kxc_close_packet_engine(pinfo *) {}
void kxc_close_logging_policy(pinfo *) {}
void kxc_close_packet_filter(pinfo *) {}
void kxc_close_user_list(pinfo *) {}
void kxc_close_init_code(pinfo *, const char *) {}

void kxc_slot_defaults(kxx_config *) {}
void analyze_contypes(pinfo *, kxx_config *) {}
void kxc_assemble_pattern_sets(pinfo *, kxx_dpi_tables *) {}
void override_system_settings(pinfo *, kxx_config *) {}
void kxc_add_automatic_rules(pinfo *, kxx_config *) {}
void build_microtables(pinfo *, kxx_config *) {}
