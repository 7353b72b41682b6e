// Keyword sets: which of many keywords starts at a position, rejecting most
// positions on the common prefix and the first-byte bucket after it.
#include <algorithm>

#include "bt_internal.h"
#include "keyword_index.h"

namespace {

// Plain byte order, a text before a longer one that starts with it.
bool text_before(const bt_str &a, const bt_str &b) {
  const size_t common = std::min(a.size, b.size);
  const int order = memcmp(a.text, b.text, common);
  // memcmp saw only the shared length, so on a tie the shorter text goes first: "<%" before
  // "<%--". bt_gstrs_match relies on this to end with the longest match.
  return order != 0 ? order < 0 : a.size < b.size;
}

// Drops the trie first, since it points into the entries. After a failed init this also runs
// bt_str_fini on entries that were never set up, so that must accept them as bt::allocate left
// them.
void clear_set(bt_gstrs *set) {
  bt::forget_keyword_index(set);
  if (set->entries) {
    for (uint32_t i = 0; i < set->count; ++i) bt_str_fini(&set->entries[i]);
    bt::release(set->entries);
  }
  memset(set, 0, sizeof *set);
}

size_t common_prefix_length(const bt_gstrs *set) {
  const bt_str *first = &set->entries[0];
  // Stops one byte short of the shortest keyword, so each entry still has a byte to choose its
  // bucket. For the 8-bit "utf-8" and "utf-16" names the prefix is "utf-".
  size_t length = std::min<size_t>(sizeof set->prefix, set->min_size - 1);
  for (uint32_t i = 1; i < set->count && length > 0; ++i) {
    const unsigned char *a = reinterpret_cast<const unsigned char *>(first->text);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(set->entries[i].text);
    size_t same = 0;
    while (same < length && a[same] == b[same]) ++same;
    length = same;
  }
  return length;
}

// Needs sorted entries, so that equal keys are neighbours. Sorted "utf-16", "utf-16be",
// "utf-16le", "utf-8" give bucket['1'] = 1 with entries[0].last = 2, and bucket['8'] = 4 with
// entries[3].last = 3.
void index_buckets(bt_gstrs *set) {
  for (uint32_t i = 0; i < set->count; ++i) {
    const unsigned char key = static_cast<unsigned char>(set->entries[i].text[set->prefix_len]);
    if (set->bucket[key] == 0) {
      set->bucket[key] = static_cast<uint8_t>(i + 1);
      set->entries[i].last = static_cast<uint8_t>(i);
    } else {
      ++set->entries[set->bucket[key] - 1].last;
    }
  }
  if (set->flags & BT_FLAG_NOCASE)
    for (int c = 'a'; c <= 'z'; ++c) set->bucket[c - 'a' + 'A'] = set->bucket[c];
}

}  // namespace

extern "C" {

// Old contents are overwritten, not freed, so a set already built must go through bt_gstrs_fini
// first.
int bt_gstrs_init(bt_gstrs *set, const bt_str *rows, size_t count, uint32_t flags) {
  bt::forget_keyword_index(set);
  memset(set, 0, sizeof *set);
  // bucket holds 1 + index and last an index, both in 8 bits.
  if (count == 0 || count > 255) return BT_ERR_INVALID;
  set->entries = static_cast<bt_str *>(bt::allocate(count * sizeof(bt_str)));
  if (!set->entries) return BT_ERR_FAILED;
  set->flags = flags;
  set->count = static_cast<uint32_t>(count);
  set->min_size = UINT32_MAX;
  for (size_t i = 0; i < count; ++i) {
    bt_str *entry = &set->entries[i];
    // An empty keyword is refused because min_size - 1 would wrap around in common_prefix_length.
    if (bt_str_init(entry, rows[i].text, rows[i].size, flags) != 0 || entry->size == 0) {
      clear_set(set);
      return BT_ERR_FAILED;
    }
    entry->id = rows[i].id;
    set->max_size = std::max<uint32_t>(set->max_size, entry->size);
    set->min_size = std::min<uint32_t>(set->min_size, entry->size);
  }
  std::stable_sort(set->entries, set->entries + count, text_before);
  set->prefix_len = static_cast<uint32_t>(common_prefix_length(set));
  memcpy(set->prefix, set->entries[0].text, set->prefix_len);
  if (set->entries[0].mask) memcpy(set->prefix_mask, set->entries[0].mask, set->prefix_len);
  index_buckets(set);
  return 0;
}

void bt_gstrs_fini(bt_gstrs *set) { clear_set(set); }

int bt_gstrs_match(const bt_gstrs *set, const void *p, size_t n, int final,
                   const bt_str **matched) {
  if (set->count == 0) return 1;
  n = bt::whole_units(n, bt::flags_encoding(set->flags));
  // Too few bytes to decide, even for final input. *matched is left untouched, so callers set it
  // to null beforehand.
  if (n < set->min_size) return 0;
  const unsigned char *at = static_cast<const unsigned char *>(p);
  const bool caseless = (set->flags & BT_FLAG_NOCASE) != 0;
  const size_t skip = set->prefix_len;
  if (caseless ? !bt::masked_equal(at, set->prefix, set->prefix_mask, skip)
               : memcmp(at, set->prefix, skip) != 0)
    return 1;
  const unsigned int first = set->bucket[at[skip]];
  if (first == 0) return 1;
  int result = 1;
  const bt_str *entries = set->entries;
  const unsigned int last = entries[first - 1].last;
  // Later hits replace earlier ones, so the longest wins. With "<%-" the entry "<%" matches first,
  // then "<%--" agrees as far as the bytes go: *matched becomes null (undecided), or stays "<%"
  // when the input is final.
  for (unsigned int i = first - 1; i <= last; ++i) {
    const bt_str &entry = entries[i];
    const unsigned char *text = reinterpret_cast<const unsigned char *>(entry.text);
    // The prefix is already known to match; compare what follows it.
    if (entry.size > n) {
      if (bt::keyword_equal(at + skip, text + skip, entry.mask ? entry.mask + skip : nullptr,
                            n - skip)) {
        result = 0;
        if (!final) *matched = nullptr;
      }
    } else if (bt::keyword_equal(at + skip, text + skip,
                                 entry.mask ? entry.mask + skip : nullptr, entry.size - skip)) {
      *matched = &entry;
      result = 0;
    }
  }
  return result;
}

}  // extern "C"
