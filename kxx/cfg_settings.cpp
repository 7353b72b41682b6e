/*
 * Loads the default value of each settings slot into a configuration, then overwrites slots as
 * name/value pairs arrive from the policy. parse_system_setting looks a name up in the
 * systemsettings table first, ignoring case, and hands the value to the parser chosen by the row's
 * kind; a name the table lacks goes to special_setting, which fills fields of the parse state or a
 * group of slots at once. Values are written as they are read, so where two settings touch the
 * same slot the later one usually wins. kxc_slot_defaults therefore has to run before the first
 * setting is parsed, or it would wipe what was read.
 */
#include "cfg_settings.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "cfg_parse.h"
#include "kxc_hooks.h"

// Lives outside the parse state, so it outlasts a single compilation. parse_system_setting writes
// it beside slot 152, and kxc_slot_defaults clears it so that one policy's choice does not carry
// over to the next.
int isUserFwEnabled;

/* Slots 29 and 30 have no setting name; their meaning is the runtime's. */
const int32_t kxc_slot_default[KXC_SETTING_SLOTS] = {
    60000, 1000, 20000, 60000, 120000, 120000, 1000, 10800000, 30000, 10000,
    60000, 10000, 10000, 20000, 20000, 0, 0, 10000, 1000, 1,
    0, 1, 1, 0, 0, 1, 0, 3600000, 100, 4096,
    16182, 500000, 1000000, 500000, 1000000, 10000, 20000, 1000, 10, 100,
    0, 10000, 0, 0, 0, 8, 1, 0, 0, 60,
    1500, 0, 0, 10000, 8, 2, 0, 0, 0, 0,
    0, 0, 0, 1000, 0, 0, 0, 0, -1, 0,
    0, 0, 60, 120, 2500, 86400000, 1, 1, 1, 1,
    1, 1, 60000, 1, 0, 0, 1, 1, 1, 1,
    0, 0, 1, 0, 1, -999, -1, 0, 0, 3,
    0, 0, 3, 3, 3, 3, 3, 0, 0, 0,
    3, 3, 3, 20, 3, 0, 3, 3, 0, 1,
    0, 0, 0, 0, 0, 0, 10, 0, 0, 10000,
    0, 0, 0, 0, 200000, 0, 8192, 8192, 0, 0,
    1, 0, 0, 10, 1800, 0, 50, 65536, 65536, 0,
    0, 0, 0, 0, 0, 30, 500000, 0, 0, 0,
    0, 3, 250000, 500000,
};

