// Filling objects from documents: conversions, marks, children, lists and
// refused documents.
#include <cstring>

#include <gtest/gtest.h>
#include <wx/mstream.h>

#include "kxa_core/utf8.h"
#include "probe_objects.h"
#include "utf8_cases.h"

namespace {

// One attribute text and what must become of it. Where converts is false, value repeats the value
// from before the parse, so the row also shows that a failed conversion leaves the member alone.
// For example, 2147483648 is one past the int32 range and i32 stays 7.
struct ConversionCase {
  const char *attribute;
  const char *text;
  bool converts;
  const char *value;  // the printed value after parsing
};

// Values before parsing: flag true, plain true, i32 7, i64 -5, text empty.
const ConversionCase kConversions[] = {
    {"flag", "false", true, "false"},
    {"flag", "TRUE", true, "true"},
    {"flag", "FaLsE", true, "false"},
    {"flag", "0", true, "false"},
    {"plain", "1", true, "true"},
    {"plain", "0", true, "false"},
    {"flag", "yes", false, "true"},
    {"flag", "", false, "true"},
    {"flag", " false", false, "true"},
    {"flag", "01", false, "true"},
    {"i32", "42", true, "42"},
    {"i32", " \t42\r\n", true, "42"},
    {"i32", "+9", true, "9"},
    {"i32", "-0", true, "0"},
    {"i32", "0007", true, "7"},
    {"i32", "2147483647", true, "2147483647"},
    {"i32", "-2147483648", true, "-2147483648"},
    {"i32", "2147483648", false, "7"},
    {"i32", "-2147483649", false, "7"},
    {"i32", "99999999999999999999", false, "7"},
    {"i32", "12a", false, "7"},
    {"i32", "1 2", false, "7"},
    {"i32", "0x10", false, "7"},
    {"i32", "1e3", false, "7"},
    {"i32", "+", false, "7"},
    {"i32", "--1", false, "7"},
    {"i32", "", false, "7"},
    {"i32", "   ", false, "7"},
    {"i32", "\xc2\xa0" "1", false, "7"},  // a no-break space is no XML blank
    {"i64", "9223372036854775807", true, "9223372036854775807"},
    {"i64", "-9223372036854775808", true, "-9223372036854775808"},
    {"i64", "9223372036854775808", false, "-5"},
    {"i64", "3000000000", true, "3000000000"},
    {"text", "plain text", true, "plain text"},
    {"text", "", true, ""},
    {"text", "a&amp;b&lt;&#x41;&#66;", true, "a&b<AB"},
    {"text", "\xc3\xa9t\xc3\xa9", true, "\xc3\xa9t\xc3\xa9"},
    {"text", "a\tb\nc\r\nd", true, "a b c d"},  // blanks written raw read as spaces
    {"text", "a&#9;b&#10;c&#13;", true, "a\tb\nc\r"},
    {"i32", "&#9;42&#10;", true, "42"},
};

}  // namespace

// Each row gets a new Probe, so defaults and marks start afresh and no row depends on an earlier
// one.
TEST(XmlParseTest, AttributeConversionsAndMarks) {
  for (const ConversionCase &c : kConversions) {
    SCOPED_TRACE(std::string(c.attribute) + "=\"" + c.text + "\"");
    Probe probe;
    std::string document = std::string("<Probe ") + c.attribute + "=\"" + c.text + "\"/>";
    // A value that does not convert is no reason to refuse the document; it shows only in the
    // marks checked below.
    ASSERT_EQ(ParseText(probe, document), 0);
    // The search has no other stop than a match, so each row must name an attribute that Probe
    // registers.
    size_t index = 0;
    while (probe.AttributeName(index) != c.attribute) ++index;
    EXPECT_EQ(probe.AttributeParsedAt(index), c.converts);
    EXPECT_EQ(probe.AttributePresentAt(index), c.converts);
    // Compares the normalized text, not the input: TRUE reads back as true, +9 as 9 and 0007 as 7.
    EXPECT_EQ(std::string(probe.AttributeValueText(index).utf8_str()), c.value);
    // The marks of the other four attributes must stay false, since the document names just one.
    for (size_t other = 0; other < probe.AttributeCount(); ++other) {
      if (other == index) continue;
      EXPECT_FALSE(probe.AttributeParsedAt(other));
      EXPECT_FALSE(probe.AttributePresentAt(other));
    }
  }
}

