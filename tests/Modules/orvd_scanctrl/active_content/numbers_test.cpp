/*
 * Checks two families of number parsers. The readers take 8-bit text with a count and report where
 * they stopped; the decoders take an encoding and return how much they consumed, in bytes for the
 * widened text. Overflow is expected to wrap, not to fail or to stick at the maximum. Without a
 * digit a reader gives 0, while bt_decode_number leaves the caller's value as it was.
 */
#include <gtest/gtest.h>

#include "bt_test_support.h"

using namespace bt_test;

TEST(Numbers, EightBitReaders) {
  using Reader = uint64_t (*)(const char *, size_t, const char **);
  // The lambdas adapt the 32-bit readers to the common pointer type. The result is widened only
  // after the reader has returned, so a wrap in 32 bits stays visible.
  const Reader dec32 = [](const char *p, size_t n, const char **e) -> uint64_t { return bt_dec32(p, n, e); };
  const Reader hex32 = [](const char *p, size_t n, const char **e) -> uint64_t { return bt_hex32(p, n, e); };
  struct Case {
    const char *name;
    Reader reader;
    std::string text;
    size_t count;
    uint64_t value;
    size_t end;
  };
  // 4294967296 is 2^32 and wraps to 0 in 32 bits; 18446744073709551617 is 2^64 + 1 and wraps to 1
  // in 64. bt_dec and bt_hex choose their width by the count, not the value: nine decimal or eight
  // hex digits always fit in 32 bits, one more may not.
  const Case cases[] = {
      {"dec32", dec32, "123x", 4, 123, 3},
      {"dec32", dec32, "123", 2, 12, 2},            // count bounds the read
      {"dec32", dec32, "-5", 2, 0, 0},              // no sign
      {"dec32", dec32, "4294967296", 10, 0, 10},    // wraps in 32 bits
      {"dec64", bt_dec64, "4294967296", 10, 4294967296ull, 10},
      {"dec64", bt_dec64, "18446744073709551617", 20, 1, 20},  // wraps in 64 bits
      {"dec", bt_dec, "999999999", 9, 999999999, 9},
      {"dec", bt_dec, "4294967296", 10, 4294967296ull, 10},    // 64-bit reader from count 10
      {"dec", bt_dec, "", 0, 0, 0},
      {"hex32", hex32, "fFa0g", 5, 0xFFA0, 4},
      {"hex32", hex32, "0x10", 4, 0, 1},            // no prefix
      {"hex32", hex32, "ffffffff1", 9, 0xFFFFFFF1, 9},
      {"hex64", bt_hex64, "ffffffff1", 9, 0xFFFFFFFF1ull, 9},
      {"hex", bt_hex, "ffffffff1", 9, 0xFFFFFFFF1ull, 9},      // 64-bit reader from count 9
      {"hex", bt_hex, "ffffffff1", 8, 0xFFFFFFFF, 8},
      {"hex", bt_hex, "12345678", 8, 0x12345678, 8},
  };
  for (const Case &c : cases) {
    const HeapBytes in(c.text);
    const char *end = nullptr;
    EXPECT_EQ(c.reader(in.data(), c.count, &end), c.value) << c.name << " " << c.text;
    // The end is the first character not used, which is the start itself when there was no digit,
    // as for "-5".
    EXPECT_EQ(static_cast<size_t>(end - in.data()), c.end) << c.name << " " << c.text;
    // The end pointer is optional, and passing null must not change the value.
    EXPECT_EQ(c.reader(in.data(), c.count, nullptr), c.value) << c.name << " " << c.text;
  }
}

