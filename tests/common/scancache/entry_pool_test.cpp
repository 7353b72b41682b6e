// The pool the scan cache's entries come from: aligned, never handed out
// twice at once, used again once given back, across threads that free what
// others allocated.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "entry_pool.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

TEST(EntryPool, EntriesAreAlignedDistinctAndUsedAgain) {
  std::vector<void *> entries;
  std::set<uintptr_t> seen;
  for (int i = 0; i < 300; ++i) {  // more than a few batches
    void *entry = scancache::pool_allocate();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(entry) % scancache::kPoolEntryAlign, 0u);
    memset(entry, 0xa5, scancache::kPoolEntryBytes);
    EXPECT_TRUE(seen.insert(reinterpret_cast<uintptr_t>(entry)).second);
    entries.push_back(entry);
  }
  for (auto at = seen.begin(), next = std::next(at); next != seen.end(); ++at, ++next)
    EXPECT_GE(*next - *at, scancache::kPoolEntryBytes);  // no two overlap
  void *last = entries.back();
  scancache::pool_release(last);
#if defined(__SANITIZE_ADDRESS__)
  // Past its free-list links a given-back entry is unreadable.
  EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char *>(last) + 64));
#endif
  EXPECT_EQ(scancache::pool_allocate(), last);
  for (void *entry : entries) scancache::pool_release(entry);
  scancache::pool_release(nullptr);
}

// Producers allocate and stamp entries, consumers on other threads check the
// stamp and give them back; an entry handed out twice at once shows as a
// stamp that changed under its holder.
TEST(EntryPool, ThreadsFreeingWhatOthersAllocatedNeverShareAnEntry) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::mutex handover_mutex;
  std::vector<std::pair<void *, uint32_t>> handover;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::pair<void *, uint32_t>> mine;
      for (int i = 0; i < kRounds; ++i) {
        uint32_t stamp = (uint32_t)(t * kRounds + i);
        void *entry = scancache::pool_allocate();
        if (entry == nullptr) {
          bad.fetch_add(1);
          continue;
        }
        for (size_t at = 0; at < scancache::kPoolEntryBytes; at += sizeof stamp)
          memcpy(static_cast<char *>(entry) + at, &stamp, sizeof stamp);
        mine.emplace_back(entry, stamp);
        if (mine.size() < 32) continue;
        std::vector<std::pair<void *, uint32_t>> theirs;
        {
          std::lock_guard<std::mutex> lock(handover_mutex);
          handover.insert(handover.end(), mine.begin(), mine.end());
          if (handover.size() > 64) theirs.assign(handover.begin(), handover.begin() + 64);
          if (!theirs.empty()) handover.erase(handover.begin(), handover.begin() + 64);
        }
        mine.clear();
        for (auto &item : theirs) {
          for (size_t at = 0; at < scancache::kPoolEntryBytes; at += sizeof item.second) {
            uint32_t found;
            memcpy(&found, static_cast<char *>(item.first) + at, sizeof found);
            if (found != item.second) bad.fetch_add(1);
          }
          scancache::pool_release(item.first);
        }
      }
      for (auto &item : mine) scancache::pool_release(item.first);
    });
  for (std::thread &thread : threads) thread.join();
  for (auto &item : handover) scancache::pool_release(item.first);
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
