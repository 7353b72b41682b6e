/*
 * Turns comma-separated address, port and MAC texts and the hour bitmap into records of the parse
 * state's tables. A list reader notes the table's count, for_each_item cuts the text into pieces,
 * an item reader appends records, and the rise in the count becomes the length of the list. A list
 * is therefore one contiguous slice, and nothing else may append to its table while it is read.
 * The address parsers write their outputs even for a rejected text, so callers can go on after
 * errf.
 */
#include "cfg_addr.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cfg_parse.h"
#include "kxc_globals.h"

namespace {

void put_ipv4(uint8_t out[16], uint32_t value)
{
    memset(out, 0, 16);
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(value >> (8 * i)); /* little-endian numeric value */
}

/* The n leading bits of a 16-byte mask. */
void prefix_mask(uint8_t mask[16], unsigned long bits)
{
    // Bits are set from the top of each byte, so 20 bits give ff ff f0. The caller has to cap bits
    // at 128, since the loop does not check the end of the mask.
    memset(mask, 0, 16);
    for (unsigned long i = 0; i < bits; ++i)
        mask[i / 8] |= uint8_t(0x80u >> (i % 8));
}

int ends_ipv6(char c)
{
    return c == '\0' || c == '-' || c == '/';
}

/* Groups read so far of an IPv6 text, placed around the "::" when there is one. */
struct ipv6_groups {
    uint16_t before[8];
    uint16_t after[8];
    int n_before;
    int n_after;
    int compressed;

