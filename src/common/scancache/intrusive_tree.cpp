// Red-black balancing on links that live inside their records.
#include "intrusive_tree.h"

namespace scancache {

namespace {

// An empty child counts as black, as the red-black rules require of leaves.
bool is_black(const TreeLink *node) {
  return node == nullptr || (node->parent_and_colour & TreeLink::kBlack) != 0;
}
bool is_red(const TreeLink *node) { return !is_black(node); }

// Written only when it changes: a line another thread reads next should not
// be dirtied for nothing.
void set_copy(TreeLink *parent, uintptr_t side, bool black) {
  // One word holds the parent's address, the node's own colour and a copy of each child's colour;
  // side selects which copy to update.
  const uintptr_t now = black ? parent->parent_and_colour | side
                              : parent->parent_and_colour & ~side;
  if (now != parent->parent_and_colour) parent->parent_and_colour = now;
}
// Every change of a child pointer goes through these, which keep the copy of
// the child's colour.
void set_left(TreeLink *parent, TreeLink *child) {
  parent->left = child;
  set_copy(parent, TreeLink::kLeftBlack, is_black(child));
}
void set_right(TreeLink *parent, TreeLink *child) {
  parent->right = child;
  set_copy(parent, TreeLink::kRightBlack, is_black(child));
}
// After node's colour changed: its parent's copy follows, when the parent
// already points at node (else the next set_left or set_right copies it).
void colour_changed(TreeLink *node) {
  TreeLink *up = TreeCore::parent(node);
  if (up == nullptr) return;
  if (up->left == node)
    set_copy(up, TreeLink::kLeftBlack, is_black(node));
  else if (up->right == node)
    set_copy(up, TreeLink::kRightBlack, is_black(node));
}
void set_black(TreeLink *node) {
  // The colour must be written first, since colour_changed reads it back from the node.
  node->parent_and_colour |= TreeLink::kBlack;
  colour_changed(node);
}
void set_red(TreeLink *node) {
  node->parent_and_colour &= ~TreeLink::kBlack;
  colour_changed(node);
}
// Replaces only the address and keeps the colour bits. Nodes must be aligned so that those bits
// are zero in every address. The parent's child pointer is not touched, so callers pair this with
// a setter or replace_child.
void set_parent(TreeLink *node, TreeLink *parent) {
  node->parent_and_colour =
      reinterpret_cast<uintptr_t>(parent) | (node->parent_and_colour & TreeLink::kBits);
}
void copy_colour(TreeLink *node, const TreeLink *from) {
  node->parent_and_colour = (node->parent_and_colour & ~TreeLink::kBlack) |
                            (from->parent_and_colour & TreeLink::kBlack);
  colour_changed(node);
}
// Answers from the node's own word without loading the child, which holds only while child and
// colour changes keep the copies up to date.
bool left_child_black(const TreeLink *node) {
  return (node->parent_and_colour & TreeLink::kLeftBlack) != 0;
}
bool right_child_black(const TreeLink *node) {
  return (node->parent_and_colour & TreeLink::kRightBlack) != 0;
}

TreeLink *leftmost_below(TreeLink *node) {
  while (node->left != nullptr) node = node->left;
  return node;
}
TreeLink *rightmost_below(TreeLink *node) {
  while (node->right != nullptr) node = node->right;
  return node;
}

// Redirects whichever link led to old_child, or the root when there is no parent. The new child's
// present colour is copied into the parent on the way.
void replace_child(TreeLink *&root, TreeLink *parent, TreeLink *old_child, TreeLink *new_child) {
  if (parent == nullptr)
    root = new_child;
  else if (parent->left == old_child)
    set_left(parent, new_child);
  else
    set_right(parent, new_child);
}

// Lifts the right child, which must exist, into node's place while keeping the order. With node 10
// and right child 20, whose left child is 15, 20 ends on top with 10 on its left, and 15 becomes
// the right child of 10.
void rotate_left(TreeLink *&root, TreeLink *node) {
  TreeLink *pivot = node->right;
  set_right(node, pivot->left);
  if (pivot->left != nullptr) set_parent(pivot->left, node);
  TreeLink *up = TreeCore::parent(node);
  set_parent(pivot, up);
  replace_child(root, up, node, pivot);
  set_left(pivot, node);
  set_parent(node, pivot);
}

void rotate_right(TreeLink *&root, TreeLink *node) {
  TreeLink *pivot = node->left;
  set_left(node, pivot->right);
  if (pivot->right != nullptr) set_parent(pivot->right, node);
  TreeLink *up = TreeCore::parent(node);
  set_parent(pivot, up);
  replace_child(root, up, node, pivot);
  set_right(pivot, node);
  set_parent(node, pivot);
}

// Repairs the tree after a black node has left and paths through child are one black short. The
// parent is passed in because child may be null. The loop stops at the root, where the loss is
// shared by all paths, or at a red child, which the last line turns black to make up for it.
void erase_fixup(TreeLink *&root_, TreeLink *child, TreeLink *up) {
  while (child != root_ && is_black(child)) {
    if (child == up->left) {
      TreeLink *sibling = up->right;
      // A red sibling is rotated above up first, so the steps below always deal with a black one.
      if (is_red(sibling)) {
        set_black(sibling);
        set_red(up);
        rotate_left(root_, up);
        sibling = up->right;
      }
      // With both of its children black, the sibling can turn red. Its side is then one short too,
      // and the shortage moves up to the parent.
      if (left_child_black(sibling) && right_child_black(sibling)) {
        set_red(sibling);
        child = up;
        up = TreeCore::parent(up);
        continue;
      }
      // Only the near child is red, so it is rotated above the sibling to put a red node on the
      // far side, where the last step needs it.
      if (right_child_black(sibling)) {
        set_black(sibling->left);
        set_red(sibling);
        rotate_right(root_, sibling);
        sibling = up->right;
      }
      // The sibling takes over up's colour and place, and up comes down black on child's side,
      // which supplies the missing black. Blackening the far child keeps the count on the other
      // side.
      copy_colour(sibling, up);
      set_black(up);
      if (sibling->right != nullptr) set_black(sibling->right);
      rotate_left(root_, up);
      // Nothing is short any more, and moving to the root ends the loop.
      child = root_;
    } else {
      TreeLink *sibling = up->left;
      if (is_red(sibling)) {
        set_black(sibling);
        set_red(up);
        rotate_right(root_, up);
        sibling = up->left;
      }
      if (left_child_black(sibling) && right_child_black(sibling)) {
        set_red(sibling);
        child = up;
        up = TreeCore::parent(up);
        continue;
      }
      // Sides are swapped here: the far child is the left one and the near child the right one.
      if (left_child_black(sibling)) {
        set_black(sibling->right);
        set_red(sibling);
        rotate_left(root_, sibling);
        sibling = up->left;
      }
      copy_colour(sibling, up);
      set_black(up);
      if (sibling->left != nullptr) set_black(sibling->left);
      rotate_right(root_, up);
      child = root_;
    }
  }
  // Null is left here only when the last node was erased and the tree is empty.
  if (child != nullptr) set_black(child);
}

}  // namespace

// The next node in order is the leftmost one of the right subtree, or else the first ancestor
// reached from its left side. The last node gives null.
TreeLink *TreeCore::next(const TreeLink *node) {
  if (node->right != nullptr) return leftmost_below(node->right);
  TreeLink *up = parent(node);
  while (up != nullptr && node == up->right) {
    node = up;
    up = parent(up);
  }
  return up;
}

TreeLink *TreeCore::prev(const TreeLink *node) {
  if (node->left != nullptr) return rightmost_below(node->left);
  TreeLink *up = parent(node);
  while (up != nullptr && node == up->left) {
    node = up;
    up = parent(up);
  }
  return up;
}

// Hangs node in an empty slot the caller has found and rebalances. The chosen side of parent_node
// must be null, since its pointer is overwritten, and a null parent is only for an empty tree. A
// new red node changes no black count, so only a red node under a red parent needs repair.
void TreeCore::link(TreeLink *node, TreeLink *parent_node, bool as_left) {
  node->left = node->right = nullptr;
  node->parent_and_colour =  // red, with two empty (black) sides
      reinterpret_cast<uintptr_t>(parent_node) | TreeLink::kLeftBlack | TreeLink::kRightBlack;
  if (parent_node == nullptr) {
    root_ = leftmost_ = rightmost_ = node;
  } else if (as_left) {
    set_left(parent_node, node);
    // Only a node hung to the left of the current first one can become the new first, so no walk
    // is needed.
    if (parent_node == leftmost_) leftmost_ = node;
  } else {
    set_right(parent_node, node);
    if (parent_node == rightmost_) rightmost_ = node;
  }
  TreeLink *up;
  while ((up = parent(node)) != nullptr && is_red(up)) {
    TreeLink *grand = parent(up);  // a red node is never the root
    if (up == grand->left) {
      TreeLink *uncle = grand->right;
      // The copy is clear only for a red uncle, so the uncle recoloured here is not null.
      if (!right_child_black(grand)) {
        set_black(up);
        set_black(uncle);
        set_red(grand);
        // The grandparent is now red and may clash with its own parent, so the check resumes from
        // there.
        node = grand;
        continue;
      }
      // An inner node is first turned to the outside. With 30 above 10 and node 20 on the right of
      // 10, this puts 20 above 10; the rotation at 30 then leaves a black 20 over red 10 and 30.
      if (node == up->right) {
        rotate_left(root_, up);
        node = up;
        up = parent(node);
      }
      set_black(up);
      set_red(grand);
      rotate_right(root_, grand);
    } else {
      TreeLink *uncle = grand->left;
      if (!left_child_black(grand)) {
        set_black(up);
        set_black(uncle);
        set_red(grand);
        node = grand;
        continue;
      }
      if (node == up->left) {
        rotate_right(root_, up);
        node = up;
        up = parent(node);
      }
      set_black(up);
      set_red(grand);
      rotate_left(root_, grand);
    }
  }
  // Recolouring may have reached the root, and blackening it adds one to all paths alike.
  set_black(root_);
}

void TreeCore::erase(TreeLink *node) {
  // Both ends move before the links change, because next and prev walk those links.
  if (node == leftmost_) leftmost_ = next(node);
  if (node == rightmost_) rightmost_ = prev(node);
  TreeLink *child;         // what takes the place of the node that leaves
  TreeLink *child_parent;  // its parent then (child may be NULL)
  bool removed_black;
  if (node->left == nullptr || node->right == nullptr) {
    child = node->left != nullptr ? node->left : node->right;
    child_parent = parent(node);
    if (child != nullptr) set_parent(child, child_parent);
    replace_child(root_, child_parent, node, child);
    removed_black = is_black(node);
  } else {
    // Two children: the successor leaves its place and takes node's.
    TreeLink *successor = leftmost_below(node->right);
    child = successor->right;
    // The successor will take node's colour, so the colour lost is the one at the successor's old
    // place.
    removed_black = is_black(successor);
    if (successor == node->right) {
      // The successor keeps its right child and so is itself the parent from which a repair
      // starts.
      child_parent = successor;
    } else {
      child_parent = parent(successor);
      if (child != nullptr) set_parent(child, child_parent);
      set_left(child_parent, child);
      set_right(successor, node->right);
      set_parent(node->right, successor);
    }
    set_left(successor, node->left);
    set_parent(node->left, successor);
    TreeLink *up = parent(node);
    // node's parent and colour; the copies of its own children's colours stay.
    constexpr uintptr_t kCopies = TreeLink::kLeftBlack | TreeLink::kRightBlack;
    successor->parent_and_colour =
        (node->parent_and_colour & ~kCopies) | (successor->parent_and_colour & kCopies);
    replace_child(root_, up, node, successor);  // after: the copy takes the colour
  }
  // Removing a red node leaves all black counts as they were.
  if (removed_black) erase_fixup(root_, child, child_parent);
}

namespace {
// Black height below node (counting the empty leaves), or -1 on a broken rule.
int black_height(const TreeLink *node, const TreeLink *expected_parent) {
  if (node == nullptr) return 1;
  if (TreeCore::parent(node) != expected_parent) return -1;
  if (left_child_black(node) != is_black(node->left) ||
      right_child_black(node) != is_black(node->right))
    return -1;
  if (is_red(node) && (is_red(node->left) || is_red(node->right))) return -1;
  int left = black_height(node->left, node);
  int right = black_height(node->right, node);
  if (left < 0 || left != right) return -1;
  return left + (is_black(node) ? 1 : 0);
}
}  // namespace

// Returns 0 for an empty tree, -1 for a broken rule, otherwise the black height with the empty
// leaves counted: a lone black root gives 2. Key order is not checked.
int TreeCore::check() const {
  if (root_ == nullptr) return leftmost_ == nullptr && rightmost_ == nullptr ? 0 : -1;
  if (is_red(root_)) return -1;
  if (leftmost_ != leftmost_below(root_) || rightmost_ != rightmost_below(root_)) return -1;
  return black_height(root_, nullptr);
}

}  // namespace scancache