/* Searched in order; two names may share a slot. */
const kxc_system_setting_row systemsettings[] = {
    {0, "TIMEOUTFRAGMENT", KS_MS},
    {1, "TIMEOUTCLOSED", KS_MS},
    {2, "TIMEOUTSYNSENT", KS_MS},
    {3, "TIMEOUTSYNRCVD", KS_MS},
    {4, "TIMEOUTFINWAIT", KS_MS},
    {5, "TIMEOUTCLOSEWAIT", KS_MS},
    {6, "TIMEOUTCLOSING", KS_MS},
    {7, "TIMEOUTESTAB", KS_MS},
    {8, "TIMEOUTLASTACK", KS_MS},
    {9, "TIMEOUTUDP", KS_MS},
    {10, "TIMEOUTICMP", KS_MS},
    {11, "TIMEOUTDISCONNECT", KS_MS},
    {12, "TIMEOUTERROR", KS_MS},
    {13, "TIMEOUTBOOTSTART", KS_MS},
    {14, "TIMEOUTCOLDSTART", KS_MS},
    {15, "breachVeilPassiveMode", KS_BOOL},
    {16, "networkDriverGlobalDetectOnlyMode", KS_BOOL},
    {17, "TIMEOUTCONNCLEANUP", KS_MS},
    {18, "MAXIPFRAG", KS_NUM},
    {19, "IPFRAGSENDTIMEEXCEEDED", KS_BOOL},
    {20, "BLOCKIPV6", KS_BOOL},
    {21, "PASSNULLIP", KS_BOOL},
    {22, "BLOCKSAMESRCDSTIP", KS_BOOL},
    {25, "pcapMode", KS_NUM},
    {26, "IDSCtrl", KS_NUM},
    {27, "TIMEOUTENDPOINTHISTORY", KS_MS},
    {28, "logsPerSec", KS_NUM},
    {31, "maxConnectionsTcp", KS_THROTTLE},
    {33, "maxConnectionsUdp", KS_THROTTLE},
    {35, "maxConnectionsIcmp", KS_THROTTLE},
    {37, "maxConnectionsPeriodicCleanup", KS_NUM},
    {38, "maxConnectionsPacketizedCleanup", KS_NUM},
    {39, "tcpNsQueueMax", KS_NUM},
    {40, "tcpMssLimit", KS_NUM},
    {41, "logNodeMax", KS_NUM},
    {41, "nodeMax", KS_NUM},
    {43, "tcpSilentRst", KS_BOOL},
    {44, "debugMode", KS_BOOL},
    {45, "debugPacketMax", KS_NUM},
    {46, "traceSeverity", KS_NUM},
    {47, "pduStateful", KS_BOOL},
    {48, "pduStatefulFirst", KS_BOOL},
    {50, "pduSnapLength", KS_NUM},
    {51, "standby", KS_BOOL},
    {52, "lightweightNormalization", KS_BOOL},
    {53, "standbyPulseInterval", KS_NUM},
    {54, "standbyPulseTimeout", KS_NUM},
    {55, "standbyStablePulse", KS_NUM},
    {56, "standbySecret1", KS_NUM64},
    {58, "standbySecret2", KS_NUM64},
    {60, "standbyDestIp", KS_IP},
    {61, "standbyAdapter", KS_NUM},
    {62, "profileMode", KS_BOOL},
    {63, "timeoutAckStorm", KS_MS},
    {64, "connectionEventsTcp", KS_BOOL},
    {65, "connectionEventsUdp", KS_BOOL},
    {66, "connectionEventsIcmp", KS_BOOL},
    {67, "bypassWaasConnections", KS_BOOL},
    {68, "reassemblyOverlapFragAct", KS_BOOL},
    {69, "reassemblyFragStreaming", KS_BOOL},
    {70, "checkEvasiveRetransmit", KS_CHECK},
    {71, "checkTcpChecksum", KS_CHECK},
    {72, "fragMinOffset", KS_NUM},
    {73, "fragMinSize", KS_NUM},
    {74, "SSLSessionSize", KS_NUM},
    {75, "SSLSessionTime", KS_MS},
    {76, "filterIPv4Tunnels", KS_NUM},
    {77, "filterIPv6Tunnels", KS_NUM},
    {78, "strictTeredoPortCheck", KS_BOOL},
    {79, "dropTeredoAnomalies", KS_BOOL},
    {80, "maxTunnelDepth", KS_NUM},
    {81, "dropTunnelDepthExceeded", KS_BOOL},
    {82, "TeredoConnTimeout", KS_MS},
    {83, "dropIPv6Type0", KS_BOOL},
    {84, "dropIPZeroPayload", KS_BOOL},
    {85, "dropIPv6SiteLocal", KS_BOOL},
    {86, "dropIPv6Reserved", KS_BOOL},
    {87, "dropIPv6Bogons", KS_BOOL},
    {88, "drop6to4Bogons", KS_BOOL},
    {89, "dropIPv6MinMTU", KS_BOOL},
    {90, "firewallEnabled", KS_BOOL},
    {91, "deepPackectInspectionEnabled", KS_BOOL},
    {92, "allowEncryptedDataCollection", KS_BOOL},
    {93, "rpqBlockMode", KS_NUM},
    {94, "dropUnknownSSLProtocol", KS_BOOL},
    {95, "tcpPAWSWindow", KS_NUM},
    {96, "checkTcpPAWSZero", KS_CHECK},
    {97, "checkPAWS", KS_CHECK},
    {98, "checkFragmentedPackets", KS_CHECK},
    {99, "checkTCPZeroFlags", KS_CHECK},
    {100, "checkTCPCongestionFlags", KS_CHECK},
    {101, "checkTCPUrgentFlags", KS_CHECK},
    {102, "checkTCPSYNFINFlags", KS_CHECK},
    {103, "checkTCPSYNRSTFlags", KS_CHECK},
    {104, "checkTCPRSTFINFlags", KS_CHECK},
    {105, "checkTCPSYNWithData", KS_CHECK},
    {106, "checkTCPSplitHandshake", KS_CHECK},
    {107, "checkRSTnoconnection", KS_CHECK},
    {108, "checkFINnoconnection", KS_CHECK},
    {109, "checkOUTnoconnection", KS_CHECK},
    {110, "failureHandlingHardLimitsExceeded", KS_CHECK},
    {111, "failureHandlingSoftLimitsExceeded", KS_CHECK},
    {112, "failureHandlingSystemErrors", KS_CHECK},
    {113, "sslRawInspectionDepth", KS_NUM},
    {114, "checkInvaidPacket", KS_CHECK},
    {115, "bypassUnconcernedMac", KS_BOOL},
    {116, "checkFailOpenSystemFailure", KS_CHECK},
    {117, "checkFailOpenSanityFailure", KS_CHECK},
    {118, "virtualInterfaceFWEnabled", KS_BOOL},
    {119, "virtualInterfaceDPIEnabled", KS_BOOL},
    {120, "exclusiveInterfaces", KS_NUM},
    {121, "RPQJammedRetransmitEventEnabled", KS_BOOL},
    {122, "checkIpv6HeaderLength", KS_CHECK},
    {123, "firewallProvideProcessInformation", KS_BOOL},
    {124, "firewallProvideContainerInformation", KS_BOOL},
    {125, "sslDropUnknownRecord", KS_BOOL},
    {126, "sslUnknownRecordLimit", KS_NUM},
    {127, "forbidPacketDataCollection", KS_BOOL},
    {128, "ConnectionMetricsEnabled", KS_BOOL},
    {129, "ConnectionMetricsLimit", KS_NUM},
    {130, "SslBypassNonTLS", KS_BOOL},
    {131, "SslInboundUmKeyEnabled", KS_BOOL},
    {132, "SslOutboundUmKeyEnabled", KS_BOOL},
    {133, "SslUmKeyExtraBufferMaximum", KS_NUM},
    {134, "SslUmKeyTimeout", KS_NUM},
    {135, "AppIsolationEnabled", KS_BOOL},
    {136, "SslUmKeyFwdScanLimit", KS_NUM},
    {137, "SslUmKeyBwdScanLimit", KS_NUM},
    {138, "SslUmKeyExtraBufferMaximumTls13", KS_NUM},
    {139, "SslUmKeyBwdBufferEnabled", KS_BOOL},
    {140, "SslUmKeyBwdBufferEnabledTls13", KS_BOOL},
    {141, "ConnectionReferenceCountEnabled", KS_BOOL},
    {142, "ConnectionMetricsNonStateful", KS_BOOL},
    {143, "SslUmKeyOutboundRecordThrottle", KS_NUM},
    {144, "SslUmKeyOutboundRecordTimeout", KS_NUM},
    {145, "SslUmKeyAppCtrlRecordTimeout", KS_NUM},
    {146, "sslUnknownRecordLimitFTP", KS_NUM},
    {147, "dpiFwdScanLimit", KS_NUM},
    {148, "dpiBwdScanLimit", KS_NUM},
    {149, "dpiWideRangePortsScanLimitEnabled", KS_BOOL},
    {150, "kwloEnabled", KS_BOOL},
    {151, "allowUserNameInNetworkEvents", KS_BOOL},
    {152, "userFwEnabled", KS_BOOL},
    {153, "SslUmKeyBwdBufferMaximum", KS_NUM},
    {154, "dpiEventNoMerge", KS_BOOL},
    {155, "SslUmKeyTotalBufferMaximum", KS_NUM},
    {156, "SslUmKeyIdleTimeout", KS_NUM},
    {157, "customizeForceAllowKXA", KS_BOOL},
    {158, "customizeForceAllowKXM", KS_BOOL},
    {159, "SslBypassLsaPPLPrecheck", KS_BOOL},
    {160, "SslSniRpqEnabled", KS_BOOL},
    {161, "SslUmKeyOutboundFailureAllowed", KS_NUM},
    {162, "rpqTxTimeout", KS_NUM},
    {163, "rpqRxTimeout", KS_NUM},
};
const int systemsettings_count = int(sizeof systemsettings / sizeof systemsettings[0]);

