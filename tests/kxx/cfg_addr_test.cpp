/*
 * Checks how the readers for IP, port, MAC and schedule texts turn a string into table entries,
 * and what they print when the text is wrong. The list readers append entries to tables in one
 * shared pinfo and report the first new index and a count; the tests then look the entries up
 * through the fixture's accessors. Expected indexes therefore depend on the calls made earlier in
 * the same test. Messages come from captured stderr, and reading them empties the capture for the
 * next step.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "cfg_addr.h"
#include "cfg_parse.h"
#include "kxc_globals.h"

namespace {

/* A fresh parse state per test; the messages of errf are captured. */
class KxcTexts : public ::testing::Test {
protected:
    // Zeroed, and built anew by gtest for each test, so the tables start empty and expectations
    // such as range index 0 hold.
    pinfo state = {};
    pinfo *p = &state;

    void SetUp() override
    {
        kxc_stdout = 1;
        ::testing::internal::CaptureStderr();
    }
    // gtest permits one stderr capture at a time, so the one still open here has to be ended
    // before the next SetUp starts another. messages() leaves exactly one running.
    void TearDown() override
    {
        ::testing::internal::GetCapturedStderr();
        kxc_parse_reset(p);
    }
    /* The messages since the last call, one per line without the prefix. */
    std::vector<std::string> messages()
    {
        // Reading the capture also ends it, so a new one is started at once; later output then
        // goes to the next call.
        std::string all = ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        std::vector<std::string> out;
        size_t at = 0;
        while (at < all.size()) {
            size_t nl = all.find('\n', at);
            // The last line may lack its newline: substr then takes the rest, and the position
            // moves to the end, which stops the loop.
            std::string line = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            at = nl == std::string::npos ? all.size() : nl + 1;
            const std::string prefix = "0: error: ";
            // Matches at position 0 only. An error loses its prefix, while a note keeps its "0:
            // note: " and so stays distinct from an error.
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line.substr(prefix.size()));
            else if (!line.empty())
                out.push_back(line);
        }
        return out;
    }
    // The tables hold untyped items, so each accessor casts to the entry type of its own table.
    // The index counts from the table's start, not from a list's first entry, and must be below
    // the table's count.
    const kxx_ip_mask &mask(int i) { return static_cast<kxx_ip_mask *>(p->ip_masks.items)[i]; }
    const kxx_ip_range &range(int i) { return static_cast<kxx_ip_range *>(p->ip_ranges.items)[i]; }
    const kxx_port_range &port(int i) { return static_cast<kxx_port_range *>(p->port_ranges.items)[i]; }
    const kxx_mac &mac(int i) { return static_cast<kxx_mac *>(p->macs.items)[i]; }
};

// High nibble first, in memory order: {0x0a, 0x01} gives "0a01".
std::string hex(const uint8_t *bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

/* The IPv4 encoding: the numeric value, little-endian, then zeros. */
std::string v4(uint32_t value)
{
    uint8_t bytes[16] = {0};
    // Copies the bytes in host order, so on a little-endian host 0x0a000001 becomes "0100000a" and
    // 24 zeros.
    memcpy(bytes, &value, 4);
    return hex(bytes, 16);
}

// Sixteen 0xff bytes, the mask of an IPv6 address without a prefix length. A full IPv4 mask has
// only its first four bytes set.
const std::string ones(32, 'f');

} // namespace

