/* Settings and micro tables derived from what the policy holds: the checks of
 * the content-type ports, the settings the rules decide, and the per-interface
 * bypass bitmaps built from the leading bypass rules. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <memory>

#include "cfg_parse.h"
#include "kxc_globals.h"
#include "kxc_hooks.h"

namespace {

/* Fields of a content-type port record. */
struct ctype_ports {
    uint32_t low, high, address;
    uint8_t flags;
    uint16_t content_type;
};
#define CT_SSL 0x01
#define CT_INBOUND 0x02
#define CT_TCP 0x04
#define CT_UDP 0x08

ctype_ports read_ctype(const kxx_contype &record)
{
    ctype_ports out;
    out.low = record.low_port;
    out.high = record.high_port;
    out.address = record.specific_ip;
    out.flags = record.flags;
    out.content_type = record.content_type;
    return out;
}

// The caller keeps n inside the bitmap. Port 443 is bit 27 of word 13, as 13 * 32 + 27 = 443.
void set_bit(uint32_t *bits, uint32_t n)
{
    bits[n / 32] |= 1u << (n % 32);
}

// Gives an interface its table on first use. Index 0 in interface_map means that none is assigned
// yet, and table 0 holds the rules for all interfaces, so micro_count has to start at 1 or more.
kxx_micro_table *table_of_bit(kxx_config *config, kxx_micro_table *set, int bit)
{
    int32_t &index = config->interface_map[bit - 1];
    if (index == 0)
        index = config->micro_count++; /* the same index serves both sets */
    return &set[index];
}

/* The interface bits 1-31 of a rule on chosen interfaces. */
template <typename F> void for_each_interface_bit(int32_t interfaces, F visit)
{
    // Bit 0 is left out because table_of_bit uses bit - 1 as its index.
    for (int bit = 1; bit < 32; ++bit)
        if (uint32_t(interfaces) & (1u << bit))
            visit(bit);
}

// A micro table knows only a protocol or a local port. A rule with any condition that such a bit
// cannot express, such as an address, a schedule, TCP flags or a remote port, is turned down here,
// since the bitmap would bypass more than the rule says.
int qualifies_for_micro(const kxx_packet_rule &rule, const kxx_endpoint &local, const kxx_endpoint &other)
{
    if (rule.frame_type != 0x800 || rule.schedule != 0)
        return 0;
    if (rule.flags & (KXX_PR_PROTOCOL_NOT | KXX_PR_FRAME_TYPE_NOT | KXX_PR_FLAGS_NOT) || rule.tcp_flags != 0)
        return 0;
    for (const kxx_endpoint *e : {&local, &other}) {
        if (e->ips.mask_count || e->ips.range_count || e->macs.count ||
            (e->negations & (KXX_EP_IP_NOT | KXX_EP_MAC_NOT)))
            return 0;
    }
    // Listed local ports are fine, but a negated list is not, and the other end must leave its
    // ports open.
    return !(local.negations & KXX_EP_PORT_NOT) && other.ports.count == 0;
}

uint32_t *port_set(kxx_micro_table *table, int protocol)
{
    return protocol == 6 ? table->tcp : table->udp;
}

void port_bypass(kxx_config *config, kxx_micro_table *set, const kxx_packet_rule &rule,
                 const kxx_endpoint &local, const kxx_port_range *ranges)
{
    for (int32_t i = 0; i < local.ports.count; ++i) {
        const kxx_port_range &range = ranges[local.ports.first + i];
        // Both ends belong to the range. The counter is 32 bits wide so that a range ending at
        // 65535 finishes; a 16-bit one would wrap to 0.
        for (uint32_t port = range.low; port <= range.high; ++port) {
            if (rule.interfaces == -1) {
                set_bit(port_set(&set[0], rule.protocol), port);
                // A second protocol without a port bitmap falls back to the first, so the next
                // line merely sets the same bit again.
                const int second = rule.protocol2 == 6 || rule.protocol2 == 17 ? rule.protocol2 : rule.protocol;
                set_bit(port_set(&set[0], second), port);
            } else {
                const int tcp = rule.protocol == 6 || rule.protocol2 == 6;
                for_each_interface_bit(rule.interfaces, [&](int bit) {
                    set_bit(port_set(table_of_bit(config, set, bit), tcp ? 6 : 17), port);
                });
            }
        }
    }
}

} // namespace