    int total() const { return n_before + n_after; }
    void add(uint16_t group)
    {
        if (compressed)
            after[n_after++] = group;
        else
            before[n_before++] = group;
    }
    void store(uint8_t address[16]) const
    {
        uint16_t all[8] = {0};
        for (int i = 0; i < n_before; ++i)
            all[i] = before[i];
        // Groups after the "::" are set against the end and the gap stays zero: for fe80::1,
        // all[0] is fe80 and all[7] is 1. This needs total() to be at most 8.
        for (int i = 0; i < n_after; ++i)
            all[8 - n_after + i] = after[i];
        for (int i = 0; i < 8; ++i) {
            address[2 * i] = uint8_t(all[i] >> 8);
            address[2 * i + 1] = uint8_t(all[i]);
        }
    }
};

// The groups read so far are stored, so address is defined after a failure too. Only the errf
// report tells this null from a normal end of text.
const char *ipv6_fail(pinfo *p, const ipv6_groups &groups, uint8_t address[16], const char *message)
{
    errf(p, "%s", message);
    groups.store(address);
    return nullptr;
}

kxx_ip_mask *add_mask(pinfo *p, const uint8_t address[16], const uint8_t mask[16], int v6)
{
    kxx_ip_mask *entry = static_cast<kxx_ip_mask *>(kxc_append(&p->ip_masks, sizeof(kxx_ip_mask)));
    memcpy(entry->address, address, 16);
    memcpy(entry->mask, mask, 16);
    entry->flags = v6 ? KXX_IP_V6 : 0;
    return entry;
}

/* The mask after '/': a dotted IPv4 mask or a prefix length. */
void read_mask(pinfo *p, const char *text, int v6, uint8_t mask[16])
{
    if (strchr(text, '.')) {
        uint32_t value = 0, unused = 0;
        parseIpv4(p, text, &value, &unused);
        put_ipv4(mask, value);
        return;
    }
    char *end = nullptr;
    unsigned long bits = strtoul(text, &end, 0);
    const int has_digits = end != text;
    if (!v6) {
        if (bits > 32) {
            errf(p, "%s", "invalid cidr > 32");
            bits = 32;
        }
        // A length of 24 gives 0xffffffff << 8, which is 0xffffff00. Zero is handled apart because
        // shifting a 32-bit value by 32 is undefined in C++.
        put_ipv4(mask, bits ? 0xffffffffu << (32 - bits) : 0);
        return;
    }
    if (!has_digits)
        return; /* a bare '/' keeps the all-ones mask */
    if (bits > 128) {
        errf(p, "%s", "invalid cidr > 128");
        bits = 128;
    }
    prefix_mask(mask, bits);
}

/* One list item; -1 when a stray character ends the list. */
int read_address_item(pinfo *p, const char *item)
{
    uint8_t address[16], mask[16];
    const int v6 = isIPv6(item);
    const char *rest = parseIp(p, item, address, mask);
    // Null covers both a finished IPv6 text and an address already reported as bad; either way a
    // record is added with what was read. A finished IPv4 text comes back as an empty string.
    if (!rest || !*rest) {
        add_mask(p, address, mask, v6);
        return 0;
    }
    if (*rest == '-') {
        uint8_t last[16], unused[16];
        parseIp(p, rest + 1, last, unused);
        kxx_ip_range *entry = static_cast<kxx_ip_range *>(kxc_append(&p->ip_ranges, sizeof(kxx_ip_range)));
        memcpy(entry->first, address, 16);
        memcpy(entry->last, last, 16);
        entry->flags = v6 ? KXX_IP_V6 : 0;
        return 0;
    }
    if (*rest == '/') {
        read_mask(p, rest + 1, v6, mask);
        add_mask(p, address, mask, v6);
        return 0;
    }
    errf(p, "%s", "invalid ip format, cidr/mask expected");
    return -1;
}

/* Calls read_item on each comma-separated item; an empty text has none. */
template <typename F> void for_each_item(const char *text, F read_item)
{
    // Each piece is copied so that it ends in NUL, where the item parsers stop. "a,,b" yields an
    // empty item in the middle, but the end of "a," yields none.
    const char *at = text;
    while (*at) {
        const char *comma = strchr(at, ',');
        const char *end = comma ? comma : at + strlen(at);
        if (!read_item(std::string(at, size_t(end - at))))
            return;
        at = comma ? comma + 1 : end;
    }
}

/* A port number below 65,536; -1 when it is out of range or missing. */
long read_port(const char *text, const char **end)
{
    char *stop = nullptr;
    unsigned long value = strtoul(text, &stop, 0);
    *end = stop;
    // strtoul accepts a minus sign and wraps the value, so a leading '-' is refused by hand; stop
    // == text catches an item without digits.
    if (stop == text || *text == '-' || value > 65535)
        return -1;
    return long(value);
}

// An item that fails is reported and adds no record, so the list can be shorter than its text. A
// single port becomes a range with equal ends.
void read_port_item(pinfo *p, const char *item)
{
    const char *at = nullptr;
    long low = read_port(item, &at);
    if (low < 0) {
        errf(p, "%s", "port out of range 0-65535");
        return;
    }
    long high = low;
    if (*at == '-') {
        high = read_port(at + 1, &at);
        if (high < 0) {
            errf(p, "%s", "port out of range 0-65535");
            return;
        }
    } else if (*at) {
        errf(p, "%s", "invalid port/port range format");
        return;
    }
    kxx_port_range *entry = static_cast<kxx_port_range *>(kxc_append(&p->port_ranges, sizeof(kxx_port_range)));
    entry->low = uint16_t(low); /* stored as given, also when low is above high */
    entry->high = uint16_t(high);
}

} // namespace

