/*
 * Checks the sign of cmp_contype, which compares two runs of port records in one array, each run
 * given by its first index and its count. The records are appended in the order of the table, so
 * the indexes in the cases refer directly to the array built just before.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include "cfg_contype.h"
#include "cfg_parse.h"

namespace {

kxx_contype ports(uint32_t low, uint32_t high, uint8_t flags)
{
    kxx_contype record = {};
    record.low_port = low;
    record.high_port = high;
    record.flags = flags;
    return record;
}

/* Runs of port records compared the way equal content types are merged. */
TEST(CmpContype, OrdersRunsByLengthFlagsAndPorts)
{
    pinfo p = {};
    const kxx_contype records[] = {
        ports(80, 80, KXX_CT_TCP),               // 0
        ports(80, 80, KXX_CT_TCP),               // 1: equal to 0
        ports(80, 80, KXX_CT_UDP),               // 2
        ports(80, 81, KXX_CT_TCP),               // 3
        ports(80, 80, KXX_CT_TCP | KXX_CT_INBOUND), // 4
        ports(0, 0, KXX_CT_ICMP_TYPE),           // 5
        ports(443, 443, 0x07),                   // 6: SSL
        ports(443, 443, 0x07),                   // 7: SSL, same settings
    };
    for (const kxx_contype &r : records)
        add_ctype(&p.contype_count, &p.contypes, &r);
    kxx_contype ignored = records[0];
    ignored.interfaces = 3;
    ignored.specific_ip = 1;
    ignored.ssl_id = 5;
    ignored.flags2 = KXX_CT2_HTTP_RPQ;
    ignored.fwd_init = 9;
    add_ctype(&p.contype_count, &p.contypes, &ignored); // 8: differs only where merging looks away

    // A shorter run sorts first, and two empty runs are equal wherever they start. Records 6 and 7
    // have the same SSL settings but still do not compare equal: the lower index comes first in
    // either argument order.
    struct { int32_t first1, count1, first2, count2; int sign; } cases[] = {
        {0, 1, 1, 1, 0},  {0, 1, 8, 1, 0}, {0, 0, 3, 0, 0}, {0, 1, 0, 2, -1}, {0, 2, 0, 1, 1},
        {0, 1, 2, 1, 1},  {2, 1, 0, 1, -1}, {0, 1, 3, 1, -1}, {0, 1, 4, 1, -1}, {5, 1, 0, 1, 1},
        {6, 1, 7, 1, -1}, {7, 1, 6, 1, 1},
    };
    for (const auto &c : cases) {
        int order = cmp_contype(&p, c.first1, c.count1, c.first2, c.count2);
        // Only the sign matters, so a result of 5 becomes 1 - 0 = 1 and -5 becomes 0 - 1 = -1.
        EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.first1 << "/" << c.count1 << " vs " << c.first2 << "/"
                                                       << c.count2;
    }
    free(p.contypes);
}

} // namespace
