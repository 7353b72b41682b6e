/*
 * Builds small tries from hand-picked patterns, compiles them and compares the resulting arrays
 * with values worked out by hand. A typical test calls add for its patterns, then compile, then
 * reads set_ through the fixture's helpers; tags count the added patterns from 1. Tests that must
 * stop between the stages call add_faillinks, optimizepattern and compilepattern themselves, in
 * that order. Rule ids and the kxc_ output settings reach beyond one builder, so a test that
 * changes them has to mind what runs next.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ac_build.h"
#include "kxc_globals.h"
#include "kxx_alloc.h"
#include "trie_fixture.h"

namespace {

// The byte sits in bits 0 to 7 and the code starts at bit 12, which leaves it 20 bits. State 10
// with both flags has code 43 (0x2b), which with 'e' (0x65) gives 0x2b065.
constexpr int32_t sparse_word(unsigned char byte, uint32_t code) {
  return static_cast<int32_t>(byte | (code << 12));
}

// Expected dense row: the given lower-case entries, their upper-case copies,
// every other byte `rest`.
std::vector<int32_t> dense_row(const std::map<unsigned char, int32_t> &entries, int32_t rest = 0) {
  std::vector<int32_t> row(256, rest);
  for (const auto &[byte, code] : entries) {
    row[byte] = code;
    row[trupper[byte]] = code;
  }
  return row;
}

std::vector<int32_t> row_of(const int32_t *row) { return std::vector<int32_t>(row, row + 256); }

// abcde, bcde, cd (TCP), ABCDE (UDP): numbering, rows, sparse and fail
// words, rule runs and counts worked out by hand.
TEST_F(TrieTest, CompiledArraysFollowTheDataModel) {
  // Tags follow the order of these calls: abcde is 1, bcde 2, cd 3 and ABCDE 4. The last folds
  // onto the path of abcde and adds a rule but no state.
  add("abcde");
  add("bcde");
  add("cd", AC_RUN_ANY_TCP);
  add("ABCDE", AC_RUN_ANY_UDP);
  compile(/*counter_count=*/2, /*extra_rule_count=*/3);

  // Dense states (depth <= 3) in creation order, then the sparse ones.
  const std::map<std::string, uint32_t> numbers = {
      {"", 0},    {"a", 1},   {"ab", 2},  {"abc", 3},    {"b", 4},      {"bc", 5},
      {"bcd", 6}, {"c", 7},   {"cd", 8},  {"abcd", 9},   {"abcde", 10}, {"bcde", 11}};
  for (const auto &[path, number] : numbers) EXPECT_EQ(number, number_of(path)) << path;

  EXPECT_EQ(12u, set_.state_count);
  EXPECT_EQ(12u, set_.compressed_count);
  EXPECT_EQ(9u, set_.dense_count);
  EXPECT_EQ(9u, set_.first_oneway);
  EXPECT_EQ(9u, set_.first_matching);
  EXPECT_EQ(4u, set_.sparse_count);  // three sparse states, one child
  // abcde holds three rules and abcd, bcd, bcde and cd one each: 3 + 4 = 7, more than the four
  // patterns because inherited rules are counted again.
  EXPECT_EQ(7u, set_.rule_count);

  // Codes: number x 4, +2 sparse target, +1 target with rules.
  const std::map<unsigned char, int32_t> from_root = {{'a', 4}, {'b', 16}, {'c', 28}};
  EXPECT_EQ(dense_row(from_root), row_of(row(0)));
  auto ab = from_root;
  // The state's own child wins over the root's entry: in ab, 'c' leads on to abc (3 x 4 = 12), not
  // back to c (28).
  ab['c'] = 12;
  EXPECT_EQ(dense_row(ab), row_of(row(2)));
  auto abc = from_root;
  // Bit 0 is set although no pattern ends at abcd, because its suffix cd brings a rule along: 36 +
  // 2 + 1 = 39.
  abc['d'] = 9 * 4 + 2 + 1;
  EXPECT_EQ(dense_row(abc), row_of(row(3)));
  auto bc = from_root;
  bc['d'] = 6 * 4 + 1;
  EXPECT_EQ(dense_row(bc), row_of(row(5)));
  auto bcd = from_root;
  bcd['e'] = 11 * 4 + 2 + 1;
  EXPECT_EQ(dense_row(bcd), row_of(row(6)));
  EXPECT_EQ(dense_row(from_root), row_of(row(8)));

  EXPECT_EQ((std::vector<int32_t>{sparse_word('e', 10 * 4 + 2 + 1), KXX_SPARSE_END}), sparse_words(9));
  EXPECT_EQ((std::vector<int32_t>{KXX_SPARSE_END}), sparse_words(10));
  EXPECT_EQ((std::vector<int32_t>{KXX_SPARSE_END}), sparse_words(11));
  // State 9 uses words 0 and 1, state 10 word 2 and state 11 word 3. The value 0 is both the true
  // start of state 9 and the filler of dense states, so compare a state number with dense_count
  // before using its index.
  EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3}),
            std::vector<int32_t>(set_.sparse_index, set_.sparse_index + 12));

  // Fail state number x 2, +1 when it is sparse (abcde fails to bcde).
  EXPECT_EQ((std::vector<int32_t>{0, 0, 8, 10, 0, 14, 16, 0, 0, 12, 23, 0}),
            std::vector<int32_t>(set_.fail, set_.fail + 12));
  // Runs are laid out in creation order of their states.
  EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0, 0, 0, 5, 0, 7, 1, 2, 6}),
            std::vector<int32_t>(set_.match, set_.match + 12));

  struct Entry {
    int tag;
    unsigned char flags;
  };
  // match[10] is 2, so the run of abcde covers entries 2 to 4 and stops at AC_RUN_END. Its first
  // entry also speaks for the rest: tag 1 was added without a protocol flag, yet carries
  // AC_RUN_ANY_UDP because tag 4 has it. A run of one entry counts as having equal lengths.
  const std::vector<Entry> entries = {
      {3, AC_RUN_SAME_LENGTH | AC_RUN_ANY_TCP | AC_RUN_END},  // abcd: cd
      {1, AC_RUN_ANY_UDP},                                           // abcde: lengths differ
      {2, 0},
      {4, AC_RUN_ANY_UDP | AC_RUN_END},
      {3, AC_RUN_SAME_LENGTH | AC_RUN_ANY_TCP | AC_RUN_END},  // bcd
      {2, AC_RUN_SAME_LENGTH | AC_RUN_END},                   // bcde
      {3, AC_RUN_SAME_LENGTH | AC_RUN_ANY_TCP | AC_RUN_END},  // cd
  };
  // Entries count from 1 because a match value of 0 means that a state has no rules.
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(entries[i].tag, rule_tag(entry(i + 1)));
    EXPECT_EQ(entries[i].flags, entry(i + 1)[AC_RULE_FLAGS_BYTE]);
    EXPECT_EQ(rules_[entries[i].tag - 1].bytes[AC_RULE_LENGTH_BYTE], entry(i + 1)[AC_RULE_LENGTH_BYTE]);
  }
  // Entry 0 and the room after the runs stay empty; so do aux and counters.
  const size_t total_entries = 7 + 3 + 1;
  for (size_t i : {size_t{0}, size_t{8}, total_entries - 1})
    for (int b = 0; b < KXX_RULE_ENTRY_SIZE; ++b) EXPECT_EQ(0, entry(i)[b]) << i;
  for (size_t i = 0; i < total_entries * KXX_RULE_AUX_SIZE; ++i) ASSERT_EQ(0, set_.rule_aux[i]);
  EXPECT_EQ(0, set_.counters[0] | set_.counters[1] | set_.counters[2]);
}

