// Tries over the keywords of 8-bit keyword sets. A name is read byte by
// byte through the trie, with ASCII letters folded for caseless sets (the
// walk itself is in the header, so the lexers' lookups inline it).
#include "keyword_index.h"

#include <algorithm>
#include <new>
#include <vector>

#include "bt_internal.h"
#include "bt_vocabulary.h"

namespace bt {

KeywordWalk keyword_walks[kKeywordIndexCount];

namespace {

class KeywordTrie {
 public:
  // Fills `walk` from the set; false (walk cleared) when no trie can be made.
  bool build(const bt_gstrs *set, KeywordWalk *walk) {
    clear(walk);
    if (set->count == 0 || bt::flags_encoding(set->flags) != BT_ENC_8BIT) return false;
    const bool caseless = (set->flags & BT_FLAG_NOCASE) != 0;
    uint32_t classes = 0;
    uint8_t *class_of = walk->class_of;
    for (uint32_t i = 0; i < set->count; ++i)
      for (uint8_t j = 0; j < set->entries[i].size; ++j) {
        const unsigned char c = static_cast<unsigned char>(set->entries[i].text[j]);
        if (caseless && c >= 'A' && c <= 'Z') return clear(walk);  // caseless texts are lowered
        if (!class_of[c]) class_of[c] = static_cast<uint8_t>(++classes);
        if (classes > 250) return clear(walk);
      }
    if (caseless)
      for (int c = 'a'; c <= 'z'; ++c) class_of[c - 'a' + 'A'] = class_of[c];
    // Column 0, the classes, the info column.
    info_ = classes + 1;
    stride_ = classes + 2;
    try {
      add_node();
      for (uint32_t i = 0; i < set->count; ++i) {
        const bt_str &entry = set->entries[i];
        uint32_t row = 0;
        for (uint8_t j = 0; j < entry.size; ++j) {
          const size_t edge = row + class_of[static_cast<unsigned char>(entry.text[j])];
          if (cells_[edge] == 0) {
            if (cells_.size() + stride_ >= UINT32_MAX / 2) return clear(walk);
            const uint32_t made = add_node();
            cells_[edge] = made;
            cells_[row + info_] |= 1;  // has children
          }
          row = cells_[edge];
        }
        // Of equal texts the later one, as the probes find.
        cells_[row + info_] = ((i + 1) << 1) | (cells_[row + info_] & 1);
      }
    } catch (const std::bad_alloc &) {
      return clear(walk);
    }
    // A node that ends no keyword names the deepest one on its path, so a
    // walk reads its answer where it stops. A node comes after its parent,
    // whose own answer is then settled; the root is passed by no edge and
    // names none.
    cells_[info_] &= 1;
    for (size_t row = 0; row < cells_.size(); row += stride_)
      for (uint32_t column = 1; column < info_; ++column) {
        const uint32_t child = cells_[row + column];
        if (child != 0 && (cells_[child + info_] >> 1) == 0) cells_[child + info_] |= cells_[row + info_] & ~1u;
      }
    walk->set = set;
    walk->entries = set->entries;
    walk->min_size = set->min_size;
    walk->max_size = set->max_size;
    walk->info = info_;
    walk->cells = cells_.data();
    walk->lt_row = cells_[class_of['<']];
    return true;
  }

  bool clear(KeywordWalk *walk) {
    *walk = KeywordWalk{};
    cells_.clear();
    cells_.shrink_to_fit();
    return false;
  }

 private:
  uint32_t add_node() {
    const size_t row = cells_.size();
    cells_.resize(row + stride_, 0);
    return static_cast<uint32_t>(row);
  }

  uint32_t info_ = 1, stride_ = 2;
  std::vector<uint32_t> cells_;
};

KeywordTrie tries[kKeywordIndexCount];

const bt_gstrs *indexed_set(int id) {
  switch (id) {
    case kIndexHtmlScriptTags: return &bt_gstrs_html_script_tags[BT_ENC_8BIT];
    case kIndexHtmlEventTags: return &bt_gstrs_html_event_tags[BT_ENC_8BIT];
    case kIndexHtmlAttrTags: return &bt_gstrs_html_attr_tags[BT_ENC_8BIT];
    case kIndexHtmlPcdataEndTags: return &bt_gstrs_html_pcdata_end_tags[BT_ENC_8BIT];
    case kIndexCssTags: return &bt_gstrs_css_tags[BT_ENC_8BIT];
    default: return &bt_gstrs_asp_tags[BT_ENC_8BIT];
  }
}

}  // namespace

void build_keyword_indexes() {
  for (int id = 0; id < kKeywordIndexCount; ++id) tries[id].build(indexed_set(id), &keyword_walks[id]);
}

void clear_keyword_indexes() {
  for (int id = 0; id < kKeywordIndexCount; ++id) tries[id].clear(&keyword_walks[id]);
}

bool has_keyword_index(const bt_gstrs *set) {
  for (const KeywordWalk &walk : keyword_walks)
    if (walk_serves(walk, set)) return true;
  return false;
}

void forget_keyword_index(const bt_gstrs *set) {
  for (int id = 0; id < kKeywordIndexCount; ++id)
    if (keyword_walks[id].set == set) tries[id].clear(&keyword_walks[id]);
}

}  // namespace bt
