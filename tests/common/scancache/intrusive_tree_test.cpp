// The tree the scan cache's entries link through, against std::set: random
// insertions (with refused duplicates), erasures anywhere, single and
// side-by-side lookups and walks, with every rule of a red-black tree checked
// after each step.
#include <gtest/gtest.h>

#include <stdint.h>

#include <random>
#include <set>
#include <vector>

#include "intrusive_tree.h"

namespace {

struct Item {
  int key = 0;
  scancache::TreeLink link;
};

struct ItemOrder {
  bool operator()(const Item &left, const Item &right) const { return left.key < right.key; }
  bool operator()(const Item &left, int right) const { return left.key < right; }
  bool operator()(int left, const Item &right) const { return left < right.key; }
};

using Tree = scancache::IntrusiveTree<Item, offsetof(Item, link), ItemOrder>;

std::vector<int> InOrder(const Tree &tree) {
  std::vector<int> keys;
  for (Item *at = tree.first(); at != nullptr; at = Tree::next(at)) keys.push_back(at->key);
  return keys;
}

TEST(IntrusiveTree, AgreesWithAnOrderedSetThroughRandomChanges) {
  // Small key ranges make duplicates and erasures of the ends common; the
  // rising range makes most insertions take the append-at-the-end path.
  for (int range : {8, 64, 5000}) {
    std::mt19937 random(20261219u + range);
    std::vector<Item> items(range + 2000);
    std::vector<Item *> linked;
    std::set<int> model;
    Tree tree;
    size_t spare = 0;
    for (int step = 0; step < 6000; ++step) {
      bool add = linked.empty() || random() % 3 != 0;
      if (add && spare < items.size()) {
        Item &item = items[spare];
        item.key = step < 3000 && range > 64 ? step : (int)(random() % range);
        bool inserted = tree.insert(&item);
        ASSERT_EQ(inserted, model.insert(item.key).second) << "key " << item.key;
        if (inserted) {
          linked.push_back(&item);
          ++spare;
        }
      } else if (!linked.empty()) {
        size_t which = random() % linked.size();
        if (random() % 4 == 0) which = 0;
        Item *item = linked[which];
        if (random() % 4 == 1) item = tree.first();
        if (random() % 4 == 2) item = tree.last();
        for (size_t i = 0; i < linked.size(); ++i)
          if (linked[i] == item) which = i;
        tree.erase(item);
        model.erase(item->key);
        linked.erase(linked.begin() + which);
      }
      ASSERT_GE(tree.core().check(), 0) << "range " << range << " step " << step;
      if (step % 97 == 0) {
        ASSERT_EQ(InOrder(tree), std::vector<int>(model.begin(), model.end()));
        int probe = (int)(random() % (range + 3000));
        Item *found = tree.find(probe);
        EXPECT_EQ(found != nullptr, model.count(probe) == 1);
        if (found != nullptr) {
          EXPECT_EQ(found->key, probe);
        }
        // Side-by-side walks find what single ones find, in groups and not.
        int probes[21];
        Item *each[21];
        for (int &key : probes) key = (int)(random() % (range + 3000));
        tree.find_each(probes, each, 21);
        for (int i = 0; i < 21; ++i) EXPECT_EQ(each[i], tree.find(probes[i])) << probes[i];
      }
    }
    ASSERT_EQ(InOrder(tree), std::vector<int>(model.begin(), model.end()));
    while (!tree.empty()) {
      tree.erase(tree.first());
      ASSERT_GE(tree.core().check(), 0);
    }
    EXPECT_EQ(tree.first(), nullptr);
    EXPECT_EQ(tree.last(), nullptr);
  }
}

}  // namespace
