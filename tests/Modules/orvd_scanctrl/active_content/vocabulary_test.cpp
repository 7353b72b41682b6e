// The vocabulary built at scanner start: tables as tabled, every keyword
// found in every encoding and case, class tables, start and stop, and a
// build failure that is reported and contained.
#include <gtest/gtest.h>
#include <cctype>
#include <vector>

#include <fstream>
#include <map>
#include <sstream>

#include "bt_codec.h"
#include "bt_reference.h"
#include "bt_vocabulary.h"
#include "keyword_index.h"
#include "log_capture.h"
#include "sapscan.h"
#include "vocabulary_records.h"

using namespace bt_test;

namespace {

// Joins one source table to what the scanner start builds from it, so the tests can loop over the
// vocabulary instead of naming each set.
struct Table {
  const char *name;
  const bt_str *rows;
  size_t count;
  bt_gstrs *sets;  // three by encoding, or one exact set
  bool exact;
};

// The table's identifier is also turned into text, and the golden list is looked up by that text,
// so renaming an array means renaming it in the data file too. CASELESS passes an array of sets
// that decays to a pointer, while EXACT takes the address of a single set.
#define CASELESS(name, set) {#name, name, sizeof(name) / sizeof(name[0]), set, false}
#define EXACT(name, set) {#name, name, sizeof(name) / sizeof(name[0]), &set, true}

// The list is built on first use and kept. The golden list test demands as many tables here as the
// data file names, so a new table has to be entered in both places.
const std::vector<Table> &tables() {
  static const std::vector<Table> list = {
      CASELESS(utf8_html_script_tags, bt_gstrs_html_script_tags),
      CASELESS(utf8_html_xsl_script_tags, bt_gstrs_html_xsl_script_tags),
      CASELESS(utf8_html_event_tags, bt_gstrs_html_event_tags),
      CASELESS(utf8_html_attr_tags, bt_gstrs_html_attr_tags),
      CASELESS(utf8_html_pcdata_end_tags, bt_gstrs_html_pcdata_end_tags),
      CASELESS(utf8_html_file_tags, bt_gstrs_html_file_tags),
      CASELESS(utf8_html_file_leading_tags, bt_gstrs_html_file_leading_tags),
      CASELESS(utf8_vbs_tags, bt_gstrs_vbs_tags),
      CASELESS(utf8_uri_scheme_tags, bt_gstrs_uri_scheme_tags),
      CASELESS(utf8_uri_charset_tags, bt_gstrs_uri_charset_tags),
      CASELESS(utf8_asp_tags, bt_gstrs_asp_tags),
      CASELESS(utf8_css_tags, bt_gstrs_css_tags),
      CASELESS(utf8_swift_tags, bt_gstrs_swift_tags),
      EXACT(utf8_pdf_js_tags, bt_gstrs_pdf_js),
      EXACT(utf8_file_type_tags, bt_gstrs_file_type_tags),
  };
  return list;
}

// The same pairing for single strings. The text is given in its 8-bit spelling and widened by the
// test when another encoding is looked at.
struct Literal {
  const char *name;
  bt_str *records;  // three by encoding, or one exact record
  std::string text;
  bool exact;
};

const std::vector<Literal> &literals() {
  static const std::vector<Literal> list = {
      {"bt_str_pkzip", &bt_str_pkzip, std::string("PK\x03\x04", 4), true},
      {"bt_str_pdf_script", &bt_str_pdf_script, "/SCRIPT", true},
      {"bt_str_gif_87", &bt_str_gif_87, "GIF87a", true},
      {"bt_str_gif_89", &bt_str_gif_89, "GIF89a", true},
      {"bt_str_html_comment_end", bt_str_html_comment_end, "-->", false},
      {"bt_str_html_comment_excl_end", bt_str_html_comment_excl_end, "--!>", false},
      {"bt_str_html_style_end", bt_str_html_style_end, "</style", false},
      {"bt_str_html_cond_reveal_end", bt_str_html_cond_reveal_end, "<![endif]>", false},
      {"bt_str_uri_charset", bt_str_uri_charset, "charset", false},
      {"bt_str_meta_content_charset", bt_str_meta_content_charset, "charset", false},
      {"bt_str_uri_base64", bt_str_uri_base64, "base64", false},
      {"bt_str_meta_content_url", bt_str_meta_content_url, "url", false},
      {"bt_str_meta_content_utf7", bt_str_meta_content_utf7, "utf-7", false},
      {"bt_str_js_var", bt_str_js_var, "var", false},
      {"bt_str_js_function", bt_str_js_function, "function", false},
      {"bt_str_vbs_dim", bt_str_vbs_dim, "dim", false},
      {"bt_str_vbs_end", bt_str_vbs_end, "end", false},
      {"bt_str_asp_rem", bt_str_asp_rem, "rem", false},
      {"bt_str_asp_comment", bt_str_asp_comment, "<%--", false},
      {"bt_str_asp_comment_end", bt_str_asp_comment_end, "--%>", false},
      {"bt_str_asp_php", bt_str_asp_php, "<?php", false},
  };
  return list;
}

// Undoes the escapes of the golden file: \x and two hex digits become one byte, and a backslash
// before another character yields that character. So \x41b becomes "Ab", while \t becomes the
// letter "t" and not a tab. A single backslash at the end of the text is kept.
std::string unescape(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'x') {
      // Base 16 is given explicitly, because the two digits carry no prefix that stoi could go by.
      // It throws when no digit follows the "x", which ends the test instead of yielding a wrong
      // byte.
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      // Three characters are skipped here and the fourth by the loop's own step, which together
      // pass the whole \xHH.
      i += 3;
    } else if (text[i] == '\\' && i + 1 < text.size()) {
      out.push_back(text[++i]);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The cast to unsigned char keeps bytes from 0x80 up from reaching ascii_lower as negative numbers
// where char is signed.
std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return s;
}
// Changes ASCII letters alone, 'a' (97) to 'A' (65), and leaves bytes of other scripts and
// punctuation as they are, independent of the locale.
std::string upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}
// Alternates the case over the letters, beginning with lower case. Other characters do not advance
// the alternation, so "</style" becomes "</sTyLe".
std::string mixed(std::string s) {
  bool up = false;
  for (char &c : s)
    if (ascii_letter(static_cast<unsigned char>(c))) {
      c = static_cast<char>(up ? upper(std::string(1, c))[0] : lower(std::string(1, c))[0]);
      up = !up;
    }
  return s;
}