TEST_F(KxcTexts, Ipv4ItemsAloneMasksRangesAndCidr)
{
    struct {
        const char *text;
        uint32_t address, mask;
    } masks[] = {
        {"10.0.0.1", 0x0a000001, 0xffffffff},     {"10.*.*.*", 0x0a000000, 0xff000000},
        {"10.0.0.0/8", 0x0a000000, 0xff000000},   {"10.0.0.0/255.255.0.0", 0x0a000000, 0xffff0000},
        {"0x0a.010.0.1", 0x0a080001, 0xffffffff}, {"1.2.3.4/0", 0x01020304, 0},
        {"1.2.3.4/32", 0x01020304, 0xffffffff},   {"*.2.3.4", 0x00020304, 0x00ffffff},
    };
    for (const auto &c : masks) {
        // Left uninitialised, because the parser itself sets the first indexes and the counts.
        kxx_ip_list list;
        parseIpv4List(p, c.text, &list);
        EXPECT_EQ(list.mask_count, 1) << c.text;
        EXPECT_EQ(list.range_count, 0) << c.text;
        EXPECT_EQ(hex(mask(list.mask_first).address, 16), v4(c.address)) << c.text;
        EXPECT_EQ(hex(mask(list.mask_first).mask, 16), v4(c.mask)) << c.text;
        EXPECT_EQ(mask(list.mask_first).flags, 0) << c.text;
    }
    EXPECT_EQ(p->error_count, 0);

    kxx_ip_list list;
    // Ranges and masks go to separate tables, so one text can yield both. The eight cases above
    // added masks 0 to 7 and no range, which puts this range at index 0 and the single address at
    // mask 8.
    parseIpv4List(p, "10.0.0.1-10.0.0.9,192.168.1.1", &list);
    EXPECT_EQ(list.range_first, 0);
    EXPECT_EQ(list.range_count, 1);
    EXPECT_EQ(list.mask_first, 8);
    EXPECT_EQ(list.mask_count, 1);
    EXPECT_EQ(hex(range(0).first, 16), v4(0x0a000001));
    EXPECT_EQ(hex(range(0).last, 16), v4(0x0a000009));
    EXPECT_EQ(hex(mask(8).address, 16), v4(0xc0a80101));

    // Too long a prefix is an error, yet the entry is still stored, as mask 9 with the full mask.
    parseIpv4List(p, "1.2.3.4/33", &list);
    EXPECT_EQ(hex(mask(9).mask, 16), v4(0xffffffff));
    EXPECT_EQ(messages(), std::vector<std::string>{"invalid cidr > 32"});
    EXPECT_EQ(p->error_count, 1);
}

// A text with a bad octet still yields one entry, with zero in the bad place. An empty field does
// not end the reading: "10..0.1" keeps its last 1 and gives 0x0a000001.
TEST_F(KxcTexts, Ipv4ErrorsKeepWhatWasRead)
{
    struct {
        const char *text;
        const char *message;
        uint32_t address;
    } cases[] = {
        {"10.0.0.256", "invalid ip - field out of range 1-255", 0x0a000000},
        {"10.0;0.1", "invalid ip field seperator", 0x0a000000},
        {"10..0.1", "invalid ip field", 0x0a000001},
        {"10.0.0.", "invalid ip field", 0x0a000000},
    };
    for (const auto &c : cases) {
        // The error count runs on through the loop, so the check is on the difference.
        int before = p->error_count;
        kxx_ip_list list;
        parseIpv4List(p, c.text, &list);
        EXPECT_EQ(messages(), std::vector<std::string>{c.message}) << c.text;
        EXPECT_EQ(p->error_count, before + 1) << c.text;
        ASSERT_EQ(list.mask_count, 1) << c.text;
        EXPECT_EQ(hex(mask(list.mask_first).address, 16), v4(c.address)) << c.text;
    }

    /* A stray character ends the list: the first entry stays, none counted. */
    const int32_t before = p->ip_masks.count;
    kxx_ip_list list;
    parseIpv4List(p, "10.0.0.1,10.0.0.2;x,10.0.0.3", &list);
    EXPECT_EQ(messages(), std::vector<std::string>{"invalid ip format, cidr/mask expected"});
    EXPECT_EQ(p->ip_masks.count, before + 1);
    EXPECT_EQ(list.mask_first, before);
    EXPECT_EQ(list.mask_count, 0);
    EXPECT_EQ(list.range_count, 0);
}