TEST_F(TrieTest, InsertRuleKeepsIdOrderAndRefusesDuplicates) {
  ac_rule *list = nullptr;
  int record = 0;
  // Result 1 means inserted, 0 that the id is already in the list. The four calls pass the same
  // record, so the id alone makes a duplicate.
  EXPECT_EQ(1, insertrule1(&list, &record, 5));
  EXPECT_EQ(1, insertrule1(&list, &record, 2));
  EXPECT_EQ(1, insertrule1(&list, &record, 9));
  EXPECT_EQ(0, insertrule1(&list, &record, 5));
  std::vector<uint32_t> ids;
  for (ac_rule *rule = list; rule != nullptr; rule = rule->next) ids.push_back(rule->id);
  EXPECT_EQ((std::vector<uint32_t>{2, 5, 9}), ids);
  while (list != nullptr) {
    ac_rule *next = list->next;
    free(list);
    list = next;
  }
}

TEST_F(TrieTest, CaseVariantsEndInOneState) {
  add("ABC");
  add("abc");
  compile();
  EXPECT_EQ(4u, set_.state_count);
  EXPECT_EQ(2u, state_at("abc")->rule_count);
  EXPECT_EQ((std::vector<int>{1, 2}), run_tags(number_of("abc")));
}

TEST_F(TrieTest, SuffixPatternJoinsTheLongerOneInInsertionOrder) {
  add("ab");
  add("xab");
  add("yz");
  add("ayz");
  compile();
  // xab reaches ab through its fail link and takes over rule 1. The inherited rule goes before the
  // state's own because its id is lower.
  EXPECT_EQ((std::vector<int>{1, 2}), run_tags(number_of("xab")));
  EXPECT_EQ((std::vector<int>{3, 4}), run_tags(number_of("ayz")));
  EXPECT_EQ((std::vector<int>{1}), run_tags(number_of("ab")));
}

