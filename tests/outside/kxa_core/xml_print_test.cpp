// Printing: marks and the flag, order, escapes, and objects that cannot be
// printed.
#include <gtest/gtest.h>
#include <wx/mstream.h>

#include "probe_objects.h"

TEST(XmlPrintTest, FlagSelectsPresentOrEveryAttribute) {
  Probe probe;
  // Children print even when nothing in them is marked; the marks govern attributes alone.
  EXPECT_EQ(Print(probe, false), "<Probe><Leaf/><Leaf/><Leaves/></Probe>");
  EXPECT_EQ(Print(probe, true),
            "<Probe flag=\"true\" plain=\"true\" i32=\"7\" i64=\"-5\" text=\"\"><Leaf n=\"0\"/>"
            "<Leaf n=\"0\"/><Leaves/></Probe>");
  probe.i64 = 123456789012LL;
  // Assigning a member does not mark it. Without this call the new number would appear only in the
  // full print.
  probe.SetAttributeNull(&probe.i64, false);
  probe.flag = false;
  probe.SetAttributeNull(&probe.flag, false);
  // The attribute flag was set last but is registered first, so it comes first.
  EXPECT_EQ(Print(probe, false),
            "<Probe flag=\"false\" i64=\"123456789012\"><Leaf/><Leaf/><Leaves/></Probe>");
}

TEST(XmlPrintTest, OutputFollowsRegistrationOrderWhateverTheInputOrder) {
  Probe probe;
  // The list stands before the Leaf in the input and after it in the output. Items inside the list
  // keep their document order, 2 before 1.
  ASSERT_EQ(ParseText(probe, "<Probe><Leaves><Leaf n=\"2\"/><Leaf n=\"1\"/></Leaves>"
                             "<Leaf n=\"9\"/></Probe>"),
            0);
  Probe reordered;
  // Names the attributes in reverse. The booleans also come back in normal form, as 0 prints false
  // and 1 prints true.
  ASSERT_EQ(ParseText(reordered, "<Probe text=\"t\" i64=\"1\" i32=\"2\" plain=\"0\" flag=\"1\"/>"), 0);
  EXPECT_EQ(Print(reordered, false),
            "<Probe flag=\"true\" plain=\"false\" i32=\"2\" i64=\"1\" text=\"t\"><Leaf/><Leaf/>"
            "<Leaves/></Probe>");
  EXPECT_EQ(Print(probe, false),
            "<Probe><Leaf n=\"9\"/><Leaf/><Leaves><Leaf n=\"2\"/><Leaf n=\"1\"/></Leaves></Probe>");
}