// IPv6 goes through the same list parser but is stored in network byte order and flagged. Groups
// before "::" fill from the left, those after it from the right, and a dotted tail takes four
// bytes. "/10" sets the first ten bits, ff c0. "::1/" with nothing after the slash counts as no
// prefix, without a message.
TEST_F(KxcTexts, Ipv6Forms)
{
    struct {
        const char *text;
        const char *address;
        const char *mask;
    } cases[] = {
        {"::1", "00000000000000000000000000000001", nullptr},
        {"::", "00000000000000000000000000000000", nullptr},
        {"fe80::", "fe800000000000000000000000000000", nullptr},
        {"FE80::1:2", "fe800000000000000000000000010002", nullptr},
        {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008", nullptr},
        {"::ffff:10.0.0.1", "00000000000000000000ffff0a000001", nullptr},
        {"fe80::/10", "fe800000000000000000000000000000", "ffc00000000000000000000000000000"},
        {"::/0", "00000000000000000000000000000000", "00000000000000000000000000000000"},
        {"::1/", "00000000000000000000000000000001", nullptr},
        {"::1/128", "00000000000000000000000000000001", nullptr},
    };
    for (const auto &c : cases) {
        kxx_ip_list list;
        parseIpv4List(p, c.text, &list);
        ASSERT_EQ(list.mask_count, 1) << c.text;
        const kxx_ip_mask &m = mask(list.mask_first);
        EXPECT_EQ(hex(m.address, 16), c.address) << c.text;
        EXPECT_EQ(hex(m.mask, 16), c.mask ? c.mask : ones) << c.text;
        EXPECT_EQ(m.flags, KXX_IP_V6) << c.text;
    }
    EXPECT_EQ(p->error_count, 0);
    // Notes leave the error count alone, so only the empty message list shows that these forms
    // print no note either.
    EXPECT_TRUE(messages().empty());

    kxx_ip_list list;
    parseIpv4List(p, "::1-::9", &list);
    ASSERT_EQ(list.range_count, 1);
    EXPECT_EQ(hex(range(list.range_first).last, 16), "00000000000000000000000000000009");
    EXPECT_EQ(range(list.range_first).flags, KXX_IP_V6);

    // As with IPv4, a prefix beyond the address width is reported and the mask stays full.
    parseIpv4List(p, "::1/129", &list);
    EXPECT_EQ(hex(mask(list.mask_first).mask, 16), ones);
    EXPECT_EQ(messages(), std::vector<std::string>{"invalid cidr > 128"});
}

// The entry holds the groups read up to the error. "1::2::3" keeps 1 at the front and 2 at the
// end, since 2 was read after the first "::". Of nine groups the first eight remain, and the five
// digits of "12345" leave no group at all.
TEST_F(KxcTexts, Ipv6ErrorsStoreTheGroupsRead)
{
    struct {
        const char *text;
        const char *message;
        const char *address;
    } cases[] = {
        {":1::2", "invalid start sequence", "00000000000000000000000000000000"},
        {"1:2:", "IPv6 input buffer error", "00010002000000000000000000000000"},
        {"1:2:3:4:5:6:7:8::", "IPv6 address len error", "00010002000300040005000600070008"},
        {"1:x::", "IPv6 addr error", "00010000000000000000000000000000"},
        {"12345::", "IPv6 addr error", "00000000000000000000000000000000"},
        {"1::2::3", "IPv6 addr error", "00010000000000000000000000000002"},
        {"1:2:3:4:5:6:7:8:9", "IPv6 addr error", "00010002000300040005000600070008"},
    };
    for (const auto &c : cases) {
        int before = p->error_count;
        kxx_ip_list list;
        parseIpv4List(p, c.text, &list);
        std::vector<std::string> said = messages();
        ASSERT_FALSE(said.empty()) << c.text;
        // Only the first message is compared, so further lines may follow it; the error count must
        // still rise by exactly one.
        EXPECT_EQ(said[0], c.message) << c.text;
        EXPECT_EQ(p->error_count, before + 1) << c.text;
        ASSERT_EQ(list.mask_count, 1) << c.text;
        EXPECT_EQ(hex(mask(list.mask_first).address, 16), c.address) << c.text;
        if (p->error_count > 8)
            p->error_count = 0; /* stay below the run's error limit */
    }
}

/* Fewer than eight groups without "::" compile, with a note; the groups read
 * come first and the missing ones are zero. */
TEST_F(KxcTexts, ShortIpv6IsANoteNotAnError)
{
    struct {
        const char *text;
        const char *note;
        const char *address;
        const char *mask;
    } cases[] = {
        {"1:2:3", "0: note: IPv6 address of 3 groups without \"::\", the missing groups are zero at its end",
         "00010002000300000000000000000000", nullptr},
        {"fe80:1/16", "0: note: IPv6 address of 2 groups without \"::\", the missing groups are zero at its end",
         "fe800001000000000000000000000000", "ffff0000000000000000000000000000"},
        {"1:2:10.0.0.1", "0: note: IPv6 address of 4 groups without \"::\", the missing groups are zero at its end",
         "000100020a0000010000000000000000", nullptr},
    };
    for (const auto &c : cases) {
        kxx_ip_list list;
        parseIpv4List(p, c.text, &list);
        EXPECT_EQ(messages(), std::vector<std::string>{c.note}) << c.text;
        ASSERT_EQ(list.mask_count, 1) << c.text;
        EXPECT_EQ(hex(mask(list.mask_first).address, 16), c.address) << c.text;
        EXPECT_EQ(hex(mask(list.mask_first).mask, 16), c.mask ? c.mask : ones) << c.text;
    }
    EXPECT_EQ(p->error_count, 0);
}

TEST_F(KxcTexts, ReadersWriteOnlyTheirBuffers)
{
    /* Exact-size heap buffers: ASan reports any byte written past them. */
    std::unique_ptr<uint8_t[]> address(new uint8_t[16]), mask(new uint8_t[16]);
    // The last text has seven groups and a dotted tail, nine groups' worth for eight places. The
    // parsed values are not compared, only the buffer bounds matter.
    const char *texts[] = {"1:2:3:4:5:6:7:8:9:10", "::ffff:1.2.3.4", "1.2.3.4.5.6", "ffff::ffff:ffff:ffff:ffff:ffff:ffff:1.2.3.4"};
    for (const char *text : texts)
        parseIp(p, text, address.get(), mask.get());
    std::unique_ptr<uint32_t> a4(new uint32_t), m4(new uint32_t);
    // The return value points at the first character not read.
    EXPECT_STREQ(parseIpv4(p, "1.2.3.4-x", a4.get(), m4.get()), "-x");
    std::unique_ptr<kxx_mac> one(new kxx_mac);
    parseMac(p, "1:2:3:4:5:6:7:8:9:a:b", one.get());
    EXPECT_EQ(one->length, 7);
    std::unique_ptr<uint8_t[]> bitmap(new uint8_t[21]);
    // 400 digits meet 168 bits; the surplus must be dropped once the 21 bytes are full.
    schedattr(p, std::string(400, '1').c_str(), bitmap.get());
    EXPECT_EQ(hex(bitmap.get(), 21), std::string(42, 'f'));
    messages();
}

// A single port is stored as a range with equal ends, and hex is accepted: 0x1bb is 443. The
// reversed "80-79" is stored as written, and text after a range's upper end, as in "1000-2000x",
// passes without an error.
TEST_F(KxcTexts, PortItemsAndRanges)
{
    kxx_port_list list;
    parsePortList(p, "80,0x1bb,80-79,1000-2000x,65535", &list);
    EXPECT_EQ(p->error_count, 0);
    EXPECT_EQ(list.first, 0);
    ASSERT_EQ(list.count, 5);
    const uint16_t expected[5][2] = {{80, 80}, {443, 443}, {80, 79}, {1000, 2000}, {65535, 65535}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(port(i).low, expected[i][0]) << i;
        EXPECT_EQ(port(i).high, expected[i][1]) << i;
    }

    // Unlike a bad IP or MAC item, a bad port item is not stored, and reading goes on after the
    // next comma. Six of the seven items fail with one message each; only 23 is stored, at index 5
    // after the earlier five.
    parsePortList(p, "65536,x,22y,1-65536,1-,-1,23", &list);
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "port out of range 0-65535", "port out of range 0-65535",
                              "invalid port/port range format", "port out of range 0-65535",
                              "port out of range 0-65535", "port out of range 0-65535"}));
    EXPECT_EQ(list.first, 5);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(port(5).low, 23);

    parsePortList(p, "", &list);
    EXPECT_EQ(list.count, 0);
}