namespace {

// The index is not checked here. Callers pass table slots or constants, and the highest one in use
// is 163, the last slot below KXC_SETTING_SLOTS; the two-slot parsers also write index + 1, which
// their rows leave unnamed.
int32_t *slot(pinfo *p, int32_t index)
{
    return &p->config->settings[index];
}

/* Four dotted numbers below 256 and nothing else, in network byte order;
 * anything unreadable gives all ones. */
uint32_t read_setting_ip(const char *text)
{
    uint8_t bytes[4];
    const char *at = text;
    for (int field = 0; field < 4; ++field) {
        // strtoul would skip blanks and accept a sign, so each field must begin with a digit. This
        // also turns down an empty field, as in "10..0.1".
        if (*at < '0' || *at > '9')
            return 0xffffffffu;
        char *end = nullptr;
        // Base 0 lets a field be decimal, octal with a leading 0 or hex with 0x: "010" reads as 8.
        // In "08" the number stops before the 8, so the separator test below rejects the address.
        unsigned long value = strtoul(at, &end, 0);
        if (value > 255 || (field < 3 && *end != '.') || (field == 3 && *end))
            return 0xffffffffu;
        bytes[field] = uint8_t(value);
        // Steps over the dot after the first three fields; after the fourth there is nothing left
        // to skip.
        at = end + (field < 3);
    }
    uint32_t stored;
    memcpy(&stored, bytes, sizeof stored);
    return stored;
}

void set_slots(pinfo *p, const int32_t *slots, int count, int32_t value)
{
    for (int i = 0; i < count; ++i)
        *slot(p, slots[i]) = value;
}

// Both ends are included, so 97 to 106 writes ten slots.
void set_slot_range(pinfo *p, int32_t first, int32_t last, int32_t value)
{
    for (int32_t s = first; s <= last; ++s)
        *slot(p, s) = value;
}

// A posture is a preset over check slots. It overwrites what earlier settings put there, while an
// individual setting that follows it in the policy changes its own slot again. A number without a
// branch here is still recorded but touches no slot.
void apply_security_posture(pinfo *p, int32_t posture)
{
    p->security_posture = posture;
    if (posture == 1) {
        // The strict slots get 3, the same value parse_syssetting_check stores for "true". The
        // count passed to set_slots must follow the length of this list.
        static const int32_t strict[] = {70, 71, 97, 101, 107, 108, 109};
        set_slots(p, strict, 7, 3);
        *slot(p, 113) = 0;
    } else if (posture == 2) {
        static const int32_t relaxed[] = {71, 101, 107, 108};
        set_slots(p, relaxed, 4, 0);
        *slot(p, 113) = 1;
    } else if (posture == 100 || posture == 101) {
        // Postures 100 and 101 cover the same slots and differ only in the value, 2 or 0: slot 71,
        // the run 97 to 106 and slot 114.
        const int32_t value = posture == 100 ? 2 : 0;
        *slot(p, 71) = value;
        set_slot_range(p, 97, 106, value);
        *slot(p, 114) = value;
    }
}

// The field owns its string, so a repeated setting releases the earlier copy first. The field must
// hold null or a heap string, since it goes straight to free.
void replace_copy(char **held, const char *value)
{
    free(*held);
    *held = xstrdup(value);
}

/* Settings outside the table; 0 when the name is none of them. */
int special_setting(pinfo *p, const char *name, const char *value)
{
    // Names are compared without regard to case. The number settings go through intattr, except
    // pduStatefulPeriod, whose division drops the remainder: 60000 gives 60 and 59999 gives 59.
    if (!strcasecmp(name, "managerPort")) {
        replace_copy(&p->manager_port, value);
    } else if (!strcasecmp(name, "agentPort")) {
        replace_copy(&p->agent_port, value);
    } else if (!strcasecmp(name, "securityPosture")) {
        apply_security_posture(p, intattr(value));
    } else if (!strcasecmp(name, "failureHandlingMode")) {
        p->failure_handling_mode = intattr(value);
        // Mode 4 leaves slots 110 to 112 to their own settings; any other mode is copied into the
        // three of them, replacing what was read before.
        if (p->failure_handling_mode != 4)
            set_slot_range(p, 110, 112, p->failure_handling_mode);
    } else if (!strcasecmp(name, "logRules")) {
        p->log_rules = intattr(value);
    } else if (!strcasecmp(name, "ignoreStatus0")) {
        p->ignore_status[0] = intattr(value);
    } else if (!strcasecmp(name, "ignoreStatus1")) {
        p->ignore_status[1] = intattr(value);
    } else if (!strcasecmp(name, "ignoreStatus2")) {
        p->ignore_status[2] = intattr(value);
    } else if (!strcasecmp(name, "forceAllowDhcpDns")) {
        p->force_allow_dhcp_dns = intattr(value);
    } else if (!strcasecmp(name, "forceAllowIcmpT3C4")) {
        p->force_allow_icmp_t3c4 = intattr(value);
    } else if (!strcasecmp(name, "pduStatefulPeriod")) {
        /* given in milliseconds, kept in seconds */
        *slot(p, 49) = int32_t(uint32_t(strtoul(value, nullptr, 0)) / 1000u);
    } else {
        return 0;
    }
    return 1;
}

typedef void (*value_parser)(pinfo *, const kxc_system_setting_row *, const char *);

// Indexed by the row's kind, so the order has to match kxc_setting_kind: KS_NUM is 0 and
// KS_THROTTLE is 6. A new kind needs its parser at the same position.
const value_parser parsers[] = {
    parse_syssetting_num,   parse_syssetting_msec,  parse_syssetting_ip,       parse_syssetting_num64,
    parse_syssetting_bool,  parse_syssetting_check, parse_syssetting_throttle,
};

} // namespace

