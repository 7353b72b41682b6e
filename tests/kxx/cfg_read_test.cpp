/*
 * Checks how a compiled filter image is accepted or refused, by a full read and by a mini read
 * that takes just the leading part of the file. Sample images are built in memory, copied, damaged
 * or cut at chosen places, and read again. A read returns 0 on success, -28 where the trailer is
 * wrong and -1 for other damage. Reading turns the image's stored references into pointers within
 * the same buffer, so a buffer is read once and each attempt starts from a new copy.
 */
#include <gtest/gtest.h>

#include <random>

#include "cfg_read.h"
#include "nqf_image.h"

namespace {

struct layout {
    std::vector<unsigned char> bytes;
    size_t mini_size = 0;
    size_t micro_a = 0;       // first hashed item after mark 1
    size_t micro_a_mark = 0;
    size_t filter_defs = 0;   // last marked item
    size_t first_set = 0;     // first array of the first pattern set
};

// The pointer must lie inside this image's buffer, since the difference of two unrelated addresses
// means nothing.
size_t offset_of(const image_block &image, const void *pointer)
{
    return size_t(static_cast<const unsigned char *>(pointer) - image.data);
}

// The offsets come from a copy that has been read, while the returned bytes stay in file form.
// That lets a test change the bytes at a known item and read them afresh.
layout sample_layout(kxx_sample_kind kind)
{
    layout out;
    out.bytes = kxx_sample_bytes(kind, 7);
    image_block image = kxx_image_copy(out.bytes, out.bytes.size());
    EXPECT_EQ(kxx_read_filters(image.size, image.data), 0);
    const kxx_config *c = reinterpret_cast<const kxx_config *>(image.data);
    out.mini_size = size_t(c->mini_size);
    out.micro_a = offset_of(image, c->micro_a);
    // The mark comes straight after the micro tables, so its offset is their start plus the table
    // size times their count.
    out.micro_a_mark = out.micro_a + KXX_MICRO_TABLE_SIZE * size_t(c->micro_count);
    out.filter_defs = offset_of(image, c->dpi_tables->filter_defs);
    out.first_set = offset_of(image, c->dpi_tables->pattern_sets[0].dense);
    return out;
}

int full_read(std::vector<unsigned char> bytes, size_t size, size_t shift = 0)
{
    image_block image = kxx_image_copy(bytes, size, shift);
    return kxx_read_filters(image.size, image.data);
}

} // namespace

TEST(KxxReadFilters, ChangedFilesFailAsTheirRegionSays)
{
    layout l = sample_layout(KXX_SAMPLE_FULL);
    // The change table is built from these offsets, so a layout that found nothing stops the test
    // here.
    ASSERT_GT(l.micro_a, 0u);
    struct change {
        const char *what;
        size_t offset;
        int expected;
    } changes[] = {
        {"revision", 0, -1},
        {"digest", 30, -1},
        {"setting slot", 56 + 4 * 7, -1},
        {"interface map", 4170, -1},
        {"mark 1", sizeof(kxx_config) + 2, -1},
        {"hashed item", l.micro_a + 100, -1},
        {"mark of a hashed item", l.micro_a_mark + 1, -1},
        {"last marked item", l.filter_defs + 3, -1},
        {"pattern set", l.first_set + 5, -1},
        {"last byte of the last set", l.bytes.size() - 5, -1},
        {"trailer", l.bytes.size() - 2, -28},
    };
    for (const change &c : changes) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bytes = l.bytes;
        // XOR with a nonzero value is sure to alter the byte, whatever it held. Storing a constant
        // might not.
        bytes[c.offset] ^= 0x41;
        EXPECT_EQ(full_read(bytes, bytes.size()), c.expected);
    }
    // With one byte gone, the last four bytes are no longer the trailer, hence -28 and not -1.
    EXPECT_EQ(full_read(l.bytes, l.bytes.size() - 1), -28) << "cut by one byte";
    EXPECT_EQ(full_read(l.bytes, l.bytes.size(), 4), -1) << "misaligned by 4";
    EXPECT_EQ(full_read(l.bytes, l.bytes.size()), 0) << "unchanged";
}