// An entry keeps its own length, at most seven bytes, with zeros after it: "aa:BB" has length 2.
// The eighth byte of the last address is reported and dropped, but the entry stays.
TEST_F(KxcTexts, MacAddresses)
{
    kxx_mac_list list;
    parseMacList(p, "00:11:22:33:44:55:66,aa:BB,1:2:3:4:5:6:7:8", &list);
    EXPECT_EQ(messages(), std::vector<std::string>{"mac address too long"});
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(mac(0).length, 7);
    EXPECT_EQ(hex(mac(0).address, 8), "0011223344556600");
    EXPECT_EQ(mac(1).length, 2);
    EXPECT_EQ(hex(mac(1).address, 8), "aabb000000000000");
    EXPECT_EQ(mac(2).length, 7);
    EXPECT_EQ(hex(mac(2).address, 8), "0102030405060700");

    // Faulty addresses are stored too. "1ff" is cut to its low eight bits, ff; the empty byte in
    // "1::3" still counts towards length 3; the "-" ends its address after one byte.
    parseMacList(p, "1ff:2,1::3,1-2:3", &list);
    EXPECT_EQ(messages(), (std::vector<std::string>{"invalid mac address", "invalid mac address",
                                                    "invalid mac seperator"}));
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(mac(3).length, 2);
    EXPECT_EQ(hex(mac(3).address, 2), "ff02");
    EXPECT_EQ(mac(4).length, 3);
    EXPECT_EQ(mac(5).length, 1);
}