// Base 0 accepts decimal, octal and 0x hex, and text without digits gives 0. A minus sign wraps
// through the unsigned type, so "-1" ends up as -1 in the slot.
void parse_syssetting_num(pinfo *p, const kxc_system_setting_row *row, const char *value)
{
    *slot(p, row->slot) = int32_t(uint32_t(strtoul(value, nullptr, 0)));
}

// Milliseconds are stored as given, without scaling, so the plain number parser does the work.
void parse_syssetting_msec(pinfo *p, const kxc_system_setting_row *row, const char *value)
{
    parse_syssetting_num(p, row, value);
}

void parse_syssetting_ip(pinfo *p, const kxc_system_setting_row *row, const char *value)
{
    *slot(p, row->slot) = int32_t(read_setting_ip(value));
}

// The value takes two neighbouring slots, low half first: 0x100000002 puts 2 in the row's slot and
// 1 in the next. The table must keep that next slot free of a name, as it does with 57 and 59.
void parse_syssetting_num64(pinfo *p, const kxc_system_setting_row *row, const char *value)
{
    /* Secrets pass here: nothing about the value is ever reported. */
    const uint64_t number = strtoull(value, nullptr, 0);
    *slot(p, row->slot) = int32_t(uint32_t(number));
    *slot(p, row->slot + 1) = int32_t(uint32_t(number >> 32));
}