// Value and mask are filled together from the top byte down: 10.*.*.* gives 0x0a000000 and mask
// 0xff000000. Fields are read with base 0, so 010 counts as 8.
const char *parseIpv4(pinfo *p, const char *text, uint32_t *address, uint32_t *mask)
{
    uint32_t value = 0, bits = 0;
    const char *at = text;
    const char *result = nullptr;
    for (int field = 0; field < 4; ++field) {
        uint32_t byte = 0, mask_byte = 0xff;
        if (*at == '*') {
            mask_byte = 0;
            ++at;
        } else if (isdigit(static_cast<unsigned char>(*at))) {
            char *end = nullptr;
            unsigned long number = strtoul(at, &end, 0);
            at = end;
            if (number > 255) {
                errf(p, "%s", "invalid ip - field out of range 1-255");
                goto done;
            }
            byte = uint32_t(number);
        } else {
            // This alone does not reject the address: the field counts as 0 with a full mask byte,
            // so 1..2.3 is reported but read as 1.0.2.3.
            errf(p, "%s", "invalid ip field");
        }
        value |= byte << (24 - 8 * field);
        bits |= mask_byte << (24 - 8 * field);
        if (field < 3) {
            if (*at == '.') {
                ++at;
            } else if (*at != '*') {
                errf(p, "%s", "invalid ip field seperator");
                goto done;
            }
        }
    }
    result = at;
done:
    *address = value;
    *mask = bits;
    return result;
}

const char *parseIpv6(pinfo *p, const char *text, uint8_t address[16], uint8_t mask[16])
{
    ipv6_groups groups = {};
    memset(mask, 0xff, 16);
    const char *at = text;
    if (*at == ':') {
        if (at[1] != ':')
            return ipv6_fail(p, groups, address, "invalid start sequence\n");
        groups.compressed = 1;
        at += 2;
    }
    while (!ends_ipv6(*at)) {
        const char *group_start = at;
        uint32_t value = 0;
        int digits = 0;
        for (int d; (d = kxc_hex_value(*at)) >= 0; ++at, ++digits)
            value = ((value << 4) | uint32_t(d)) & 0xffff;
        if (*at == '.') {
            uint32_t v4 = 0, unused = 0;
            const char *rest = parseIpv4(p, group_start, &v4, &unused);
            if (groups.total() > 6)
                return ipv6_fail(p, groups, address, "IPv6 addr error");
            groups.add(uint16_t(v4 >> 16));
            groups.add(uint16_t(v4));
            if (!rest) {
                groups.store(address);
                return nullptr;
            }
            at = rest;
            if (!ends_ipv6(*at))
                return ipv6_fail(p, groups, address, "IPv6 addr error");
            break;
        }
        if (digits == 0 || digits > 4 || groups.total() == 8)
            return ipv6_fail(p, groups, address, "IPv6 addr error");
        groups.add(uint16_t(value));
        if (*at == ':') {
            if (at[1] == ':') {
                if (groups.compressed)
                    return ipv6_fail(p, groups, address, "IPv6 addr error");
                groups.compressed = 1;
                at += 2;
            } else {
                ++at;
                if (ends_ipv6(*at))
                    return ipv6_fail(p, groups, address, "IPv6 input buffer error");
            }
        } else if (!ends_ipv6(*at)) {
            return ipv6_fail(p, groups, address, "IPv6 addr error");
        }
    }
    // The "::" has to stand for at least one group, so eight written groups leave no room for it.
    if (groups.compressed && groups.total() >= 8)
        return ipv6_fail(p, groups, address, "IPv6 address len error");
    /* Accepted as its peers accept it, but the author should see that the
     * address is short. */
    if (!groups.compressed && groups.total() < 8)
        notef(p, "IPv6 address of %d groups without \"::\", the missing groups are zero at its end", groups.total());
    groups.store(address);
    return *at ? at : nullptr;
}

const char *parseIp(pinfo *p, const char *text, uint8_t address[16], uint8_t mask[16])
{
    if (isIPv6(text))
        return parseIpv6(p, text, address, mask);
    uint32_t value = 0, bits = 0;
    const char *rest = parseIpv4(p, text, &value, &bits);
    put_ipv4(address, value);
    put_ipv4(mask, bits);
    return rest;
}

