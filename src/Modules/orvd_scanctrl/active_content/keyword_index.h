// One walk per tag or attribute name: a trie over the keywords of an 8-bit
// keyword set, built once with the vocabulary, that gives the same answers
// as bt_gstrs_match without probing keyword after keyword.
#ifndef BT_KEYWORD_INDEX_H
#define BT_KEYWORD_INDEX_H

#include <stddef.h>
#include <stdint.h>

#include "bt_text.h"

namespace bt {

// The sets with a trie, named where the lexers look names up, so a lookup
// goes straight to its trie.
enum KeywordIndexId {
  kIndexHtmlScriptTags,
  kIndexHtmlEventTags,
  kIndexHtmlAttrTags,
  kIndexAspTags,
  kIndexHtmlPcdataEndTags,
  kIndexCssTags,
  kKeywordIndexCount
};

// A trie as a lookup walks it. Rows of 32-bit cells, one row per node:
// column 0 stays 0 (bytes that occur in no keyword), columns 1 on are the
// edges by byte class, column `info` holds the deepest keyword on the path
// to the node, the node's own if it ends one (1 + its index among the set's
// entries, shifted left by one; 0 for none) and in bit 0 whether the node
// has children. An edge is the row offset of the node it leads to; 0 is no
// edge (the root is row 0 and no edge leads there).
struct KeywordWalk {
  const bt_gstrs *set;  // null when not built
  const bt_str *entries;
  uint32_t min_size;
  uint32_t max_size;  // the longest keyword: no node is deeper
  uint32_t info;
  const uint32_t *cells;
  uint32_t lt_row;  // the node a "<" leads to from the root (0: none), where tag lookups start

  uint8_t class_of[256];
};

extern KeywordWalk keyword_walks[kKeywordIndexCount];

// Builds the tries of the sets that the lexers look names up in most; a set
// that was not built (or whose trie cannot be made) goes on being probed.
void build_keyword_indexes();
void clear_keyword_indexes();
// Whether the set, as it stands, is looked up through a trie.
bool has_keyword_index(const bt_gstrs *set);
// The set's entries change (it is built again or released): its trie, if
// it has one, no longer serves it.
void forget_keyword_index(const bt_gstrs *set);

// Whether the walk was built from the set as it stands: a set that is built
// again or released forgets its walk.
inline bool walk_serves(const KeywordWalk &w, const bt_gstrs *set) { return w.set == set; }

// The deepest keyword passed is the longest that matches; a walk that uses
// up the bytes on a node with children is undecided (a longer keyword may
// still match), as bt_gstrs_match answers.
// The walk goes on from the node `row` that the first `i` bytes lead to.
inline int walk_match_from(const KeywordWalk &w, size_t row, size_t i, const unsigned char *p, size_t n, int final,
                           const bt_str **matched) {
  const uint32_t *cells = w.cells;
  if (n > w.max_size) {
    // More bytes than the deepest node is deep: the walk stops on a missing
    // edge before the bytes end, so it is decided and counts no bytes.
    for (;; ++i) {
      const uint32_t edge = cells[row + w.class_of[p[i]]];
      if (edge == 0) break;
      row = edge;
    }
    const uint32_t found = cells[row + w.info] >> 1;
    if (found == 0) return 1;
    *matched = &w.entries[found - 1];
    return 0;
  }
  for (; i < n; ++i) {
    const uint32_t edge = cells[row + w.class_of[p[i]]];
    if (edge == 0) break;
    row = edge;
  }
  const uint32_t info = cells[row + w.info];
  const bool undecided = i == n && (info & 1) != 0;
  if (info >> 1) *matched = &w.entries[(info >> 1) - 1];
  if (undecided && !final) *matched = nullptr;
  return (info >> 1) || undecided ? 0 : 1;
}

inline int walk_match(const KeywordWalk &w, const unsigned char *p, size_t n, int final, const bt_str **matched) {
  if (n < w.min_size) return 0;
  return walk_match_from(w, 0, 0, p, n, final, matched);
}

// walk_match of a name that begins with "<".
inline int walk_match_lt(const KeywordWalk &w, const unsigned char *p, size_t n, int final, const bt_str **matched) {
  if (n < w.min_size) return 0;
  return walk_match_from(w, w.lt_row, w.lt_row ? 1 : 0, p, n, final, matched);
}

// Whether n bytes (two at least) that begin with "<" and byte c match no
// keyword, as walk_match would decide: the walk stops on the "<" node, which
// names none.
inline bool walk_lt_matches_nothing(const KeywordWalk &w, unsigned char c, size_t n) {
  return w.lt_row != 0 && n >= w.min_size && w.cells[w.lt_row + w.class_of[c]] == 0 &&
         (w.cells[w.lt_row + w.info] >> 1) == 0;
}

// bt_gstrs_match of a set that may have the trie `id`.
inline int indexed_match(KeywordIndexId id, const bt_gstrs *set, const void *p, size_t n, int final,
                         const bt_str **matched) {
  const KeywordWalk &w = keyword_walks[id];
  if (walk_serves(w, set)) return walk_match(w, static_cast<const unsigned char *>(p), n, final, matched);
  return bt_gstrs_match(set, p, n, final, matched);
}

// bt_gstrs_match through the set's trie when it has one.
inline int indexed_match(const bt_gstrs *set, const void *p, size_t n, int final, const bt_str **matched) {
  for (const KeywordWalk &w : keyword_walks)
    if (walk_serves(w, set)) return walk_match(w, static_cast<const unsigned char *>(p), n, final, matched);
  return bt_gstrs_match(set, p, n, final, matched);
}

}  // namespace bt

#endif
