/* System settings: the slots of the settings area with their defaults, the
 * table of named settings and their value parsers, and the settings the parse
 * state keeps for the driver. */
#ifndef KXX_CFG_SETTINGS_H
#define KXX_CFG_SETTINGS_H

#include "cfg_pinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KXC_SETTING_SLOTS 164

/* Value kinds of the named settings. */
enum kxc_setting_kind {
    KS_NUM,
    KS_MS,
    KS_IP,
    KS_NUM64,
    KS_BOOL,
    KS_CHECK,
    KS_THROTTLE,
};

typedef struct kxc_system_setting_row {
    int32_t slot;
    const char *name;
    int32_t kind; /* kxc_setting_kind */
} kxc_system_setting_row;

extern const kxc_system_setting_row systemsettings[];
extern const int systemsettings_count;
extern const int32_t kxc_slot_default[KXC_SETTING_SLOTS];

/* 1 while the policy has set userFwEnabled to "true" (any case). */
extern int isUserFwEnabled;

/* The SystemSetting element, at the top level or inside a payload filter. */
void parse_system_setting(pinfo *p, const char *name, const char **attributes);

/* The value parsers: each writes the row's slot of p->config. */
void parse_syssetting_num(pinfo *p, const kxc_system_setting_row *row, const char *value);
void parse_syssetting_msec(pinfo *p, const kxc_system_setting_row *row, const char *value);
void parse_syssetting_ip(pinfo *p, const kxc_system_setting_row *row, const char *value);
void parse_syssetting_num64(pinfo *p, const kxc_system_setting_row *row, const char *value);
void parse_syssetting_bool(pinfo *p, const kxc_system_setting_row *row, const char *value);
void parse_syssetting_check(pinfo *p, const kxc_system_setting_row *row, const char *value);
void parse_syssetting_throttle(pinfo *p, const kxc_system_setting_row *row, const char *value);

#ifdef __cplusplus
}
#endif

#endif