TEST_F(TrieTest, EmptyPatternPutsItsRuleOnTheRoot) {
  add("");
  add("ab");
  compile();
  EXPECT_EQ(1, set_.match[0]);
  EXPECT_EQ((std::vector<int>{1}), run_tags(0));
  // Every code into the root carries bit 0; every state inherits the rule.
  EXPECT_EQ(dense_row({{'a', 1 * 4 + 1}}, 1), row_of(row(0)));
  EXPECT_EQ(dense_row({{'a', 1 * 4 + 1}, {'b', 2 * 4 + 1}}, 1), row_of(row(number_of("a"))));
  EXPECT_EQ((std::vector<int>{1, 2}), run_tags(number_of("ab")));
  EXPECT_EQ(4u, set_.rule_count);
}

TEST_F(TrieTest, TagWithoutPatternsGetsOneDenseState) {
  // Junk values show that compiling sets these fields itself instead of relying on a zeroed
  // struct.
  set_.reserved_28 = set_.reserved_44 = 0x5a5a5a5a;
  set_.first_oneway = 99;
  compile(/*counter_count=*/1, /*extra_rule_count=*/2);
  EXPECT_EQ(0u, set_.reserved_28 | set_.reserved_44);
  EXPECT_EQ(1u, set_.counter_count);
  EXPECT_EQ(2u, set_.extra_rule_count);
  EXPECT_EQ(1u, set_.first_oneway);
  EXPECT_EQ(1u, set_.state_count);
  EXPECT_EQ(1u, set_.dense_count);
  EXPECT_EQ(0u, set_.sparse_count);
  EXPECT_EQ(0u, set_.rule_count);
  EXPECT_EQ(std::vector<int32_t>(256, 0), row_of(row(0)));
  EXPECT_EQ(0, set_.fail[0]);
  EXPECT_EQ(0, set_.match[0]);
  EXPECT_EQ(0, entry(2)[0]);  // room for the appended entries
}

TEST_F(TrieTest, OneBytePatternsGiveANormalAutomaton) {
  add("a");
  add("B");
  compile();
  EXPECT_EQ(3u, set_.state_count);
  EXPECT_EQ(3u, set_.dense_count);
  EXPECT_EQ(dense_row({{'a', 1 * 4 + 1}, {'b', 2 * 4 + 1}}), row_of(row(0)));
  EXPECT_EQ(dense_row({{'a', 1 * 4 + 1}, {'b', 2 * 4 + 1}}), row_of(row(1)));
}

TEST_F(TrieTest, DepthFourStateIsSparseWithFourChildrenAndDenseWithFive) {
  for (const char *pattern : {"abcde", "abcdf", "abcdg", "abcdh"}) add(pattern);
  compile();
  const uint32_t abcd = number_of("abcd");
  EXPECT_EQ(4u, set_.dense_count);
  EXPECT_GE(abcd, set_.dense_count);
  std::vector<int32_t> expected;
  for (const char *leaf : {"abcde", "abcdf", "abcdg", "abcdh"})
    expected.push_back(sparse_word(leaf[4], number_of(leaf) * 4 + 2 + 1));
  expected.push_back(KXX_SPARSE_END);
  EXPECT_EQ(expected, sparse_words(abcd));
  EXPECT_EQ(5u + 4u, set_.sparse_count);

  // The second half needs an empty builder and set. The pair must end in SetUp because gtest runs
  // TearDown once more after the test.
  TearDown();
  SetUp();
  for (const char *pattern : {"abcde", "abcdf", "abcdg", "abcdh", "abcdi"}) add(pattern);
  compile();
  EXPECT_EQ(5u, set_.dense_count);
  EXPECT_LT(number_of("abcd"), set_.dense_count);
  std::map<unsigned char, int32_t> entries = {{'a', 4}};
  for (const char *leaf : {"abcde", "abcdf", "abcdg", "abcdh", "abcdi"})
    entries[static_cast<unsigned char>(leaf[4])] = static_cast<int32_t>(number_of(leaf) * 4 + 2 + 1);
  EXPECT_EQ(dense_row(entries), row_of(row(number_of("abcd"))));
}

