/*
 * Checks bt_base64_encode on whole inputs and base64_encode on one quantum, in each encoding of
 * kEncodings. Output buffers are sized in bytes, characters times unit_of(enc).
 */
#include "codec_test_support.h"

using namespace bt_test;

TEST(Base64Encode, QuantaInEveryEncoding) {
  struct Case {
    std::string in;
    size_t capacity_chars;
    std::string out;
    size_t consumed;
  };
  const Case cases[] = {
      {"Man", 4, "TWFu", 3},      {"Ma", 4, "TWE=", 2},         {"M", 4, "TQ==", 1},
      {"ManMa", 8, "TWFuTWE=", 5}, {"ManMa", 7, "TWFu", 3},       // stops when four more do not fit
      {"", 4, "", 0},             {"Man", 3, "", 0},
      {std::string("\xFB\xFF\xBF", 3), 4, "+/+/", 3},
  };
  for (int enc : kEncodings) {
    for (const Case &c : cases) {
      const HeapBytes in(c.in);
      const size_t room = c.capacity_chars * unit_of(enc);
      HeapBytes out(room);
      // Goes in as the room and comes back as the bytes written. "ManMa" with 7 characters writes
      // "TWFu" and consumes 3, as only 3 characters remain.
      size_t written = room;
      EXPECT_EQ(bt_base64_encode(in.data(), in.size(), out.data(), &written, enc), c.consumed) << enc << c.in;
      EXPECT_EQ(std::string(out.data(), written), widen(c.out, enc)) << enc << c.in;
    }
  }
}

TEST(Base64Encode, OneQuantum) {
  for (int enc : kEncodings) {
    const size_t size = 4 * unit_of(enc);
    HeapBytes out(size);
    const HeapBytes in(std::string("Man", 3));
    EXPECT_EQ(base64_encode(in.data(), 2, out.data(), enc), 2);
    EXPECT_EQ(out.str(), widen("TWE=", enc));
    // No input zeroes the quantum, wiping the earlier "TWE="; a length of 5 below still takes only
    // 3 bytes.
    EXPECT_EQ(base64_encode(in.data(), 0, out.data(), enc), 0);
    EXPECT_EQ(out.str(), std::string(size, '\0'));
    EXPECT_EQ(base64_encode(in.data(), 5, out.data(), enc), 3);
    EXPECT_EQ(out.str(), widen("TWFu", enc));
  }
}