// A document is bytes in UTF-8: one holding bytes that are not, in an
// attribute value as anywhere else, is malformed and refused whole.
TEST(XmlParseTest, TextIsReadAsStrictUtf8) {
  // Each case is judged three ways that must agree: by the validity check, by the conversion, and
  // by a whole document that holds the bytes in an attribute value.
  for (const Utf8Case &c : kUtf8Cases) {
    SCOPED_TRACE(c.what);
    // An empty kept text stands for bytes that are not UTF-8, so the table cannot hold a valid
    // empty case.
    const bool valid = c.kept[0] != '\0';
    EXPECT_EQ(KxaCore::IsValidUtf8(c.text, std::strlen(c.text)), valid);
    EXPECT_EQ(std::string(KxaCore::FromStrictUtf8(c.text).utf8_str()), c.kept);
    Probe probe;
    // Gives the object a value and a parsed mark first, so that a refusal in the second parse can
    // be seen to leave both alone.
    ASSERT_EQ(ParseText(probe, "<Probe text=\"before\"/>"), 0);
    wxString reason;
    const int parsed = ParseText(probe, std::string("<Probe text=\"") + c.text + "\"/>", &reason);
    if (valid) {
      EXPECT_EQ(parsed, 0) << reason;
      EXPECT_EQ(std::string(probe.text.utf8_str()), c.kept);
      EXPECT_TRUE(probe.AttributeWasParsed(&probe.text));
    } else {
      EXPECT_EQ(parsed, -1);
      EXPECT_NE(reason.Find("malformed XML"), wxNOT_FOUND) << reason;
      EXPECT_EQ(probe.text, "before");
      // This mark dates from the first parse: a refused document does not even reset the marks.
      EXPECT_TRUE(probe.AttributeWasParsed(&probe.text));
    }
  }
  EXPECT_TRUE(KxaCore::FromStrictUtf8(nullptr).empty());
  // A length bound: the sequence cut by it is not UTF-8.
  EXPECT_FALSE(KxaCore::IsValidUtf8("\xe2\x82\xac", 2));
  // The three-byte sequence is cut after two bytes, and the result is empty rather than a partial
  // or replaced character.
  EXPECT_TRUE(KxaCore::FromStrictUtf8("\xe2\x82\xac", 2).empty());
  // U+0000 is UTF-8, and text around it is judged as any other.
  EXPECT_TRUE(KxaCore::IsValidUtf8("a\0\xc3\xa9", 4));
  // The bytes C0 AF are an overlong form of the slash. They stand after the NUL, so a check that
  // stopped at the NUL would miss them.
  EXPECT_FALSE(KxaCore::IsValidUtf8("a\0\xc0\xaf", 4));
  // With a length given, the NUL counts as a character and does not end the text.
  EXPECT_EQ(KxaCore::FromStrictUtf8("a\0b", 3).length(), 3u);
}

TEST(XmlParseTest, AttributeNotMetKeepsValueAndPresentMark) {
  Probe probe;
  ASSERT_EQ(ParseText(probe, "<Probe i32=\"1\" text=\"x\"/>"), 0);
  EXPECT_TRUE(probe.AttributeWasParsed(&probe.text));
  // Covers two cases at once: i32 is met but does not convert, and text is not met at all. Both
  // keep their value and present mark from the first parse and lose just the parsed mark, which
  // speaks of the latest accepted document.
  ASSERT_EQ(ParseText(probe, "<Probe i32=\"junk\"/>"), 0);
  EXPECT_EQ(probe.i32, 1);
  EXPECT_TRUE(probe.IsAttributePresent(&probe.i32));
  EXPECT_FALSE(probe.AttributeWasParsed(&probe.i32));
  EXPECT_EQ(probe.text, "x");
  EXPECT_TRUE(probe.IsAttributePresent(&probe.text));
  EXPECT_FALSE(probe.AttributeWasParsed(&probe.text));
}

