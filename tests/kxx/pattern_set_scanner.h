// A matcher over a compiled pattern set, written from what its arrays mean:
// dense rows, sparse child lists that fall back along fail words, rule runs
// that end at the entry flagged as run end. The compiler itself never matches.
#ifndef KXX_TEST_PATTERN_SET_SCANNER_H
#define KXX_TEST_PATTERN_SET_SCANNER_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "kxx_pattern_set.h"

// Calls on_hit(end index, rule entry) for every rule entry reached.
void scan_pattern_set(const kxx_pattern_set &set, const unsigned char *text, size_t length,
                      const std::function<void(size_t, const unsigned char *)> &on_hit);

// Number of rule entries reached over the text.
uint64_t count_pattern_set_hits(const kxx_pattern_set &set, const unsigned char *text,
                                size_t length);

#endif
