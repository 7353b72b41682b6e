// The four slots of the scan cache and their operations under the slot's
// mutex. Entries that leave a tree are handed back to the caller and freed
// after the mutex is released.
#include "scan_cache.h"

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <vector>

namespace scancache {

bool PriorityOrder::operator()(const cachenode *left, const cachenode *right) const {
  int32_t by_h = (int32_t)(left->H - right->H);
  if (by_h != 0) return by_h < 0;
  return (int32_t)(left->seq - right->seq) < 0;
}

namespace {
// Byte-wise order, the first eight bytes read as one big-endian number: a
// lookup decides at almost every level of the tree without calling memcmp.
bool digest_less(const unsigned char *left, const unsigned char *right) {
  uint64_t left_head, right_head;
  memcpy(&left_head, left, sizeof left_head);
  memcpy(&right_head, right, sizeof right_head);
  if (left_head != right_head) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    left_head = __builtin_bswap64(left_head);
    right_head = __builtin_bswap64(right_head);
#endif
    return left_head < right_head;
  }
  return memcmp(left + sizeof left_head, right + sizeof right_head,
                kDigestSize - sizeof left_head) < 0;
}
}  // namespace

bool DigestOrder::operator()(const DigestKey &left, const DigestKey &right) const {
  return digest_less(left.bytes, right.bytes);
}
bool DigestOrder::operator()(const DigestKey &left, const unsigned char *right) const {
  return digest_less(left.bytes, right);
}
bool DigestOrder::operator()(const unsigned char *left, const DigestKey &right) const {
  return digest_less(left, right.bytes);
}

void burn(cachenode *node) {
  if (node == nullptr) return;
  free(node->blob);
  delete node;
}

NodePtr ScanCache::unlink(cachenode *node) {
  by_priority_.erase(node->priority_link);
  by_digest_.erase(node->digest_link);
  --N_;
  return NodePtr(node);
}

void ScanCache::count_size() {
  if (row_ != nullptr) row_->size = (uint32_t)N_;
}

namespace {
// A buffer each thread allocates before it takes a slot's mutex, as large as
// the last blob it was handed; a hit copies into it under the mutex, and only
// a larger blob needs an allocation there.
struct SpareBuffer {
  void *buffer = nullptr;
  uint32_t capacity = 0;
  uint32_t wanted = 0;
  ~SpareBuffer() { free(buffer); }
  void ready() {
    if (wanted == 0 || (buffer != nullptr && capacity >= wanted)) return;
    free(buffer);
    buffer = malloc(wanted);
    capacity = buffer != nullptr ? wanted : 0;
  }
  // The copy of size bytes from blob, or NULL when memory ran out.
  void *copy(const void *blob, uint32_t size) {
    wanted = size;
    void *out = nullptr;
    if (buffer != nullptr && size <= capacity) {
      out = buffer;
      buffer = nullptr;
      capacity = 0;
    } else {
      out = malloc(size);
    }
    if (out != nullptr) memcpy(out, blob, size);
    return out;
  }
};
}  // namespace

void ScanCache::get_(const unsigned char *digest, uint32_t now, bool want_copy, Lookup &result) {
  thread_local SpareBuffer spare;
  if (want_copy) spare.ready();
  ScopeLock lock(&mutex_);
  if (row_ != nullptr) ++row_->query;
  auto found = by_digest_.find(digest);
  if (found == by_digest_.end()) {
    if (row_ != nullptr) ++row_->miss;
    result.outcome = Lookup::kMiss;
    return;
  }
  cachenode *node = found->second;
  if (node->expire < now) {
    result.expired = unlink(node);
    count_size();
    if (row_ != nullptr) ++row_->expire;
    result.outcome = Lookup::kExpired;
    return;
  }
  uint64_t remaining_ms = (uint64_t)(node->expire - now) * 1000;
  uint32_t cost = node->cost;
  if (remaining_ms < cost) {
    cost = (uint32_t)remaining_ms;
    result.truncated = true;
  }
  PriorityTree::node_type handle = by_priority_.extract(node->priority_link);
  node->H = L_ + cost;
  // A refreshed entry usually goes last (the newest seq of the highest H):
  // the hint makes that insertion cost no walk down the tree.
  for (;;) {
    node->seq = seq_++;
    PriorityTree::iterator placed = by_priority_.insert(by_priority_.end(), std::move(handle));
    if (handle.empty()) {
      node->priority_link = placed;
      break;
    }
    // Only after the sequence wrapped onto a live entry of equal H.
  }
  if (row_ != nullptr) ++row_->hit;
  result.outcome = Lookup::kHit;
  result.L = L_;
  result.refresh_cost = cost;
  result.H = node->H;
  if (want_copy && node->blob != nullptr && node->blob_size > 0) {
    result.blob = spare.copy(node->blob, node->blob_size);
    if (result.blob == nullptr)
      result.copy_failed = true;
    else
      result.blob_size = node->blob_size;
  }
}