TEST(XmlParseTest, ChildrenTakeTheFirstUnusedElementOfTheirName) {
  Probe probe;
  // Other is passed over although it has an n of its own. The two members take the first two Leaf
  // elements in order, and the third finds no member and is ignored.
  ASSERT_EQ(ParseText(probe, "<Probe><Other n=\"5\"/><Leaf n=\"1\"/><Leaf n=\"2\"/><Leaf n=\"3\"/>"
                             "</Probe>"),
            0);
  EXPECT_EQ(probe.first.n, 1);
  EXPECT_EQ(probe.second.n, 2);
  EXPECT_TRUE(probe.second.AttributeWasParsed(&probe.second.n));
  // A later parse that does not meet a child leaves it unparsed but as it was.
  ASSERT_EQ(ParseText(probe, "<Probe><Leaf n=\"4\"/></Probe>"), 0);
  EXPECT_EQ(probe.first.n, 4);
  // The single Leaf goes to first, so second still holds the 2 from the earlier document.
  EXPECT_EQ(probe.second.n, 2);
  EXPECT_TRUE(probe.second.IsAttributePresent(&probe.second.n));
  EXPECT_FALSE(probe.second.AttributeWasParsed(&probe.second.n));
}

TEST(XmlParseTest, ListIsClearedThenFilledInDocumentOrder) {
  Probe probe;
  // This item has to disappear: the parse clears the list before filling it, so the count below is
  // 3 and not 4.
  probe.leaves.AppendElement(new ProbeLeaf());
  // Unknown makes no item, the bare Leaf makes one with its default, and the attribute extra is
  // ignored without failing the parse.
  ASSERT_EQ(ParseText(probe, "<Probe><Leaves><Leaf n=\"3\"/><Unknown n=\"0\"/><Leaf/>"
                             "<Leaf n=\"1\" extra=\"x\"/></Leaves></Probe>"),
            0);
  ASSERT_EQ(probe.leaves.Children().size(), 3u);
  const ProbeLeaf *items[3];
  for (size_t i = 0; i < 3; ++i) items[i] = static_cast<const ProbeLeaf *>(probe.leaves.Children()[i]);
  EXPECT_EQ(items[0]->n, 3);
  EXPECT_EQ(items[1]->n, 0);
  EXPECT_FALSE(items[1]->AttributeWasParsed(&items[1]->n));
  EXPECT_EQ(items[2]->n, 1);
  // A list element that is met but empty still clears the list.
  ASSERT_EQ(ParseText(probe, "<Probe><Leaves/></Probe>"), 0);
  EXPECT_TRUE(probe.leaves.Children().empty());
}

TEST(XmlParseTest, ParsesFromAStream) {
  const char document[] = "<Probe i64=\"-77\"><Leaves><Leaf n=\"6\"/></Leaves></Probe>";
  // Takes one off the array size to leave out the terminating NUL of the literal.
  wxMemoryInputStream in(document, sizeof document - 1);
  Probe probe;
  // The reason pointer may be null when the caller does not want the text.
  ASSERT_EQ(probe.FromXML(in, nullptr), 0);
  EXPECT_EQ(probe.i64, -77);
  EXPECT_EQ(probe.leaves.Children().size(), 1u);
}

