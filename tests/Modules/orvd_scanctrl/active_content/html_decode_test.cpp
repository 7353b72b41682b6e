/*
 * Checks the HTML reference decoder, through the shared decoder list and by direct calls, in each
 * encoding the helpers list. The first test is a table of inputs with expected output and consumed
 * length; the others cover a destination that is too small, empty buffers, and the two lower-level
 * routines that classify a reference and read its number. The rule behind many rows is that input
 * which might still grow into a longer reference is left unconsumed unless the call is final.
 */
#include "codec_test_support.h"

using namespace bt_test;

TEST(HtmlDecode, ReferencesInEveryEncoding) {
  const int F = BT_DECODE_FINAL;
  const size_t all = kAll;
  // The last column counts consumed characters, so one table serves each encoding: "a&#" gives 1
  // because "a" is taken and "&#" waits. "&ampx" needs no final flag, as the "x" proves that no
  // ";" follows. The bytes F4 8F BF BF are U+10FFFF, the highest code point.
  const DecodeCase cases[] = {
      {"&lt;script&gt;", F, "<script>", all},
      {"java&Tab;script:", F | BT_HTML_DROP_WHITE, "javascript:", all},
      {"java\tscr\r\nipt:", F | BT_HTML_DROP_WHITE, "javascript:", all},
      {"java&#9;script", F | BT_HTML_DROP_WHITE, "javascript", all},
      {"java&Tab;script", F, "java\tscript", all},
      {"&#x6A;", F, "j", all},
      {"&#106", F, "j", all},
      {"&#x6A", 0, "", 0},          // digits reach the end, more may come
      {"&#106", 0, "", 0},
      {"&#x6A;x", 0, "jx", all},
      {"& b", F, "& b", all},
      {"& b", 0, "& b", all},
      {"&", 0, "", 0},              // fewer characters than any reference
      {"&", F, "&", all},
      {"&l", 0, "", 0},
      {"&l", F, "&l", all},
      {"&Amp;", F, "&Amp;", all},   // case matters
      {"&amp", F, "&", all},
      {"&amp", 0, "", 0},           // a ";" may follow
      {"&ampx", 0, "&x", all},
      {"&AMP;&LT;&GT;&QUOT;", F, "&<>\"", all},
      {"&apos;&equals;&lpar;&rpar;&excl;&quest;&percnt;", F, "'=()!?%", all},
      {"&NewLine;&colon;&sol;&semi;&comma;&plus;&ast;&midast;&num;", F, "\n:/;,+**#", all},
      {"&#;", F, std::string("\0", 1), all},      // no digits: the value 0
      {"&#x;", F, std::string("\0", 1), all},
      {"&#0000000000000000000060;", F, "<", all},  // any number of digits
      {"&#x1F600;", F, "\xF0\x9F\x98\x80", all},
      {"&#4294967356;", F, "<", all},              // wraps in 32 bits: 2^32 + 60
      {"&#x110000;", F, "\xF4\x8F\xBF\xBF", all},  // clamped when written
      {"caf\xC3\xA9 &eacute;", F, "caf\xC3\xA9 &eacute;", all},
      {"a&#", 0, "a", 1},           // "&#x" may still come
  };
  // Index 0 picks the HTML decoder, so this depends on the order of the decoder list.
  for (int enc : kEncodings)
    for (const DecodeCase &c : cases) expect_decodes(decoders()[0], c, enc, 256);
}

TEST(HtmlDecode, StopsBeforeAReferenceThatDoesNotFit) {
  for (int enc : kEncodings) {
    const std::string in = to_enc("a&#x1F600;b", enc);
    const HeapBytes src(in);
    // Room for "a" and three bytes: the four-byte character does not fit.
    const size_t room = unit_of(enc) + 3;
    HeapBytes dst(room);
    size_t written = room;
    // U+1F600 needs four bytes in UTF-8 and in UTF-16 alike, and three are left after "a". The
    // return value stops at the "&", so a caller can resume there with a new buffer.
    EXPECT_EQ(bt_html_decode(src.data(), src.size(), dst.data(), &written, enc, BT_DECODE_FINAL), unit_of(enc));
    EXPECT_EQ(written, unit_of(enc));
  }
}

TEST(HtmlDecode, EmptySourceOrDestination) {
  for (int enc : kEncodings) {
    const HeapBytes src(to_enc("&lt;", enc));
    HeapBytes dst(size_t{0});
    size_t written = 0;
    EXPECT_EQ(bt_html_decode(src.data(), src.size(), dst.data(), &written, enc, 1), 0u);
    EXPECT_EQ(written, 0u);
    // The size is capacity on entry and bytes written on return, so it must be set again after the
    // call above left 0 in it.
    written = 8;
    HeapBytes room(8);
    // In UTF-16 a length of 1 is half a character and counts as empty input.
    EXPECT_EQ(bt_html_decode(src.data(), enc == BT_ENC_8BIT ? 0 : 1, room.data(), &written, enc, 1), 0u);
    EXPECT_EQ(written, 0u);
  }
}

TEST(HtmlDecode, GetTypeAndNumericReferences) {
  struct Case {
    std::string in;
    int type;
  };
  // Type 0 is a real kind ("&amp;"), hence -1 for no reference. "&#" without an "x" is already
  // decimal, 21, even with no digits.
  const Case cases[] = {{"&amp;", 0}, {"&NewLine", 12}, {"&#x41", 20}, {"&#41", 21}, {"&#", 21},
                        {"&zz", -1},  {"x&lt", -1},     {"", -1},      {"&", -1},     {"&midast", 18}};
  for (int enc : kEncodings) {
    for (const Case &c : cases) {
      const HeapBytes in(to_enc(c.in, enc));
      EXPECT_EQ(bt_html_decode_get_type(in.data(), in.size(), enc), c.type) << enc << " " << c.in;
    }
    struct Numeric {
      std::string in;
      int hex, final;
      size_t consumed_chars;
      uint32_t value;
    };
    // The count includes the closing ";": "&#x6A;" takes 6 characters, while "&#12a" takes 4 and
    // leaves the "a". A count of 0 means more input is needed.
    const Numeric numeric[] = {
        {"&#x6A;", 1, 0, 6, 0x6A}, {"&#x6A", 1, 0, 0, 0}, {"&#x6A", 1, 1, 5, 0x6A},
        {"&#12a", 0, 0, 4, 12},    {"&#x", 1, 1, 3, 0},   {"&#", 0, 0, 0, 0},
    };
    for (const Numeric &n : numeric) {
      const HeapBytes in(to_enc(n.in, enc));
      uint32_t value = 77;
      EXPECT_EQ(bt_html_decode_numeric(in.data(), in.size(), &value, enc, n.hex, n.final),
                n.consumed_chars * unit_of(enc))
          << enc << " " << n.in;
      // When nothing is consumed the value has no meaning, so it is not checked.
      if (n.consumed_chars) {
        EXPECT_EQ(value, n.value) << enc << " " << n.in;
      }
    }
  }
}
