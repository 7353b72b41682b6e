// Trie building: insertion, fail links with rule inheritance, completion.
#include "ac_build.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ac_children.h"
#include "kxc_globals.h"
#include "kxx_alloc.h"

// Builds a multi-pattern matching automaton in a builder whose state array owns the states.
// Insertion grows a trie of lower-cased bytes and hangs rules on the end states; a pass in depth
// order then links each state to its fail state, and another copies the fail state's rules down.
// Completion finally fills the empty slots of dense states. The steps must run in that order:
// inheritance and completion both read the fail links, and both count on shallower states being
// finished first.
const char kAcAllocFailure[] = "addpatern: memory allocation failed\n";

namespace {

// One counter for the whole compilation, so rule ids keep insertion order
// across all tags.
uint32_t next_rule_id = 1;

// Capacity grows by half, so the root's 4 slots become 6, then 9; the count + 1 floor serves
// capacities 0 and 1, where half rounds to nothing. The array holds pointers to separately
// allocated states, so growing it never moves a state that parents or fail links point to.
ac_state *new_state(ac_builder *builder) {
  if (builder->count == builder->capacity) {
    uint32_t capacity = builder->capacity + builder->capacity / 2;
    if (capacity < builder->count + 1) capacity = builder->count + 1;
    builder->states = static_cast<ac_state **>(kxx_grow(
        builder->states, builder->capacity, capacity, sizeof(ac_state *), kAcAllocFailure));
    builder->capacity = capacity;
  }
  auto *state = static_cast<ac_state *>(kxx_calloc(1, sizeof(ac_state), kAcAllocFailure));
  state->id = builder->count;
  builder->states[builder->count++] = state;
  return state;
}

}  // namespace

void ac_builder_ensure_root(ac_builder *builder) {
  if (builder->states != nullptr) return;
  builder->states = static_cast<ac_state **>(kxx_calloc(4, sizeof(ac_state *), kAcAllocFailure));
  builder->capacity = 4;
  builder->count = 0;
  builder->root = new_state(builder);
}

// The comparators expect pointers to array elements, as qsort would pass them, hence &a and &b.
void ac_sort_states(ac_builder *builder, int (*compare)(const void *, const void *)) {
  std::stable_sort(builder->states, builder->states + builder->count,
                   [compare](ac_state *a, ac_state *b) { return compare(&a, &b) < 0; });
}

namespace {

void free_rules(ac_rule *rule) {
  while (rule != nullptr) {
    ac_rule *next = rule->next;
    free(rule);
    rule = next;
  }
}

}  // namespace

// Null means "no such child" only for a state that is not completed; optimizepattern leaves no
// null slot in a dense state.
ac_state *ac_child_get(const ac_state *state, unsigned char byte) {
  if (state->next != nullptr) return state->next[byte];
  const ac_child *begin = state->children;
  const ac_child *end = begin + state->child_count;
  const ac_child *found = std::lower_bound(
      begin, end, byte, [](const ac_child &child, unsigned char b) { return child.byte < b; });
  return found != end && found->byte == byte ? found->state : nullptr;
}

void ac_child_make_table(ac_state *state) {
  if (state->next != nullptr) return;
  state->next = static_cast<ac_state **>(kxx_calloc(256, sizeof(ac_state *), kAcAllocFailure));
  for (uint32_t i = 0; i < state->child_count; ++i)
    state->next[state->children[i].byte] = state->children[i].state;
  free(state->children);
  state->children = nullptr;
  state->child_count = state->child_capacity = 0;
}

// The list doubles through 1, 2, 4 and 8 entries, and the ninth child turns it into a table. The
// slot must be empty: the list branch would add a second entry for the same byte instead of
// replacing the first.
void ac_child_set(ac_state *state, unsigned char byte, ac_state *child) {
  if (state->next == nullptr && state->child_count == kAcListLimit) ac_child_make_table(state);
  if (state->next != nullptr) {
    state->next[byte] = child;
    return;
  }
  if (state->child_count == state->child_capacity) {
    uint32_t capacity = state->child_capacity == 0 ? 1 : state->child_capacity * 2;
    state->children = static_cast<ac_child *>(kxx_grow(
        state->children, state->child_capacity, capacity, sizeof(ac_child), kAcAllocFailure));
    state->child_capacity = capacity;
  }
  uint32_t at = 0;
  while (at < state->child_count && state->children[at].byte < byte) ++at;
  memmove(state->children + at + 1, state->children + at,
          (state->child_count - at) * sizeof(ac_child));
  state->children[at].byte = byte;
  state->children[at].state = child;
  ++state->child_count;
}

// In optimizepattern only states that already pass this test gain branches, so compilepattern gets
// the same answer later and numbers as dense just the states that were completed.
bool ac_state_is_dense(const ac_state *state) {
  return state->depth <= AC_DENSE_MAX_DEPTH || state->branches > AC_SPARSE_MAX_BRANCHES;
}

extern "C" int cmp_depth(const void *a, const void *b) {
  const ac_state *left = *static_cast<ac_state *const *>(a);
  const ac_state *right = *static_cast<ac_state *const *>(b);
  return left->depth < right->depth ? -1 : left->depth > right->depth ? 1 : 0;
}

extern "C" int cmp_id(const void *a, const void *b) {
  const ac_state *left = *static_cast<ac_state *const *>(a);
  const ac_state *right = *static_cast<ac_state *const *>(b);
  return left->id < right->id ? -1 : left->id > right->id ? 1 : 0;
}