namespace {

// One document that must be refused and a part of the reason it must give. The document is a
// std::string because some rows hold NUL bytes; those rows need the constructor with a length,
// since a plain literal would end at its first NUL.
struct RefusedCase {
  const char *what;
  std::string document;
  const char *reason_part;
};

// Reasons are matched as substrings, so a row pins down only as much of the wording as it quotes.
// The row that gives column 15 shows that columns count from 1: fourteen characters, up to and
// including the letter a, come before the control byte. The two rows on the root name show that
// names are compared with case.
const RefusedCase kRefused[] = {
    {"empty document", "", "malformed"},
    {"only blanks", "  \n ", "malformed"},
    {"unclosed element", "<Probe i32=\"1\">", "malformed"},
    {"mismatched tag", "<Probe></Probo>", "malformed"},
    {"unquoted attribute", "<Probe i32=1/>", "malformed"},
    {"duplicate attribute", "<Probe i32=\"1\" i32=\"2\"/>", "duplicate attribute"},
    {"two roots", "<Probe/><Probe/>", "malformed"},
    {"text after root", "<Probe/>junk", "malformed"},
    {"DOCTYPE", "<!DOCTYPE Probe [<!ENTITY e \"x\">]><Probe text=\"&e;\"/>",
     "malformed XML: DOCTYPE not allowed"},
    {"plain DOCTYPE", "<!DOCTYPE Probe><Probe i32=\"1\"/>", "DOCTYPE not allowed"},
    {"DOCTYPE with an outside subset", "<!DOCTYPE Probe SYSTEM \"/etc/passwd\"><Probe/>",
     "DOCTYPE not allowed"},
    {"declaration inside", "<Probe><!ELEMENT x ANY></Probe>", "malformed"},
    {"raw < in a value", "<Probe text=\"a<b\"/>", "invalid token"},
    {"bare &", "<Probe text=\"a & b\"/>", "invalid token"},
    {"& without ;", "<Probe text=\"&amp\"/>", "invalid token"},
    {"undeclared entity", "<Probe text=\"&x;\"/>", "undefined entity"},
    {"undeclared entity in text", "<Probe>&nbsp;</Probe>", "undefined entity"},
    {"reference to NUL", "<Probe text=\"&#0;\"/>", "reference to invalid character number"},
    {"reference to a C0 control", "<Probe text=\"&#x1;\"/>", "reference to invalid character number"},
    {"reference to a surrogate", "<Probe text=\"&#xD800;\"/>", "reference to invalid character number"},
    {"reference to U+FFFE", "<Probe text=\"&#65534;\"/>", "reference to invalid character number"},
    {"reference past U+10FFFF", "<Probe text=\"&#x110000;\"/>", "reference to invalid character number"},
    {"huge reference", "<Probe text=\"&#99999999999999999999;\"/>", "reference to invalid character number"},
    {"empty reference", "<Probe text=\"&#x;\"/>", "invalid token"},
    {"raw C0 control in a value", "<Probe text=\"a\x01\"/>", "(invalid token) at line 1, column 15"},
    {"raw U+FFFF in a value", "<Probe text=\"a\xef\xbf\xbf\"/>", "invalid token"},
    {"bytes not UTF-8 in a value", "<Probe text=\"bad \xff\xfe utf8\"/>", "invalid token"},
    {"overlong '/' in a value", "<Probe text=\"/etc\xc0\xaf\"/>", "invalid token"},
    {"raw NUL in a value", std::string("<Probe text=\"a\0b\"/>", 18), "invalid token"},
    {"raw C0 control in text", "<Probe>\x02</Probe>", "invalid token"},
    {"bytes not UTF-8 in a comment", "<Probe><!-- \xff --></Probe>", "invalid token"},
    {"-- in a comment", "<Probe><!-- a -- b --></Probe>", "invalid token"},
    {"unterminated comment", "<Probe><!-- </Probe>", "unclosed token"},
    {"]]> in text", "<Probe>a]]>b</Probe>", "invalid token"},
    {"declaration not first", " <?xml version=\"1.0\"?><Probe/>", "not at start"},
    {"declaration inside", "<Probe><?xml version=\"1.0\"?></Probe>", "not at start"},
    {"declaration without version", "<?xml encoding=\"UTF-8\"?><Probe/>", "XML declaration not well-formed"},
    {"reference in the declaration", "<?xml version=\"1&#46;0\"?><Probe/>", "XML declaration not well-formed"},
    {"standalone in capitals", "<?xml version=\"1.0\" standalone=\"YES\"?><Probe/>", "XML declaration not well-formed"},
    {"other encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Probe/>",
     "encoding \"ISO-8859-1\" not supported"},
    {"UTF-16 declared", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><Probe/>", "\"UTF-16\""},
    {"UTF-16 bytes", std::string("\xff\xfe<\0P\0/\0>\0", 10), "malformed XML"},
    {"unterminated processing instruction", "<Probe><?pi </Probe>", "unclosed token"},
    {"processing instruction without target", "<Probe><? x?></Probe>", "invalid token"},
    {"missing blank between attributes", "<Probe i32=\"1\"text=\"x\"/>", "invalid token"},
    {"text before root", "x<Probe/>", "invalid token"},
    {"wrong root", "<Other i32=\"1\"/>", "\"Other\""},
    {"wrong root case", "<probe i32=\"1\"/>", "\"Probe\""},
};

}  // namespace

