/*
 * Checks how single code points are read from and written to the three encodings, and how whole
 * buffers are converted between them, mostly by running tables of cases through bt_get_value,
 * bt_put_value and bt_convert. Inputs sit in exact-size heap copies, so under ASan a read past the
 * end is a fault as well as a wrong value. The cases pin two results at once, the value or bytes
 * produced and the count consumed or written, because a caller steps through a buffer by that
 * count.
 */
#include <gtest/gtest.h>

#include "bt_test_support.h"

using namespace bt_test;

// The same two bytes tell the readings apart: one byte gives 0x12, low byte first gives 0x3412 and
// high byte first 0x1234.
TEST(CodePoints, LoadCharPerEncoding) {
  const HeapBytes bytes(std::string("\x12\x34", 2));
  EXPECT_EQ(bt_load_char(bytes.data(), BT_ENC_8BIT), 0x12u);
  EXPECT_EQ(bt_load_char(bytes.data(), BT_ENC_UTF16LE), 0x3412u);
  EXPECT_EQ(bt_load_char(bytes.data(), BT_ENC_UTF16BE), 0x1234u);
}

// A byte that starts no valid sequence is returned as 0xDC00 plus the byte, so 0xC3 becomes
// 0xDCC3. Only that one byte is consumed, even when more of the broken sequence follows.
TEST(CodePoints, GetValueUtf8) {
  struct Case {
    std::string bytes;
    int consumed;
    uint32_t value;
  };
  const Case cases[] = {
      {"A", 1, 'A'},
      {"\x7F", 1, 0x7F},
      {"\xC3\xA9z", 2, 0xE9},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xC0\xAF", 1, 0xDCC0},          // overlong: escaped byte by byte
      {"\xC1\xBF", 1, 0xDCC1},
      {"\xC3", 1, 0xDCC3},              // cut two-byte sequence
      {"\xC3\x41", 1, 0xDCC3},          // missing continuation
      {"\x80", 1, 0xDC80},              // lone continuation
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xE2\x82", 1, 0xDCE2},          // cut at the end of the buffer
      {"\xE0\x9F\xBF", 1, 0xDCE0},      // overlong three-byte form
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\xA0\x80", 3, 0xD800},      // surrogate code points pass
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF0\x8F\xBF\xBF", 1, 0xDCF0},  // overlong four-byte form
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xF4\x90\x80\x80", 1, 0xDCF4},  // above U+10FFFF
      {"\xF0\x9F\x98", 1, 0xDCF0},      // cut four-byte sequence
      {"\xF5\x80\x80\x80", 1, 0xDCF5},
      {"\xFF", 1, 0xDCFF},
  };
  for (const Case &c : cases) {
    const HeapBytes in(c.bytes);
    // The starting value is expected by no case, so a call that returns the right count without
    // storing a value still fails.
    uint32_t value = 0xDEAD;
    EXPECT_EQ(bt_get_value(in.data(), in.size(), &value, BT_ENC_8BIT), c.consumed) << hex_of(c.bytes);
    EXPECT_EQ(value, c.value) << hex_of(c.bytes);
  }
}

// Steps through an overlong pair as a caller would: the second call starts one byte later and
// reports 0xAF as 0xDCAF. The count is asserted because that second call relies on exactly one
// byte having been used.
TEST(CodePoints, GetValueUtf8SequenceOfInvalidBytes) {
  const HeapBytes in(std::string("\xC0\xAF", 2));
  uint32_t value;
  ASSERT_EQ(bt_get_value(in.data(), 2, &value, BT_ENC_8BIT), 1);
  EXPECT_EQ(value, 0xDCC0u);
  ASSERT_EQ(bt_get_value(in.data() + 1, 1, &value, BT_ENC_8BIT), 1);
  EXPECT_EQ(value, 0xDCAFu);
}