void ScanCache::add_(NodePtr node, uint32_t cost, Addition &result) {
  ScopeLock lock(&mutex_);
  node->cost = cost < kMaxCost ? cost : kMaxCost;
  node->seq = seq_++;
  if (row_ != nullptr) ++row_->add;
  if (N_ >= 0 && (uint32_t)N_ >= max_) {
    if (by_priority_.empty()) {
      result.no_room = true;
      result.rejected = std::move(node);
      return;
    }
    cachenode *lowest = *by_priority_.begin();
    L_ = lowest->H;
    result.evicted_seq = lowest->seq;
    result.evicted = unlink(lowest);
    result.evicted_one = true;
    result.L = L_;
    count_size();
    result.N_after_evict = N_;
    if (row_ != nullptr) ++row_->evict;
  }
  node->H = L_ + node->cost;
  DigestKey key;
  memcpy(key.bytes, node->digest, kDigestSize);
  auto by_digest = by_digest_.emplace(key, node.get());
  if (!by_digest.second) {
    if (row_ != nullptr) ++row_->collision;
    result.collision = true;
    result.rejected = std::move(node);
    return;
  }
  node->digest_link = by_digest.first;
  for (;;) {
    PriorityTree::iterator placed = by_priority_.insert(by_priority_.end(), node.get());
    if (*placed == node.get()) {
      node->priority_link = placed;
      break;
    }
    node->seq = seq_++;  // only after the sequence wrapped onto a live entry
  }
  ++N_;
  count_size();
  result.seq = node->seq;
  result.cost = node->cost;
  result.expire = node->expire;
  result.H = node->H;
  result.L = L_;
  result.N = N_;
  result.kept = true;
  node.release();
}

void ScanCache::resize(uint32_t size) {
  if (size == 0) size = SCANCACHE_DEFAULT_MAX;
  std::vector<NodePtr> removed;  // freed after the mutex is released
  ScopeLock lock(&mutex_);
  while (N_ > 0 && (uint32_t)N_ > size) removed.push_back(unlink(*by_priority_.begin()));
  max_ = size;
  if (row_ != nullptr) {
    row_->max = max_;
    row_->size = (uint32_t)N_;
  }
}

void ScanCache::flush() {
  PriorityTree doomed;
  {
    ScopeLock lock(&mutex_);
    doomed.swap(by_priority_);
    by_digest_.clear();
    N_ = 0;
    count_size();
  }
  for (cachenode *node : doomed) burn(node);
}

void ScanCache::bind_stats(scancache_stats *row) {
  ScopeLock lock(&mutex_);
  row_ = row;
  if (row_ != nullptr) row_->max = max_;
}

scancache_stats *ScanCache::stats() {
  ScopeLock lock(&mutex_);
  return row_;
}

ScanCache::State ScanCache::state() {
  ScopeLock lock(&mutex_);
  return State{L_, N_, max_, seq_};
}

namespace {
// Built on first use and never destroyed: no exit-time destructor can run
// beside a late caller.
ScanCache *slots() {
  static ScanCache *table = new ScanCache[SCANCACHE_TYPES];
  return table;
}

std::atomic<SecondsClock> test_clock{nullptr};
}  // namespace

ScanCache &slot_of(scancache_type_t type) {
  return slots()[type == SCANCACHE_TYPE_AM_S ? SCANCACHE_TYPE_AM : type];
}

ScanCache &stats_slot(scancache_type_t type) { return slots()[type]; }

uint32_t now_seconds() {
  SecondsClock clock = test_clock.load();
  return clock != nullptr ? clock() : (uint32_t)time(nullptr);
}

void set_clock_for_test(SecondsClock clock) { test_clock.store(clock); }

}  // namespace scancache
