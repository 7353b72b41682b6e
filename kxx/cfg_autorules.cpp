/* The packet rules every compilation gets: the agent's and the manager's
 * ports, ARP, DNS and DHCP, and ICMP type 3 code 4. */
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "cfg_packet.h"
#include "cfg_parse.h"
#include "kxc_hooks.h"

namespace {

// Starts from a zeroed rule, so ports, TCP flags and ICMP fields a caller leaves alone stay 0. A
// nonzero direction sets KXX_PR_DIRECTION; callers add the flag, port and ICMP parts they need
// before add_rule copies the result.
kxx_packet_rule automatic_rule(int protocol, int frame_type, int direction)
{
    kxx_packet_rule rule;
    memset(&rule, 0, sizeof rule);
    rule.type = 1;
    rule.flags = KXX_PR_TYPE_1 | (direction ? KXX_PR_DIRECTION : 0);
    rule.interfaces = -1;
    rule.protocol = uint16_t(protocol);
    rule.frame_type = uint16_t(frame_type);
    rule.action = 2;
    rule.priority = 4;
    rule.flags2 = KXX_PR2_AUTOMATIC;
    return rule;
}

kxx_port_list one_port(pinfo *p, int port)
{
    // The list names its range by position, so the count is read before the append moves it on.
    // With 5 ranges stored, the list is {5, 1} and the new range sits at index 5.
    kxx_port_list list = {p->port_ranges.count, 1};
    kxx_port_range *range = static_cast<kxx_port_range *>(kxc_append(&p->port_ranges, sizeof(kxx_port_range)));
    range->low = uint16_t(port);
    range->high = uint16_t(port);
    return list;
}

kxx_packet_rule *add_rule(pinfo *p, const kxx_packet_rule &rule)
{
    kxx_packet_rule *out = static_cast<kxx_packet_rule *>(kxc_append(&p->packet_rules, sizeof(kxx_packet_rule)));
    *out = rule;
    return out;
}

/* The rule with its endpoints exchanged and its direction inverted. */
kxx_packet_rule mirror_of(const kxx_packet_rule &rule)
{
    kxx_packet_rule mirror = rule;
    // Only the list's position and length are copied, so a rule and its mirror share one entry of
    // port_ranges.
    mirror.source = rule.dest;
    mirror.dest = rule.source;
    mirror.flags ^= KXX_PR_DIRECTION;
    return mirror;
}

/* Calls make for each number of a comma-separated port list; an item with
 * trailing characters is reported and still used. */
template <typename F> void for_each_port(pinfo *p, const char *list, const char *message, F make)
{
    const char *at = list;
    unsigned long port;
    while (kxc_next_port_item(p, &at, message, &port))
        make(int(port));
}

// Adds two TCP rules over IPv4: one to the port in the given direction, one from the port in the
// opposite direction.
void tcp_port_pair(pinfo *p, int port, int direction, int syn_mirror)
{
    kxx_packet_rule rule = automatic_rule(6, 0x800, direction);
    rule.flags |= KXX_PR_ANY_FLAGS;
    rule.dest.ports = one_port(p, port);
    add_rule(p, rule);
    kxx_packet_rule mirror = mirror_of(rule);
    if (syn_mirror) {
        // Value 2 is the SYN bit. KXX_PR_ANY_FLAGS has to go, as this rule tests the flags through
        // KXX_PR_FLAGS_NOT.
        mirror.tcp_flags = 2;
        mirror.flags |= KXX_PR_FLAGS_NOT;
        mirror.flags &= uint8_t(~KXX_PR_ANY_FLAGS);
    }
    add_rule(p, mirror);
}

void open_table_zero(kxx_config *config)
{
    // Sets every bit of the protocol and TCP maps in entry 0 of both tables.
    for (kxx_micro_table *table : {&config->micro_a[0], &config->micro_b[0]}) {
        memset(table->protocols, 0xff, sizeof table->protocols);
        memset(table->tcp, 0xff, sizeof table->tcp);
    }
}

} // namespace

void add_antiAgentOffLine_DHCPClient(pinfo *p, int frame_type, int client_port, int server_port)
{
    // Level 1 gives the DNS rules alone; DHCP rules need level 2 or more.
    if (p->force_allow_dhcp_dns < 2)
        return;
    kxx_packet_rule rule = automatic_rule(17, frame_type, 0);
    rule.flags |= KXX_PR_ANY_FLAGS;
    rule.source.ports = one_port(p, client_port);
    rule.dest.ports = one_port(p, server_port);
    add_rule(p, rule);
    add_rule(p, mirror_of(rule));
}

void kxc_add_automatic_rules(pinfo *p, kxx_config *config)
{
    // Counted before anything is added below, so automatic rules never pass for policy rules in
    // the test for the open table.
    const int policy_rules = p->packet_rules.count;
    const int content_types = config->dpi_tables && config->dpi_tables->contype_count > 0;
    if (!p->cancel_agent_port_rules) {
        if (!p->agent_port)
            errf(p, "%s", "agent port not defined");
        else if (!content_types && policy_rules == 0)
            open_table_zero(config);
        else
            for_each_port(p, p->agent_port, "error in agent port list",
                          [&](int port) { tcp_port_pair(p, port, 1, 0); });
    }
    // A missing manager port list is simply skipped, while a missing agent port list is an error.
    if (!p->cancel_manager_port_rules && p->manager_port)
        for_each_port(p, p->manager_port, "error in kxm port list", [&](int port) { tcp_port_pair(p, port, 0, 1); });

    kxx_packet_rule arp = automatic_rule(0, 0x806, 0);
    arp.flags |= KXX_PR_ANY_FLAGS;
    add_rule(p, arp);
    // The rule is copied on each add, so the same local serves for both directions.
    arp.flags |= KXX_PR_DIRECTION;
    add_rule(p, arp);

    if (p->force_allow_dhcp_dns != 0) {
        kxx_packet_rule dns = automatic_rule(17, 0x800, 0);
        dns.flags |= KXX_PR_ANY_FLAGS;
        dns.dest.ports = one_port(p, 53);
        add_rule(p, dns);
        if (p->udp_stateful_off || p->default_interface_used)
            add_rule(p, mirror_of(dns));
        add_antiAgentOffLine_DHCPClient(p, 0x800, 68, 67);
        add_antiAgentOffLine_DHCPClient(p, 0x86dd, 546, 547);
    }
    // ICMP type 3 code 4 is "fragmentation needed", which path MTU discovery relies on. It is
    // added for one direction, without a mirror.
    if (p->force_allow_icmp_t3c4 != 0) {
        kxx_packet_rule icmp = automatic_rule(1, 0x800, 1);
        icmp.icmp_type = 3;
        icmp.icmp_code = 4;
        add_rule(p, icmp);
    }
}