TEST(XmlPrintTest, EscapedValuesReparseEqual) {
  Probe probe;
  // Tab, line feed and carriage return have to go out as references, because written raw they
  // would read back as spaces and the comparison with the original would fail.
  probe.text = wxString::FromUTF8("a&b<c>d\"e'f\tg\nh\ri \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  probe.SetAttributeNull(&probe.text, false);
  std::string printed = Print(probe, false);
  EXPECT_NE(printed.find("a&amp;b&lt;c&gt;d&quot;e&apos;f&#9;g&#10;h&#13;i \xc3\xa9\xe2\x82\xac"
                         "\xf0\x9f\x98\x80\""),
            std::string::npos)
      << printed;
  Probe again;
  ASSERT_EQ(ParseText(again, printed), 0);
  EXPECT_EQ(again.text, probe.text);
  EXPECT_EQ(Print(again, false), printed);
}

TEST(XmlPrintTest, OtherControlCharactersAreDropped) {
  Probe probe;
  // The literal is split because a hex escape takes in all the hex digits that follow, and b and c
  // are hex digits.
  probe.text = wxString::FromUTF8("a\x01" "b\x1f" "c");
  probe.text += wxUniChar(0xD800);  // a lone surrogate has no UTF-8 form
  probe.SetAttributeNull(&probe.text, false);
  std::string printed = Print(probe, false);
  EXPECT_NE(printed.find("text=\"abc\""), std::string::npos) << printed;
  Probe again;
  EXPECT_EQ(ParseText(again, printed), 0);
  // The dropped characters leave no trace, so here the text read back is shorter than the one that
  // was set.
  EXPECT_EQ(again.text, "abc");
}

TEST(XmlPrintTest, OnlyCharactersXmlAllowsArePrinted) {
  // The values sit on the edges of the permitted ranges: D7FF is the last before the surrogates
  // and E000 the first after them, while 10FFFF is the last code point and 110000 lies just past
  // it.
  struct {
    uint32_t c;
    bool printed;
  } const kChars[] = {
      {0x0, false},     {0x8, false},     {0xB, false},      {0x7F, true},      {0x85, true},
      {0xD7FF, true},   {0xDFFF, false},  {0xE000, true},    {0xFFFD, true},    {0xFFFE, false},
      {0xFFFF, false},  {0x10000, true},  {0x10FFFF, true},  {0x110000, false},
  };
  for (const auto &c : kChars) {
    SCOPED_TRACE(c.c);
    Probe probe;
    // The brackets on both sides show that dropping the character takes away nothing else: a
    // refused one leaves the two references side by side, and text after a NUL is still printed.
    probe.text = "<";
    probe.text += wxUniChar(c.c);
    probe.text += ">";
    probe.SetAttributeNull(&probe.text, false);
    std::string printed = Print(probe, false);
    std::string expected = "&lt;";
    if (c.printed) expected += wxString(wxUniChar(c.c)).utf8_str().data();
    expected += "&gt;";
    // The quotes are part of the search, so the whole value must match and not just a piece of it.
    EXPECT_NE(printed.find("text=\"" + expected + "\""), std::string::npos) << printed;
    // What is printed reads back as it was printed.
    Probe again;
    ASSERT_EQ(ParseText(again, printed), 0);
    EXPECT_EQ(Print(again, false), printed);
  }
}

TEST(XmlPrintTest, EmptyElementNameFailsAndWritesNothing) {
  Nameless nameless;
  WithNamelessChild outer;
  // The casts give both pointers one type, which the braced list needs. The second object has a
  // name itself but not its child, so it shows that a failure deep inside fails the whole print.
  for (const KxaCore::XMLObject *object : {static_cast<const KxaCore::XMLObject *>(&nameless),
                                           static_cast<const KxaCore::XMLObject *>(&outer)}) {
    wxMemoryOutputStream out;
    EXPECT_FALSE(object->ToXML(out, 0, true));
    // Nothing may reach the stream, not even the opening tag of the outer element, so the failure
    // has to be known before the first byte is written.
    EXPECT_EQ(out.GetLength(), 0);
    EXPECT_TRUE(object->toString(false).empty());
    std::string text = "unchanged";
    // On failure the target string is left as it was instead of being cleared.
    EXPECT_FALSE(object->ToUTF8(&text, 0, false));
    EXPECT_EQ(text, "unchanged");
  }
  Nameless parsed;
  // An object without a name matches no root, so n keeps its default 1 instead of taking the 2.
  EXPECT_NE(ParseText(parsed, "<x n=\"2\"/>"), 0);
  EXPECT_EQ(parsed.n, 1);
}

TEST(XmlPrintTest, StreamAndStringFormsAgree) {
  Probe probe;
  probe.text = wxString::FromUTF8("\xc3\xbc");
  probe.SetAttributeNull(&probe.text, false);
  wxMemoryOutputStream out;
  ASSERT_TRUE(probe.ToXML(out, 0, false));
  // CopyTo writes into memory that already exists, so the string gets its full size first.
  std::string streamed(static_cast<size_t>(out.GetLength()), '\0');
  out.CopyTo(&streamed[0], streamed.size());
  EXPECT_EQ(streamed, Print(probe, false));
  // Converting back to UTF-8 makes the wide string comparable with the bytes from the stream.
  EXPECT_EQ(std::string(probe.toString(false).utf8_str()), streamed);
}

TEST(XmlPrintTest, IndentPrintsOneElementPerLine) {
  Probe probe;
  std::string text;
  ASSERT_TRUE(probe.ToUTF8(&text, 2, false));
  // Each level adds two blanks, elements without content stay in the short form, and no line break
  // follows the last tag.
  EXPECT_EQ(text, "<Probe>\n  <Leaf/>\n  <Leaf/>\n  <Leaves/>\n</Probe>");
  Probe again;
  // The added line breaks are text between elements, which the parser accepts.
  EXPECT_EQ(ParseText(again, text), 0);
}