TEST(KxxReadFilters, MiniReadSucceedsOnlyAtTheMiniSize)
{
    for (kxx_sample_kind kind : {KXX_SAMPLE_EMPTY, KXX_SAMPLE_FULL, KXX_SAMPLE_SETS}) {
        SCOPED_TRACE(kxx_sample_names[kind]);
        layout l = sample_layout(kind);
        image_block exact = kxx_image_copy(l.bytes, l.mini_size);
        // The config is dereferenced next, so a failed read must stop the test.
        ASSERT_EQ(kxx_read_filters_mini(exact.size, exact.data), 0);
        const kxx_dpi_tables *dpi = reinterpret_cast<const kxx_config *>(exact.data)->dpi_tables;
        EXPECT_EQ(dpi->pattern_set_count, 0);
        EXPECT_EQ(dpi->filter_defs, nullptr);
        EXPECT_EQ(dpi->reserved_2888, nullptr);

        std::vector<size_t> sizes = {0, 4, 100, sizeof(kxx_config), sizeof(kxx_config) + 8,
                                     l.mini_size + 4096, l.bytes.size()};
        // Tries the 16 sizes just below and just above the right one, where an error by a few
        // bytes would show.
        for (size_t delta = 1; delta <= 16; ++delta) {
            sizes.push_back(l.mini_size - delta);
            sizes.push_back(l.mini_size + delta);
        }
        for (size_t size : sizes) {
            // A small sample may be shorter than some of these sizes, and a copy cannot take more
            // bytes than the file has.
            if (size > l.bytes.size())
                continue;
            image_block image = kxx_image_copy(l.bytes, size);
            int rc = kxx_read_filters_mini(image.size, image.data);
            EXPECT_TRUE(rc == -28 || rc == -1) << "size " << size << " rc " << rc;
        }
    }
}

TEST(KxxReadFilters, TinyImagesEndingInMagicAreRefused)
{
    std::vector<unsigned char> bytes = kxx_sample_bytes(KXX_SAMPLE_EMPTY, 3);
    // Goes through the sizes below 64 one by one, then in steps of 61. The odd step keeps the
    // later sizes from sharing one alignment.
    for (size_t size = 0; size <= sizeof(kxx_config) + 16; size += size < 64 ? 1 : 61) {
        std::vector<unsigned char> head(bytes.begin(), bytes.begin() + long(size));
        if (size >= 4) {
            // With the four trailer bytes put at the cut, the trailer check alone cannot refuse
            // the image. The size and content checks have to.
            head[size - 4] = 0xac, head[size - 3] = 0xed, head[size - 2] = 0xfe, head[size - 1] = 0xac;
        }
        image_block full = kxx_image_copy(head, size);
        int rc = kxx_read_filters(full.size, full.data);
        EXPECT_TRUE(rc == -1 || rc == -28) << size;
        image_block mini = kxx_image_copy(head, size);
        rc = kxx_read_filters_mini(mini.size, mini.data);
        EXPECT_TRUE(rc == -1 || rc == -28) << size;
    }
    EXPECT_EQ(kxx_read_filters(0, nullptr), -1);
}

TEST(KxxReadFilters, SeededMutationsOnlyEverGiveTheResultCodes)
{
    // The seed is fixed, and the standard defines this generator's output, so a failing round
    // comes back on the next run.
    std::mt19937 random(20261219);
    for (kxx_sample_kind kind : {KXX_SAMPLE_FULL, KXX_SAMPLE_SETS}) {
        layout l = sample_layout(kind);
        for (int round = 0; round < 400; ++round) {
            std::vector<unsigned char> bytes = l.bytes;
            // Several changes may hit one position or write the value already there, so an image
            // can end up unchanged and 0 is a valid result.
            int changes = 1 + int(random() % 4);
            for (int i = 0; i < changes; ++i)
                bytes[random() % bytes.size()] = uint8_t(random());
            // About one round in eight also cuts the file at a random length.
            size_t size = random() % 8 == 0 ? random() % bytes.size() : bytes.size();
            int rc = full_read(bytes, size);
            EXPECT_TRUE(rc == 0 || rc == -1 || rc == -28) << rc;
            // The mini read can succeed only at exactly mini_size, so longer files are trimmed to
            // it. Otherwise nearly every round would stop at the size.
            image_block mini = kxx_image_copy(bytes, size < l.mini_size ? size : l.mini_size);
            rc = kxx_read_filters_mini(mini.size, mini.data);
            EXPECT_TRUE(rc == 0 || rc == -1 || rc == -28) << rc;
        }
    }
}
