/*
 * Compiles one policy text twice inside a single process and requires identical bytes, so anything
 * the first compile leaves behind shows up as a difference. Each run is enclosed by resets, reads
 * the policy from a memory stream and collects the written filters from a temporary file.
 */
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "cfg_write.h"
#include "kxc.h"
#include "kxc_globals.h"

namespace {

std::vector<unsigned char> compile_in_process(const std::string &policy)
{
    kxc_reset();
    kxc_stdout = 0;
    BIO *stream = BIO_new_mem_buf(policy.data(), int(policy.size()));
    kxx_config config = {};
    EXPECT_EQ(parsefilters("/nonexistent-kxc-input-dir", stream, &config), 0);
    BIO_free(stream);
    FILE *file = tmpfile();
    EXPECT_EQ(kxx_write_filters(&config, file), 0);
    std::vector<unsigned char> bytes;
    rewind(file);
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(file);
    kxc_reset();
    return bytes;
}

} // namespace

TEST(KxcDriver, ResetLetsOneProcessCompileTwiceToTheSameBytes)
{
    const std::string policy = "<fset>\n<context id=\"4\" name=\"c\" on_subtree=\"/x\"/>\n"
                               "<InterfaceConfig interface=\"1\"/>\n</fset>\n";
    std::vector<unsigned char> first = compile_in_process(policy);
    std::vector<unsigned char> second = compile_in_process(policy);
    // Two empty outputs would compare equal as well, so the image must first prove larger than the
    // bare record.
    ASSERT_GT(first.size(), sizeof(kxx_config));
    EXPECT_EQ(first, second);
}