// A valid pair joins into one value: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four
// bytes consumed. A surrogate without its partner comes back unchanged as a single unit.
TEST(CodePoints, GetValueUtf16) {
  struct Case {
    std::vector<unsigned> units;
    size_t extra;  // odd trailing byte announced in the length but never read
    int consumed;
    uint32_t value;
  };
  const Case cases[] = {
      {{0x0041}, 0, 2, 'A'},
      {{0xD83D, 0xDE00}, 0, 4, 0x1F600},
      {{0xDBFF, 0xDFFF}, 0, 4, 0x10FFFF},
      {{0xD83D, 0x0041}, 0, 2, 0xD83D},  // lone high surrogate
      {{0xD83D}, 0, 2, 0xD83D},          // pair split by the end
      {{0xD83D}, 1, 2, 0xD83D},          // ... even with a stray byte of the low unit
      {{0xDE00, 0xD83D}, 0, 2, 0xDE00},  // low before high: each alone
      {{0x20AC}, 1, 2, 0x20AC},
  };
  for (int enc : {BT_ENC_UTF16LE, BT_ENC_UTF16BE}) {
    for (const Case &c : cases) {
      const HeapBytes in(units(c.units, enc));
      // With extra set, the length claims one byte more than was allocated, so reading the odd
      // tail would leave the heap block.
      uint32_t value = 0;
      EXPECT_EQ(bt_get_value(in.data(), in.size() + c.extra, &value, enc), c.consumed)
          << enc << " " << hex_of(in.str());
      EXPECT_EQ(value, c.value) << enc << " " << hex_of(in.str());
    }
  }
}

TEST(CodePoints, GetValueOfNothingIsZero) {
  for (int enc : kEncodings) {
    const HeapBytes empty(size_t{0});
    // Starts non-zero to show that the value is cleared even when nothing is consumed.
    uint32_t value = 77;
    // A UTF-16 length of 1 rounds to 0: the byte is not read.
    const size_t len = enc == BT_ENC_8BIT ? 0 : 1;
    EXPECT_EQ(bt_get_value(empty.data(), len, &value, enc), 0);
    EXPECT_EQ(value, 0u);
  }
}

// Values above 0x10FFFF are written as 0x10FFFF, which is why 0x110000 and 0xFFFFFFFF give the
// same four bytes in UTF-8, and why UTF-16 gets the pair DBFF DFFF.
TEST(CodePoints, PutValue) {
  struct Case {
    uint32_t value;
    int enc;
    std::string bytes;
  };
  const Case cases[] = {
      {'A', BT_ENC_8BIT, "A"},
      {0xE9, BT_ENC_8BIT, "\xC3\xA9"},
      {0x7FF, BT_ENC_8BIT, "\xDF\xBF"},
      {0x800, BT_ENC_8BIT, "\xE0\xA0\x80"},
      {0xDC80, BT_ENC_8BIT, "\xED\xB2\x80"},  // an escaped byte is not written back raw
      {0x1F600, BT_ENC_8BIT, "\xF0\x9F\x98\x80"},
      {0x110000, BT_ENC_8BIT, "\xF4\x8F\xBF\xBF"},
      {0xFFFFFFFF, BT_ENC_8BIT, "\xF4\x8F\xBF\xBF"},
      {'A', BT_ENC_UTF16LE, std::string("A\0", 2)},
      {'A', BT_ENC_UTF16BE, std::string("\0A", 2)},
      {0xFFFF, BT_ENC_UTF16LE, "\xFF\xFF"},
      {0x1F600, BT_ENC_UTF16LE, std::string("\x3D\xD8\x00\xDE", 4)},
      {0x1F600, BT_ENC_UTF16BE, std::string("\xD8\x3D\xDE\x00", 4)},
      {0x110000, BT_ENC_UTF16BE, "\xDB\xFF\xDF\xFF"},
  };
  for (const Case &c : cases) {
    {
      // The room is exactly what the character needs, so an exact fit has to succeed.
      HeapBytes out(c.bytes.size());
      EXPECT_EQ(bt_put_value(out.data(), out.size(), c.value, c.enc), static_cast<int>(c.bytes.size()))
          << std::hex << c.value;
      EXPECT_EQ(hex_of(out.str()), hex_of(c.bytes)) << std::hex << c.value;
    }
    {
      // One byte short: nothing written.
      HeapBytes out(c.bytes.size() - 1);
      // A character is written whole or not at all: the return is 0 and the fill byte 0x5A must
      // survive in every position.
      EXPECT_EQ(bt_put_value(out.data(), out.size(), c.value, c.enc), 0);
      EXPECT_EQ(out.str(), std::string(out.size(), '\x5A'));
    }
  }
}

