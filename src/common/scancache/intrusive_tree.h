// A red-black tree whose links live inside the records it orders: finding a
// record reads one record per level, and linking or unlinking one allocates
// nothing. The tree owns nothing; a record sits in it until it is erased.
#ifndef ORVD_INTRUSIVE_TREE_H
#define ORVD_INTRUSIVE_TREE_H

#include <stddef.h>
#include <stdint.h>

namespace scancache {

// A record's place in one tree: three words. The low bits of the parent
// pointer (links are at least 8-byte aligned) hold the record's colour and a
// copy of its children's colours: taking a record out asks for the colours of
// its sibling's children, and the copy answers without bringing those two
// records into the cache.
struct TreeLink {
  static constexpr uintptr_t kBlack = 1;
  static constexpr uintptr_t kLeftBlack = 2;  // an empty side counts as black
  static constexpr uintptr_t kRightBlack = 4;
  static constexpr uintptr_t kBits = kBlack | kLeftBlack | kRightBlack;
  TreeLink *left = nullptr;
  TreeLink *right = nullptr;
  uintptr_t parent_and_colour = kLeftBlack | kRightBlack;
};
static_assert(sizeof(TreeLink) == 3 * sizeof(void *), "a link is three words");
static_assert(alignof(TreeLink) > TreeLink::kBits, "the parent pointer has room for the bits");

// The balancing steps, on links only (intrusive_tree.cpp).
class TreeCore {
 public:
  TreeLink *root() const { return root_; }
  TreeLink *leftmost() const { return leftmost_; }
  TreeLink *rightmost() const { return rightmost_; }
  bool empty() const { return root_ == nullptr; }

  // Puts node, unlinked, below parent (NULL for the empty tree) on the given
  // side and rebalances.
  void link(TreeLink *node, TreeLink *parent, bool as_left);
  void erase(TreeLink *node);
  // Forgets every record, which keep their stale links.
  void reset() { root_ = leftmost_ = rightmost_ = nullptr; }

  static TreeLink *next(const TreeLink *node);
  static TreeLink *prev(const TreeLink *node);
  static TreeLink *parent(const TreeLink *node) {
    return reinterpret_cast<TreeLink *>(node->parent_and_colour & ~TreeLink::kBits);
  }

  // For tests: the black height when every rule of the tree holds (links
  // agree, no red node with a red child, equal black counts on every path,
  // leftmost and rightmost right), else -1.
  int check() const;

 private:
  TreeLink *root_ = nullptr;
  TreeLink *leftmost_ = nullptr;
  TreeLink *rightmost_ = nullptr;
};

// Records of type Record ordered by Order through their link at LinkOffset.
// Order compares two records, and a record with a Key either way round.
template <typename Record, size_t LinkOffset, typename Order>
class IntrusiveTree {
 public:
  static Record *record_of(const TreeLink *link) {
    return link == nullptr
               ? nullptr
               : reinterpret_cast<Record *>(reinterpret_cast<uintptr_t>(link) - LinkOffset);
  }
  static TreeLink *link_of(Record *record) {
    return reinterpret_cast<TreeLink *>(reinterpret_cast<uintptr_t>(record) + LinkOffset);
  }

  bool empty() const { return core_.empty(); }
  Record *first() const { return record_of(core_.leftmost()); }
  Record *last() const { return record_of(core_.rightmost()); }
  static Record *next(Record *record) { return record_of(TreeCore::next(link_of(record))); }
  void reset() { core_.reset(); }
  const TreeCore &core() const { return core_; }

  template <typename Key>
  Record *find(const Key &key) const {
    TreeLink *at = core_.root();
    while (at != nullptr) {
      const Record &here = *record_of(at);
      if (order_(key, here))
        at = at->left;
      else if (order_(here, key))
        at = at->right;
      else
        return record_of(at);
    }
    return nullptr;
  }

  // find for count keys at once (found[i] for keys[i]): the walks go down
  // level by level side by side, so that the cache misses of one level of
  // every walk are waited for together rather than one after another.
  template <typename Key>
  void find_each(const Key *keys, Record **found, int count) const {
    constexpr int kMostAtOnce = 16;
    for (int base = 0; base < count; base += kMostAtOnce) {
      const int group = count - base < kMostAtOnce ? count - base : kMostAtOnce;
      TreeLink *at[kMostAtOnce];
      for (int i = 0; i < group; ++i) {
        at[i] = core_.root();
        found[base + i] = nullptr;
      }
      for (int walking = group; walking > 0;) {
        walking = 0;
        for (int i = 0; i < group; ++i) {
          if (at[i] == nullptr) continue;
          const Record &here = *record_of(at[i]);
          const Key &key = keys[base + i];
          if (order_(key, here)) {
            at[i] = at[i]->left;
          } else if (order_(here, key)) {
            at[i] = at[i]->right;
          } else {
            found[base + i] = record_of(at[i]);
            at[i] = nullptr;
          }
          if (at[i] != nullptr) {
            __builtin_prefetch(at[i]);
            ++walking;
          }
        }
      }
    }
  }

  // Links record unless an equal one is in the tree. A record that belongs
  // after every other (the usual case for a fresh priority) costs one
  // comparison and no walk.
  bool insert(Record *record) {
    TreeLink *last_link = core_.rightmost();
    if (last_link != nullptr && order_(*record_of(last_link), *record)) {
      core_.link(link_of(record), last_link, false);
      return true;
    }
    TreeLink *parent = nullptr;
    TreeLink *at = core_.root();
    bool as_left = false;
    while (at != nullptr) {
      parent = at;
      const Record &here = *record_of(at);
      if (order_(*record, here)) {
        as_left = true;
        at = at->left;
      } else if (order_(here, *record)) {
        as_left = false;
        at = at->right;
      } else {
        return false;
      }
    }
    core_.link(link_of(record), parent, as_left);
    return true;
  }

  void erase(Record *record) { core_.erase(link_of(record)); }

 private:
  TreeCore core_;
  Order order_;
};

}  // namespace scancache

#endif