// One character stands for one bit, lowest bit of a byte first: a "1" at position 9 sets bit 1 of
// byte 1, giving "0002". A bad character ends the reading, so "11x" followed by ones leaves only
// 03. The null-filter message depends on the resulting bits, so it can follow a format error.
TEST_F(KxcTexts, Schedules)
{
    struct {
        std::string text;
        std::vector<std::string> said;
        std::string first_bytes;
    } cases[] = {
        {std::string(168, '1'), {}, "ffff"},
        {"1" + std::string(167, '0'), {}, "0100"},
        {std::string(9, '0') + "1" + std::string(158, '0'), {}, "0002"},
        {std::string(168, '0'), {"schedule makes filter null"}, "0000"},
        {std::string(167, '1'), {"bitmap attribute too short"}, "ffff"},
        {std::string(169, '1'), {"bitmap schedule too long"}, "ffff"},
        {"11x" + std::string(165, '1'), {"invalid bit in bitmap"}, "0300"},
        {"00x", {"invalid bit in bitmap", "schedule makes filter null"}, "0000"},
        {"", {"bitmap attribute too short", "schedule makes filter null"}, "0000"},
    };
    for (const auto &c : cases) {
        int32_t index = kxc_add_schedule(p, c.text.c_str());
        EXPECT_EQ(messages(), c.said) << c.text;
        const kxx_schedule &s = static_cast<kxx_schedule *>(p->schedules.items)[index];
        EXPECT_EQ(hex(s.hours, 2), c.first_bytes) << c.text;
        EXPECT_EQ(hex(s.reserved_21, 3), "000000");
        if (p->error_count > 8)
            p->error_count = 0;
    }
    // Nine cases leave ten entries, because index 0 holds the all-zero entry checked below and the
    // cases' own entries start at 1.
    EXPECT_EQ(p->schedules.count, 10);
    EXPECT_EQ(hex(static_cast<kxx_schedule *>(p->schedules.items)[0].hours, 21), std::string(42, '0'));
}
