// A table of reference-counted records that every cache lookup reads and
// that changes only when a configuration arrives.
//
// The records and their counts live under the table's mutex as before. Beside
// them the table keeps an immutable copy of its key-to-record map, which each
// thread keeps until the table changes: a lookup compares one generation
// number and reads its own copy, so readers of different slots never meet on
// the mutex. A record may outlive its last counted reference while a copy
// still names it; it is destroyed when the last of both goes.
#ifndef ORVD_SCANCACHE_RECORD_TABLE_H
#define ORVD_SCANCACHE_RECORD_TABLE_H

#include <atomic>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvd_lock.h"

namespace scancache {

// What one thread keeps of one table between its calls: the copy it took
// last, of the table's generation then.
struct TableSeen {
  const void *table = nullptr;
  uint64_t generation = 0;
  std::shared_ptr<const void> view;
};

template <typename Key, typename Record, typename Order = std::less<>>
class RecordTable {
 public:
  using View = std::map<Key, std::shared_ptr<const Record>, Order>;

  // Stores fresh (which holds one reference, or is NULL) under key, dropping
  // the table's reference to the record it replaces.
  void replace(const Key &key, Record *fresh) {
    std::vector<std::shared_ptr<const Record>> gone;
    {
      ScopeLock lock(&mutex_);
      Record *&slot = records_[key];
      if (slot != nullptr && --slot->refcount == 0) retire(slot, gone);
      slot = fresh;
      if (fresh != nullptr) owners_[fresh] = std::shared_ptr<const Record>(fresh);
      changed();
    }
  }

  // The record under key with one more reference, or NULL.
  Record *get(const Key &key) {
    ScopeLock lock(&mutex_);
    auto found = records_.find(key);
    if (found == records_.end() || found->second == nullptr) return nullptr;
    ++found->second->refcount;
    return found->second;
  }

  // The record under key, without lock or reference.
  Record *peek_unlocked(const Key &key) const {
    auto found = records_.find(key);
    return found == records_.end() ? nullptr : found->second;
  }

  // Drops one reference; NULL is ignored.
  void put(Record *record) {
    if (record == nullptr) return;
    std::vector<std::shared_ptr<const Record>> gone;
    ScopeLock lock(&mutex_);
    if (--record->refcount == 0) retire(record, gone);
  }

  // Empties the table, destroying its records whatever their references.
  void clear() {
    std::vector<std::shared_ptr<const Record>> gone;
    ScopeLock lock(&mutex_);
    for (auto &item : records_)
      if (item.second != nullptr) retire(item.second, gone);
    records_.clear();
    changed();
  }

  // The copy of the map that seen (one thread's, for this table) holds,
  // renewed when the table has changed since the thread last looked. It stays
  // valid until the next view through the same seen. generation, when given,
  // gets the copy's generation: the same number means the same copy.
  const View &view(TableSeen &seen, uint64_t *generation_seen = nullptr) {
    if (seen.table != this || seen.generation != generation_.load(std::memory_order_acquire)) {
      std::shared_ptr<const View> fresh;
      uint64_t generation = 0;
      {
        ScopeLock lock(&mutex_);
        if (current_ == nullptr) current_ = build();
        fresh = current_;
        generation = generation_.load(std::memory_order_relaxed);
      }
      seen.view = std::move(fresh);  // the old copy may free records here
      seen.generation = generation;
      seen.table = this;
    }
    if (generation_seen != nullptr) *generation_seen = seen.generation;
    return *static_cast<const View *>(seen.view.get());
  }

 private:

  // Under the mutex. The owner moves to gone, to be let go after the mutex.
  void retire(Record *record, std::vector<std::shared_ptr<const Record>> &gone) {
    auto owner = owners_.find(record);
    if (owner == owners_.end()) return;
    gone.push_back(std::move(owner->second));
    owners_.erase(owner);
  }

  // Under the mutex: the next view builds a new copy. Dropping the old one
  // destroys no record that a thread's copy still names.
  void changed() {
    current_.reset();
    generation_.fetch_add(1, std::memory_order_release);
  }

  std::shared_ptr<const View> build() {
    auto view = std::make_shared<View>();
    for (const auto &item : records_) {
      if (item.second == nullptr) {
        view->emplace(item.first, nullptr);
        continue;
      }
      auto owner = owners_.find(item.second);
      if (owner != owners_.end()) view->emplace(item.first, owner->second);
    }
    return view;
  }

  LockMutex mutex_;  // guards everything below and the records' counts
  std::map<Key, Record *, Order> records_;
  std::unordered_map<const Record *, std::shared_ptr<const Record>> owners_;
  std::shared_ptr<const View> current_;
  alignas(64) std::atomic<uint64_t> generation_{1};
};

}  // namespace scancache

#endif
