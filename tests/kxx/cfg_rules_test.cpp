/*
 * Parses small filter sets and inspects the rule records the parser leaves in its state. The tests
 * cover which tag list a rule joins, how filter and content-type values flow into its fields,
 * where event rules go, and how startcount rules pair with counter elements. Expected messages
 * start with the line number in the XML text, so moving a line in a test's text changes them.
 * Content types and events are entered in the maps by hand before the parse, since rules refer to
 * them by id or name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfg_pragma.h"
#include "code_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// The index is not checked, so it must be below tag_count for that tag. Rules stand in the order
// they were parsed.
const kxx_rule &rule_at(const CodeState &s, int tag, int index) {
  return static_cast<const kxx_rule *>(s.p->tag_rules[tag].items)[index];
}

int tag_count(const CodeState &s, int tag) { return s.p->tag_rules[tag].count; }

}  // namespace

TEST(KxcRules, TagChoice) {
  CodeState s(KXC_MODE_TOP, 0);
  kxc_tags_reset();
  // A ctype attribute of 5 now resolves to content type 2, and that index, not 5, selects the
  // flags and appears in the rule records.
  imap_add(&s.p->content_type_ids, 5, 2);
  s.p->ct_flags[2] = 0x01 | 0x04;  // inbound, TCP
  EXPECT_EQ(s.parse("<fset><filter id=\"1\">"
                    "<rule pat=\"a\">pg</rule><bwd pat=\"b\">pg</bwd><rev pat=\"c\">pg</rev>"
                    "<uri pat=\"d\">pg</uri><uriquery pat=\"e\">pg</uriquery><fwd pat=\"f\" reverse=\"1\">pg</fwd>"
                    "<rule pat=\"g\" tag=\"uriquery\">pg</rule><rule pat=\"h\" tag=\"#9\">pg</rule>"
                    "</filter>"
                    // Inbound content type: tags 0 and 1 become 6 and 7.
                    "<filter id=\"2\" ctype=\"5\"><rule pat=\"i\">pg</rule><bwd pat=\"j\">pg</bwd></filter>"
                    // Under a pragma: its tag, except uri and uriquery; no inbound remap.
                    "<filter id=\"3\" ctype=\"5\">#pragma use_tag(\"setcount\")\n"
                    "<rule pat=\"k\">pg</rule><bwd pat=\"l\">pg</bwd><uri pat=\"m\">pg</uri></filter></fset>"),
            Lines{});
  // The thirteen patterns a to m fall out as follows: a in tag 0; b, c and the reversed f in 1; d
  // and m in 2; e and g in 3; k and l in 4; i in 6; j in 7; h in 9.
  const int counts[KXC_TAGS] = {1, 3, 2, 2, 2, 0, 1, 1, 0, 1};
  for (int tag = 0; tag < KXC_TAGS; ++tag) EXPECT_EQ(tag_count(s, tag), counts[tag]) << tag;
  EXPECT_EQ(s.p->highest_tag, 9);
  // The offset of a rule's pattern leads to its first character. Index 2 is f, as b and c joined
  // tag 1 earlier.
  EXPECT_EQ(s.p->byte_pool[rule_at(s, 1, 2).pool_offset], 'f');
  EXPECT_EQ(s.p->byte_pool[rule_at(s, 2, 1).pool_offset], 'm');
  EXPECT_EQ(s.p->byte_pool[rule_at(s, 4, 1).pool_offset], 'l');
  EXPECT_EQ(rule_at(s, 6, 0).flags, KXX_RULE_TCP | KXX_RULE_PG);
  EXPECT_EQ(rule_at(s, 6, 0).content_type, 2);
  EXPECT_EQ(s.p->pragma_tag, 0);  // the filter's end returns it to 0
}

TEST(KxcRules, RecordFieldsFlagsAndGap) {
  CodeState s(KXC_MODE_TOP, 0);
  imap_add(&s.p->content_type_ids, 5, 3);
  s.p->ct_flags[3] = 0x08;  // UDP
  s.p->fdef_count[3] = 2;   // the filter is the third of its content type
  Lines said = s.parse(
      "<fset><filter id=\"1\" ctype=\"5\" state=\"7\" cmask=\"3\" ctest=\"0x15\">\n"
      "<rule pat=\"ab\" gap=\"\\d\" distmax=\"9\" case=\"1\">pg</rule>\n"
      "<rule pat=\"cd\" state=\"2\" cmask=\"4\" ctest=\"6\" distmin=\"1\">pg</rule>\n"
      "<rule pat=\"ef\" gap=\"\\x\" loud=\"1\">pg</rule>\n"
      "<rule pat=\"gh\" gap=\"\\s\">pg</rule>\n"
      "</filter></fset>");
  EXPECT_EQ(said, (Lines{"4: error: invalid gap class", "4: error: unrecognised attribute", "",
                         "5: error: must specify (max)distance constraint with gap"}));
  const kxx_rule &a = rule_at(s, 0, 0);
  // Sequence numbers count from 0 within the content type, so the third filter has 2.
  EXPECT_EQ(a.sequence, 2);
  EXPECT_EQ(a.content_type, 3);
  EXPECT_EQ(a.state, 7);
  // The low four bits of ctest go above those of cmask: 0x15 and 3 give 0x53, and in the second
  // rule 6 and 4 give 0x64.
  EXPECT_EQ(a.nibbles, 0x53);
  EXPECT_EQ(a.gap, 0x02);
  // Distances are stored with the pattern's length added: 9 plus 2 for "ab" here, and 1 plus 2 for
  // "cd" below.
  EXPECT_EQ(a.dist_max, 11);
  EXPECT_EQ(a.flags, KXX_RULE_NOCASE | KXX_RULE_UDP | KXX_RULE_PG);
  EXPECT_EQ(a.first_op, 1);
  const kxx_rule &b = rule_at(s, 0, 1);
  // The rule's own state replaces the 7 it would take from its filter.
  EXPECT_EQ(b.state, 2);
  EXPECT_EQ(b.nibbles, 0x64);
  EXPECT_EQ(b.dist_min, 3);
  // pg, then the two BREAKs that close the first rule.
  EXPECT_EQ(b.first_op, 4);
  // Index 3 shows that the faulty third rule still took a place, and the gap is stored although
  // its missing distance was reported.
  EXPECT_EQ(rule_at(s, 0, 3).gap, 0x04);
}

TEST(KxcRules, EventRulesAndRuleEndChecks) {
  CodeState s(KXC_MODE_TOP, 0);
  smap_add(&s.p->events, "login", 3);
  Lines said = s.parse(
      "<fset><filter id=\"1\">\n"
      "<rule event=\"login\">pg</rule>\n"
      "<rule event=\"nope\" pat=\"x\">pg</rule>\n"
      "<rule pat=\"a\"/>\n"
      "<rule pat=\"b\">jump 5</rule>\n"
      "<rule/>\n"
      "</filter></fset>");
  EXPECT_EQ(said, (Lines{"3: error: pattern cannot be specified for event rule",
                         "3: error: event name 'nope' not defined", "4: note: rule does not have code block",
                         "5: error: jump outside instruction block"}));
  // Five rule elements give two event records and two in tag 0. The first event record is read
  // below, hence the ASSERT.
  ASSERT_EQ(s.p->event_rules.count, 2);
  const kxx_rule &event = static_cast<const kxx_rule *>(s.p->event_rules.items)[0];
  // An event rule has no pattern, so this field carries the event's number from the map, 3 for
  // "login".
  EXPECT_EQ(event.pool_offset, 3u);
  EXPECT_EQ(event.first_op, 1);
  EXPECT_EQ(tag_count(s, 0), 2);  // event rules go into no tag
  EXPECT_EQ(s.p->filter_count, 2);
}

TEST(KxcRules, CountersInitRulesAndPg) {
  CodeState s(KXC_MODE_TOP, 0);
  Lines said = s.parse(
      "<fset><filter id=\"1\">\n"
      "<counter pat=\"x\">pg</counter>\n"
      "<rule pat=\"ab\">startcount</rule>\n"
      "<counter pat=\"cd\">pg</counter>\n"
      "<bwd pat=\"ef\\d\">startcount</bwd>\n"
      "<counter>pg</counter>\n"
      "<init>pg</init>\n"
      "<rule pat=\"gh\">startcount</rule>\n"
      "<rule pat=\"ij\">pg</rule>\n"
      "</filter></fset>");
  // The ignored counter's code is text outside any rule.
  EXPECT_EQ(said, (Lines{"2: error: counter without rule", "2: note: spurious non comment text between elements",
                         "9: error: missing counter", "10: error: missing counter"}));
  // Tag 0: ab (counter 1), its counter cd, the init rule, gh (counter 2), ij.
  EXPECT_EQ(tag_count(s, 0), 5);
  EXPECT_EQ(rule_at(s, 0, 0).counter, 1);
  EXPECT_EQ(rule_at(s, 0, 0).flags, KXX_RULE_STARTCOUNT);
  EXPECT_EQ(rule_at(s, 0, 1).flags, KXX_RULE_PG);
  // An init rule matches no text, so it sits in tag 0 with length 0 and is told apart by its flag.
  EXPECT_EQ(rule_at(s, 0, 2).flags, KXX_RULE_INIT | KXX_RULE_PG);
  EXPECT_EQ(rule_at(s, 0, 2).length, 0);
  EXPECT_EQ(rule_at(s, 0, 3).counter, 2);
  // The table is indexed by counter number and holds the index of the counter's rule within the
  // tag: counter 1 leads to rule 1, "cd".
  EXPECT_EQ(s.p->tags[0].counter_table[1], 1);
  EXPECT_EQ(s.p->tags[0].init_count, 1);
  EXPECT_EQ(s.p->tags[0].counter_count, 2);
  EXPECT_EQ(s.p->tags[0].counter_rule_count, 2);
  // Tag 1: ef with a trailing class holds counter 1, startcount takes 2 for
  // the counter element, which follows in tag 1.
  EXPECT_EQ(tag_count(s, 1), 2);
  EXPECT_EQ(rule_at(s, 1, 0).counter, 1);
  EXPECT_EQ(rule_at(s, 1, 0).trailing, 1);
  EXPECT_EQ(s.p->tags[1].counter_count, 2);
  EXPECT_EQ(s.p->tags[1].counter_table[2], 1);
  EXPECT_EQ(s.p->counter_pending, 0);  // the filter's end reported it
}
