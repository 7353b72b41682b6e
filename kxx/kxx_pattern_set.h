// The compiled pattern set: one multi-pattern automaton of a pattern tag, as it
// sits (112 bytes) in the payload-inspection tables of the compiled filter file.
//
// The compiled filter file header (kxx_format.h) owns this record. Until that
// header is on this branch the record is declared here with the same layout;
// replace this file by an include of kxx_format.h when both meet.
#ifndef KXX_PATTERN_SET_H
#define KXX_PATTERN_SET_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KXX_RULE_ENTRY_SIZE = 32,     // one rule record copied into `rules`
  KXX_RULE_AUX_SIZE = 16,       // one `rule_aux` entry
  KXX_DENSE_ROW_WORDS = 256,    // words of one dense row
  KXX_SPARSE_END = 256,         // terminator of a sparse state's child words
};

typedef struct kxx_pattern_set {
  int32_t *dense;             // 256 words per dense state
  int32_t *sparse_index;      // per state: start of its words in `sparse`
  int32_t *sparse;            // child words and terminators of sparse states
  uint32_t sparse_count;
  uint32_t reserved_28;
  int32_t *fail;              // per state: fail state number x 2 (+1 when sparse)
  uint32_t state_count;
  uint32_t reserved_44;
  int32_t *match;             // per state: first entry of its rule run, 0 for none
  unsigned char *rules;       // 32-byte entries; entry 0 stays empty
  unsigned char *rule_aux;    // 16-byte entries, as many as `rules`
  int32_t *counters;          // counter_count + 1 words
  uint32_t counter_count;
  uint32_t rule_count;
  uint32_t extra_rule_count;  // room after the rule runs for appended entries
  uint32_t counters_before;   // counter count before the init rules were added
  uint32_t compressed_count;
  uint32_t first_oneway;
  uint32_t first_matching;
  uint32_t dense_count;
} kxx_pattern_set;

static_assert(sizeof(kxx_pattern_set) == 112, "compiled pattern set is 112 bytes");
static_assert(offsetof(kxx_pattern_set, dense) == 0, "dense");
static_assert(offsetof(kxx_pattern_set, sparse_index) == 8, "sparse_index");
static_assert(offsetof(kxx_pattern_set, sparse) == 16, "sparse");
static_assert(offsetof(kxx_pattern_set, sparse_count) == 24, "sparse_count");
static_assert(offsetof(kxx_pattern_set, fail) == 32, "fail");
static_assert(offsetof(kxx_pattern_set, state_count) == 40, "state_count");
static_assert(offsetof(kxx_pattern_set, match) == 48, "match");
static_assert(offsetof(kxx_pattern_set, rules) == 56, "rules");
static_assert(offsetof(kxx_pattern_set, rule_aux) == 64, "rule_aux");
static_assert(offsetof(kxx_pattern_set, counters) == 72, "counters");
static_assert(offsetof(kxx_pattern_set, counter_count) == 80, "counter_count");
static_assert(offsetof(kxx_pattern_set, rule_count) == 84, "rule_count");
static_assert(offsetof(kxx_pattern_set, extra_rule_count) == 88, "extra_rule_count");
static_assert(offsetof(kxx_pattern_set, counters_before) == 92, "counters_before");
static_assert(offsetof(kxx_pattern_set, compressed_count) == 96, "compressed_count");
static_assert(offsetof(kxx_pattern_set, first_oneway) == 100, "first_oneway");
static_assert(offsetof(kxx_pattern_set, first_matching) == 104, "first_matching");
static_assert(offsetof(kxx_pattern_set, dense_count) == 108, "dense_count");

#ifdef __cplusplus
}
#endif

#endif
