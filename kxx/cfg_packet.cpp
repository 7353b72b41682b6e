/*
 * Turns the packet-filter elements of a policy into the rule, list, schedule and user arrays of
 * the parse state. The start functions dispatch on the element name and read attributes as name
 * and value pairs up to a null name. Opening a rule or a user list sets p->mode, and the matching
 * close function acts only in that mode. Lists and schedules go into arrays with their ids mapped
 * to indexes, so they must be defined before a rule refers to them. Bad input is mostly reported
 * through errf while reading goes on.
 */
#include "cfg_packet.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "cfg_addr.h"
#include "cfg_parse.h"
#include "cfg_settings.h"
#include "kxc_hooks.h"
#include "kxc_switches.h"

namespace {

#define SLOT_FORCE_ALLOW_KXA 157
#define SLOT_FORCE_ALLOW_KXM 158

// Children of a dropped rule are written to its copy, as the last array entry is then a different
// rule or none at all. Otherwise a rule must be open: with a count of 0 the index would be -1.
kxx_packet_rule *current_rule(pinfo *p)
{
    if (p->rule_dropped)
        return &p->dropped_rule;
    return static_cast<kxx_packet_rule *>(p->packet_rules.items) + (p->packet_rules.count - 1);
}

/* Stores a list descriptor under its id; a second list of the same id keeps
 * the first name and its entries stay unnamed. */
template <typename T> void name_list(kxc_array *lists, imap **ids, int id, const T &list)
{
    // The count before the append is the index of the new entry.
    int32_t index = lists->count;
    *static_cast<T *>(kxc_append(lists, sizeof(T))) = list;
    imap_add(ids, id, index);
}

// Copies the descriptor, not the entries it refers to. On an unknown id it returns 0 and leaves
// *out as it was.
template <typename T> int find_list(const kxc_array *lists, imap *ids, int id, T *out)
{
    int index = imap_find(ids, id);
    if (index < 0)
        return 0;
    *out = static_cast<const T *>(lists->items)[index];
    return 1;
}

/* IpList, MacList, PortList: id and items. */
void list_element(pinfo *p, const char *name, const char **attributes)
{
    const char *id = nullptr, *items = nullptr;
    for (const char **attr = attributes; attr[0]; attr += 2) {
        if (!strcmp(attr[0], "id"))
            id = attr[1];
        else if (!strcmp(attr[0], "items"))
            items = attr[1];
    }
    // Without an id or items nothing is stored, so a later reference to the list is reported as
    // undefined too.
    if (!id) {
        errf(p, "%s", "missing id attribute");
        return;
    }
    if (!items) {
        errf(p, "%s", "missing items attribute");
        return;
    }
    // Ignores case just as the dispatch in parsePacketFilter does; with an exact match here,
    // "IPList" would fall through and be read as a port list.
    if (!strcasecmp(name, "IpList")) {
        kxx_ip_list list;
        parseIpv4List(p, items, &list);
        name_list(&p->ip_lists, &p->ip_list_ids, intattr(id), list);
    } else if (!strcmp(name, "MacList")) {
        kxx_mac_list list;
        parseMacList(p, items, &list);
        name_list(&p->mac_lists, &p->mac_list_ids, intattr(id), list);
    } else {
        kxx_port_list list;
        parsePortList(p, items, &list);
        name_list(&p->port_lists, &p->port_list_ids, intattr(id), list);
    }
}

void schedule_element(pinfo *p, const char **attributes)
{
    const char *id = nullptr, *hours = "";
    for (const char **attr = attributes; attr[0]; attr += 2) {
        if (!strcmp(attr[0], "id"))
            id = attr[1];
        else if (!strcmp(attr[0], "hourOfWeek"))
            hours = attr[1];
        else if (strcmp(attr[0], "name"))
            errf(p, "%s", "unrecognised schedule attribute");
    }
    // Handed over before the id is checked, so hours are processed even for a schedule that no
    // rule can name.
    int32_t index = kxc_add_schedule(p, hours);
    if (!id)
        errf(p, "%s", "missing id attribute");
    else
        imap_add(&p->schedule_ids, intattr(id), index);
}

void user_list_open(pinfo *p, const char **attributes)
{
    if (!isUserFwEnabled) {
        errf(p, "%s", "User-based Firewall not enabled, should not have UserList in the rule\n");
        kxc_fatal_exit();
    }
    p->user_list_named = 0;
    for (const char **attr = attributes; attr[0]; attr += 2) {
        if (!strcmp(attr[0], "id")) {
            p->user_list_id = intattr(attr[1]);
            p->user_list_named = 1;
        }
    }
    if (!p->user_list_named)
        errf(p, "%s", "missing id attribute");
    // Users of all lists share one array. The list is the stretch from this count to the count at
    // close: 5 at open and 8 at close give first 5, count 3.
    p->user_list_first = p->users.count;
    p->mode = KXC_MODE_USER_LIST;
}

// What a filterAction value turns into: the stored action code and, for some actions, a priority
// that overrides the attribute.
struct action_row {
    int32_t code;
    int forced_priority; /* -1: priority as given */
};

// Indexed by filterAction, 0 to 5. Value 0 gives code 3 at priority 4, and value 3 gives code 2 at
// the priority given. Value 5 has the same row as 0 and is told apart only by KXX_PR2_ACTION_5.
const action_row actions[] = {{3, 4}, {0, 0}, {1, -1}, {2, -1}, {4, -1}, {3, 4}};

// Clears as well as sets, so an attribute can also take back a default.
void set_flag(uint8_t *flags, uint8_t bit, int on)
{
    if (on)
        *flags |= bit;
    else
        *flags &= uint8_t(~bit);
}

// Appends the rule with its defaults, then lets the attributes change them in whatever order they
// come. Whatever depends on several attributes, such as the forced priority and the guest check,
// waits until the loop is done.
void packet_filter_open(pinfo *p, const char **attributes)
{
    kxx_packet_rule *rule = static_cast<kxx_packet_rule *>(kxc_append(&p->packet_rules, sizeof(kxx_packet_rule)));
    // -1 means all interfaces, which build_microtables puts in table 0. A mask of 0 would select
    // none and is reported below.
    rule->interfaces = -1;
    // Logging is on unless disableLog is true.
    rule->flags = KXX_PR_LOGGING;
    // Cleared so that the name of an earlier rule cannot affect the Flags element of this one.
    p->icmp_adjust = 0;
    int forced_priority = -1;
    for (const char **attr = attributes; attr[0]; attr += 2) {
        const char *key = attr[0], *value = attr[1];
        if (!strcmp(key, "type")) {
            rule->type = intattr(value);
            if (rule->type == 1)
                rule->flags |= KXX_PR_TYPE_1;
        } else if (!strcmp(key, "id")) {
            rule->id = intattr(value);
        } else if (!strcmp(key, "interfaces")) {
            rule->interfaces = intattr(value);
            if (rule->interfaces == 0)
                errf(p, "%s", "filter defined for 0 interfaces");
        } else if (!strcmp(key, "protocol")) {
            const uint32_t protocol = uint32_t(intattr(value));
            // The low byte is the first protocol and the next byte an optional second one: 0x1106
            // gives 6 and 17. Keeping each to 8 bits also keeps them inside the 256-bit protocol
            // bitmaps of the micro tables.
            rule->protocol = uint16_t(protocol & 0xff);
            if ((protocol >> 8) & 0xff)
                rule->protocol2 = uint16_t((protocol >> 8) & 0xff);
        } else if (!strcmp(key, "protocolNot")) {
            set_flag(&rule->flags, KXX_PR_PROTOCOL_NOT, boolattr(value));
        } else if (!strcmp(key, "frameType")) {
            rule->frame_type = uint16_t(intattr(value));
        } else if (!strcmp(key, "frameTypeNot")) {
            set_flag(&rule->flags, KXX_PR_FRAME_TYPE_NOT, boolattr(value));
        } else if (!strcmp(key, "priority")) {
            rule->priority = uint16_t(intattr(value));
        } else if (!strcmp(key, "packetDirection")) {
            set_flag(&rule->flags, KXX_PR_DIRECTION, intattr(value) == 1);
        } else if (!strcmp(key, "filterAction")) {
            const uint32_t action = uint32_t(intattr(value));
            // The unsigned cast makes a negative value fail this test as well, which keeps the
            // index inside the table.
            if (action > 5) {
                errf(p, "%s", "invalid packet filter action");
            } else {
                rule->action = actions[action].code;
                forced_priority = actions[action].forced_priority;
                set_flag(&rule->flags2, KXX_PR2_ACTION_5, action == 5);
            }
        } else if (!strcmp(key, "log_data") || !strcmp(key, "logData")) {
            set_flag(&rule->flags2, KXX_PR2_LOG_DATA, boolattr(value));
        } else if (!strcmp(key, "log_first_pdu") || !strcmp(key, "logPduFirst")) {
            set_flag(&rule->flags2, KXX_PR2_LOG_FIRST_PDU, boolattr(value));
        } else if (!strcmp(key, "log_first_pdu_time_interval") || !strcmp(key, "logPduPeriod")) {
            rule->log_pdu_period = intattr(value);
        } else if (!strcmp(key, "disableLog")) {
            set_flag(&rule->flags, KXX_PR_LOGGING, !boolattr(value));
        } else if (!strcmp(key, "scheduleId")) {
            int index = imap_find(p->schedule_ids, intattr(value));
            if (index < 0)
                errf(p, "%s", "schedule list id not previously defined");
            else
                rule->schedule = index;
        } else if (!strcmp(key, "name")) {
            if (strstr(value, "PCAP HDR"))
                rule->flags2 |= KXX_PR2_PCAP_HDR;
            // The rule's name alone triggers this. The adjustment itself is made by the rule's
            // next Flags element.
            if (strstr(value, "Allow solicited ICMP replies"))
                p->icmp_adjust = 1;
        } else if (!strcmp(key, "context") || !strcmp(key, "ruleContextId")) {
            // The first letter tells the two attributes apart: "context" is looked up by name,
            // "ruleContextId" by number.
            int index = key[0] == 'c' ? smap_find(p->context_names, value)
                                      : imap_find(p->context_ids, intattr(value));
            if (index < 0)
                errf(p, "undefined context %s\n", value);
            else
                rule->context = index;
        }
    }
    /* The action's priority holds whichever order the attributes came in. */
    if (forced_priority >= 0)
        rule->priority = uint16_t(forced_priority);
    p->rule_dropped = 0;
    if (kxc_is_guest && rule->context != 0) {
        /* Left out of the file; its children are still read and checked. */
        p->dropped_rule = *rule;
        // Frees the slot for the next rule, which is why the children have to work on the copy.
        --p->packet_rules.count;
        p->rule_dropped = 1;
    }
    p->mode = KXC_MODE_PACKET_RULE;
}

void user_info(pinfo *p, kxx_packet_rule *rule, const char **attributes)
{
    for (const char **attr = attributes; attr[0]; attr += 2) {
        const int local = !strcmp(attr[0], "localUserListId");
        // Attributes other than the two list ids are skipped without an error.
        if (!local && strcmp(attr[0], "remoteUserListId"))
            continue;
        int id = getFirstItemFromIdList(attr[1]);
        // A negative id counts as not given for the local list. For the remote list it goes on to
        // the lookup and is reported there if no list has that id.
        if (id < 0 && local) {
            errf(p, "%s", "user list id not provided in localUserListId");
            continue;
        }
        kxx_user_list list;
        if (!find_list(&p->user_lists, p->user_list_ids, id, &list)) {
            errf(p, "%s", "user list id not previously defined");
            continue;
        }
        (local ? rule->local_users : rule->remote_users) = list;
    }
}

void flags_element(pinfo *p, kxx_packet_rule *rule, const char **attributes)
{
    // Assumes no code until icmpCode is seen, so that an explicit code 0 differs from none.
    rule->flags |= KXX_PR_NO_ICMP_CODE;
    for (const char **attr = attributes; attr[0]; attr += 2) {
        const char *key = attr[0], *value = attr[1];
        if (!strcmp(key, "not"))
            set_flag(&rule->flags, KXX_PR_FLAGS_NOT, boolattr(value));
        else if (!strcmp(key, "anyFlags"))
            set_flag(&rule->flags, KXX_PR_ANY_FLAGS, boolattr(value));
        else if (!strcmp(key, "tcpFlags"))
            rule->tcp_flags = uint16_t(intattr(value));
        else if (!strcmp(key, "icmpType"))
            rule->icmp_type = uint16_t(intattr(value));
        else if (!strcmp(key, "icmpCode")) {
            rule->flags &= uint8_t(~KXX_PR_NO_ICMP_CODE);
            rule->icmp_code = uint16_t(intattr(value));
        } else if (strcmp(key, "type"))
            errf(p, "%s", "unrecognised attribute");
    }
    // Comes after the loop so that it overrides whatever the attributes said: type and code become
    // an explicit 0 and the any-flags mark goes. It works once, so a further Flags element in the
    // same rule is read as written.
    if (p->icmp_adjust) {
        rule->flags &= uint8_t(~(KXX_PR_ANY_FLAGS | KXX_PR_NO_ICMP_CODE));
        rule->icmp_type = 0;
        rule->icmp_code = 0;
        p->icmp_adjust = 0;
    }
}


// Fills one end of the rule. MAC and port attributes take effect as they are met, while address
// attributes are only collected, because their meaning depends on one another.
void endpoint_element(pinfo *p, kxx_packet_rule *rule, int dest, const char **attributes)
{
    kxx_endpoint *endpoint = dest ? &rule->dest : &rule->source;
    kxc_address_attributes a = {};
    for (const char **attr = attributes; attr[0]; attr += 2) {
        const char *key = attr[0], *value = attr[1];
        if (!strcmp(key, "ipNot")) {
            set_flag(&endpoint->negations, KXX_EP_IP_NOT, boolattr(value));
        } else if (!strcmp(key, "macNot")) {
            set_flag(&endpoint->negations, KXX_EP_MAC_NOT, boolattr(value));
        } else if (!strcmp(key, "portNot")) {
            set_flag(&endpoint->negations, KXX_EP_PORT_NOT, boolattr(value));
        } else if (!strcmp(key, "mac")) {
            parseMacList(p, value, &endpoint->macs);
        } else if (!strcmp(key, "macListId")) {
            if (!find_list(&p->mac_lists, p->mac_list_ids, intattr(value), &endpoint->macs))
                errf(p, "%s", "mac list id not previously defined");
        } else if (!strcmp(key, "ports")) {
            parsePortList(p, value, &endpoint->ports);
        } else if (!strcmp(key, "portListId")) {
            if (!find_list(&p->port_lists, p->port_list_ids, intattr(value), &endpoint->ports))
                errf(p, "%s", "port list id not previously defined");
        } else if (!strcmp(key, "ip")) {
            a.ip = value;
        } else if (!strcmp(key, "ipFrom")) {
            a.from = value;
        } else if (!strcmp(key, "ipTo")) {
            a.to = value;
        } else if (!strcmp(key, "ipMask")) {
            a.mask = value;
        } else if (!strcmp(key, "ipListId")) {
            a.list_id = value;
        } else if (strcmp(key, "ipType") && strcmp(key, "macType") && strcmp(key, "portType")) {
            errf(p, "%s", "unrecognised attribute");
        }
    }
    // By now all address attributes are known, so ipMask may come before ip, or ipTo before
    // ipFrom.
    kxc_read_addresses(p, &a, &endpoint->ips);
    if (!dest || p->rule_dropped)
        return; /* only rules kept in the file cancel the automatic rules */
    const int32_t *settings = p->config->settings;
    const int direction = rule->flags & KXX_PR_DIRECTION;
    // The agent port is tested against rules with the direction flag set, the manager port against
    // those without it. Once one rule has matched, the result stays and later rules are not
    // tested.
    if (settings[SLOT_FORCE_ALLOW_KXA] && p->agent_port && direction && !p->cancel_agent_port_rules)
        p->cancel_agent_port_rules = ruleFilters3bPortList(p, rule, endpoint, p->agent_port);
    if (settings[SLOT_FORCE_ALLOW_KXM] && p->manager_port && !direction && !p->cancel_manager_port_rules)
        p->cancel_manager_port_rules = ruleFilters3bPortList(p, rule, endpoint, p->manager_port);
}

/* A platform-1 SID: hexadecimal text, two digits a byte. */
void add_hex_sid(pinfo *p, const char *sid, kxx_user *user)
{
    // Two digits make one byte, so "01AF3" gives the bytes 01 and AF and a length of 2.
    const size_t n = strlen(sid) / 2;
    std::string bytes(n, '\0');
    int bad = 0;
    for (size_t i = 0; i < n; ++i) {
        int high = kxc_hex_value(sid[2 * i]), low = kxc_hex_value(sid[2 * i + 1]);
        if (high < 0 || low < 0)
            bad = 1;
        // A bad digit counts as 0 so that the remaining bytes keep their places; the error is
        // reported once, after the loop.
        bytes[i] = char(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
    }
    if (bad)
        errf(p, "%s", "invalid sid"); /* an odd last digit is dropped unread */
    // The length is passed along because a binary SID can contain zero bytes, which would end a C
    // string early.
    user->sid_offset = addpktstrn(p, bytes.data(), int32_t(n));
    user->sid_length = int32_t(n);
}

void user_element(pinfo *p, const char **attributes)
{
    const char *name = nullptr, *sid = nullptr;
    int platform = 0;
    for (const char **attr = attributes; attr[0]; attr += 2) {
        if (!strcmp(attr[0], "name"))
            name = attr[1];
        else if (!strcmp(attr[0], "sid"))
            sid = attr[1];
        else if (!strcmp(attr[0], "platform"))
            platform = intattr(attr[1]);
    }
    // An entry without a name or a SID is left out without an error and does not count towards the
    // list.
    if (!name || !*name || !sid || !*sid)
        return;
    kxx_user *user = static_cast<kxx_user *>(kxc_append(&p->users, sizeof(kxx_user)));
    if (platform != 1 && platform != 2) {
        errf(p, "%s", "The user name is in not supported platform");
        return;
    }
    user->name_length = int32_t(strlen(name));
    user->name_offset = addpktstrn(p, name, user->name_length);
    if (platform == 1) {
        add_hex_sid(p, sid, user);
    } else {
        // On platform 2 the SID is stored as the text given, without decoding.
        user->sid_length = int32_t(strlen(sid));
        user->sid_offset = addpktstrn(p, sid, user->sid_length);
    }
}

} // namespace

// Lists and schedules are finished within their start tag. A PacketFilter or UserList changes
// p->mode, and its children are read by parsePacketRule or parseUserList.
void parsePacketFilter(pinfo *p, const char *name, const char **attributes)
{
    if (!strcmp(name, "PacketFilter"))
        packet_filter_open(p, attributes);
    else if (!strcmp(name, "UserList"))
        user_list_open(p, attributes);
    else if (!strcmp(name, "MacList") || !strcasecmp(name, "IpList") || !strcmp(name, "PortList"))
        list_element(p, name, attributes);
    else if (!strcmp(name, "Schedule"))
        schedule_element(p, attributes);
    else if (!strcmp(name, "LoggingPolicy"))
        kxc_logging_policy_open(p, attributes);
    else
        errf(p, "%s", "unrecognised element");
}

void parsePacketRule(pinfo *p, const char *name, const char **attributes)
{
    kxx_packet_rule *rule = current_rule(p);
    if (!strcmp(name, "UserInfo"))
        user_info(p, rule, attributes);
    else if (!strcmp(name, "Flags"))
        flags_element(p, rule, attributes);
    else if (!strcmp(name, "SourceInfo") || !strcmp(name, "DestInfo"))
        endpoint_element(p, rule, name[0] == 'D', attributes);
    else
        errf(p, "%s", "unrecognised element");
}

void parseUserList(pinfo *p, const char *name, const char **attributes)
{
    if (!strcmp(name, "User"))
        user_element(p, attributes);
    else
        errf(p, "%s", "unrecognised element");
}

void kxc_packet_engine_start(pinfo *p, const char *name, const char **attributes)
{
    parsePacketFilter(p, name, attributes);
}

void kxc_packet_rule_start(pinfo *p, const char *name, const char **attributes)
{
    parsePacketRule(p, name, attributes);
}

void kxc_user_list_start(pinfo *p, const char *name, const char **attributes)
{
    parseUserList(p, name, attributes);
}

void kxc_close_packet_filter(pinfo *p)
{
    if (p->mode != KXC_MODE_PACKET_RULE)
        return; /* no rule is open */
    kxx_packet_rule *rule = current_rule(p);
    // Logging the first PDU needs a period. Without one the rule falls back to plain data logging,
    // which can be decided only once all attributes are in, as the flag and the period may come in
    // either order.
    if ((rule->flags2 & KXX_PR2_LOG_FIRST_PDU) && rule->log_pdu_period == 0) {
        rule->flags2 &= uint8_t(~KXX_PR2_LOG_FIRST_PDU);
        rule->flags2 |= KXX_PR2_LOG_DATA;
    }
    // Ends the detour to the dropped copy, so that current_rule looks at the array again.
    p->rule_dropped = 0;
    p->icmp_adjust = 0;
}

void kxc_close_user_list(pinfo *p)
{
    if (p->mode != KXC_MODE_USER_LIST)
        return;
    // Covers the users added since user_list_open; a list without users gets count 0.
    kxx_user_list list = {p->user_list_first, p->users.count - p->user_list_first};
    int32_t index = p->user_lists.count;
    *static_cast<kxx_user_list *>(kxc_append(&p->user_lists, sizeof list)) = list;
    // A list without an id is still stored, but no rule can refer to it.
    if (p->user_list_named)
        imap_add(&p->user_list_ids, p->user_list_id, index);
}

// Reduces the ways of giving an address to one text for parseIpv4List, or copies a list defined
// earlier. Conflicting attributes are reported, yet one form still takes effect: a list id first,
// then ip, then the from and to pair. With no address attribute the list stays as it was.
void kxc_read_addresses(pinfo *p, const kxc_address_attributes *a, kxx_ip_list *list)
{
    std::string text; /* no fixed limit: the reader judges the whole text */
    if (a->ip) {
        if (a->from || a->to || a->list_id)
            errf(p, "%s", "multiple ip definitions");
        text = std::string(a->ip) + "/" + (a->mask ? a->mask : isIPv6(a->ip) ? "128" : "255.255.255.255");
    } else if (a->from || a->to) {
        if (a->mask || a->list_id)
            errf(p, "%s", "multiple ip definitions");
        if (!a->from || !a->to)
            errf(p, "%s", "missing ipTo or ipFrom");
        // A missing end was reported above; the placeholder only keeps the text well formed, and
        // spares std::string a null pointer.
        text = std::string(a->from ? a->from : "0.0.0.0") + "-" + (a->to ? a->to : "0.0.0.0");
    }
    // Looked up even when ip or a range was also given, in which case the text built above goes
    // unused.
    if (a->list_id) {
        if (!find_list(&p->ip_lists, p->ip_list_ids, intattr(a->list_id), list))
            errf(p, "%s", "ip list id not previously defined");
    } else if (!text.empty()) {
        parseIpv4List(p, text.c_str(), list);
    }
}

int kxc_find_mac_list(pinfo *p, int id, kxx_mac_list *list)
{
    return find_list(&p->mac_lists, p->mac_list_ids, id, list);
}

int kxc_find_port_list(pinfo *p, int id, kxx_port_list *list)
{
    return find_list(&p->port_lists, p->port_list_ids, id, list);
}

// Reads one item of a comma-separated port list and moves *at past its comma; 0 means the end of
// the text. A malformed item is reported but still returned with the number it began with:
// "80x,443" yields 80 and then 443. Base 0 also accepts hexadecimal, so "0x50" is 80.
int kxc_next_port_item(pinfo *p, const char **at, const char *message, unsigned long *port)
{
    if (!**at)
        return 0;
    char *end = nullptr;
    *port = strtoul(*at, &end, 0);
    if (*end && *end != ',') {
        errf(p, "%s", message);
        // Skips the rest of the bad item so that the next call starts at a fresh one.
        while (*end && *end != ',')
            ++end;
    }
    *at = *end ? end + 1 : end;
    // An empty item counts as port 0, while a comma at the very end adds no item.
    return 1;
}

// Tells whether the rule covers at least one port of the list. Only a rule of priority 4 with
// action 4 or 2 and protocol 6, not negated, can do so.
int ruleFilters3bPortList(pinfo *p, const kxx_packet_rule *rule, const kxx_endpoint *endpoint, const char *list)
{
    const int qualifies = rule->priority == 4 && (rule->action == 4 || rule->action == 2) &&
                          (rule->protocol == 6 || rule->protocol2 == 6) && !(rule->flags & KXX_PR_PROTOCOL_NOT);
    const kxx_port_range *ranges = static_cast<const kxx_port_range *>(p->port_ranges.items);
    const char *at = list;
    unsigned long port;
    while (kxc_next_port_item(p, &at, "error in agent port list", &port)) {
        // The reading goes on for a rule that cannot match, so that errors in the list are still
        // reported.
        if (!qualifies)
            continue;
        int found = 0;
        for (int32_t i = 0; i < endpoint->ports.count && !found; ++i)
            found = ranges[endpoint->ports.first + i].low == port;
        // Under portNot a port is covered when it is not listed. For the list "80,443" and an
        // endpoint with port 443, 80 fails and 443 returns 1; with portNot set, 80 already returns
        // 1.
        if (found != !!(endpoint->negations & KXX_EP_PORT_NOT))
            return 1;
    }
    return 0;
}