// Case is ignored. A value that is neither word is reported and the slot is then written as 0, the
// same as for "false".
void parse_syssetting_bool(pinfo *p, const kxc_system_setting_row *row, const char *value)
{
    if (!strcasecmp(value, "true")) {
        *slot(p, row->slot) = 1;
    } else {
        if (strcasecmp(value, "false"))
            errf(p, "%s", "invalid syntax for bool true/false setting");
        *slot(p, row->slot) = 0;
    }
}

// Besides the two words, which stand for 0 and 3, a check takes a number from -1 to 3, so the
// levels between off and full can be chosen too.
void parse_syssetting_check(pinfo *p, const kxc_system_setting_row *row, const char *value)
{
    if (!strcasecmp(value, "false")) {
        *slot(p, row->slot) = 0;
        return;
    }
    if (!strcasecmp(value, "true")) {
        *slot(p, row->slot) = 3;
        return;
    }
    char *end = nullptr;
    const long number = strtol(value, &end, 0);
    // When no digit was read, end still equals value; without that test such text would pass as 0.
    // On an error the slot keeps its earlier content.
    if (end == value || number < -1 || number > 3)
        errf(p, "%s", "invalid check setting value");
    else if (number >= 0)
        *slot(p, row->slot) = int32_t(number);
    /* -1 keeps what the slot holds */
}