// The entry the set reports for the whole text, or nullptr.
const bt_str *match_whole(const bt_gstrs &set, const std::string &text) {
  // The input copy dies when the function returns, yet callers go on reading the entry's text and
  // id. This works because the reported entry belongs to the set and does not point into the
  // input.
  const HeapBytes in(text);
  const bt_str *matched = nullptr;
  // The 1 says that the input ends here, so a keyword that stops at the last byte is decided and
  // not left waiting for more.
  bt_gstrs_match(&set, in.data(), in.size(), 1, &matched);
  return matched;
}

// The flag starts at 0 and nothing but 1 counts as a match. The failed-build test also passes
// records whose text is null and expects a plain false from them.
bool str_matches(const bt_str &str, const std::string &text) {
  const HeapBytes in(text);
  int matched = 0;
  bt_str_match(&str, in.data(), in.size(), &matched);
  return matched == 1;
}

class Vocabulary : public ::testing::Test {
 protected:
  // A positive result means that the whole vocabulary stands; a failed build gives a negative one.
  // A fatal assertion in SetUp keeps the test body from running against a partial vocabulary.
  void SetUp() override { ASSERT_GT(sapscan_scan_init(), 0); }
  void TearDown() override { sapscan_scan_fini(); }
};

}  // namespace

// Compares the source rows, which exist without a scanner start, so no fixture is needed. A line
// of the data file holds table, row number, size, id and text, separated by tabs.
TEST(VocabularyTables, MatchTheGoldenList) {
  std::ifstream golden(BT_TEST_DATA_DIR "/keyword_tables.txt");
  ASSERT_TRUE(golden.good());
  std::map<std::string, std::vector<std::string>> want;
  std::string line;
  while (std::getline(golden, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string table, row, size, id, text;
    std::getline(fields, table, '\t');
    std::getline(fields, row, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, id, '\t');
    // The last field is read without a delimiter, so it runs to the end of the line and may itself
    // contain tabs.
    std::getline(fields, text);
    // The row number must equal the number of rows gathered so far for that table: 0 for the
    // first, then 1. A missing, doubled or reordered line is caught here, before the contents are
    // compared.
    ASSERT_EQ(std::to_string(want[table].size()), row) << line;
    // Size, id and bytes are joined into one string, so a single vector comparison covers them in
    // order. The text is compared in hex because rows may hold bytes that do not print.
    want[table].push_back(size + " " + id + " " + hex_of(unescape(text)));
  }
  // Catches a table that the file has and the list above lacks; the loop below would never ask for
  // it.
  ASSERT_EQ(want.size(), tables().size());
  for (const Table &t : tables()) {
    std::vector<std::string> got;
    for (size_t i = 0; i < t.count; ++i) {
      const bt_str &r = t.rows[i];
      // A source row carries neither mask nor last value. Caseless records get their mask when the
      // scanner start builds them, as the literal string test checks.
      EXPECT_EQ(r.mask, nullptr);
      EXPECT_EQ(r.last, 0);
      got.push_back(std::to_string(r.size) + " " + std::to_string(r.id) + " " + hex_of(std::string(r.text, r.size)));
    }
    // A name unknown to the file makes operator[] create an empty vector, so the comparison fails
    // with the table's name instead of crashing.
    EXPECT_EQ(got, want[t.name]) << t.name;
  }
}

TEST_F(Vocabulary, EveryCaselessKeywordInEveryEncodingAndCase) {
  for (const Table &t : tables()) {
    if (t.exact) continue;
    for (int enc : kEncodings) {
      const bt_gstrs &set = t.sets[enc];
      // Equal counts show that no row was dropped or merged in the build. Fatal, since the loop
      // below relies on the set matching the table row by row.
      ASSERT_EQ(set.count, t.count) << t.name;
      for (size_t i = 0; i < t.count; ++i) {
        const std::string text(t.rows[i].text, t.rows[i].size);
        for (const std::string &variant : {lower(text), upper(text), mixed(text)}) {
          const bt_str *matched = match_whole(set, widen(variant, enc));
          ASSERT_NE(matched, nullptr) << t.name << " " << enc << " " << variant;
          EXPECT_EQ(matched->id, t.rows[i].id) << t.name << " " << variant;
          // The stored text is lower case in the set's encoding, whichever variant was searched.
          // It must also be the whole keyword: a shorter one that is only its beginning would fail
          // here even if it had the same id.
          EXPECT_EQ(std::string(matched->text, matched->size), widen(lower(text), enc)) << t.name;
        }
      }
    }
  }
}

TEST_F(Vocabulary, ExactSetsAreEightBitAndRefuseOtherCase) {
  for (const Table &t : tables()) {
    if (!t.exact) continue;
    // No flag means no caseless matching, which the refusals below depend on.
    EXPECT_EQ(t.sets->flags, 0u) << t.name;
    for (size_t i = 0; i < t.count; ++i) {
      const std::string text(t.rows[i].text, t.rows[i].size);
      const bt_str *matched = match_whole(*t.sets, text);
      ASSERT_NE(matched, nullptr) << t.name << " " << hex_of(text);
      EXPECT_EQ(matched->id, t.rows[i].id);
      for (const std::string &variant : {lower(text), upper(text), mixed(text)}) {
        bool is_row = false;
        // A variant may equal the row itself, when the row has no letters or already has that
        // case, or it may equal another row. Such a variant is a legitimate match and must not be
        // expected to fail.
        for (size_t j = 0; j < t.count; ++j) is_row |= variant == std::string(t.rows[j].text, t.rows[j].size);
        if (!is_row) {
          EXPECT_EQ(match_whole(*t.sets, variant), nullptr) << hex_of(variant);
        }
      }
    }
  }
  EXPECT_EQ(match_whole(bt_gstrs_pdf_js, "/js"), nullptr);
  // In PDF names # and two hex digits stand for a byte, so this row is an escaped spelling of /JS.
  // It is matched as written, without being decoded first.
  ASSERT_NE(match_whole(bt_gstrs_pdf_js, "/#4a#53"), nullptr);
}

TEST_F(Vocabulary, EventNamesInEveryEncoding) {
  for (int enc : kEncodings) {
    for (const char *name : {"OnClick", "ONCLICK", "onclickx"}) {
      const bt_str *matched = match_whole(bt_gstrs_html_event_tags[enc], widen(name, enc));
      ASSERT_NE(matched, nullptr) << name;
      EXPECT_EQ(matched->id, BT_ID_EVENT);
      // The size is in bytes and covers "onclick" alone, seven characters. "onclickx" therefore
      // matches too, without its last letter: an event keyword need not end at a word boundary.
      EXPECT_EQ(matched->size, 7 * unit_of(enc));
    }
  }
}

TEST_F(Vocabulary, LiteralStrings) {
  for (const Literal &l : literals()) {
    for (int enc : kEncodings) {
      // An exact literal has one record and not an array of three, so any index beyond the 8-bit
      // one would read past it.
      if (l.exact && enc != BT_ENC_8BIT) continue;
      const bt_str &str = l.exact ? *l.records : l.records[enc];
      EXPECT_TRUE(str_matches(str, widen(l.text, enc))) << l.name << " " << enc;
      for (const std::string &variant : {upper(l.text), mixed(l.text), lower(l.text)}) {
        // A variant equal to the text has already been checked above, and for an exact string the
        // next line would wrongly expect a refusal. "-->" has no letters, so its three variants
        // are all skipped.
        if (variant == l.text) continue;
        EXPECT_EQ(str_matches(str, widen(variant, enc)), !l.exact) << l.name << " " << variant;
      }
      EXPECT_EQ(str.mask == nullptr, l.exact) << l.name;
    }
  }
}

// Spells out the characters for each bit and compares the full 256 entries, so a bit too many on
// some unrelated byte fails just as a missing one does.
TEST_F(Vocabulary, ClassTablesHoldExactlyTheirBits) {
  struct Bits {
    uint16_t bits;
    std::string chars;
  };
  // The counter is an int because ranges run up to 255: a signed char could not hold that value
  // and the loop would not end.
  auto range = [](int first, int last) {
    std::string s;
    for (int c = first; c <= last; ++c) s.push_back(static_cast<char>(c));
    return s;
  };
  const std::string letters = range('a', 'z') + range('A', 'Z');
  struct Expected {
    const char *name;
    const bt_chars *table;
    std::vector<Bits> bits;
  };
  const Expected expected[] = {
      {"html", &bt_chars_html_chars,
       {{0x1, ">"}, {0x2, " \t\r\n\f"}, {0x4, "'"}, {0x8, "\""}, {0x10, "="}, {0x20, "/"},
        {0x40, std::string("\0\v", 2)}, {0x80, std::string("\0", 1)}, {0x100, "<"}, {0x200, "`"}}},
      {"uri", &bt_chars_uri_chars,
       {{0x1, "jJ"}, {0x2, "dD"}, {0x4, " \t\r\n\v\f"}, {0x8, ",;"}, {0x10, range(1, 32) + "`"}}},
      {"meta", &bt_chars_meta_content_chars, {{0x1, " \t\r\n\v\f"}, {0x2, ";,"}}},
      {"js", &bt_chars_js_chars,
       {{0x1, "vdDeEfF"}, {0x2, letters + range('0', '9') + "$_"}, {0x4, "\t\v\f "}, {0x8, "\n\r"}, {0x10, "(){"}}},
      {"asp", &bt_chars_asp_chars,
       {{0x1, range(1, 8) + "\x0b\x0c" + range(14, 31) + range(127, 255)},
        {0x2, "\\'/Rr<%\""}, {0x4, "\n"}, {0x8, "*"}, {0x10, "-"}, {0x20, "\""}, {0x40, "<"}, {0x80, "%"},
        {0x100, "\\"}}},
      {"css", &bt_chars_css_chars,
       {{0x1, "ueUE"}, {0x2, " \t\r\n\f"}, {0x4, "'"}, {0x8, "\""}, {0x10, ")"}, {0x20, "/"}}},
      {"pdf", &bt_chars_pdf_chars, {{0x1, " \t\r\n\f\v"}}},
      {"swift", &bt_chars_swift_chars, {{0x1, " \t"}, {0x2, "\n"}, {0x4, "{}"}}},
  };
  for (const Expected &e : expected) {
    // The bits are gathered with OR, since a character may be listed for several of them. In the
    // html table the zero byte appears under 0x40 and 0x80 and must hold 0xC0.
    uint16_t want[256] = {};
    for (const Bits &b : e.bits)
      for (char c : b.chars) want[static_cast<unsigned char>(c)] |= b.bits;
    for (int c = 0; c < 256; ++c) EXPECT_EQ(e.table->masks[c], want[c]) << e.name << " byte " << c;
  }
  // Only the lower-case "v" starts a keyword; D, E and F do in either case.
  EXPECT_EQ(bt_chars_js_chars.masks['v'], 0x3);
  EXPECT_EQ(bt_chars_js_chars.masks['V'], 0x2);
}

// Checks a sample of sets and strings after each stop, over several encodings, for empty counts
// and null pointers, so that the next start finds nothing to build upon.
TEST(VocabularyStart, RepeatedStartAndStopLeaveNothingBehind) {
  LogCapture capture;
  for (int round = 0; round < 3; ++round) {
    ASSERT_GT(sapscan_scan_init(), 0);
    ASSERT_EQ(bt_gstrs_html_event_tags[2].count, static_cast<uint32_t>(BT_ROWS_HTML_EVENT_TAGS));
    sapscan_scan_fini();
    EXPECT_EQ(bt_gstrs_html_event_tags[2].count, 0u);
    EXPECT_EQ(bt_str_asp_php[1].text, nullptr);
    EXPECT_EQ(bt_gstrs_pdf_js.entries, nullptr);
    EXPECT_EQ(bt_gstrs_html_entity_tags[0].count, 0u);
  }
  // A second start without a stop rebuilds without leaking.
  ASSERT_GT(sapscan_scan_init(), 0);
  ASSERT_GT(sapscan_scan_init(), 0);
  sapscan_scan_fini();
  // The second stop finds nothing left to release and must be harmless.
  sapscan_scan_fini();
  int xslt_lines = 0;
  for (const std::string &m : capture.messages())
    if (m.find("[kx_am/4] | xslt_init() done") != std::string::npos) ++xslt_lines;
  // Three rounds and the two starts after them make five; a stop logs no such line.
  EXPECT_EQ(xslt_lines, 5);
}

TEST(VocabularyStart, XsltHookTransformsNothing) {
  EXPECT_EQ(xslt_init(), 0);
  // Static, so that the lambdas can count without capturing anything. Only lambdas without
  // captures convert to the plain function pointers that xslt_transform takes. The record's null
  // context is never used, as no callback runs.
  static int calls = 0;
  xslt_scan_record record{nullptr, 0};
  EXPECT_EQ(xslt_transform("/tmp/doc.xml", "style.xsl", &record,
                           [](const char *, int len, xslt_scan_record *) { return ++calls, len; },
                           [](xslt_scan_record *) { ++calls; }),
            0);
  EXPECT_EQ(calls, 0);
  xslt_fini();
}

TEST(VocabularyStart, AFailedBuildIsLoggedAndContained) {
  // Count the allocations of one start, then fail single ones spread over it.
  const long before = bt_test_alloc_count();
  ASSERT_GT(sapscan_scan_init(), 0);
  const long total = bt_test_alloc_count() - before;
  sapscan_scan_fini();
  // Keeps the fixed positions 85, 86 and 200 within the start; beyond the total no allocation
  // would fail and the start would succeed.
  ASSERT_GT(total, 300);
  for (long k : {0L, 85L, 86L, 200L, total / 2, total - 1}) {
    LogCapture capture;
    // Lets k allocations pass and fails the next one: 0 hits the first of the start and total - 1
    // the last.
    bt_test_alloc_fail(k, 1);
    const int result = sapscan_scan_init();
    // Disarmed right after the start, so that the checks below are not hit by the failure
    // themselves.
    bt_test_alloc_fail(-1, 0);
    EXPECT_LT(result, 0) << k;
    std::vector<std::string> failures;
    for (const std::string &m : capture.messages())
      if (m.find("[kx_am/3] | building ") != std::string::npos) failures.push_back(m);
    // One failed allocation must cost one set or string and be reported once; the build goes on
    // with the others.
    ASSERT_EQ(failures.size(), 1u) << k;
    // "building keyword set NAME for encoding E failed: CODE"
    std::istringstream words(failures[0].substr(failures[0].find("building ")));
    std::string building, kind1, kind2, name, for_, encoding_, enc_text;
    words >> building >> kind1 >> kind2 >> name >> for_ >> encoding_ >> enc_text;
    const int failed_enc = std::stoi(enc_text);
    bool found = false;
    // Checks one recipe's result: the reported one must be empty and match nothing, any other must
    // be filled and match its own first row or text. Exact recipes are built once, so for them the
    // name alone identifies the failure and the encoding is ignored.
    auto check = [&](const bt::Recipe &r, int enc, bool exact) {
      const bool is_failed = name == r.name && (exact || enc == failed_enc);
      found |= is_failed;
      if (r.sets) {
        const bt_gstrs &set = exact ? *r.sets : r.sets[enc];
        EXPECT_EQ(set.count == 0, is_failed) << r.name << " " << enc;
        const std::string text(r.rows[0].text, r.rows[0].size);
        EXPECT_EQ(match_whole(set, exact ? text : widen(text, enc)) != nullptr, !is_failed) << r.name;
      } else {
        const bt_str &str = exact ? *r.strs : r.strs[enc];
        EXPECT_EQ(str.text == nullptr, is_failed) << r.name << " " << enc;
        EXPECT_EQ(str_matches(str, exact ? std::string(r.text, r.size) : widen(std::string(r.text, r.size), enc)),
                  !is_failed)
            << r.name;
      }
    };
    for (size_t i = 0; i < bt::exact_recipe_count; ++i) check(bt::exact_recipes[i], 0, true);
    for (int enc : kEncodings)
      for (size_t i = 0; i < bt::caseless_recipe_count; ++i) check(bt::caseless_recipes[i], enc, false);
    // This set is recognised by its name here, so its failure counts as found without a recipe of
    // that name.
    if (name == "bt_gstrs_html_entity_tags") {
      found = true;
      EXPECT_EQ(bt_gstrs_html_entity_tags[failed_enc].count, 0u);
    }
    // If nothing checked bears the reported name, the checks above have not shown where the
    // failure went.
    EXPECT_TRUE(found) << failures[0];
    // The stop has to cope with a vocabulary in which one piece was never built.
    sapscan_scan_fini();
  }
}

namespace {

// The answer and the keyword of one lookup, through the trie and by probing.
struct Lookup {
  int answer;
  const bt_str *matched;
  // Compares the entries by address: both ways must return the very same record of the set, not
  // merely one with equal text.
  bool operator==(const Lookup &o) const { return answer == o.answer && matched == o.matched; }
};

Lookup look_up(const bt_gstrs *set, const std::string &text, int final, bool indexed) {
  const HeapBytes in(text);
  // Starts without a match, so two lookups that find nothing compare equal by a null keyword.
  Lookup l{0, nullptr};
  l.answer = indexed ? bt::indexed_match(set, in.data(), in.size(), final, &l.matched)
                     : bt_gstrs_match(set, in.data(), in.size(), final, &l.matched);
  return l;
}

}  // namespace

// Every keyword, cut anywhere, extended, in capitals, and names that are no
// keyword: the trie answers as the keyword probes do, undecided cuts and the
// end of input included.
TEST_F(Vocabulary, NameLookupsThroughTheTrieAnswerAsTheProbes) {
  const bt_gstrs *sets[] = {&bt_gstrs_html_script_tags[0],      &bt_gstrs_html_event_tags[0],
                            &bt_gstrs_html_attr_tags[0],        &bt_gstrs_asp_tags[0],
                            &bt_gstrs_html_pcdata_end_tags[0], &bt_gstrs_css_tags[0]};
  // The long tails run past the deepest keyword, where a walk needs no byte count.
  const std::string tails[] = {"", " ", "x", "=", ">", "A", "-", std::string(1, '\0'),
                               std::string(40, 'x'), "=\"" + std::string(40, ' ') + "\""};
  const char *others[] = {"", "<", "<d", "<div class=x>", "</div>", "<!", "<!-", "<!-- x", "on", "onx", "ONLOAD",
                          "class", "hrefx", "s", "sr", "<%", "<?", "<?PHP ", "\xff\xfe", "<SCRIPT\t",
                          "</", "</st", "</style >", "</TITLE", "url", "url(", "exp", "expression"};
  for (const bt_gstrs *set : sets) {
    // Without an index the indexed lookup would have no trie to read, and the comparison would say
    // nothing about it.
    ASSERT_TRUE(bt::has_keyword_index(set));
    std::vector<std::string> inputs(std::begin(others), std::end(others));
    for (uint32_t i = 0; i < set->count; ++i) {
      const std::string text(set->entries[i].text, set->entries[i].size);
      // Includes both ends, the empty text and the whole keyword: "src" gives "", "s", "sr" and
      // "src". The short cuts are where an answer depends on whether more input may come.
      for (size_t cut = 0; cut <= text.size(); ++cut) inputs.push_back(text.substr(0, cut));
      for (const std::string &tail : tails) {
        inputs.push_back(text + tail);
        inputs.push_back(upper(text) + tail);
      }
    }
    const bt::KeywordWalk *walk = nullptr;
    for (const bt::KeywordWalk &w : bt::keyword_walks)
      if (bt::walk_serves(w, set)) walk = &w;
    for (const std::string &in : inputs)
      for (int final : {0, 1}) {
        // Probing is the reference, and the trie must agree with it in answer and keyword, both at
        // the end of input and with more to come.
        const Lookup probed = look_up(set, in, final, false);
        EXPECT_TRUE(look_up(set, in, final, true) == probed) << "\"" << in << "\" final " << final;
        if (in.empty() || in[0] != '<') continue;
        // Tag lookups start at the node of their "<".
        const HeapBytes bytes(in);
        // The walk is called directly, with the pointer still at the "<" and the size counting it;
        // the entry must agree with probing like the general lookup.
        Lookup from_lt{0, nullptr};
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
        from_lt.answer = bt::walk_match_lt(*walk, p, bytes.size(), final, &from_lt.matched);
        EXPECT_TRUE(from_lt == probed) << "\"" << in << "\" final " << final << " from its \"<\"";
      }
  }
}

// A set built again after start is probed, not read through the trie of the
// set it replaced.
TEST_F(Vocabulary, ASetBuiltAgainIsNotReadThroughAStaleTrie) {
  bt_gstrs *set = &bt_gstrs_html_attr_tags[0];
  ASSERT_TRUE(bt::has_keyword_index(set));
  bt_gstrs_fini(set);
  // "hrefx" replaces "href", so "href " is no longer a keyword. A trie left from the old set would
  // still find it and give itself away.
  const bt_str rows[] = {BT_ROW("hrefx", 18), BT_ROW("zz", 18)};
  ASSERT_EQ(bt_gstrs_init(set, rows, 2, BT_FLAG_NOCASE), 0);
  EXPECT_FALSE(bt::has_keyword_index(set));
  for (const char *in : {"hrefx ", "href ", "zz", "src "})
    EXPECT_TRUE(look_up(set, in, 1, true) == look_up(set, in, 1, false)) << in;
  // An absolute expectation, as the loop above would also be content if both ways were wrong
  // alike.
  EXPECT_EQ(look_up(set, "zz ", 1, true).answer, 0);
}
