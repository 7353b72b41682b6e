/*
 * Compiles rule patterns and checks the pieces they are split into. A pattern mixes fixed bytes,
 * hex between pipes, and escapes, some of which stand for character classes. A class after fixed
 * bytes starts a new piece, and the pieces of one pattern are chained as an extended pattern. The
 * helpers parse a one-rule filter and copy out the rule records with their bytes from the pool, so
 * a case can compare errors and pieces together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfg_pattern.h"
#include "code_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// The fields of one compiled piece.
struct Piece {
  // Holds class codes next to plain characters; leading and trailing say how many bytes at either
  // end are classes.
  std::string bytes;
  int leading, trailing, extended, piece_end, chain_end, counter;
};

struct Compiled {
  Lines errors;
  std::vector<Piece> pieces;
};

Lines errors_of(const Lines &lines) {
  Lines errors;
  // Keeps error lines only and cuts the line number: 7 is the length of "error: ", so the bare
  // message remains.
  for (const std::string &line : lines)
    if (line.find(": error: ") != std::string::npos) errors.push_back(line.substr(line.find("error: ") + 7));
  return errors;
}

std::vector<Piece> pieces_of(const CodeState &s, int tag = 0) {
  std::vector<Piece> pieces;
  const kxx_rule *rules = static_cast<const kxx_rule *>(s.p->tag_rules[tag].items);
  for (int i = 0; i < s.p->tag_rules[tag].count; ++i) {
    const kxx_rule &r = rules[i];
    // The length comes from the record, because the bytes are not zero terminated in the pool and
    // may include any value.
    pieces.push_back({std::string(reinterpret_cast<const char *>(s.p->byte_pool) + r.pool_offset, r.length),
                      r.leading, r.trailing, r.extended, r.piece_end, r.chain_end, r.counter});
  }
  return pieces;
}

Compiled compile(const std::string &pattern) {
  CodeState s(KXC_MODE_TOP, 0);
  Compiled out;
  // The pattern is placed in a double-quoted attribute, so a case must not contain a quote or
  // markup characters.
  out.errors = errors_of(s.parse("<fset><filter id=\"1\"><rule pat=\"" + pattern + "\">pg</rule></filter></fset>"));
  out.pieces = pieces_of(s);
  return out;
}

}  // namespace

TEST(KxcPattern, ClassCodes) {
  const std::string letters = "adwspcADWSPC.";
  // An upper-case letter is the complement of its lower-case code within a byte: d is 0x02 and D
  // is 0xfd. The w code 0x03 joins a and d, and the dot matches every class with 0xff.
  const int codes[] = {0x01, 0x02, 0x03, 0x04, 0x08, 0x10, 0xfe, 0xfd, 0xfc, 0xfb, 0xf7, 0xef, 0xff};
  for (size_t i = 0; i < letters.size(); ++i) EXPECT_EQ(getclass(letters[i]), codes[i]) << letters[i];
  for (int letter : {int('x'), int('n'), int('b'), int('|'), int('\\'), 0}) EXPECT_EQ(getclass(letter), -1) << letter;
}

TEST(KxcPattern, PiecesAndRecordFields) {
  // Expected values follow the order of Piece. In the three-piece case the first piece has end 0,
  // the next two add 3 bytes each and end at 3 and 6, and all three carry the chain end 6.
  // Literals such as "\x02" "cd" are split because c and d are hex digits and would otherwise be
  // read as part of the escape.
  struct Case {
    std::string pattern;
    Compiled expected;
  } cases[] = {
      {"abc", {{}, {{"abc", 0, 0, 0, 3, 3, 0}}}},
      // A class escape after fixed bytes starts the next piece; running
      // offsets count from the end of the first piece.
      {R"(ab\dcd)", {{}, {{"ab", 0, 0, 1, 0, 3, 0}, {"\x02" "cd", 1, 0, 1, 3, 3, 0}}}},
      {R"(ab\dcd\Sef)", {{}, {{"ab", 0, 0, 1, 0, 6, 0}, {"\x02" "cd", 1, 0, 1, 3, 6, 0},
                             {"\xfb" "ef", 1, 0, 1, 6, 6, 0}}}},
      // Classes at the end trail the piece before them, with a counter; on
      // the first piece the pattern is plain again and its offsets are its
      // whole length.
      {R"(ab\d\d)", {{}, {{"ab\x02\x02", 0, 2, 0, 4, 4, 1}}}},
      {R"(ab\dcd\s\.)", {{}, {{"ab", 0, 0, 1, 0, 5, 0}, {"\x02" "cd\x04\xff", 1, 2, 1, 5, 5, 1}}}},
      {R"(\D\.xy)", {{}, {{"\xfd\xff" "xy", 2, 0, 0, 4, 4, 0}}}},
      {"|41 42|c", {{}, {{"ABc", 0, 0, 0, 3, 3, 0}}}},
      {"x|41- 0a|y", {{}, {{"xA\ny", 0, 0, 0, 4, 4, 0}}}},
      {R"(a\n\r\x4f\|\\b)", {{}, {{"a\n\rO|\\b", 0, 0, 0, 7, 7, 0}}}},
      // Errors leave the rule in its tag with what was written.
      {R"(\d)", {{"invalid pattern: has only char class content and no fixed string part"}, {{"", 1, 0, 0, 0, 0, 0}}}},
      {"", {{"invalid pattern: has only char class content and no fixed string part"}, {{"", 0, 0, 0, 0, 0, 0}}}},
      {"|4|", {{"parse error in hexpipe"}, {{"", 0, 0, 0, 0, 0, 0}}}},
      {"|41", {{"unterminated hexpipe"}, {{"", 0, 0, 0, 0, 0, 0}}}},
      {"||", {{"parse error in pattern"}, {{"", 0, 0, 0, 0, 0, 0}}}},
      {R"(a\x4)", {{"missing escaped hex byte"}, {{"", 0, 0, 0, 0, 0, 0}}}},
      {R"(a\xg1)", {{"invalid escaped hex byte"}, {{"", 0, 0, 0, 0, 0, 0}}}},
      {R"(a\q)", {{"unrecognised escape sequence"}, {{"", 0, 0, 0, 0, 0, 0}}}},
      {R"(a\)", {{"missing escape char"}, {{"", 0, 0, 0, 0, 0, 0}}}},
      {R"(\)", {{"trailing \\ on pattern"}, {{"", 0, 0, 0, 0, 0, 0}}}},
      {std::string(256, 'x'), {{"pattern too long"}, {{"", 0, 0, 0, 0, 0, 0}}}},
  };
  for (const Case &c : cases) {
    const Compiled got = compile(c.pattern);
    EXPECT_EQ(got.errors, c.expected.errors) << c.pattern;
    // An assertion and not an expectation, since the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(got.pieces.size(), c.expected.pieces.size()) << c.pattern;
    for (size_t i = 0; i < got.pieces.size(); ++i) {
      const Piece &g = got.pieces[i], &e = c.expected.pieces[i];
      EXPECT_EQ(g.bytes, e.bytes) << c.pattern << " piece " << i;
      EXPECT_EQ((std::vector<int>{g.leading, g.trailing, g.extended, g.piece_end, g.chain_end, g.counter}),
                (std::vector<int>{e.leading, e.trailing, e.extended, e.piece_end, e.chain_end, e.counter}))
          << c.pattern << " piece " << i;
    }
  }
}

TEST(KxcPattern, PoolKeepsOnlyTheCompiledBytes) {
  CodeState s(KXC_MODE_TOP, 0);
  s.parse(R"(<fset><filter id="1"><rule pat="|61 62|\dc">pg</rule><rule pat="z">pg</rule></filter></fset>)");
  // The pipe and escape notation leaves nothing in the pool: the first rule adds ab, the class
  // code and c, and the second follows directly with z.
  EXPECT_EQ(s.pool(), "ab\x02" "cz");
}

TEST(KxcPattern, DistancesGrowByThePieceLength) {
  CodeState s(KXC_MODE_TOP, 0);
  EXPECT_EQ(errors_of(s.parse("<fset><filter id=\"1\"><rule pat=\"abc\" dist=\"3,10\">pg</rule>"
                              "<rule pat=\"abc\" offset=\"3,10\">pg</rule>"
                              "<rule pat=\"abc\" distmin=\"0\" within=\"4\">pg</rule></filter></fset>")),
            Lines{});
  const kxx_rule *r = static_cast<const kxx_rule *>(s.p->tag_rules[0].items);
  // For dist the length of abc is added to both limits, so 3,10 becomes 6,13. For offset one less
  // is added, giving 5,12. In the last rule the maximum 4 becomes 7.
  EXPECT_EQ(r[0].dist_min, 6);
  EXPECT_EQ(r[0].dist_max, 13);
  EXPECT_EQ(r[0].flags & KXX_RULE_OFFSET, 0);
  EXPECT_EQ(r[1].dist_min, 5);
  EXPECT_EQ(r[1].dist_max, 12);
  EXPECT_EQ(r[1].flags & KXX_RULE_OFFSET, KXX_RULE_OFFSET);
  EXPECT_EQ(r[2].dist_min, 0);  // a zero distance stays zero
  EXPECT_EQ(r[2].dist_max, 7);
}

TEST(KxcPattern, SixteenthExtendedPatternOfAFilter) {
  CodeState s(KXC_MODE_TOP, 0);
  // A pattern whose classes merge back is not counted as extended.
  std::string xml = R"(<fset><filter id="1"><rule pat="a\d\d">pg</rule>)";
  // The first 15 of these take two pieces each, indexes 1 to 30. The 16th is refused and leaves
  // one piece at 31, and the second filter adds 32 and 33, which makes 34 in total.
  for (int i = 0; i < 16; ++i) xml += R"(<rule pat="a\db">pg</rule>)";
  xml += R"(</filter><filter id="2"><rule pat="a\db">pg</rule></filter></fset>)";
  EXPECT_EQ(errors_of(s.parse(xml)), Lines{"too many extended patterns in filter(16)"});
  const std::vector<Piece> pieces = pieces_of(s);
  ASSERT_EQ(pieces.size(), 34u);
  EXPECT_EQ(pieces[0].extended, 0);
  EXPECT_EQ(pieces[0].trailing, 2);
  EXPECT_EQ(pieces[1].extended, 1);
  EXPECT_EQ(pieces[2].extended, 1);
  EXPECT_EQ(pieces[29].extended, 15);
  EXPECT_EQ(pieces[30].extended, 15);
  EXPECT_EQ(pieces[31].extended, 0);  // the 16th stays a single piece
  // Each filter counts from 1.
  EXPECT_EQ(pieces[32].extended, 1);
  EXPECT_EQ(pieces[33].extended, 1);
}
