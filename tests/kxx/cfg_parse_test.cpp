/*
 * Checks the small building blocks under the parser: attribute readers, keyed maps, growing
 * arrays, the byte pool, the bit array and the stable rule sort. The maps start as null pointers
 * and are passed by address, so adding can create them, and each is released with its own free
 * function.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "cfg_maps.h"
#include "cfg_parse.h"

TEST(KxcAttributes, ReadersFollowTheirTextRules)
{
    // Only 0, false and FALSE read as false here, so an empty text and even 00 are true. Numbers
    // follow the C prefixes, so 010 is octal 8, and reading stops at the first character that does
    // not fit.
    struct {
        const char *text;
        int boolean;
        int number;
    } cases[] = {
        {"0", 0, 0}, {"FALSE", 0, 0}, {"false", 0, 0}, {"", 1, 0},
        {"no", 1, 0}, {"00", 1, 0}, {"0x10", 1, 16}, {"010", 1, 8}, {"12abc", 1, 12},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(boolattr(c.text), c.boolean) << c.text;
        EXPECT_EQ(intattr(c.text), c.number) << c.text;
    }
    EXPECT_EQ(getFirstItemFromIdList("5,6,7"), 5);
    EXPECT_EQ(getFirstItemFromIdList(""), -1);
    EXPECT_EQ(isIPv6("fe80::1"), 1);
    EXPECT_EQ(isIPv6("10.0.0.1"), 0);
}

TEST(KxcMaps, AddKeepsTheOldValueAndMissingKeysGiveMinusOne)
{
    smap *names = nullptr;
    EXPECT_EQ(smap_add(&names, "a", 1), 0);
    EXPECT_EQ(smap_add(&names, "a", 2), -1);
    EXPECT_EQ(smap_find(names, "a"), 1);
    EXPECT_EQ(smap_find(names, "A"), -1);
    EXPECT_EQ(smap_del(&names, "b"), -1);
    // Deleting returns the stored value, and -1 when the key is absent. A stored -1 could not be
    // told from a missing key.
    EXPECT_EQ(smap_del(&names, "a"), 1);
    EXPECT_EQ(smap_find(names, "a"), -1);
    smap_free(&names);

    imap *numbers = nullptr;
    EXPECT_EQ(imap_add(&numbers, -3, 7), 0);
    EXPECT_EQ(imap_add(&numbers, -3, 8), -1);
    EXPECT_EQ(imap_find(numbers, -3), 7);
    EXPECT_EQ(imap_find(numbers, 3), -1);
    imap_free(&numbers);

    fltmap *filters = nullptr;
    EXPECT_EQ(fltmap_add(&filters, 1, 2, "web"), 0);
    EXPECT_EQ(fltmap_add(&filters, 1, 2, "other"), -1);
    EXPECT_STREQ(fltmap_find(filters, 1, 2), "web");
    // The two keys are ordered: 1, 2 does not match 2, 1.
    EXPECT_EQ(fltmap_find(filters, 2, 1), nullptr);
    fltmap_free(&filters);
}

TEST(KxcArrays, GrowZeroFillsAndPoolsNeverUseOffsetZero)
{
    kxc_array a = {};
    for (int i = 0; i < 9; ++i) {
        int32_t *item = static_cast<int32_t *>(kxc_append(&a, sizeof(int32_t)));
        EXPECT_EQ(*item, 0);
        *item = i + 1;
    }
    EXPECT_EQ(a.count, 9);
    EXPECT_EQ(a.capacity, 16);
    // The unused tail must already be zero, because kxc_append hands out these slots as cleared
    // items.
    for (int i = a.count; i < a.capacity; ++i)
        EXPECT_EQ(static_cast<int32_t *>(a.items)[i], 0);
    free(a.items);

    uint8_t *pool = nullptr;
    int32_t length = 0;
    static const uint8_t first = 0x1c;
    // The first byte takes offset 0, so the text that follows starts at 1 and its 3 bytes,
    // terminator included, bring the length to 4.
    EXPECT_EQ(addstrn(&pool, &length, &first, 1), 0);
    EXPECT_EQ(addstrn(&pool, &length, "ab", 3), 1);
    EXPECT_EQ(length, 4);
    free(pool);

    uint32_t bits[2] = {0, 0};
    // Bit 33 lies in word 1 at bit 1, hence the value 2. The return value is the bit's earlier
    // state, which exposes duplicates.
    EXPECT_EQ(nq_bitarray_set_bit(bits, 33), 0);
    EXPECT_NE(nq_bitarray_set_bit(bits, 33), 0);
    EXPECT_EQ(bits[1], 2u);
}

TEST(KxcSorts, StableOrdersKeepTiesInPlace)
{
    struct rule {
        uint8_t bytes[144];
    } rules[4] = {};
    const uint16_t priorities[4] = {1, 5, 5, 3};
    for (int i = 0; i < 4; ++i) {
        // The comparison reads a 16-bit priority at byte 36 of the 144-byte record. Byte 100
        // carries the original index, so the result 1, 2, 3, 0 shows descending priority with the
        // two fives in their old order.
        memcpy(rules[i].bytes + 36, &priorities[i], 2);
        rules[i].bytes[100] = uint8_t(i);
    }
    kxc_stable_sort(rules, 4, sizeof(rule), cmp_pfrule);
    const uint8_t order[4] = {1, 2, 3, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rules[i].bytes[100], order[i]);
}