// One limit fills two slots, the row's own with 80 percent of it and the next with the full limit.
// It may also raise slot 38, which the TCP, UDP and ICMP throttles share.
void parse_syssetting_throttle(pinfo *p, const kxc_system_setting_row *row, const char *value)
{
    const uint64_t limit = uint32_t(strtoul(value, nullptr, 0));
    if (limit < 10)
        errf(p, "%s", "invalid throttle setting");
    const uint64_t kept = 8 * limit / 10; /* 64 bits: no overflow for large limits */
    *slot(p, row->slot) = int32_t(uint32_t(kept));
    *slot(p, row->slot + 1) = int32_t(uint32_t(limit));
    // A twentieth of the gap between the two marks, about one percent of the limit. With 1000000,
    // kept is 800000, the gap 200000 and cleanup 10000.
    const int64_t cleanup = int64_t((limit - kept) / 20);
    // Only a larger value replaces slot 38, so the biggest of the throttles decides, whatever
    // their order. A maxConnectionsPacketizedCleanup setting read later still overwrites the
    // result.
    if (cleanup > *slot(p, 38))
        *slot(p, 38) = int32_t(cleanup);
}

void parse_system_setting(pinfo *p, const char *, const char **attributes)
{
    const char *name = nullptr, *value = nullptr;
    // The list holds name and value pointers in turn and ends with a null name, hence the step of
    // two. If an attribute is repeated, the last one counts.
    for (const char **attr = attributes; attr[0]; attr += 2) {
        if (!strcasecmp(attr[0], "name"))
            name = attr[1];
        else if (!strcasecmp(attr[0], "value"))
            value = attr[1];
        else
            notef(p, "%s", "unrecognised attribute");
    }
    if (!name || !value) {
        errf(p, "%s", "invalid system setting");
        return;
    }
    // Done before the table search because that search returns at the match. The name is in the
    // table as well, so slot 152 is still written and a value that is no bool is reported there.
    if (!strcasecmp(name, "userFwEnabled"))
        isUserFwEnabled = !strcasecmp(value, "true");
    for (int i = 0; i < systemsettings_count; ++i) {
        if (!strcasecmp(systemsettings[i].name, name)) {
            parsers[systemsettings[i].kind](p, &systemsettings[i], value);
            return;
        }
    }
    // Reached only when no table row matched. A name unknown here too gets a note instead of an
    // error.
    if (!special_setting(p, name, value))
        notef(p, "unrecognised system setting %s=%s", name, value);
}

// The element name is passed for the signature's sake; parse_system_setting does not read it.
void kxc_system_setting(pinfo *p, const char **attributes)
{
    parse_system_setting(p, "SystemSetting", attributes);
}

void kxc_slot_defaults(kxx_config *config)
{
    // The size comes from the default table, so the settings area must hold at least
    // KXC_SETTING_SLOTS values.
    memcpy(config->settings, kxc_slot_default, sizeof kxc_slot_default);
    isUserFwEnabled = 0; /* every compilation starts with the user firewall off */
}