extern "C" void ac_reset_rule_ids(void) { next_rule_id = 1; }

// Walking a pointer to the link makes insertion at the head the same as anywhere else. An id
// already present keeps its first record, and callers add the returned 0 or 1 to rule_count so
// that it matches the list.
extern "C" int insertrule1(ac_rule **list, void *record, uint32_t id) {
  ac_rule **link = list;
  while (*link != nullptr && (*link)->id < id) link = &(*link)->next;
  if (*link != nullptr && (*link)->id == id) return 0;
  auto *rule = static_cast<ac_rule *>(kxx_calloc(1, sizeof(ac_rule), kAcAllocFailure));
  rule->id = id;
  rule->record = record;
  rule->next = *link;
  *link = rule;
  return 1;
}

// Follows the existing path as far as it goes, then adds states: after "he", adding "hers" reuses
// two and creates two. A length of 0 puts the rule on the root. Only the record's pointer is kept,
// so the record must stay valid until compilepattern has copied it.
extern "C" void addpattern1(ac_builder *builder, const unsigned char *pattern, int length,
                            void *rule) {
  ac_builder_ensure_root(builder);
  ac_state *state = builder->root;
  int at = 0;
  for (; at < length; ++at) {
    ac_state *child = ac_child_get(state, trlower[pattern[at]]);
    if (child == nullptr) break;
    state = child;
  }
  for (; at < length; ++at) {
    ac_state *child = new_state(builder);
    child->depth = state->depth + 1;
    child->parent = state;
    child->byte = trlower[pattern[at]];
    ac_child_set(state, child->byte, child);
    ++state->branches;
    state = child;
  }
  state->rule_count += insertrule1(&state->rules, rule, next_rule_id++);
}

extern "C" void add_faillinks(ac_builder *builder) {
  ac_link_fails(builder);
  ac_inherit_rules(builder);
}

extern "C" void ac_link_fails(ac_builder *builder) {
  ac_builder_ensure_root(builder);
  // Depth order ensures that the parent's fail link, and those further along its chain, are set
  // before they are read below.
  ac_sort_states(builder, cmp_depth);
  ac_state *root = builder->root;
  for (uint32_t i = 0; i < builder->count; ++i) {
    ac_state *state = builder->states[i];
    if (state->depth <= 1) {
      state->fail = root;
      continue;
    }
    // Climbs to the nearest fail state with a child for this byte. With "she" and "he", the parent
    // "sh" fails to "h", which has a child for 'e', so "she" fails to "he". The root fails to
    // itself, so the climb has to stop there.
    ac_state *fail = state->parent->fail;
    while (fail != root && ac_child_get(fail, state->byte) == nullptr) fail = fail->fail;
    ac_state *target = ac_child_get(fail, state->byte);
    state->fail = target != nullptr ? target : root;
  }
}

extern "C" void ac_inherit_rules(ac_builder *builder) {
  // Fail states are shallower, so their lists are complete when they are read.
  for (uint32_t i = 0; i < builder->count; ++i) {
    ac_state *state = builder->states[i];
    if (state->fail == state) continue;
    // If "she" carries rule 1 and "he" rule 2, the "she" state ends up with both, in id order and
    // sharing the records.
    for (const ac_rule *rule = state->fail->rules; rule != nullptr; rule = rule->next)
      state->rule_count += insertrule1(&state->rules, rule->record, rule->id);
  }
}

extern "C" void optimizepattern(ac_builder *builder) {
  ac_builder_ensure_root(builder);
  ac_sort_states(builder, cmp_depth);
  ac_state *root = builder->root;
  for (uint32_t i = 0; i < builder->count; ++i) {
    ac_state *state = builder->states[i];
    if (!ac_state_is_dense(state)) continue;
    ac_child_make_table(state);
    // Chain states are shallower and already completed in this pass, so they
    // hand on the slots they gained themselves.
    for (const ac_state *chain = state->fail; chain != nullptr && chain != root;
         chain = chain->fail) {
      // The nearest fail state comes first and filled slots are left alone, so the longest suffix
      // wins. A dense fail state is already complete, so copying from it brings branches to 256
      // and ends the walk.
      ac_child_each(chain, [state](unsigned char byte, ac_state *child) {
        if (state->next[byte] == nullptr) {
          state->next[byte] = child;
          ++state->branches;
        }
      });
      if (state->branches >= 256) break;
    }
    // The root is handled first, and its own empty slots lead back to itself. Slots filled here
    // are not counted in branches.
    for (int byte = 0; byte < 256; ++byte) {
      if (state->next[byte] != nullptr) continue;
      ac_state *from_root = ac_child_get(root, static_cast<unsigned char>(byte));
      state->next[byte] = from_root != nullptr ? from_root : root;
    }
  }
}

// The rule records stay with the caller. Zeroing the builder lets ac_builder_ensure_root start a
// new trie in it.
extern "C" void ac_builder_free(ac_builder *builder) {
  if (builder == nullptr) return;
  for (uint32_t i = 0; i < builder->count; ++i) {
    ac_state *state = builder->states[i];
    free_rules(state->rules);
    free(state->next);
    free(state->children);
    free(state);
  }
  free(builder->states);
  memset(builder, 0, sizeof(*builder));
}