TEST(XmlParseTest, RefusedDocumentsChangeNothingAndGiveAReason) {
  for (const RefusedCase &c : kRefused) {
    SCOPED_TRACE(c.what);
    Probe probe;
    // Builds a state in which a partial change would show: converted values, marks and one list
    // item.
    ASSERT_EQ(ParseText(probe, "<Probe i32=\"2\" text=\"kept\"><Leaves><Leaf/></Leaves></Probe>"), 0);
    // Set without a mark, so i64 shows as 11 in the full print and is absent from the other;
    // falling back to the default -5 would be noticed.
    probe.i64 = 11;
    // The full print captures all values, and the print of present attributes captures the present
    // marks.
    std::string before_all = Print(probe, true);
    std::string before_present = Print(probe, false);
    wxString reason;
    // Asks only for a result other than 0, as the table mixes malformed text with well-formed
    // documents whose root has the wrong name.
    EXPECT_NE(ParseText(probe, c.document, &reason), 0);
    EXPECT_NE(reason.Find(c.reason_part), wxNOT_FOUND) << reason;
    EXPECT_EQ(Print(probe, true), before_all);
    EXPECT_EQ(Print(probe, false), before_present);
    // Parsed marks do not appear in either print, so they are checked by themselves.
    EXPECT_TRUE(probe.AttributeWasParsed(&probe.i32));
    EXPECT_FALSE(probe.AttributeWasParsed(&probe.i64));
    // The list is cleared as part of filling, so an item still here shows that the refusal came
    // before any filling began.
    EXPECT_EQ(probe.leaves.Children().size(), 1u);
  }
}

TEST(XmlParseTest, MalformedReasonNamesTheLine) {
  Probe probe;
  wxString reason;
  EXPECT_NE(ParseText(probe, "<Probe>\n<Leaf>\n</Probe>", &reason), 0);
  // The first letter is left out so that both "line" and "Line" match.
  EXPECT_NE(reason.Find("ine"), wxNOT_FOUND) << reason;
}

namespace {

// A document that must be accepted, with the value its text attribute must have afterwards. The
// attribute shows that the parser got through the surrounding markup and still read the root
// correctly.
struct AcceptedCase {
  const char *what;
  const char *document;
  const char *text;  // the text attribute after parsing, UTF-8
};

// Several rows turn on fine differences. A raw CR LF pair becomes one space while a tab written as
// a reference stays a tab, and a processing instruction may start with xml as long as its target
// goes on after it.
const AcceptedCase kAccepted[] = {
    {"processing instruction inside the root",
     "<Probe text=\"t\"><?agent run=\"1\"?><Leaf n=\"1\"/><?x?></Probe>", "t"},
    {"processing instructions and comments around the root",
     "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<!-- c --><?p?>"
     "<Probe text=\"t\"/><!-- d --><?q r?>\n",
     "t"},
    {"byte order mark and declaration", "\xef\xbb\xbf<?xml version='1.0'?><Probe text='t'/>", "t"},
    {"comments, CDATA and text inside", "<Probe text=\"t\"><!----><![CDATA[<&]]>x &amp; y</Probe>",
     "t"},
    {"declared US-ASCII, any case", "<?xml version=\"1.0\" encoding=\"us-ascii\"?><Probe text=\"t\"/>",
     "t"},
    {"names past ASCII", "<Probe text=\"t\" \xc3\xa9t\xc3\xa9=\"1\"><\xce\xb1\xce\xb2/></Probe>", "t"},
    {"a PI named like xml but longer", "<Probe text=\"t\"><?xml-stylesheet href=\"s\"?></Probe>", "t"},
    {"every kind of reference", "<Probe text=\"&lt;&gt;&amp;&apos;&quot;&#x10FFFF;&#xe9;&#9;\"/>",
     "<>&'\"\xf4\x8f\xbf\xbf\xc3\xa9\t"},
    {"> and the other quote in a value", "<Probe text='a>\"b'/>", "a>\"b"},
    {"line ends read as spaces", "<Probe text=\"a\r\nb\rc\nd\te\"/>", "a b c d e"},
    {"blanks around =", "<Probe text \n= \t\"t\" />", "t"},
    {"end tag with blanks", "<Probe text=\"t\"></Probe \n>", "t"},
    {"a terminating NUL counted in", "<Probe text=\"t\"/>", "t"},
};

}  // namespace

