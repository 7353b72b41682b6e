/*
 * Checks that the HTML encoder picks the right named or numeric form for a character and stops at
 * a piece that does not fit the destination.
 */
#include "codec_test_support.h"

using namespace bt_test;

TEST(HtmlEncode, ReferencesAndNumericForms) {
  struct Case {
    std::string in;
    int flags;
    std::string out;
  };
  // The numeric flags change only characters without a name: "<" stays "&lt;" while U+00E9 becomes
  // "&#xe9;" or "&#233;".
  const Case cases[] = {
      {"<a href=\"x\">", 0, "&lt;a href&equals;&quot;x&quot;&gt;"},
      {"&'()!?%\t\n:/;,+*#", 0, "&amp;&apos;&lpar;&rpar;&excl;&quest;&percnt;&Tab;&NewLine;&colon;&sol;&semi;&comma;&plus;&ast;&num;"},
      {"ab\xC3\xA9", 0, "ab\xC3\xA9"},
      {"a<\xC3\xA9", BT_HTML_ENCODE_HEX, "&#x61;&lt;&#xe9;"},
      {"a<\xC3\xA9", BT_HTML_ENCODE_DEC, "&#97;&lt;&#233;"},
      {"a", BT_HTML_ENCODE_HEX | BT_HTML_ENCODE_DEC, "&#x61;"},  // hexadecimal wins
      {"\xE2\x82\xAC", BT_HTML_ENCODE_DEC, "&#8364;"},
  };
  for (const Case &c : cases) expect_encodes(bt_html_encode, c.in, c.flags, c.out);
}

TEST(HtmlEncode, WritesOnlyWholePieces) {
  for (int enc : kEncodings) {
    const HeapBytes in(to_enc("a<b", enc));
    const size_t unit = unit_of(enc);
    HeapBytes out(4 * unit);  // "a" and three characters of "&lt;"
    size_t written = out.size();
    // "&lt;" needs four characters and three are left, so encoding stops at "<"; the "b" that
    // would fit is not pulled forward.
    EXPECT_EQ(bt_html_encode(in.data(), in.size(), out.data(), &written, enc, 0), unit);
    EXPECT_EQ(std::string(out.data(), written), to_enc("a", enc));
  }
}
