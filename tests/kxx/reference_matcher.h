// A plain multi-pattern matcher to check the compiled pattern sets against:
// every lower-cased pattern in a hash map, looked up per pattern length at
// every end position. A pattern added twice counts twice, as in the trie.
#ifndef KXX_TEST_REFERENCE_MATCHER_H
#define KXX_TEST_REFERENCE_MATCHER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ReferenceMatcher {
 public:
  void add(std::string_view pattern, int tag);
  // Calls on_hit(end index, tag) for every pattern ending at an index.
  void scan(const unsigned char *text, size_t length,
            const std::function<void(size_t, int)> &on_hit) const;
  uint64_t count_hits(const unsigned char *text, size_t length) const;

 private:
  template <typename OnMatch>
  void each_match(const unsigned char *text, size_t length, OnMatch on_match) const;

  std::deque<std::string> keys_;  // stable storage for the map's views
  std::unordered_map<std::string_view, std::vector<int>> tags_by_pattern_;
  std::vector<size_t> lengths_;   // distinct pattern lengths, ascending
};

#endif