// The bytes 0xc9 and 0xe9 differ by 0x20 just as 'I' and 'i' do, so folding by that bit alone
// would merge them.
TEST_F(TrieTest, BytesAboveAsciiAreNotFolded) {
  add("\xc9");
  add("\xe9");
  add("Z\xc9");
  compile();
  const int32_t *root = row(0);
  EXPECT_EQ(static_cast<int32_t>(number_of("\xc9") * 4 + 1), root[0xc9]);
  EXPECT_EQ(static_cast<int32_t>(number_of("\xe9") * 4 + 1), root[0xe9]);
  EXPECT_NE(root[0xc9], root[0xe9]);
  EXPECT_EQ(root['z'], root['Z']);
  EXPECT_NE(0, root['Z']);
}

TEST_F(TrieTest, RuleIdsRunAcrossBuildersUntilReset) {
  add("a");
  ac_builder other{};
  TestRule rule = make_rule(9, 1, 0);
  addpattern1(&other, reinterpret_cast<const unsigned char *>("b"), 1, &rule);
  EXPECT_EQ(1u, builder_.states[1]->rules->id);
  EXPECT_EQ(2u, other.states[1]->rules->id);
  ac_builder_free(&other);
  ac_reset_rule_ids();
  // This builder is filled again after being freed, so ac_builder_free has to leave it usable as
  // an empty one.
  addpattern1(&other, reinterpret_cast<const unsigned char *>("b"), 1, &rule);
  EXPECT_EQ(1u, other.states[1]->rules->id);
  ac_builder_free(&other);
}

TEST_F(TrieTest, SummaryAndStatisticsLines) {
  for (const char *pattern : {"abcde", "abcdf", "abcdg", "abcdh"}) add(pattern);
  FILE *stats = tmpfile();
  ASSERT_NE(nullptr, stats);
  kxc_statsfp = stats;
  kxc_stdout = 1;
  testing::internal::CaptureStdout();
  compile();
  const std::string printed = testing::internal::GetCapturedStdout();
  kxc_statsfp = nullptr;
  EXPECT_EQ("total 9; simple tr: 5 totbranch=4\n", printed);

  rewind(stats);
  std::string lines;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), stats) != nullptr) lines += buffer;
  fclose(stats);
  // Columns are state number, depth, number of children and a star for states with rules: abcd is
  // 4, 4, 4, and its leaves have depth 5 and a star.
  EXPECT_EQ("0\t0\t1\t\n1\t1\t1\t\n2\t2\t1\t\n3\t3\t1\t\n4\t4\t4\t\n"
            "5\t5\t0\t*\n6\t5\t0\t*\n7\t5\t0\t*\n8\t5\t0\t*\n",
            lines);
}

TEST_F(TrieTest, DumpsShowPathsMarkersAndChildren) {
  add(std::string("a\x01", 2));
  add("abcdef");
  compile();
  testing::internal::CaptureStdout();
  dumptrie(&builder_);
  const std::string trie = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, trie.find("\"a\\x01\" match leaf")) << trie;
  EXPECT_NE(std::string::npos, trie.find("\"abcdef\" match sparse leaf")) << trie;
  testing::internal::CaptureStdout();
  dumppset(&builder_);
  const std::string states = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, states.find("number 0 depth 0")) << states;
}

using TrieDeathTest = TrieTest;

TEST_F(TrieDeathTest, MemoryExhaustionEndsTheProgram) {
  // The threadsafe style starts the test program anew for the child, which runs the test from its
  // start up to the EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  add("ab");
  // The failure is armed inside the statement, so it hits the child process and the parent's
  // builder stays usable. abc needs one state more than ab, which forces an allocation.
  EXPECT_EXIT(
      {
        kxx_alloc_fail_at(1);
        add("abc");
      },
      testing::ExitedWithCode(1), "^addpatern: memory allocation failed\n$");
  // These stages run before the failure is armed, so the first allocation that can fail is
  // compilepattern's own.
  add_faillinks(&builder_);
  optimizepattern(&builder_);
  EXPECT_EXIT(
      {
        kxx_alloc_fail_at(1);
        compilepattern(&builder_, &set_);
      },
      testing::ExitedWithCode(1), "^compilepattern: memory allocation failed\n$");
}

}  // namespace

namespace {

// A sparse child word holds the transition code above bit 12, so a set with
// more than 2^18 states cannot be written without losing state numbers.
TEST_F(TrieDeathTest, SetTooLargeForItsWordsIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 2^18 letters plus the root make 262145 states. The last would be number 2^18, whose code 2^20
  // needs 21 bits where a sparse word has 20.
  add(std::string(1u << 18, 'a'));
  add_faillinks(&builder_);
  optimizepattern(&builder_);
  EXPECT_EXIT(compilepattern(&builder_, &set_), testing::ExitedWithCode(1),
              "^compilepattern: 262145 states, more than a pattern set holds \\(262144\\)\n$");
}

}  // namespace
