// Tries over the keywords of 8-bit keyword sets. A name is read byte by
// byte through the trie, with ASCII letters folded for caseless sets; the
// deepest keyword passed is the longest that matches, and a walk that uses
// up the bytes on a node with children is undecided (a longer keyword may
// still match), as bt_gstrs_match answers.
#include "keyword_index.h"

#include <algorithm>
#include <new>
#include <vector>

#include "bt_internal.h"
#include "bt_vocabulary.h"

namespace bt {
namespace {

class KeywordTrie {
 public:
  bool build(const bt_gstrs *set) {
    clear();
    if (set->count == 0 || bt::flags_encoding(set->flags) != BT_ENC_8BIT) return false;
    const bool caseless = (set->flags & BT_FLAG_NOCASE) != 0;
    unsigned int classes = 0;
    for (uint32_t i = 0; i < set->count; ++i)
      for (uint8_t j = 0; j < set->entries[i].size; ++j) {
        const unsigned char c = static_cast<unsigned char>(set->entries[i].text[j]);
        if (caseless && c >= 'A' && c <= 'Z') return false;  // caseless texts are lowered
        if (!class_of_[c]) class_of_[c] = static_cast<uint8_t>(++classes);
        if (classes > 250) return clear();
      }
    if (caseless)
      for (int c = 'a'; c <= 'z'; ++c) class_of_[c - 'a' + 'A'] = class_of_[c];
    width_ = classes + 1;
    try {
      add_node();
      for (uint32_t i = 0; i < set->count; ++i) {
        const bt_str &entry = set->entries[i];
        size_t node = 0;
        for (uint8_t j = 0; j < entry.size; ++j) {
          const size_t edge = node * width_ + class_of_[static_cast<unsigned char>(entry.text[j])];
          if (next_[edge] == 0) {
            if (nodes() >= UINT16_MAX) return clear();
            const size_t made = add_node();
            next_[edge] = static_cast<uint16_t>(made);
            has_child_[node] = 1;
          }
          node = next_[edge];
        }
        keyword_[node] = &entry;  // of equal texts the later one, as the probes find
      }
    } catch (const std::bad_alloc &) {
      return clear();
    }
    set_ = set;
    entries_ = set->entries;
    count_ = set->count;
    min_size_ = set->min_size;
    return true;
  }

  bool clear() {
    set_ = nullptr;
    entries_ = nullptr;
    count_ = 0;
    std::fill(class_of_, class_of_ + 256, 0);
    next_.clear();
    keyword_.clear();
    has_child_.clear();
    return false;
  }

  // Whether this trie was built from the set as it stands.
  bool serves(const bt_gstrs *set) const {
    return set_ == set && entries_ == set->entries && count_ == set->count;
  }

  int match(const unsigned char *p, size_t n, int final, const bt_str **matched) const {
    if (n < min_size_) return 0;
    size_t node = 0, i = 0;
    const bt_str *longest = nullptr;
    for (; i < n; ++i) {
      const uint8_t c = class_of_[p[i]];
      if (c == 0) break;
      const uint16_t to = next_[node * width_ + c];
      if (to == 0) break;
      node = to;
      if (keyword_[node]) longest = keyword_[node];
    }
    const bool undecided = i == n && has_child_[node];
    if (longest) *matched = longest;
    if (undecided && !final) *matched = nullptr;
    return longest || undecided ? 0 : 1;
  }

 private:
  size_t nodes() const { return keyword_.size(); }
  size_t add_node() {
    next_.resize(next_.size() + width_, 0);
    keyword_.push_back(nullptr);
    has_child_.push_back(0);
    return keyword_.size() - 1;
  }

  const bt_gstrs *set_ = nullptr;
  const bt_str *entries_ = nullptr;
  uint32_t count_ = 0;
  uint32_t min_size_ = 0;
  size_t width_ = 1;
  uint8_t class_of_[256] = {};
  std::vector<uint16_t> next_;
  std::vector<const bt_str *> keyword_;
  std::vector<uint8_t> has_child_;
};

KeywordTrie tries[4];

const bt_gstrs *indexed_sets[4] = {&bt_gstrs_html_script_tags[BT_ENC_8BIT], &bt_gstrs_html_event_tags[BT_ENC_8BIT],
                                   &bt_gstrs_html_attr_tags[BT_ENC_8BIT], &bt_gstrs_asp_tags[BT_ENC_8BIT]};

}  // namespace

void build_keyword_indexes() {
  for (size_t i = 0; i < 4; ++i) tries[i].build(indexed_sets[i]);
}

void clear_keyword_indexes() {
  for (KeywordTrie &trie : tries) trie.clear();
}

bool has_keyword_index(const bt_gstrs *set) {
  for (const KeywordTrie &trie : tries)
    if (trie.serves(set)) return true;
  return false;
}

int indexed_match(const bt_gstrs *set, const void *p, size_t n, int final, const bt_str **matched) {
  for (const KeywordTrie &trie : tries)
    if (trie.serves(set)) return trie.match(static_cast<const unsigned char *>(p), n, final, matched);
  return bt_gstrs_match(set, p, n, final, matched);
}

}  // namespace bt
