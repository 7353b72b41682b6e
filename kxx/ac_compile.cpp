// Flattening a completed trie into the arrays of a compiled pattern set.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ac_build.h"
#include "ac_children.h"
#include "kxc_globals.h"
#include "kxx_alloc.h"

namespace {

// Turns the linked trie into flat arrays indexed by state number. compilepattern numbers the
// states, dense ones before sparse ones, then sizes and allocates the arrays, then writes each
// state's fail word, rule run and transitions in one pass. Numbering must be finished before that
// pass, because the words store the numbers of other states. A state numbered below dense_count
// gets a full row of transitions, the others a short list of words closed by an end marker. Fail
// links and completed slots must be in place beforehand.
const char kCompileAllocFailure[] = "compilepattern: memory allocation failed\n";

// A sparse child word keeps the transition code above bit 12 of 32 bits, so
// state numbers must stay below 2^18.
constexpr uint32_t kMaxStates = 1u << 18;

// Packs the number above two flag bits, 2 for a sparse target and 1 for a target with rules. With
// dense_count 3, state 5 with rules gives 5 * 4 + 2 + 1 = 23.
uint32_t transition_code(const ac_state *target, uint32_t dense_count) {
  uint32_t code = target->number * 4;
  if (target->number >= dense_count) code += 2;
  if (target->rules != nullptr) code += 1;
  return code;
}

template <typename T>
T *zeroed_array(uint64_t count) {
  // Counts are 64-bit, so this test has to precede the cast to size_t, which could otherwise cut a
  // huge count down to a small allocation.
  if (count > SIZE_MAX / sizeof(T)) {
    fputs(kCompileAllocFailure, stderr);
    exit(1);
  }
  return static_cast<T *>(kxx_calloc(static_cast<size_t>(count), sizeof(T), kCompileAllocFailure));
}

// Copies the state's rules into consecutive entries from `entry` on and marks
// the run; returns the entry after the run.
uint32_t lay_out_rule_run(const ac_state *state, unsigned char *rules, uint32_t entry) {
  unsigned char *first = rules + static_cast<size_t>(entry) * KXX_RULE_ENTRY_SIZE;
  const auto *first_record = static_cast<const unsigned char *>(state->rules->record);
  bool same_length = true;
  unsigned char any_protocol = 0;
  unsigned char *last = first;
  for (const ac_rule *rule = state->rules; rule != nullptr; rule = rule->next) {
    const auto *record = static_cast<const unsigned char *>(rule->record);
    last = rules + static_cast<size_t>(entry++) * KXX_RULE_ENTRY_SIZE;
    // The run marks go on this copy, because inheritance can put one record into the lists of
    // several states whose runs differ.
    memcpy(last, record, KXX_RULE_ENTRY_SIZE);
    if (record[AC_RULE_LENGTH_BYTE] != first_record[AC_RULE_LENGTH_BYTE]) same_length = false;
    any_protocol |= record[AC_RULE_FLAGS_BYTE] & (AC_RUN_ANY_TCP | AC_RUN_ANY_UDP);
  }
  unsigned char &flags = first[AC_RULE_FLAGS_BYTE];
  // Done after the loop, since the memcpy would overwrite it. The first entry speaks for the whole
  // run: lengths 4, 4 and 6 leave AC_RUN_SAME_LENGTH clear, and a single rule with AC_RUN_ANY_TCP
  // sets that bit for the run.
  flags = static_cast<unsigned char>(
      (flags & ~(AC_RUN_SAME_LENGTH | AC_RUN_ANY_TCP | AC_RUN_ANY_UDP)) |
      (same_length ? AC_RUN_SAME_LENGTH : 0) | any_protocol);
  // In a run of one rule this is the byte just written, so the bit is added rather than assigned.
  last[AC_RULE_FLAGS_BYTE] |= AC_RUN_END;
  return entry;
}

void fill_dense_row(const ac_state *state, int32_t *row, uint32_t dense_count) {
  ac_child_each(state, [row, dense_count](unsigned char byte, ac_state *target) {
    row[byte] = static_cast<int32_t>(transition_code(target, dense_count));
  });
  // Trie edges carry lower-cased bytes, so without this copy an upper-case byte would miss them;
  // the column for 'A' takes the value of the column for 'a'.
  for (int byte = 0; byte < 256; ++byte)
    if (trupper[byte] != byte) row[trupper[byte]] = row[byte];
}

// The byte sits in the low 8 bits and the code starts at bit 12: byte 0x61 with code 23 (0x17)
// becomes 0x17061. A state uses one word per branch plus the end marker, which adds up to the
// sparse_count that compilepattern reserves.
uint32_t fill_sparse_words(const ac_state *state, int32_t *sparse, uint32_t at,
                           uint32_t dense_count) {
  ac_child_each(state, [&](unsigned char byte, ac_state *target) {
    sparse[at++] = static_cast<int32_t>(byte | (transition_code(target, dense_count) << 12));
  });
  sparse[at++] = KXX_SPARSE_END;
  return at;
}

// Has to follow the numbering, as the first column is the compiled number.
void write_state_statistics(const ac_builder *builder) {
  if (kxc_statsfp == nullptr) return;
  for (uint32_t i = 0; i < builder->count; ++i) {
    const ac_state *state = builder->states[i];
    fprintf(kxc_statsfp, "%d\t%d\t%d\t%s\n", static_cast<int>(state->number),
            static_cast<int>(state->depth), static_cast<int>(state->branches),
            state->rules != nullptr ? "*" : "");
  }
}

}  // namespace

