// One walk per tag or attribute name: a trie over the keywords of an 8-bit
// keyword set, built once with the vocabulary, that gives the same answers
// as bt_gstrs_match without probing keyword after keyword.
#ifndef BT_KEYWORD_INDEX_H
#define BT_KEYWORD_INDEX_H

#include <stddef.h>

#include "bt_text.h"

namespace bt {

// Builds the tries of the sets that the lexers look names up in most; a set
// that was not built (or whose trie cannot be made) goes on being probed.
void build_keyword_indexes();
void clear_keyword_indexes();
// Whether the set, as it stands, is looked up through a trie.
bool has_keyword_index(const bt_gstrs *set);
// bt_gstrs_match through the set's trie when it has one.
int indexed_match(const bt_gstrs *set, const void *p, size_t n, int final, const bt_str **matched);

}  // namespace bt

#endif