TEST(Numbers, DigitValueInEveryEncoding) {
  struct Case {
    char c;
    int dec, hex;
  };
  // '/' and ':' are the neighbours of '0' and '9', and 'g' and 'G' follow the last hex digits, so
  // a range check that is off by one fails here.
  const Case cases[] = {{'0', 0, 0}, {'9', 9, 9}, {'a', -1, 10}, {'F', -1, 15},
                        {'g', -1, -1}, {'/', -1, -1}, {':', -1, -1}, {'G', -1, -1}};
  for (int enc : kEncodings) {
    for (const Case &c : cases) {
      const HeapBytes in(widen(std::string(1, c.c), enc));
      EXPECT_EQ(bt_digit_value(in.data(), enc, 0), c.dec) << enc << c.c;
      EXPECT_EQ(bt_digit_value(in.data(), enc, 1), c.hex) << enc << c.c;
    }
  }
  // A unit whose low byte is a digit but whose high byte is not 0 is no digit.
  for (int enc : {BT_ENC_UTF16LE, BT_ENC_UTF16BE}) {
    // 0x0131 has the low byte 0x31, which is '1'.
    const HeapBytes in(units({0x0131}, enc));
    EXPECT_EQ(bt_digit_value(in.data(), enc, 1), -1);
  }
}

TEST(Numbers, DecodeNumberInEveryEncoding) {
  struct Case {
    std::string text;
    int hex;
    uint32_t start;
    size_t consumed_chars;
    uint32_t value;
  };
  // Digits are added to the start value: 4 with "1" gives 4 * 10 + 1 = 41, and 0xF with "Ab" gives
  // 0xFAB. Digits past an overflow are still consumed, so all nine of hex 100000000 count although
  // the value is 0.
  const Case cases[] = {
      {"41;", 0, 0, 2, 41},
      {"1;", 0, 4, 1, 41},             // continues a number split between buffers
      {";", 0, 7, 0, 7},               // no digit: value written back unchanged
      {"", 1, 9, 0, 9},
      {"4294967297", 0, 0, 10, 1},     // wraps in 32 bits
      {"1f600x", 1, 0, 5, 0x1F600},
      {"100000000", 1, 0, 9, 0},       // wraps in 32 bits
      {"Ab", 1, 0xF, 2, 0xFAB},
      {"Ab", 0, 0, 0, 0},
  };
  for (int enc : kEncodings) {
    for (const Case &c : cases) {
      const HeapBytes in(widen(c.text, enc));
      // Input as well as output: a new number has to start from 0, a continued one from the value
      // so far.
      uint32_t value = c.start;
      EXPECT_EQ(bt_decode_number(in.data(), in.size(), &value, enc, c.hex),
                c.consumed_chars * unit_of(enc))
          << enc << " " << c.text;
      EXPECT_EQ(value, c.value) << enc << " " << c.text;
      uint32_t again = c.start;
      // The direct decoders have to agree with the version that takes the hex flag.
      const size_t used = c.hex ? bt_decode_hex(in.data(), in.size(), &again, enc)
                                : bt_decode_dec(in.data(), in.size(), &again, enc);
      EXPECT_EQ(used, c.consumed_chars * unit_of(enc));
      EXPECT_EQ(again, c.value);
    }
  }
}

TEST(Numbers, DecodeNumberNeverReadsAnOddTail) {
  for (int enc : {BT_ENC_UTF16LE, BT_ENC_UTF16BE}) {
    const HeapBytes in(widen("12", enc));
    uint32_t value = 0;
    // Length 5 announces half of a third unit, which is not there.
    EXPECT_EQ(bt_decode_dec(in.data(), in.size() + 1, &value, enc), 4u);
    EXPECT_EQ(value, 12u);
  }
}

TEST(Numbers, DecodePercentInEveryEncoding) {
  struct Case {
    std::string text;
    int consumed_chars;
    uint32_t value;
  };
  // The call takes no length, so each text supplies three full characters. If either hex digit is
  // bad, only the '%' is consumed and returned as itself, leaving the rest to be read as plain
  // text. For "%00" the value is 0, and the consumed count of 3 shows that it was decoded.
  const Case cases[] = {
      {"%41", 3, 0x41}, {"%fF", 3, 0xFF}, {"%00", 3, 0}, {"%4G", 1, '%'}, {"%G4", 1, '%'}, {"%%%", 1, '%'},
  };
  for (int enc : kEncodings) {
    for (const Case &c : cases) {
      const HeapBytes in(widen(c.text, enc));
      uint32_t value = 0;
      EXPECT_EQ(bt_decode_percent(in.data(), &value, enc), c.consumed_chars * static_cast<int>(unit_of(enc)))
          << enc << " " << c.text;
      EXPECT_EQ(value, c.value) << enc << " " << c.text;
    }
  }
}
