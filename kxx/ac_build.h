// Multi-pattern trie compiler: builds the automaton of one pattern tag and
// flattens it into a compiled pattern set.
//
// Use: addpattern1 for every pattern, then add_faillinks, optimizepattern and
// compilepattern, then ac_builder_free. Patterns match case-insensitively for
// ASCII letters. Of the rule records (kxx_rule) only the length and the flags
// are read, and the flags of the copies are set.
#ifndef AC_BUILD_H
#define AC_BUILD_H

#include <stddef.h>
#include <stdint.h>

#include "kxx_pattern_set.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  AC_RULE_LENGTH_BYTE = offsetof(kxx_rule, length),
  AC_RULE_FLAGS_BYTE = offsetof(kxx_rule, flags),
  AC_RUN_END = 0x08,            // last entry of a rule run
  AC_RUN_SAME_LENGTH = 0x20,    // every rule of the run has the first one's length
  AC_RUN_ANY_TCP = 0x40,
  AC_RUN_ANY_UDP = 0x80,
  AC_DENSE_MAX_DEPTH = 3,       // states up to this depth are dense
  AC_SPARSE_MAX_BRANCHES = 4,   // deeper states with at most this many branches are sparse
};

typedef struct ac_rule {
  uint32_t id;
  void *record;                 // the caller's 32-byte rule record
  struct ac_rule *next;         // ascending by id
} ac_rule;

typedef struct ac_child {
  unsigned char byte;
  struct ac_state *state;
} ac_child;

typedef struct ac_state {
  // Children: a short list sorted by byte, or, once the state is bushy or
  // completed, all 256 slots (children stays NULL then).
  struct ac_state **next;
  ac_child *children;
  uint32_t child_count;
  uint32_t child_capacity;
  ac_rule *rules;
  uint32_t rule_count;
  uint32_t id;                  // creation index, root 0
  uint32_t depth;
  uint32_t number;              // number in the compiled set, root 0
  uint32_t branches;            // filled child slots, counted as they are filled
  unsigned char sparse;         // set and cleared inside compilepattern
  unsigned char byte;           // lower-cased byte leading from the parent
  struct ac_state *parent;
  struct ac_state *fail;
} ac_state;

// One tag's automaton while it is built. Zero it before the first addpattern1.
typedef struct ac_builder {
  ac_state *root;
  ac_state **states;            // root first; see add_faillinks for the order
  uint32_t count;
  uint32_t capacity;
} ac_builder;

void addpattern1(ac_builder *builder, const unsigned char *pattern, int length, void *rule);
// Inserts {id, record} in id order; 1 when inserted, 0 when the id is present.
int insertrule1(ac_rule **list, void *record, uint32_t id);
void add_faillinks(ac_builder *builder);
// The two halves of add_faillinks: the fail link of every state (the states
// end sorted by depth), then every state's rule list joined with its fail
// state's.
void ac_link_fails(ac_builder *builder);
void ac_inherit_rules(ac_builder *builder);
void optimizepattern(ac_builder *builder);
// The caller sets counter_count and extra_rule_count of the set beforehand.
void compilepattern(ac_builder *builder, kxx_pattern_set *set);
void initpattern(kxx_pattern_set *set);

// Frees every state and rule entry and zeroes the builder.
void ac_builder_free(ac_builder *builder);
// Frees the arrays that compilepattern allocated and zeroes the record.
void ac_pattern_set_free(kxx_pattern_set *set);
// The rule-id counter runs across the whole compilation; a new one starts at 1.
void ac_reset_rule_ids(void);

// Debug dumps on standard output.
void PN(const ac_state *state);
void dumptrie(const ac_builder *builder);
void dumppset(const ac_builder *builder);

// Orderings of ac_state pointers, for sorting the state list.
int cmp_depth(const void *a, const void *b);
int cmp_id(const void *a, const void *b);

#ifdef __cplusplus
}
#endif

#endif