extern "C" void initpattern(kxx_pattern_set *set) { memset(set, 0, sizeof(*set)); }

extern "C" void compilepattern(ac_builder *builder, kxx_pattern_set *set) {
  ac_builder_ensure_root(builder);
  // Creation order puts the root at index 0, which the loops starting at 1 rely on, and makes the
  // numbers within each group follow insertion.
  ac_sort_states(builder, cmp_id);
  if (builder->count > kMaxStates) {
    fprintf(stderr, "compilepattern: %u states, more than a pattern set holds (%u)\n",
            builder->count, kMaxStates);
    exit(1);
  }

  // Only the two counts that the caller set beforehand survive; everything
  // else, reserved words included, starts from zero.
  const uint32_t counter_count = set->counter_count;
  const uint32_t extra_rule_count = set->extra_rule_count;
  // This clears the array pointers without freeing them, so a set that already holds arrays must
  // go through ac_pattern_set_free first.
  initpattern(set);
  set->counter_count = counter_count;
  set->extra_rule_count = extra_rule_count;

  builder->root->number = 0;
  uint32_t dense_count = 1;
  uint32_t sparse_states = 0;
  uint64_t sparse_branches = 0;
  uint64_t rule_count = builder->root->rule_count;
  for (uint32_t i = 1; i < builder->count; ++i) {
    ac_state *state = builder->states[i];
    rule_count += state->rule_count;
    if (ac_state_is_dense(state)) {
      state->number = dense_count++;
    } else {
      state->sparse = 1;
      ++sparse_states;
      sparse_branches += state->branches;
    }
  }
  if (kxc_stdout)
    printf("total %d; simple tr: %d totbranch=%d\n", static_cast<int>(builder->count),
           static_cast<int>(sparse_states), static_cast<int>(sparse_branches));
  // Sparse numbers begin where the dense ones ended, which is known only after the first loop. If
  // ids 2 and 4 of six states are sparse, ids 0, 1, 3 and 5 become 0 to 3, and ids 2 and 4 become
  // 4 and 5.
  uint32_t next_number = dense_count;
  for (uint32_t i = 1; i < builder->count; ++i) {
    ac_state *state = builder->states[i];
    if (!state->sparse) continue;
    state->number = next_number++;
    state->sparse = 0;
  }

  set->state_count = builder->count;
  set->compressed_count = builder->count;
  set->dense_count = dense_count;
  set->first_oneway = dense_count;
  set->first_matching = dense_count;
  set->sparse_count = static_cast<uint32_t>(sparse_states + sparse_branches);
  set->rule_count = static_cast<uint32_t>(rule_count);
  write_state_statistics(builder);

  // Entry 0 is held back so that a match word of 0 can stand for a state without rules. The runs
  // start at entry 1, and the extra entries stay zeroed behind them.
  uint64_t entries = rule_count + set->extra_rule_count + 1;
  set->dense = zeroed_array<int32_t>(static_cast<uint64_t>(dense_count) * KXX_DENSE_ROW_WORDS);
  set->sparse_index = zeroed_array<int32_t>(builder->count);
  set->fail = zeroed_array<int32_t>(builder->count);
  set->match = zeroed_array<int32_t>(builder->count);
  set->sparse = zeroed_array<int32_t>(set->sparse_count);
  set->rules = zeroed_array<unsigned char>(entries * KXX_RULE_ENTRY_SIZE);
  set->rule_aux = zeroed_array<unsigned char>(entries * KXX_RULE_AUX_SIZE);
  set->counters = zeroed_array<int32_t>(static_cast<uint64_t>(set->counter_count) + 1);

  uint32_t next_entry = 1;
  uint32_t next_sparse = 0;
  for (uint32_t i = 0; i < builder->count; ++i) {
    const ac_state *state = builder->states[i];
    const uint32_t number = state->number;
    const ac_state *fail = state->fail != nullptr ? state->fail : builder->root;
    // The low bit marks a sparse fail state: number 5 with dense_count 3 gives 11, while the root
    // gives 0.
    set->fail[number] = static_cast<int32_t>(fail->number * 2 + (fail->number >= dense_count));
    if (state->rules != nullptr) {
      set->match[number] = static_cast<int32_t>(next_entry);
      next_entry = lay_out_rule_run(state, set->rules, next_entry);
    }
    if (number < dense_count) {
      fill_dense_row(state, set->dense + static_cast<size_t>(number) * KXX_DENSE_ROW_WORDS,
                     dense_count);
    } else {
      set->sparse_index[number] = static_cast<int32_t>(next_sparse);
      next_sparse = fill_sparse_words(state, set->sparse, next_sparse, dense_count);
    }
  }
}

// Zeroing the record means that a second call frees only null pointers. It also clears
// counter_count and extra_rule_count, which must be set again before the next compilepattern.
extern "C" void ac_pattern_set_free(kxx_pattern_set *set) {
  if (set == nullptr) return;
  free(set->dense);
  free(set->sparse_index);
  free(set->sparse);
  free(set->fail);
  free(set->match);
  free(set->rules);
  free(set->rule_aux);
  free(set->counters);
  initpattern(set);
}
