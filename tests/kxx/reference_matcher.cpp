/*
 * Finds patterns by direct lookup of text slices, without any automaton. Patterns and text pass
 * through the same ASCII lowering, so case never decides a match, and scan and count_hits share
 * one search.
 */
#include "reference_matcher.h"

#include <algorithm>

namespace {

char lower_ascii(unsigned char byte) {
  return static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
}

std::string lowered(std::string_view text) {
  std::string result(text.size(), '\0');
  std::transform(text.begin(), text.end(), result.begin(),
                 [](char c) { return lower_ascii(static_cast<unsigned char>(c)); });
  return result;
}

}  // namespace

void ReferenceMatcher::add(std::string_view pattern, int tag) {
  std::string key = lowered(pattern);
  auto found = tags_by_pattern_.find(key);
  if (found == tags_by_pattern_.end()) {
    keys_.push_back(std::move(key));
    // The map key has to view the string inside keys_, because the local key is moved from and
    // ends with this call. A deque does not move its elements when it grows at the back.
    found = tags_by_pattern_.emplace(keys_.back(), std::vector<int>{}).first;
    // Inserting at the upper bound keeps the lengths sorted, and the search before it keeps them
    // distinct; each_match needs both.
    if (!std::binary_search(lengths_.begin(), lengths_.end(), pattern.size()))
      lengths_.insert(std::upper_bound(lengths_.begin(), lengths_.end(), pattern.size()),
                      pattern.size());
  }
  found->second.push_back(tag);
}

template <typename OnMatch>
void ReferenceMatcher::each_match(const unsigned char *text, size_t length,
                                  OnMatch on_match) const {
  std::string lowered_text(length, '\0');
  for (size_t at = 0; at < length; ++at) lowered_text[at] = lower_ascii(text[at]);
  const std::string_view view(lowered_text);
  for (size_t end = 0; end < length; ++end) {
    for (size_t pattern_length : lengths_) {
      // Lengths ascend, so the remaining ones are too long as well: at end 2 only lengths up to 3
      // fit.
      if (pattern_length > end + 1) break;
      auto found = tags_by_pattern_.find(view.substr(end + 1 - pattern_length, pattern_length));
      if (found != tags_by_pattern_.end()) on_match(end, found->second);
    }
  }
}

void ReferenceMatcher::scan(const unsigned char *text, size_t length,
                            const std::function<void(size_t, int)> &on_hit) const {
  each_match(text, length, [&](size_t end, const std::vector<int> &tags) {
    for (int tag : tags) on_hit(end, tag);
  });
}

uint64_t ReferenceMatcher::count_hits(const unsigned char *text, size_t length) const {
  uint64_t hits = 0;
  each_match(text, length, [&](size_t, const std::vector<int> &tags) { hits += tags.size(); });
  return hits;
}
