// Debug dumps of a trie builder on standard output.
#include <cstdio>
#include <string>
#include <vector>

#include "ac_build.h"
#include "ac_children.h"

namespace {

// Prints a builder's states as text, naming each one by the escaped bytes on the path from the
// root. PN prints a single state, dumptrie calls it depth first along the tree, and dumppset calls
// it in the current order of the state array. Completed slots can point across the trie, so a slot
// counts as a tree edge only if the child's own parent and byte agree with it.
void append_byte(std::string &text, unsigned char byte) {
  if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
    text += static_cast<char>(byte);
    return;
  }
  char escaped[8];
  snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
  text += escaped;
}

std::string state_path(const ac_state *state) {
  std::string reversed_bytes;
  for (; state != nullptr && state->parent != nullptr; state = state->parent)
    reversed_bytes += static_cast<char>(state->byte);
  // The bytes are put in order before they are escaped, because an escape such as \x0a spans four
  // characters and would come out backwards.
  std::string path;
  for (auto at = reversed_bytes.rbegin(); at != reversed_bytes.rend(); ++at)
    append_byte(path, static_cast<unsigned char>(*at));
  return path;
}

bool is_tree_child(const ac_state *parent, unsigned char byte, const ac_state *child) {
  return child->parent == parent && child->byte == byte;
}

}  // namespace

extern "C" void PN(const ac_state *state) {
  // Needs a pass of its own, since the leaf mark is printed ahead of the children.
  bool leaf = true;
  ac_child_each(state, [&](unsigned char byte, ac_state *child) {
    if (is_tree_child(state, byte, child)) leaf = false;
  });
  printf("state %u \"%s\"%s%s%s fail %u\n", state->id, state_path(state).c_str(),
         state->rules != nullptr ? " match" : "", ac_state_is_dense(state) ? "" : " sparse",
         leaf ? " leaf" : "", state->fail != nullptr ? state->fail->id : 0u);
  for (const ac_rule *rule = state->rules; rule != nullptr; rule = rule->next)
    printf("  rule %u\n", rule->id);
  ac_child_each(state, [&](unsigned char byte, ac_state *child) {
    if (child->parent == nullptr) return;  // completion back to the root
    std::string label;
    append_byte(label, byte);
    printf("  %s -> %u%s\n", label.c_str(), child->id, is_tree_child(state, byte, child) ? "" : " (completed)");
  });
}

extern "C" void dumptrie(const ac_builder *builder) {
  if (builder->root == nullptr) return;
  // Depth first along the tree edges only; completed slots point across.
  std::vector<const ac_state *> pending{builder->root};
  while (!pending.empty()) {
    const ac_state *state = pending.back();
    pending.pop_back();
    PN(state);
    std::vector<const ac_state *> children;
    ac_child_each(state, [&](unsigned char byte, ac_state *child) {
      if (is_tree_child(state, byte, child)) children.push_back(child);
    });
    // Pushed in reverse, so the child with the lowest byte is popped and printed first.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
}

// The printed numbers are all 0 until compilepattern has assigned them; the ids printed by PN are
// valid from creation.
extern "C" void dumppset(const ac_builder *builder) {
  for (uint32_t i = 0; i < builder->count; ++i) {
    const ac_state *state = builder->states[i];
    printf("[%u] number %u depth %u branches %u rules %u\n", i, state->number, state->depth,
           state->branches, state->rule_count);
    PN(state);
  }
}
