// Seeded random pattern sets: the compiled table, read by the test scanner,
// reports the same hits at the same end positions as the reference matcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ac_build.h"
#include "pattern_set_scanner.h"
#include "reference_matcher.h"
#include "trie_fixture.h"

namespace {

// Mixed case, bytes above 127 and a byte that is no letter.
const std::string kAlphabet = "abAB\xe9\xc9-c";

std::string random_word(std::mt19937 &rng, size_t length) {
  std::string word;
  for (size_t i = 0; i < length; ++i) word += kAlphabet[rng() % kAlphabet.size()];
  return word;
}

std::string flip_case(std::mt19937 &rng, std::string word) {
  for (char &c : word)
    if (rng() % 2) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c >= 'A' && c <= 'Z' ? c + 32 : c);
  return word;
}

// Of the 20 possible choices, 1 gives an empty pattern, 3 a case-flipped copy of an earlier one, 3
// a single byte and 13 a word of 2 to 8 bytes. With nothing to copy yet, the copy choices give a
// single byte instead. Copies put several rules on one state.
std::vector<std::string> random_patterns(std::mt19937 &rng) {
  std::vector<std::string> patterns;
  const size_t count = 1 + rng() % 40;
  while (patterns.size() < count) {
    const unsigned choice = rng() % 20;
    if (choice == 0)
      patterns.emplace_back();
    else if (choice <= 3 && !patterns.empty())
      patterns.push_back(flip_case(rng, patterns[rng() % patterns.size()]));
    else if (choice <= 6)
      patterns.push_back(random_word(rng, 1));
    else
      patterns.push_back(random_word(rng, 2 + rng() % 7));
  }
  return patterns;
}

class TrieDifferentialTest : public TrieTest {
 protected:
  void build(const std::vector<std::string> &patterns, std::mt19937 &rng) {
    for (const std::string &pattern : patterns) {
      // The shift leaves bits 0 to 4 clear, giving values from 0 to 224 in steps of 32.
      const unsigned char flags = static_cast<unsigned char>((rng() % 8) << 5);  // never run end
      add(pattern, flags);
      // The tag is the count of rules after add, so the two calls must stay in this order.
      reference_.add(pattern, static_cast<int>(rules_.size()));
    }
    compile(static_cast<uint32_t>(rng() % 3), static_cast<uint32_t>(rng() % 3));
  }
  ReferenceMatcher reference_;
};

using Hits = std::vector<std::pair<size_t, int>>;

TEST_F(TrieDifferentialTest, TableScannerAgreesWithReferenceMatcher) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    TearDown();
    SetUp();
    // SetUp belongs to the base fixture and does not know reference_, so patterns of the last seed
    // would stay in it.
    reference_ = ReferenceMatcher();
    std::mt19937 rng(seed);
    build(random_patterns(rng), rng);
    // No pattern contains 'z', so the two in the middle cut off every partial match.
    const std::string text = random_word(rng, 300) + "zz" + random_word(rng, 100);
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());

    Hits from_table, from_reference;
    scan_pattern_set(set_, bytes, text.size(), [&](size_t end, const unsigned char *entry) {
      from_table.emplace_back(end, rule_tag(entry));
    });
    reference_.scan(bytes, text.size(), [&](size_t end, int tag) { from_reference.emplace_back(end, tag); });
    // The counting scanner runs over the same text and has to agree with the number of callbacks.
    EXPECT_EQ(from_table.size(), count_pattern_set_hits(set_, bytes, text.size()));
    // Hits that share an end position may come in different orders from the two matchers. Sorting
    // keeps repeats, so a double report still shows.
    std::sort(from_table.begin(), from_table.end());
    std::sort(from_reference.begin(), from_reference.end());
    ASSERT_EQ(from_reference, from_table);

    // Upper-case entries of dense rows copy the lower-case ones.
    for (uint32_t number = 0; number < set_.dense_count; ++number)
      for (int c = 'a'; c <= 'z'; ++c)
        ASSERT_EQ(row(number)[c], row(number)[c - 32]) << number << " " << char(c);
  }
}

TEST_F(TrieDifferentialTest, SameInsertionsGiveTheSameArrays) {
  std::vector<std::vector<unsigned char>> images[2];
  for (auto &image : images) {
    TearDown();
    SetUp();
    // The fixed seed makes both rounds insert the same patterns with the same flags and sizes.
    std::mt19937 rng(77);
    build(random_patterns(rng), rng);
    // One more for entry 0, which stays unused before the runs.
    const size_t entries = set_.rule_count + set_.extra_rule_count + 1;
    auto bytes_of = [](const void *data, size_t size) {
      const auto *begin = static_cast<const unsigned char *>(data);
      return std::vector<unsigned char>(begin, begin + size);
    };
    image.push_back(bytes_of(&set_.state_count, sizeof(uint32_t)));
    // A dense row is 256 words of 4 bytes.
    image.push_back(bytes_of(set_.dense, set_.dense_count * 1024));
    image.push_back(bytes_of(set_.sparse_index, set_.state_count * 4));
    image.push_back(bytes_of(set_.sparse, set_.sparse_count * 4));
    image.push_back(bytes_of(set_.fail, set_.state_count * 4));
    image.push_back(bytes_of(set_.match, set_.state_count * 4));
    // Rule entries are copies of records that differ between runs only in
    // where they live, so compare them as they are.
    image.push_back(bytes_of(set_.rules, entries * KXX_RULE_ENTRY_SIZE));
    image.push_back(bytes_of(set_.rule_aux, entries * KXX_RULE_AUX_SIZE));
  }
  EXPECT_EQ(images[0], images[1]);
}

}  // namespace