void parseIpv4List(pinfo *p, const char *text, kxx_ip_list *list)
{
    list->mask_first = p->ip_masks.count;
    list->range_first = p->ip_ranges.count;
    int ended = 0;
    for_each_item(text, [&](const std::string &item) {
        ended = read_address_item(p, item.c_str()) < 0;
        return !ended;
    });
    /* A list ended by a stray character counts none of its entries. */
    list->mask_count = ended ? 0 : p->ip_masks.count - list->mask_first;
    list->range_count = ended ? 0 : p->ip_ranges.count - list->range_first;
}

void parsePortList(pinfo *p, const char *text, kxx_port_list *list)
{
    list->first = p->port_ranges.count;
    for_each_item(text, [&](const std::string &item) {
        read_port_item(p, item.c_str());
        return true;
    });
    list->count = p->port_ranges.count - list->first;
}

const char *parseMac(pinfo *p, const char *text, kxx_mac *mac)
{
    memset(mac, 0, sizeof *mac);
    const char *at = text;
    for (;;) {
        // Reached after a ':' that follows the seventh byte, and keeps an eighth from being
        // stored.
        if (mac->length == 7) {
            errf(p, "%s", "mac address too long");
            break;
        }
        uint32_t value = 0;
        int digits = 0;
        // The value stops growing once it passes 0xff, so a long run of digits cannot wrap around
        // 32 bits and look valid again. Leading zeros are accepted: 0001 is 1.
        for (int d; (d = kxc_hex_value(*at)) >= 0; ++at, ++digits)
            if (value <= 0xff)
                value = (value << 4) | uint32_t(d);
        if (digits == 0 || value > 0xff)
            errf(p, "%s", "invalid mac address");
        mac->address[mac->length++] = uint8_t(value);
        if (*at == '\0' || *at == ',')
            return at;
        if (*at != ':') {
            errf(p, "%s", "invalid mac seperator");
            break;
        }
        ++at;
    }
    while (*at && *at != ',')
        ++at;
    return at;
}

void parseMacList(pinfo *p, const char *text, kxx_mac_list *list)
{
    list->first = p->macs.count;
    for_each_item(text, [&](const std::string &item) {
        kxx_mac mac;
        parseMac(p, item.c_str(), &mac);
        *static_cast<kxx_mac *>(kxc_append(&p->macs, sizeof(kxx_mac))) = mac;
        return true;
    });
    list->count = p->macs.count - list->first;
}

// Character i sets bit i % 8, counted from the low end, of byte i / 8, so character 9 becomes 0x02
// in byte 1. This is the opposite bit order of prefix_mask.
void schedattr(pinfo *p, const char *text, uint8_t bitmap[21])
{
    memset(bitmap, 0, 21);
    int ones = 0;
    int i = 0;
    for (; i < KXC_SCHEDULE_BITS && text[i]; ++i) {
        if (text[i] != '0' && text[i] != '1') {
            errf(p, "%s", "invalid bit in bitmap");
            break;
        }
        if (text[i] == '1') {
            bitmap[i / 8] |= uint8_t(1u << (i % 8));
            ones = 1;
        }
    }
    // A bad character leaves the loop with i below 168 and text[i] not NUL, so no length message
    // is added to its own.
    if (i < KXC_SCHEDULE_BITS && !text[i])
        errf(p, "%s", "bitmap attribute too short");
    else if (i == KXC_SCHEDULE_BITS && text[i])
        errf(p, "%s", "bitmap schedule too long");
    if (!ones)
        errf(p, "%s", "schedule makes filter null");
}

int32_t kxc_add_schedule(pinfo *p, const char *text)
{
    if (p->schedules.count == 0)
        kxc_append(&p->schedules, sizeof(kxx_schedule)); /* index 0 stays zero */
    uint8_t hours[21];
    schedattr(p, text, hours);
    // Taken before the append raises the count, so the first schedule gets index 1, behind the
    // reserved record. A text with errors is stored too.
    int32_t index = p->schedules.count;
    kxx_schedule *entry = static_cast<kxx_schedule *>(kxc_append(&p->schedules, sizeof(kxx_schedule)));
    memcpy(entry->hours, hours, sizeof hours);
    return index;
}
