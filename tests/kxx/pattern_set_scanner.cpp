/*
 * Runs a text through a compiled pattern set byte by byte and visits the rule run of each matching
 * state it enters. One walk serves both public functions, which differ only in handing the entries
 * to a callback or counting them.
 */
#include "pattern_set_scanner.h"

#include "ac_build.h"
#include "kxc_globals.h"

namespace {

// Transition code from state `number` on `byte`.
inline uint32_t next_code(const kxx_pattern_set &set, uint32_t number, unsigned char byte) {
  for (;;) {
    if (number < set.dense_count)
      return static_cast<uint32_t>(set.dense[static_cast<size_t>(number) * KXX_DENSE_ROW_WORDS + byte]);
    // Sparse lists are keyed by lower-cased bytes only.
    const unsigned char key = trlower[byte];
    // A child word keeps its byte in bits 0 to 7 and the transition code from bit 12 up: 0x5061 is
    // code 5 on 'a', and code 5 means state 1 with a match.
    for (const int32_t *word = set.sparse + set.sparse_index[number]; *word != KXX_SPARSE_END;
         ++word)
      if ((static_cast<uint32_t>(*word) & 0xff) == key) return static_cast<uint32_t>(*word) >> 12;
    // No child fits, so the same byte is tried again from the fail state. The loop relies on this
    // chain reaching a dense state, which answers every byte.
    number = static_cast<uint32_t>(set.fail[number]) >> 1;
  }
}

template <typename OnRun>
void walk(const kxx_pattern_set &set, const unsigned char *text, size_t length, OnRun on_run) {
  uint32_t number = 0;
  for (size_t at = 0; at < length; ++at) {
    const uint32_t code = next_code(set, number, text[at]);
    number = code >> 2;
    if (code & 1) on_run(at, set.rules + static_cast<size_t>(set.match[number]) * KXX_RULE_ENTRY_SIZE);
  }
}

inline bool run_ends(const unsigned char *entry) {
  return (entry[AC_RULE_FLAGS_BYTE] & AC_RUN_END) != 0;
}

}  // namespace

void scan_pattern_set(const kxx_pattern_set &set, const unsigned char *text, size_t length,
                      const std::function<void(size_t, const unsigned char *)> &on_hit) {
  walk(set, text, length, [&](size_t end, const unsigned char *entry) {
    for (;; entry += KXX_RULE_ENTRY_SIZE) {
      on_hit(end, entry);
      if (run_ends(entry)) break;
    }
  });
}

uint64_t count_pattern_set_hits(const kxx_pattern_set &set, const unsigned char *text,
                                size_t length) {
  uint64_t hits = 0;
  walk(set, text, length, [&](size_t, const unsigned char *entry) {
    for (;; entry += KXX_RULE_ENTRY_SIZE) {
      ++hits;
      if (run_ends(entry)) break;
    }
  });
  return hits;
}
