/* Steps of the compilation whose elements and tables are compiled by other
 * units of the compiler. Each has a definition in kxc_hooks.cpp until its unit
 * replaces it; the start handlers there refuse every element. */
#ifndef KXX_KXC_HOOKS_H
#define KXX_KXC_HOOKS_H

#include "cfg_pinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Start elements by parser mode. */
void parseTypedef(pinfo *p, const char *name, const char **attributes);
void parsePayloadFilter(pinfo *p, const char *name, const char **attributes);
void kxc_packet_engine_start(pinfo *p, const char *name, const char **attributes);
void kxc_packet_rule_start(pinfo *p, const char *name, const char **attributes);
void parseConType(pinfo *p, const char *name, const char **attributes);
void parseLoggingPolicy(pinfo *p, const char *name, const char **attributes);
void kxc_user_list_start(pinfo *p, const char *name, const char **attributes);

/* A LoggingPolicy inside the packet engine (mode 4). */
void kxc_logging_policy_open(pinfo *p, const char **attributes);

/* Top-level elements. */
void kxc_content_type_open(pinfo *p, const char **attributes, int ssl);
void kxc_filter_open(pinfo *p, const char **attributes);
void kxc_packet_engine_open(pinfo *p, const char **attributes);
void kxc_system_setting(pinfo *p, const char **attributes);

/* Element closes. */
void kxc_close_rule(pinfo *p, const char *name);
void kxc_close_controls(pinfo *p, const char *name);
void kxc_close_sub(pinfo *p);
void kxc_close_type_construct(pinfo *p, const char *name);
void kxc_close_filter(pinfo *p);
void kxc_close_packet_engine(pinfo *p);
void kxc_close_logging_policy(pinfo *p);
void kxc_close_packet_filter(pinfo *p);
void kxc_close_user_list(pinfo *p);
void kxc_close_init_code(pinfo *p, const char *name);

/* Driver steps. */
void kxc_slot_defaults(kxx_config *config);
void analyze_contypes(pinfo *p, kxx_config *config);
void kxc_assemble_pattern_sets(pinfo *p, kxx_dpi_tables *dpi);
void override_system_settings(pinfo *p, kxx_config *config);
void kxc_add_automatic_rules(pinfo *p, kxx_config *config);
void build_microtables(pinfo *p, kxx_config *config);

/* Effects on the open rule of instructions in its code (block depth 0). */
void kxc_rule_startcount(pinfo *p);
void kxc_rule_uses_pg(pinfo *p);

#ifdef __cplusplus
}
#endif

#endif
