/*
 * Checks the case tables byte by byte against plain ASCII arithmetic, and the scrambler against
 * itself: one pass, 13-byte pieces and the way back must agree.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kxc_globals.h"
#include "kxc_switches.h"
#include "kxx_scramble.h"

TEST(KxcGlobals, CaseTablesMapOnlyLetters)
{
    for (int byte = 0; byte < 256; ++byte) {
        int lower = byte >= 'A' && byte <= 'Z' ? byte + 32 : byte;
        int upper = byte >= 'a' && byte <= 'z' ? byte - 32 : byte;
        EXPECT_EQ(trlower[byte], lower) << byte;
        EXPECT_EQ(trupper[byte], upper) << byte;
    }
    EXPECT_EQ(kxc_stdout, 1);
    EXPECT_EQ(kxx_debug, 0);
}

TEST(KxxScramble, ChunkedScrambleEqualsOnePassAndDescramblesBack)
{
    std::vector<uint8_t> plain(1000);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t(i * 7 + 3);
    std::vector<uint8_t> whole(plain.size()), chunked(plain.size());
    kxx_scramble_state state;
    kxx_scramble_reset(&state);
    kxx_scramble(&state, plain.data(), whole.data(), plain.size());
    kxx_scramble_reset(&state);
    // 1000 is 76 times 13 plus 12, so the last call is a short one and the state has to carry over
    // between calls.
    for (size_t at = 0; at < plain.size(); at += 13) {
        size_t n = plain.size() - at < 13 ? plain.size() - at : 13;
        kxx_scramble(&state, plain.data() + at, chunked.data() + at, n);
    }
    EXPECT_EQ(whole, chunked);
    EXPECT_NE(whole, plain);
    // Descrambling works in place and must start from the same state as the scrambling did.
    kxx_scramble_reset(&state);
    kxx_descramble(&state, whole.data(), whole.size());
    EXPECT_EQ(whole, plain);
}