TEST(CodePoints, PutThenGetRoundTrips) {
  // Values at or next to the points where the encoded length changes, and on both sides of the
  // surrogate range, which is itself left out.
  const uint32_t values[] = {0, 'z', 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0x10000, 0x10FFFF};
  for (int enc : kEncodings) {
    for (uint32_t v : values) {
      unsigned char buf[4];
      const int n = bt_put_value(buf, sizeof buf, v, enc);
      // Stops here on 0 because n becomes the size of the copy and the count expected back. The
      // value 0 is no exception, since it still takes one unit.
      ASSERT_GT(n, 0);
      const HeapBytes in(buf, n);
      uint32_t back = 0;
      EXPECT_EQ(bt_get_value(in.data(), in.size(), &back, enc), n);
      EXPECT_EQ(back, v) << enc;
    }
  }
}

// Each code point becomes one destination unit, cut to the unit's width, rather than a sequence or
// pair: 0x1F600 becomes 0xF600 in UTF-16 and 0x20AC becomes 0xAC in 8-bit. When the room runs out,
// the return value tells how much of the source was used.
TEST(CodePoints, Convert) {
  struct Case {
    std::string src;
    size_t src_extra;  // announced but never read (odd UTF-16 tail)
    int src_enc;
    size_t capacity;
    int dst_enc;
    size_t consumed;
    std::string out;
  };
  const std::string le_ab = units({'a', 'b'}, BT_ENC_UTF16LE);
  const Case cases[] = {
      {"\xC3\xA9", 0, BT_ENC_8BIT, 2, BT_ENC_UTF16LE, 2, std::string("\xE9\x00", 2)},
      {"<a", 0, BT_ENC_8BIT, 4, BT_ENC_UTF16BE, 2, std::string("\0<\0a", 4)},
      {"<a", 0, BT_ENC_8BIT, 3, BT_ENC_UTF16LE, 1, std::string("<\0", 2)},  // odd room rounds down
      {"<a", 0, BT_ENC_8BIT, 1, BT_ENC_UTF16LE, 0, ""},
      {"\xF0\x9F\x98\x80", 0, BT_ENC_8BIT, 4, BT_ENC_UTF16LE, 4, std::string("\x00\xF6", 2)},  // cut to 16 bits
      {"\xE2\x82\xAC!", 0, BT_ENC_8BIT, 4, BT_ENC_8BIT, 4, "\xAC!"},         // cut to 8 bits
      {le_ab, 1, BT_ENC_UTF16LE, 8, BT_ENC_8BIT, 4, "ab"},
      {units({0xD83D, 0xDE00, 'x'}, BT_ENC_UTF16BE), 0, BT_ENC_UTF16BE, 8, BT_ENC_UTF16LE, 6,
       std::string("\x00\xF6x\0", 4)},
      {le_ab, 0, BT_ENC_UTF16LE, 8, BT_ENC_UTF16BE, 4, std::string("\0a\0b", 4)},
      {"abc", 0, BT_ENC_8BIT, 2, BT_ENC_8BIT, 2, "ab"},
      {"", 0, BT_ENC_8BIT, 4, BT_ENC_UTF16LE, 0, ""},
  };
  for (const Case &c : cases) {
    const HeapBytes in(c.src);
    HeapBytes out(c.capacity);
    // Holds the room in bytes on the way in and the bytes written on the way out.
    size_t capacity = c.capacity;
    EXPECT_EQ(bt_convert(in.data(), in.size() + c.src_extra, c.src_enc, out.data(), &capacity, c.dst_enc),
              c.consumed)
        << hex_of(c.src);
    // Asserted before the output is read, since a larger count would make the next line run past
    // the buffer.
    ASSERT_EQ(capacity, c.out.size()) << hex_of(c.src);
    EXPECT_EQ(hex_of(std::string(out.data(), capacity)), hex_of(c.out)) << hex_of(c.src);
  }
}
