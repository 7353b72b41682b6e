/*
 * Checks the writer by round trip: a sample compilation goes to a temporary file, and both the
 * full and the mini reader must accept the bytes. Further tests compare the output of two
 * compilations byte for byte and drive the writer into a stream that cannot store anything.
 * Throughout, the writer releases the tables a compilation holds, while the caller still frees the
 * struct and closes the stream.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "cfg_read.h"
#include "cfg_write.h"
#include "kxc_globals.h"
#include "nqf_image.h"

TEST(KxxWriteFilters, EveryKindReadsBackAndPrintsItsHash)
{
    for (int kind = 0; kind < KXX_SAMPLE_KINDS; ++kind) {
        SCOPED_TRACE(kxx_sample_names[kind]);
        FILE *file = tmpfile();
        ASSERT_NE(file, nullptr);
        kxx_config *config = kxx_sample_new(kxx_sample_kind(kind), 5u + unsigned(kind));
        testing::internal::CaptureStdout();
        ASSERT_EQ(kxx_write_filters(config, file), 0);
        std::string out = testing::internal::GetCapturedStdout();
        // The struct outlives the write, so the cleared table pointers can be inspected before it
        // is freed.
        EXPECT_EQ(config->micro_a, nullptr);
        EXPECT_EQ(config->micro_b, nullptr);
        EXPECT_EQ(config->log_policies, nullptr);
        EXPECT_EQ(config->dpi_tables, nullptr);
        EXPECT_EQ(config->packet_tables, nullptr);
        free(config);

        ASSERT_EQ(fseek(file, 0, SEEK_END), 0);
        std::vector<unsigned char> bytes(size_t(ftell(file)));
        rewind(file);
        ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), file), bytes.size());
        fclose(file);
        char hash[64];
        // The printed hash is the four file bytes at offsets 28 to 31, so 01 ab 00 ff must print
        // as "hash: 01ab00ff".
        snprintf(hash, sizeof hash, "hash: %02x%02x%02x%02x\n", bytes[28], bytes[29], bytes[30], bytes[31]);
        EXPECT_EQ(out, hash);

        image_block full = kxx_image_copy(bytes, bytes.size());
        ASSERT_EQ(kxx_read_filters(full.size, full.data), 0);
        const kxx_config *read = reinterpret_cast<const kxx_config *>(full.data);
        ASSERT_GT(read->mini_size, 0);
        // Copied from the file bytes again, not from the first image, because a read sets table
        // pointers inside its image.
        image_block mini = kxx_image_copy(bytes, size_t(read->mini_size));
        EXPECT_EQ(kxx_read_filters_mini(mini.size, mini.data), 0);
    }
}

TEST(KxxWriteFilters, SameCompilationGivesSameBytesWhateverItsReservedFieldsHold)
{
    for (int kind = 0; kind < KXX_SAMPLE_KINDS; ++kind) {
        SCOPED_TRACE(kxx_sample_names[kind]);
        std::vector<unsigned char> clean = kxx_sample_bytes(kxx_sample_kind(kind), 42);
        std::vector<unsigned char> dirty = kxx_sample_bytes(kxx_sample_kind(kind), 42, 1);
        ASSERT_FALSE(clean.empty());
        EXPECT_EQ(clean, dirty);
    }
}

TEST(KxxWriteFilters, FailingStreamGivesMinusOneAndStillFreesTheCompilation)
{
    // Opening this Linux device succeeds, but data flushed to it fails with a no-space error.
    FILE *full = fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    kxx_config *config = kxx_sample_new(KXX_SAMPLE_FULL, 9);
    testing::internal::CaptureStderr();
    EXPECT_EQ(kxx_write_filters(config, full), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(config->dpi_tables, nullptr);
    free(config);
    fclose(full);
}
