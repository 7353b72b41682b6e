// Lexer types: the words of each type-program element, the closing words of
// its constructs, the tables it feeds and its diagnostics.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "code_fixture.h"
#include "hpstring.h"

namespace {

using Words = std::vector<std::pair<int32_t, int32_t>>;
// Stands in for the argument only; the code of such a word is still compared. It serves for pool
// offsets, which depend on what was stored earlier.
const int32_t ANY = INT32_MIN;  // a byte-pool offset, checked elsewhere

// A content type open in parser mode 6, ready for type elements.
struct TypeState : CodeState {
  // Instructions already in the state are left out of the open code block, so they are not taken
  // for code belonging to the first type.
  TypeState() : CodeState(KXC_MODE_CONTENT_TYPE, 1) { p->code_block_start = p->subops.count; }

  // Parses a further document into the same state. An expat parser cannot take a second document
  // once the first is finished, so the old one is freed and cleared first. The tables and name
  // maps stay, which lets a later type refer to an earlier one.
  std::vector<std::string> parse_more(const std::string &xml) {
    if (p->parser)
      XML_ParserFree(p->parser);
    p->parser = nullptr;
    return parse(xml);
  }

  // The words from `from`, each label jump resolved as the driver does.
  Words words(int32_t from, int32_t to) const {
    const kxx_type_word *w = static_cast<const kxx_type_word *>(p->typetab.items);
    Words out;
    for (int32_t i = from; i < to; ++i) {
      // A label jump holds a label number, which says nothing to a reader of the test. Looking it
      // up gives the index of the target word, so the expected lists can state where a jump lands.
      if (w[i].code == KXC_TW_LABEL_JUMP)
        out.push_back({KXC_TW_INDEX_JUMP, imap_find(p->type_labels, w[i].arg)});
      else
        out.push_back({w[i].code, w[i].arg});
    }
    return out;
  }
};

// Drops the line number and severity by cutting after the last colon that is followed by a space.
// The space matters: "type name plain is not of form prefix:name" has a bare colon inside the
// message, and that must not be cut.
std::vector<std::string> messages(const std::vector<std::string> &lines) {
  std::vector<std::string> out;
  for (const std::string &line : lines) {
    size_t colon = line.rfind(": ");
    // A line without such a colon is kept as it is, so unexpected output still shows up in the
    // comparison.
    out.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
  }
  return out;
}

// Arguments that point at words are indexes into the whole type table. The header takes index 0,
// so the first word listed here is number 1.
struct Case {
  const char *body;  // children of one type
  Words words;       // between the header and the end word
  std::vector<std::string> diagnostics;
};

// To check a jump, count from 1. In the if/then/else case the words are byte 1, {37, 5} 2, byte 3,
// {36, 6} 4 and byte 5. The then word goes to 5, the else body, when the condition fails, and the
// jump at 4 skips to 6, just past the construct. A {45, n} or {39, n} before a jump out undoes the
// n try or limit levels still open at that point.
TEST(Typedef, ElementsCompileToTheirWords) {
  // Closing words point back at their body. For a limit opened at word 1 the end word holds 2, the
  // first word inside it, or 0 when the limit is empty. The while loop with a limit shows both
  // directions: its do word at 2 and the break at 5 go to 9, past the loop, while the continue at
  // 7 and the loop's own end at 8 return to 1, where the condition begins.
  const Case cases[] = {
      {"<le/><int2/><int min='1' max='9'/>", {{1, 0}, {2, 0}, {24, 1}, {25, 9}}, {}},
      {"<bigendian/><int4/>", {{4, 0}}, {}},
      {"<int2/>", {{0, 0}}, {"no preceeding default endian in type"}},
      {"<byte min='5' max='2'/>", {{0, 1}, {24, 5}, {25, 2}}, {"int constraint error min > max"}},
      {"<string pat='Ab'/><istr pat='Xy' hold='1'/>", {{7, 0}, {8, 1}}, {}},
      {"<string/>", {}, {"missing pat attribute"}},
      {"<dstring reg='2' nocase='1' hold='1'/>", {{11, 2}, {8, -1}, {12, 0}}, {}},
      {"<dstring/>", {{10, -1}, {7, -1}, {12, 0}}, {"missing <reg> for dstring"}},
      {"<regex pat='a+b'/>", {{13, 0}}, {}},
      {"<regex pat='aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'/>", {{13, 0}}, {"error in regexp"}},
      {"<limit len='4'><byte/></limit>", {{40, 4}, {0, 1}, {41, 2}}, {}},
      {"<limit len='4'/><string pat='a'/>", {{40, 4}, {7, 0}, {41, 0}}, {}},
      {"<limit len='4'/>", {{40, 4}, {41, 0}}, {}},
      {"<limit/>", {{40, 0}, {41, 0}}, {"limit missing required len attribute"}},
      {"<bytescan byte='10'/><bytescan pat='A'/>", {{14, 10}, {14, 65}}, {}},
      {"<bytescan byte='300'/>", {{14, 300}}, {"byte scan out of range"}},
      {"<bytescan pat='\xc3\xa9'/>", {{14, -61}}, {"byte scan out of range"}},
      {"<bytescan/>", {{14, -1}}, {"byte scan out of range"}},
      {"<munch pat='^ab'/><munch pat='ab'/>", {{15, 0}, {15, 1}}, {}},
      {"<munch/>", {}, {"missing munch set"}},
      {"<tok delim=','/><tok pat=';' cont=''/>", {{48, 0}, {16, ANY}, {16, ANY}}, {}},
      {"<tok/>", {}, {"missing delim set"}},
      {"<tokbuf><tokclr/></tokbuf>", {{46, 0}, {48, 0}, {47, 2}}, {}},
      {"<tokcmp pat='x'/><tokcmp/>", {{49, ANY}}, {"missing tokcmp pat"}},
      {"<plug plug='http:get'/><plug plug='http:socks'/><plug plug='x'/><plug/>",
       {{51, 6}, {51, 16}},
       {"plug name 'x' not known", "missing plugin name"}},
      {"<dbg dbg='hi'/><dbg/>", {{52, ANY}}, {"missing dbg name"}},
      {"<ret/><t/><f/><peek/>", {{55, 0}, {53, 0}, {54, 0}, {17, 1}}, {}},
      {"<hex/><dec/><num base='8'/><num base='20'/>",
       {{50, 0}, {18, 16}, {50, 0}, {18, 10}, {50, 0}, {18, 8}, {50, 0}, {18, 20}},
       {"unsupported base"}},
      {"<blob len='7'/><skip levels='2'/><skip/>", {{5, 7}, {27, 2}, {28, 2}, {27, 0}, {28, 0}}, {}},
      {"<scan tag='3'/><process break=''/><scan foo='1'/>",
       {{27, 0}, {29, 3}, {26, 0}, {27, 0}, {29, 0}},
       {"unrecognised attribute"}},
      {"<loop/><byte/><rep/>", {{31, 0}, {0, 1}, {32, 2}}, {}},
      {"<rep/>", {{32, 0}}, {"no loop start defined for rep"}},
      {"<loop/><loop/>", {{31, 0}, {31, 0}}, {"nested loop not allowed"}},
      {"<choice><case val='1'><byte/></case><case default=''/></choice>",
       {{20, 0}, {22, 1}, {0, 1}, {33, 8}, {23, 0}, {33, 8}, {21, 0}},
       {}},
      {"<case val='1'/>", {{22, 1}, {33, 0}}, {"case can only be used inside a choice"}},
      {"<choice><choice/></choice>", {{20, 0}, {20, 0}, {21, 0}, {21, 0}}, {"choices can not be nested"}},
      {"<while><byte/><do/><limit len='1'><break/></limit><continue/></while>",
       {{0, 1}, {38, 9}, {40, 1}, {39, 1}, {36, 9}, {41, 4}, {36, 1}, {36, 1}},
       {}},
      // A try right after the do: its label and the loop's no longer meet.
      {"<while><do/><try><continue/></try></while>",
       {{38, 11}, {42, 7}, {39, 1}, {36, 1}, {45, 2}, {36, 9}, {44, 2}, {45, 2}, {43, 2}, {36, 1}},
       {}},
      {"<while><do/><tokbuf><break/></tokbuf></while>",
       {{38, 7}, {46, 0}, {39, 1}, {36, 7}, {47, 3}, {36, 1}},
       {}},
      {"<break/>", {}, {"break/continue not within loop"}},
      {"<do/>", {{38, 0}}, {"do must be inside while loop"}},
      {"<while><byte/></while>", {{0, 1}}, {"error in while loop, possible missing <do/> clause?"}},
      {"<try><byte/><catch/><byte/></try>", {{42, 4}, {0, 1}, {36, 7}, {44, 1}, {0, 1}, {45, 1}, {43, 1}}, {}},
      {"<catch/>", {}, {"catch must be at top level inside try block"}},
      {"<if><byte/><then/><byte/><else/><byte/></if>", {{0, 1}, {37, 5}, {0, 1}, {36, 6}, {0, 1}}, {}},
      {"<if><byte/><then/><byte/></if>", {{0, 1}, {37, 4}, {0, 1}}, {}},
      {"<if><byte/><then/><byte/><elseif/><byte/><then/><byte/></if>",
       {{0, 1}, {37, 5}, {0, 1}, {36, 8}, {0, 1}, {37, 8}, {0, 1}},
       {}},
      // A then right after its if stands at the if's own position.
      {"<if><then/><byte/><else/><byte/></if>", {{37, 1}, {0, 1}, {0, 1}}, {"extraneous else clause"}},
      // A try opened at the if's position: each keeps its own target.
      {"<if><try><byte/></try><then/><byte/><else/><byte/></if>",
       {{42, 5}, {0, 1}, {45, 1}, {36, 7}, {44, 1}, {45, 1}, {43, 1}, {37, 11}, {0, 1}, {36, 12}, {0, 1}},
       {}},
      {"<then/>", {}, {"<then/> not directly inside <if>"}},
      {"<if><byte/></if>", {{0, 1}}, {"missing <then> clause"}},
      {"<if><byte/><then/><then/></if>", {{0, 1}, {37, 3}}, {"misplaced <then/> clause"}},
      {"<if><byte/><else/><then/></if>", {{0, 1}, {37, 3}}, {"else without preceding <then> clause"}},
      {"<zed/>", {}, {"unrecognised element"}},
  };
  for (const Case &c : cases) {
    // A new state for each case makes string, pattern and class numbers start at 0 again, as the
    // expected words assume.
    TypeState s;
    std::vector<std::string> lines = messages(s.parse(std::string("<type name='a:t'>") + c.body + "</type>"));
    EXPECT_EQ(lines, c.diagnostics) << c.body;
    const int32_t n = s.p->typetab.count;
    // The header and end words must both exist before the first and last items are read.
    ASSERT_GE(n, 2) << c.body;
    EXPECT_EQ(static_cast<kxx_type_word *>(s.p->typetab.items)[0].code, 55) << c.body;
    EXPECT_EQ(static_cast<kxx_type_word *>(s.p->typetab.items)[n - 1].code, 55) << c.body;
    // Leaves out the header and the end word, which were checked just above.
    Words got = s.words(1, n - 1);
    EXPECT_EQ(got.size(), c.words.size()) << c.body;
    // The size check above does not stop the test, so the loop ends at the shorter list and the
    // words both lists have are still compared.
    for (size_t i = 0; i < got.size() && i < c.words.size(); ++i) {
      // The number printed is the index in the type table, the same one that jump arguments use.
      EXPECT_EQ(got[i].first, c.words[i].first) << c.body << " word " << i + 1;
      if (c.words[i].second != ANY) {
        EXPECT_EQ(got[i].second, c.words[i].second) << c.body << " word " << i + 1;
      }
    }
  }
}

TEST(Typedef, TablesHoldStringsPatternsAndClasses) {
  TypeState s;
  EXPECT_EQ(s.parse("<type name='a:t'><istr pat='AbC' hold='1'/><string pat='Q'/>"
                    "<munch pat='^ab'/><munch pat='ab'/><regex pat='x+y'/><tok delim=','/></type>"),
            std::vector<std::string>{});
  ASSERT_EQ(s.p->hp_tables.count, 2);
  const hp_table *hp = static_cast<const hp_table *>(s.p->hp_tables.items);
  // The pool entry begins with a length byte, so the text starts one further on. The pattern AbC
  // comes from istr, which ignores case, and is stored in lower case.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(s.p->byte_pool) + hp[0].pool_offset + 1, 3), "abc");
  EXPECT_EQ(s.p->byte_pool[hp[0].pool_offset], 3);
  EXPECT_EQ(hp[0].nocase, 1);
  EXPECT_EQ(hp[0].length, 3);
  // The skip table tells how far a search may move on after seeing a byte. In "abc" the a stands
  // two places before the end, giving 2, and a byte that does not occur gives the full length, 3.
  EXPECT_EQ(hp[0].skip['a'], 2);
  EXPECT_EQ(hp[0].skip['z'], 3);
  EXPECT_EQ(hp[1].nocase, 0);
  EXPECT_EQ(s.p->byte_pool[hp[1].pool_offset + 1], 'Q');
  ASSERT_EQ(s.p->class_tables.count, 2);
  const kxx_class_table *classes = static_cast<const kxx_class_table *>(s.p->class_tables.items);
  // The first class was written with a leading ^ and the second without, so the same two letters
  // are the excluded ones in one and the members in the other. Members are marked 0xFF in the
  // negated class and 1 in the plain one.
  for (int b = 0; b < 256; ++b) {
    const bool listed = b == 'a' || b == 'b';
    EXPECT_EQ(classes[0].bytes[b], listed ? 0 : 0xFF) << b;
    EXPECT_EQ(classes[1].bytes[b], listed ? 1 : 0) << b;
  }
  EXPECT_EQ(s.p->bp_patterns.count, 1);
  const kxx_type_word *w = static_cast<const kxx_type_word *>(s.p->typetab.items);
  // Word 7 follows from the order of the elements: header 0, two strings, two munches, the regex
  // at 5, then tok, which writes two words, 6 and 7. The second one holds the offset of its
  // delimiter set.
  EXPECT_EQ(w[7].code, 16);
  // The set is stored as a length byte followed by the characters.
  EXPECT_EQ(s.p->byte_pool[w[7].arg], 1);
  EXPECT_EQ(s.p->byte_pool[w[7].arg + 1], ',');
}

TEST(Typedef, TypeHeaderNamesAndReferences) {
  TypeState s;
  kxc_add_break(s.p);  // the instruction record that receives the name's copy
  // Moves the start of the code block past the record just added, so that it does not count as
  // code waiting to be linked into the type.
  s.p->code_block_start = s.p->subops.count;
  EXPECT_EQ(messages(s.parse("<type name='a:one'><byte/></type>")), std::vector<std::string>{});
  // A type's name maps to the word after its header, so the first type is found at 1 and not at 0.
  EXPECT_EQ(smap_find(s.p->types, "a:one"), 1);
  const kxx_type_word *w = static_cast<const kxx_type_word *>(s.p->typetab.items);
  EXPECT_STREQ(reinterpret_cast<const char *>(s.p->byte_pool) + w[0].arg, "a:one");
  const kxx_subop *ops = static_cast<const kxx_subop *>(s.p->subops.items);
  // The name is stored twice. The header word and the instruction record refer to separate copies
  // in the pool.
  EXPECT_NE(ops[1].a, uint32_t(w[0].arg));
  EXPECT_STREQ(reinterpret_cast<const char *>(s.p->byte_pool) + ops[1].a, "a:one");

  // Uses the type from the previous document in three ways: by struct, by onerror and as an
  // element of its own name. Types must be defined before use, so a:later is an unrecognised
  // element and adds no word. A struct or onerror whose name is unknown or missing still adds its
  // word, with -1 as the target.
  EXPECT_EQ(messages(s.parse_more("<type name='a:two'><struct name='a:one'/><onerror handler='a:one'/><a:one/>"
                                  "<struct name='x:no'/><onerror handler='x:no'/><a:later/><struct/><onerror/></type>")),
            (std::vector<std::string>{"struct name not found", "handler struct name not found", "unrecognised element",
                                      "missing <name> for type", "missing handler= for <onerror>"}));
  // The first type took words 0 to 2, so this header is word 3 and the body starts at 4.
  EXPECT_EQ(smap_find(s.p->types, "a:two"), 4);
  EXPECT_EQ(s.words(4, s.p->typetab.count),
            (Words{{6, 1}, {34, 1}, {6, 1}, {6, -1}, {34, -1}, {6, -1}, {34, -1}, {55, 0}}));

  const int32_t before = s.p->typetab.count;
  // A name without a prefix is reported but still defined, which is why the same text gives a
  // second message when it is parsed again.
  EXPECT_EQ(messages(s.parse_more("<type name='plain'/>")),
            std::vector<std::string>{"type name plain is not of form prefix:name"});
  EXPECT_EQ(smap_find(s.p->types, "plain"), before + 1);
  EXPECT_EQ(messages(s.parse_more("<type name='plain'/>")),
            (std::vector<std::string>{"type name plain is not of form prefix:name", "duplicate type definition plain"}));
  EXPECT_EQ(messages(s.parse_more("<type bad='1'/>")),
            (std::vector<std::string>{"unrecognised attribute", "missing <name> for type"}));
  // Even after a type with errors, the parser must be back in the enclosing mode with the typedef
  // flag cleared, or what follows would be read as part of the type.
  EXPECT_EQ(s.p->mode, KXC_MODE_CONTENT_TYPE);
  EXPECT_EQ(s.p->block_flags & KXC_IN_TYPEDEF, 0);
}

TEST(Typedef, CodeBetweenElementsAndExec) {
  TypeState s;
  // Code positions are compared relative to this, since the state already holds instructions at
  // the start.
  const int32_t first = s.p->subops.count;
  EXPECT_EQ(messages(s.parse("<type name='a:t'>jump 1<byte/>jump 2<exec>modremove 4</exec><exec/>"
                             "<exec>jump 3</exec>jump 4</type>")),
            std::vector<std::string>{"empty exec block"});
  // jump 1 + two BREAKs, then jump 2 + two, modremove + two, jump 3 + two, jump 4 + two.
  EXPECT_EQ(s.words(1, s.p->typetab.count),
            (Words{{30, first}, {0, 1}, {30, first + 3}, {27, 0}, {30, first + 6}, {30, first + 9}, {55, 0}}));
  // Five pieces of code with three records each: the instruction and the two BREAKs that close it.
  EXPECT_EQ(s.p->subops.count, first + 15);
  const kxx_subop *ops = static_cast<const kxx_subop *>(s.p->subops.items);
  // These are the second and third records of each group of three. The instructions themselves
  // stand at 0, 3, 6, 9 and 12, the offsets used by the words above, except that 12 has no word.
  for (int32_t i : {1, 2, 4, 5, 7, 8, 10, 11, 13, 14})
    EXPECT_EQ(ops[first + i].opcode, KXC_OP_BREAK) << i;
  EXPECT_EQ(ops[first + 12].opcode, KXC_OP_JUMP);  // jump 4: closed, not linked
}

}  // namespace
