#include <gtest/gtest.h>

#include "bt_test_support.h"
#include "lexer_support.h"

using namespace bt_test;

namespace {

constexpr uint16_t kSpace = 0x0001;
constexpr uint16_t kQuote = 0x0002;
constexpr uint16_t kTagOpen = 0x0100;

bt_chars make_table() {
  bt_chars table;
  memset(&table, 0xEE, sizeof table);
  EXPECT_EQ(bt_chars_init(&table), 0);
  EXPECT_EQ(bt_chars_add(&table, " \t\r\n", 4, kSpace), 4u);
  EXPECT_EQ(bt_chars_add(&table, "\"'", 2, kQuote), 2u);
  EXPECT_EQ(bt_chars_add(&table, "<", 1, kTagOpen), 1u);
  return table;
}

}  // namespace

TEST(CharClasses, InitClearsAndAddAccumulates) {
  const bt_chars table = make_table();
  EXPECT_EQ(table.masks[' '], kSpace);
  EXPECT_EQ(table.masks['"'], kQuote);
  EXPECT_EQ(table.masks['a'], 0);
  EXPECT_EQ(table.masks[0xFF], 0);
  bt_chars more = table;
  bt_chars_add(&more, " ", 1, kQuote);
  EXPECT_EQ(more.masks[' '], kSpace | kQuote);
}

TEST(CharClasses, FindSkipAndBackwardsInEveryEncoding) {
  const bt_chars table = make_table();
  struct Case {
    std::string text;
    uint16_t bits;
    size_t find, skip, rfind, rskip;  // in characters; npos = none (length + 1)
  };
  const size_t none = std::string::npos;
  const Case cases[] = {
      {"  ab <x ", kSpace, 0, 2, 1, 2},
      {"ab<", kTagOpen, 2, 0, 1, 2},
      {"abc", kSpace, 3, 0, none, 1},
      {"   ", kSpace, 0, 3, 1, none},
      {"a'b\"", kQuote | kTagOpen, 1, 0, 1, 2},
      {"a\"b", kSpace | kQuote, 1, 0, 2, 1},
      {"", kSpace, 0, 0, none, none},
  };
  for (int enc : kEncodings) {
    const size_t unit = unit_of(enc);
    for (const Case &c : cases) {
      const HeapBytes in(widen(c.text, enc));
      const size_t len = in.size();
      auto expect_back = [&](size_t chars) { return chars == none ? len + unit : chars * unit; };
      EXPECT_EQ(bt_chars_find(&table, c.bits, in.data(), len, enc), c.find * unit) << enc << c.text;
      EXPECT_EQ(bt_chars_skip(&table, c.bits, in.data(), len, enc), c.skip * unit) << enc << c.text;
      EXPECT_EQ(bt_chars_rfind(&table, c.bits, in.data(), len, enc), expect_back(c.rfind)) << enc << c.text;
      EXPECT_EQ(bt_chars_rskip(&table, c.bits, in.data(), len, enc), expect_back(c.rskip)) << enc << c.text;
    }
  }
}

TEST(CharClasses, Utf16HighByteNeverMatchesAndOddTailIsNeverRead) {
  const bt_chars table = make_table();
  for (int enc : {BT_ENC_UTF16LE, BT_ENC_UTF16BE}) {
    // U+013C has the low byte of "<" and U+2020 that of a blank.
    const HeapBytes in(units({0x013C, 0x2020, '<', 'a'}, enc));
    // Length 9 announces a half unit past the buffer, which must not be read.
    const size_t len = in.size() + 1;
    EXPECT_EQ(bt_chars_find(&table, kTagOpen, in.data(), len, enc), 4u);
    EXPECT_EQ(bt_chars_find(&table, kSpace, in.data(), len, enc), 8u);
    EXPECT_EQ(bt_chars_skip(&table, kSpace, in.data(), len, enc), 0u);
    EXPECT_EQ(bt_chars_rfind(&table, kTagOpen, in.data(), len, enc), 4u);
    EXPECT_EQ(bt_chars_rskip(&table, kSpace, in.data(), len, enc), 2u);
    EXPECT_EQ(bt_chars_rfind(&table, kSpace, in.data(), len, enc), 10u);  // none: 8 + one unit
    // Less than one unit: nothing is read.
    EXPECT_EQ(bt_chars_find(&table, kSpace, in.data() + 8, 1, enc), 0u);
    EXPECT_EQ(bt_chars_skip(&table, kSpace, in.data() + 8, 1, enc), 0u);
    EXPECT_EQ(bt_chars_rskip(&table, kSpace, in.data() + 8, 1, enc), 2u);
  }
}

TEST(CharClasses, EightBitTableCoversEveryByteValue) {
  bt_chars table;
  bt_chars_init(&table);
  const char high[] = {'\x80', '\xFF'};
  bt_chars_add(&table, high, 2, kQuote);
  const HeapBytes in(std::string("a\x7F\xFF", 3));
  EXPECT_EQ(bt_chars_find(&table, kQuote, in.data(), in.size(), BT_ENC_8BIT), 2u);
  // In UTF-16 the same bytes form units with non-zero high bytes.
  EXPECT_EQ(bt_chars_find(&table, kQuote, in.data(), in.size(), BT_ENC_UTF16LE), 2u);
}

// The lexer's inline searches in 8-bit text (a byte; a class, four bytes a
// step) over spans on both sides of their blocks: the first hit at every
// place (a later second one too) or none, with each span exactly on the
// heap (a read past its end is a fault under ASan), and with a hit just
// past the end that is not the span's.
TEST(CharClasses, InlineSearchesFindTheFirstWithinTheSpanOnly) {
  const bt_chars table = make_table();
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t at = 0; at <= n; ++at) {
      std::string text(n, 'a');
      if (at < n) text[at] = '<';
      if (at + 5 < n) text[at + 5] = '<';
      const HeapBytes exact(text);
      const HeapBytes longer(text + "<");
      for (const HeapBytes *span : {&exact, &longer}) {
        const auto *p = reinterpret_cast<const unsigned char *>(span->data());
        EXPECT_EQ(scan::find_byte_inline(p, p + n, '<'), at < n ? p + at : nullptr) << "span " << n << ", at " << at;
        EXPECT_EQ(scan::find_class(&table, kTagOpen, p, p + n, BT_ENC_8BIT), p + at) << "span " << n << ", at " << at;
      }
    }
  }
}
