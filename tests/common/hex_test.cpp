#include <gtest/gtest.h>

#include <string.h>

#include "orvd_hex.h"

TEST(Hex, BinaryToStringCase) {
  const unsigned char bytes[] = {0xAB, 0x01};
  char text[5];
  hash_binary_to_string(bytes, text, 2, 1);
  EXPECT_STREQ(text, "ab01");
  hash_binary_to_string(bytes, text, 2, 0);
  EXPECT_STREQ(text, "AB01");
}

TEST(Hex, NothingWrittenForNonPositiveLength) {
  const unsigned char bytes[] = {0xAB};
  char text[4] = "xyz";
  hash_binary_to_string(bytes, text, 0, 1);
  hash_binary_to_string(bytes, text, -3, 1);
  EXPECT_STREQ(text, "xyz");
}

TEST(Hex, StringToBinaryTable) {
  struct Case {
    const char *text;
    int length;
    std::vector<unsigned char> expected;
  };
  const Case cases[] = {
      {"ab01", 2, {0xAB, 0x01}},
      {"AB01", 2, {0xAB, 0x01}},
      {"zz01", 2, {0x00, 0x01}},        // a bad first pair reads as 0
      {"12zz34", 3, {0x12, 0x12, 0x34}}, // a bad pair repeats the previous byte
      {"ab", 3, {0xAB, 0xAB, 0xAB}},    // the text ends: missing pairs repeat too
      {"abc", 2, {0xAB, 0xAB}},         // a half pair at the end counts as missing
      {"", 2, {0x00, 0x00}},
  };
  for (const Case &c : cases) {
    std::vector<unsigned char> out(c.length, 0x77);
    hash_string_to_binary(c.text, out.data(), c.length);
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

TEST(Hex, ShortTextIsNotReadPastItsEnd) {
  // Exactly sized heap copy: ASan reports any read past the terminator.
  char *text = strdup("0a");
  unsigned char out[16];
  hash_string_to_binary(text, out, 16);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[15], 0x0A);
  free(text);
}

TEST(Hex, RoundTrip) {
  unsigned char bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 5);
  char text[65];
  hash_binary_to_string(bytes, text, 32, 0);
  unsigned char back[32];
  hash_string_to_binary(text, back, 32);
  EXPECT_EQ(memcmp(bytes, back, 32), 0);
}