// Tries each port of the loop against all content-type records and counts the matches by protocol
// and direction. It needs config->dpi_tables filled; a null table or no records means there is
// nothing to check.
void analyze_contypes(pinfo *p, kxx_config *config)
{
    const kxx_dpi_tables *dpi = config->dpi_tables;
    const int32_t count = dpi ? dpi->contype_count : 0;
    if (count <= 0)
        return;
    ctype_ports *records = static_cast<ctype_ports *>(xrealloc(nullptr, sizeof(ctype_ports) * size_t(count)));
    /* Freed however the walk ends: too many overlap errors end the run inside it. */
    std::unique_ptr<ctype_ports, void (*)(void *)> owned(records, free);
    for (int32_t i = 0; i < count; ++i)
        records[i] = read_ctype(dpi->contypes[i]);
    for (uint32_t port = 0; port < 65535; ++port) {
        int tcp[2] = {0, 0}, udp[2] = {0, 0}, ssl[2] = {0, 0};
        int matched = 0;
        uint16_t previous = 0;
        for (int32_t i = 0; i < count; ++i) {
            const ctype_ports &r = records[i];
            if (port < r.low || port > r.high)
                continue;
            if (r.content_type != 0) {
                // Compared only with the last nonzero type that matched this port, so records of
                // one type are expected side by side: the order 7, 7, 9 reports type 7.
                if (r.content_type == previous)
                    errf(p, "application type %d has duplicate ports or overlapping port ranges for port %d",
                         int(r.content_type), int(port));
                previous = r.content_type;
            }
            ++matched;
            // SSL records bound to one address may share a port, so they count in matched but not
            // towards the ambiguity check.
            if ((r.flags & CT_SSL) && r.address != 0)
                continue;
            const int in = (r.flags & CT_INBOUND) ? 1 : 0;
            // SSL is tested first, then UDP, then TCP, so a record adds to one counter at most,
            // even with several flags set.
            if (r.flags & CT_SSL)
                ++ssl[in];
            else if (r.flags & CT_UDP)
                ++udp[in];
            else if (r.flags & CT_TCP)
                ++tcp[in];
        }
        if (matched > 1 && kxc_statsfp) {
            fprintf(kxc_statsfp, "port %d IN has ctypes  %d (tcp) %d (udp) %d (ssl)\n", int(port), tcp[1], udp[1], ssl[1]);
            fprintf(kxc_statsfp, "port %d OUT has ctypes  %d (tcp) %d (udp) %d (ssl)\n", int(port), tcp[0], udp[0], ssl[0]);
        }
        // Sixteen types for one protocol and direction still pass; the seventeenth is an error.
        if (tcp[0] > 16 || tcp[1] > 16 || udp[0] > 16 || udp[1] > 16)
            errf(p, "too many application types apply to port %d", int(port));
        if (ssl[0] > 1 || ssl[1] > 1)
            errf(p, "ambiguous ssl config, multiple apply to %d", int(port));
    }
}

// Derives settings from the finished policy, so it must run after the packet rules are parsed and
// the content-type tables are attached. Values read earlier for these slots are overwritten.
void override_system_settings(pinfo *p, kxx_config *config)
{
    int32_t *s = config->settings;
    const int has_rules = p->packet_rules.count > 0;
    s[90] = has_rules; /* firewallEnabled */
    if (!has_rules) {
        /* BLOCKIPV6, the IPv6 drops and the tunnel filters */
        static const int off[] = {20, 85, 86, 87, 88, 76, 77};
        for (int slot : off)
            s[slot] = 0;
    }
    s[91] = config->dpi_tables && config->dpi_tables->contype_count > 0; /* deepPackectInspectionEnabled */
    // Slots 110 to 112 keep their values only if both low bits are set in 116 and in 117. The
    // values 7 and 3 leave them alone, while 3 and 1 force them all to 3.
    if ((s[116] & 3) != 3 || (s[117] & 3) != 3) {
        s[110] = 3;
        s[111] = 3;
        s[112] = 3;
    }
}

// Sets bits in two passes: first each qualifying rule marks table 0 or the tables of its
// interfaces, then table 0 is merged into the others. The rules must already be in their final
// order, because the scan ends at the first one that is not a bypass of priority 4.
void build_microtables(pinfo *, kxx_config *config)
{
    const kxx_packet_tables *packet = config->packet_tables;
    for (int32_t i = 0; i < packet->packet_rule_count; ++i) {
        const kxx_packet_rule &rule = packet->packet_rules[i];
        if (rule.priority != 4 || rule.action != 4)
            break; /* only the leading bypass rules */
        // With the direction flag set the local end is the destination, otherwise the source. The
        // same flag picks micro_a or micro_b below.
        const int direction = rule.flags & KXX_PR_DIRECTION;
        const kxx_endpoint &local = direction ? rule.dest : rule.source;
        const kxx_endpoint &other = direction ? rule.source : rule.dest;
        if (!qualifies_for_micro(rule, local, other))
            continue;
        kxx_micro_table *set = direction ? config->micro_a : config->micro_b;
        if (local.ports.count == 0) {
            // Neither a port nor a protocol is named, so there is no single bit that could stand
            // for the rule.
            if (rule.protocol == 0)
                continue;
            if (kxc_stdout)
                fprintf(stderr, "bypass rule %d will be handled by micro packet filter as ip bypass\n", rule.id);
            auto mark = [&](kxx_micro_table *table) {
                set_bit(table->protocols, rule.protocol);
                set_bit(table->protocols, rule.protocol2);
            };
            if (rule.interfaces == -1)
                mark(&set[0]);
            else
                for_each_interface_bit(rule.interfaces, [&](int bit) { mark(table_of_bit(config, set, bit)); });
        } else if (rule.protocol == 6 || rule.protocol == 17) {
            if (kxc_stdout)
                fprintf(stderr, "note: bypass rule %d will be handled by micro packet filter as port bypass\n", rule.id);
            port_bypass(config, set, rule, local, packet->port_ranges);
        }
    }
    // Has to wait until all rules are read, since a later rule may still add a table or a bit to
    // table 0. If one rule bypasses port 53 everywhere and another port 80 on one interface, that
    // interface's table ends up with both.
    for (kxx_micro_table *set : {config->micro_a, config->micro_b}) {
        for (int32_t t = 1; t < config->micro_count; ++t) {
            for (int w = 0; w < 8; ++w)
                set[t].protocols[w] |= set[0].protocols[w];
            for (int w = 0; w < 2048; ++w) {
                set[t].tcp[w] |= set[0].tcp[w];
                set[t].udp[w] |= set[0].udp[w];
            }
        }
    }
}
