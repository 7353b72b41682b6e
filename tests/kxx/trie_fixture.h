// Shared set-up of the trie tests: rule records that carry a tag, a builder
// and the compiled set, all freed after each test.
#ifndef KXX_TEST_TRIE_FIXTURE_H
#define KXX_TEST_TRIE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ac_build.h"
#include "kxc_globals.h"

struct TestRule {
  unsigned char bytes[KXX_RULE_ENTRY_SIZE];
};

// Tag in bytes 8-11; pattern length in byte 3; flags in byte 27.
inline TestRule make_rule(int tag, size_t length, unsigned char flags) {
  TestRule rule{};
  rule.bytes[AC_RULE_LENGTH_BYTE] = static_cast<unsigned char>(length);
  rule.bytes[AC_RULE_FLAGS_BYTE] = flags;
  memcpy(rule.bytes + 8, &tag, sizeof(tag));
  return rule;
}

inline int rule_tag(const unsigned char *entry) {
  int tag;
  memcpy(&tag, entry + 8, sizeof(tag));
  return tag;
}

class TrieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ac_reset_rule_ids();
    kxc_stdout = 0;
  }
  void TearDown() override {
    ac_builder_free(&builder_);
    ac_pattern_set_free(&set_);
    rules_.clear();
    kxc_stdout = 1;
  }

  // Adds a pattern whose rule gets the next tag (1, 2, ...).
  void add(const std::string &pattern, unsigned char flags = 0) {
    rules_.push_back(make_rule(static_cast<int>(rules_.size()) + 1, pattern.size(), flags));
    addpattern1(&builder_, reinterpret_cast<const unsigned char *>(pattern.data()),
                static_cast<int>(pattern.size()), &rules_.back());
  }

  void compile(uint32_t counter_count = 0, uint32_t extra_rule_count = 0) {
    add_faillinks(&builder_);
    optimizepattern(&builder_);
    set_.counter_count = counter_count;
    set_.extra_rule_count = extra_rule_count;
    compilepattern(&builder_, &set_);
  }

  // The builder state reached along the tree edges of `path`.
  const ac_state *state_at(const std::string &path) const {
    for (uint32_t i = 0; i < builder_.count; ++i) {
      const ac_state *state = builder_.states[i];
      std::string reversed;
      for (const ac_state *s = state; s->parent != nullptr; s = s->parent)
        reversed += static_cast<char>(s->byte);
      if (std::string(reversed.rbegin(), reversed.rend()) == path) return state;
    }
    ADD_FAILURE() << "no state for " << path;
    return builder_.root;
  }
  uint32_t number_of(const std::string &path) const { return state_at(path)->number; }

  const int32_t *row(uint32_t number) const {
    return set_.dense + static_cast<size_t>(number) * KXX_DENSE_ROW_WORDS;
  }
  const unsigned char *entry(uint32_t index) const {
    return set_.rules + static_cast<size_t>(index) * KXX_RULE_ENTRY_SIZE;
  }
  // Tags of the rule run of state `number`, up to the run-end entry.
  std::vector<int> run_tags(uint32_t number) const {
    std::vector<int> tags;
    if (set_.match[number] == 0) return tags;
    for (uint32_t index = static_cast<uint32_t>(set_.match[number]);; ++index) {
      tags.push_back(rule_tag(entry(index)));
      if (entry(index)[AC_RULE_FLAGS_BYTE] & AC_RUN_END) break;
    }
    return tags;
  }
  // Child words of sparse state `number`, terminator included.
  std::vector<int32_t> sparse_words(uint32_t number) const {
    std::vector<int32_t> words;
    for (const int32_t *word = set_.sparse + set_.sparse_index[number];; ++word) {
      words.push_back(*word);
      if (*word == KXX_SPARSE_END) break;
    }
    return words;
  }

  std::deque<TestRule> rules_;  // stable addresses: the trie keeps pointers
  ac_builder builder_{};
  kxx_pattern_set set_{};
};

#endif
