// Child slots of a trie state, kept as a sorted list until a state is bushy or
// completed, then as 256 slots. Internal to the trie compiler.
#ifndef AC_CHILDREN_H
#define AC_CHILDREN_H

#include "ac_build.h"

// A state with more children than this gets 256 slots.
constexpr uint32_t kAcListLimit = 8;

extern const char kAcAllocFailure[];  // "addpatern: memory allocation failed\n"

ac_state *ac_child_get(const ac_state *state, unsigned char byte);
// Fills an empty slot; the caller counts branches.
void ac_child_set(ac_state *state, unsigned char byte, ac_state *child);
// Gives the state all 256 slots (keeping its children).
void ac_child_make_table(ac_state *state);
bool ac_state_is_dense(const ac_state *state);
// Stable sort of the state list, so equal keys keep their order.
void ac_sort_states(ac_builder *builder, int (*compare)(const void *, const void *));
// Gives an empty builder its root.
void ac_builder_ensure_root(ac_builder *builder);

// Calls visit(byte, child) for every filled slot in ascending byte order.
template <typename Visit>
void ac_child_each(const ac_state *state, Visit visit) {
  if (state->next != nullptr) {
    for (int byte = 0; byte < 256; ++byte)
      if (state->next[byte] != nullptr) visit(static_cast<unsigned char>(byte), state->next[byte]);
    return;
  }
  for (uint32_t i = 0; i < state->child_count; ++i)
    visit(state->children[i].byte, state->children[i].state);
}

#endif