TEST(XmlParseTest, CommentsInstructionsAndReferencesWhereXmlAllowsThem) {
  for (const AcceptedCase &c : kAccepted) {
    SCOPED_TRACE(c.what);
    Probe probe;
    std::string document = c.document;
    // A const char pointer cannot carry a counted NUL, so this row is picked out by its label and
    // gets the byte here. If the label changes in the table it must change here too, or the row
    // quietly tests an ordinary document.
    if (std::string(c.what) == "a terminating NUL counted in") document.push_back('\0');
    wxString reason;
    ASSERT_EQ(ParseText(probe, document, &reason), 0) << reason;
    EXPECT_EQ(std::string(probe.text.utf8_str()), c.text);
  }
}

TEST(XmlParseTest, BoundsRefuseWithAReasonAndChangeNothing) {
  std::string at_bound = "<Probe text=\"ok\"><Leaves>";
  // Probe and Leaves count as elements too, so the loop adds two fewer than the bound: 65534
  // leaves and 2 others make 65536.
  for (size_t i = 0; i + 2 < KxaCore::kMaxDocumentElements; ++i) at_bound += "<Leaf/>";
  at_bound += "</Leaves></Probe>";
  Probe probe;
  // A document exactly at the bound is accepted, and its contents serve below as the state that
  // refusals must not touch.
  ASSERT_EQ(ParseText(probe, at_bound), 0);
  EXPECT_EQ(probe.leaves.Children().size(), KxaCore::kMaxDocumentElements - 2);

  // The root is the first level, so the loops start at 1: nested(3) gives Probe with two a
  // elements, one inside the other.
  auto nested = [](size_t levels) {
    std::string document = "<Probe>";
    for (size_t i = 1; i < levels; ++i) document += "<a>";
    for (size_t i = 1; i < levels; ++i) document += "</a>";
    return document + "</Probe>";
  };
  Probe deepest;
  // Elements that Probe does not know are ignored when filling but still count toward the depth.
  EXPECT_EQ(ParseText(deepest, nested(KxaCore::kMaxElementDepth)), 0);

  std::string big = "<Probe text=\"x\">";
  // The 8 is the length of the closing tag and the 1 goes past the bound. The opening tag has 16
  // bytes, so 16777216 - 16 - 8 + 1 = 16777193 blanks bring the total to 16777217.
  big.append(KxaCore::kMaxDocumentBytes - big.size() - 8 + 1, ' ');
  big += "</Probe>";
  // The expected reasons spell the limits out as numbers, so a change to one of the constants
  // calls for a change to its text here.
  struct {
    const char *what;
    std::string document;
    const char *reason_part;
  } const cases[] = {
      {"one element too many",
       std::string(at_bound).insert(at_bound.size() - std::string("</Leaves></Probe>").size(),
                                    "<Leaf/>"),
       "more than 65536 elements"},
      {"one level too deep", nested(KxaCore::kMaxElementDepth + 1), "deeper than 256"},
      {"one byte too many", big, "document too large: 16777217 bytes"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    wxString reason;
    // All three bounds share the result -4, which sets them apart from malformed text with -1; the
    // reason tells which bound was passed.
    EXPECT_EQ(ParseText(probe, c.document, &reason), -4);
    EXPECT_NE(reason.Find(c.reason_part), wxNOT_FOUND) << reason;
    EXPECT_EQ(probe.text, "ok");
    EXPECT_EQ(probe.leaves.Children().size(), KxaCore::kMaxDocumentElements - 2);
  }
  // A stream past the size bound is refused without reading it all.
  std::string stream_text = big + std::string(KxaCore::kMaxDocumentBytes, ' ');
  // The stream holds 33554433 bytes, twice the bound and one more, which leaves a long unread tail
  // if reading stops soon after the bound.
  wxMemoryInputStream in(stream_text.data(), stream_text.size());
  wxString reason;
  EXPECT_EQ(probe.FromXML(in, &reason), -4);
  EXPECT_NE(reason.Find("document too large"), wxNOT_FOUND) << reason;
  // The position after the refusal lies before the end, so the remainder was never read.
  EXPECT_LT(static_cast<size_t>(in.TellI()), stream_text.size());
}

TEST(XmlParseTest, DeepNestingIsRefused) {
  // The tags balance, so the document is well formed and its depth of 5001 levels, root included,
  // is what gets it refused.
  std::string document = "<Probe>";
  for (int i = 0; i < 5000; ++i) document += "<a>";
  for (int i = 0; i < 5000; ++i) document += "</a>";
  document += "</Probe>";
  Probe probe;
  EXPECT_NE(ParseText(probe, document), 0);
}
