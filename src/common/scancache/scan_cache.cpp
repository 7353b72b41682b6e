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
// A buffer each thread allocates before it asks for a slot's mutex, as large
// as the last blob it was handed; a hit copies into it under the mutex, and
// only a larger blob needs an allocation there.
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
};
}  // namespace

// One call's work for the holder of the slot's mutex, on the caller's stack.
struct SlotRequest {
  enum Kind { kLookup, kAddition } kind = kLookup;
  // kLookup
  const unsigned char *digest = nullptr;
  uint32_t now = 0;
  bool want_copy = false;
  void *spare = nullptr;  // the caller's buffer for the copy, NULL when none
  uint32_t spare_capacity = 0;
  bool spare_taken = false;
  uint32_t blob_wanted = 0;  // the size of the blob found
  Lookup *lookup = nullptr;
  // kAddition
  NodePtr node;
  uint32_t cost = 0;
  Addition *addition = nullptr;
  // The tree nodes the entry goes in with, allocated by the caller; what is
  // left of them, or the tree nodes of the entry evicted, go back to the
  // caller, so no tree node is allocated or freed under the mutex.
  DigestTree::node_type digest_node, digest_left_over;
  PriorityTree::node_type priority_node, priority_left_over;
  // Waiting for the mutex: the next older request, and set (with release)
  // once another thread has run this one; the caller may then return.
  SlotRequest *next = nullptr;
  std::atomic<bool> done{false};
};

namespace {
// A thread that runs others' requests lets go after this many, so that none
// serves for long while its own caller waits.
constexpr int kServedAtMost = 64;
// Rounds a waiter spins, watching its request and the mutex, before it
// blocks on the mutex: some microseconds, longer than a slot's section.
constexpr int kSpinRounds = 4000;

// Whether the mutex looks free, reading only: a waiter must not pull the
// mutex's line away from the holder with a write on every round.
bool looks_free(pthread_mutex_t *mutex) {
#ifdef __GLIBC__
  return __atomic_load_n(&mutex->__data.__lock, __ATOMIC_RELAXED) == 0;
#else
  (void)mutex;
  return true;
#endif
}

void pause_a_little() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
}  // namespace

namespace {
// What the holder will read and write of a waiting request lies on the
// waiter's stack, in another core's cache: asked for while the list is
// walked, those lines travel together rather than one request at a time.
void prefetch_request(const SlotRequest &request) {
  if (request.kind == SlotRequest::kLookup) {
    __builtin_prefetch(request.digest);
    __builtin_prefetch(request.lookup, 1);
    if (request.spare != nullptr) __builtin_prefetch(request.spare, 1);
  } else {
    __builtin_prefetch(request.node.get());
    __builtin_prefetch(request.addition, 1);
  }
}
}  // namespace

void ScanCache::run(SlotRequest &request) {
  pthread_mutex_t *mutex = mutex_.Native();
  auto execute = [this](SlotRequest &own) {
    if (own.kind == SlotRequest::kLookup)
      lookup_locked(own);
    else
      add_locked(own);
  };
  if (pthread_mutex_trylock(mutex) == 0) {
    execute(request);
    serve_waiting();
    pthread_mutex_unlock(mutex);
    return;
  }
  request.next = waiting_.load(std::memory_order_relaxed);
  while (!waiting_.compare_exchange_weak(request.next, &request, std::memory_order_release,
                                         std::memory_order_relaxed)) {
  }
  // From here the request is either on the list or taken by the holder, who
  // runs it before it lets go of the mutex: whoever takes the mutex next
  // finds it done or on the list.
  for (int round = 0; round < kSpinRounds; ++round) {
    if (request.done.load(std::memory_order_acquire)) return;
    if (looks_free(mutex) && pthread_mutex_trylock(mutex) == 0) {
      serve_waiting();
      pthread_mutex_unlock(mutex);
      return;
    }
    pause_a_little();
  }
  if (request.done.load(std::memory_order_acquire)) return;
  pthread_mutex_lock(mutex);
  serve_waiting();
  pthread_mutex_unlock(mutex);
}

void ScanCache::serve_waiting() {
  int served = 0;
  while (served < kServedAtMost) {
    // Looked at before it is taken: mostly nobody waits, and a read costs
    // less than an exchange.
    if (waiting_.load(std::memory_order_relaxed) == nullptr) return;
    SlotRequest *request = waiting_.exchange(nullptr, std::memory_order_acquire);
    if (request == nullptr) return;
    // Oldest first. Every request taken is run before the mutex is let go,
    // whatever the bound says.
    SlotRequest *oldest = nullptr;
    while (request != nullptr) {
      SlotRequest *next = request->next;
      prefetch_request(*request);
      request->next = oldest;
      oldest = request;
      request = next;
    }
    while (oldest != nullptr) {
      SlotRequest *next = oldest->next;  // read first: done lets the caller go
      if (oldest->kind == SlotRequest::kLookup)
        lookup_locked(*oldest);
      else
        add_locked(*oldest);
      oldest->done.store(true, std::memory_order_release);
      oldest = next;
      ++served;
    }
  }
}

void ScanCache::get_(const unsigned char *digest, uint32_t now, bool want_copy, Lookup &result) {
  thread_local SpareBuffer spare;
  SlotRequest request;
  request.kind = SlotRequest::kLookup;
  request.digest = digest;
  request.now = now;
  request.want_copy = want_copy;
  request.lookup = &result;
  if (want_copy) {
    spare.ready();
    request.spare = spare.buffer;
    request.spare_capacity = spare.capacity;
  }
  run(request);
  if (!want_copy) return;
  if (request.blob_wanted != 0) spare.wanted = request.blob_wanted;
  if (request.spare_taken) {
    spare.buffer = nullptr;
    spare.capacity = 0;
  }
}

void ScanCache::lookup_locked(SlotRequest &request) {
  Lookup &result = *request.lookup;
  const uint32_t now = request.now;
  if (row_ != nullptr) ++row_->query;
  auto found = by_digest_.find(request.digest);
  if (found == by_digest_.end()) {
    if (row_ != nullptr) ++row_->miss;
    result.outcome = Lookup::kMiss;
    return;
  }
  cachenode *node = found->second;
  // A hit goes on to the entry's node in the priority tree and to its blob:
  // asked for now, both arrive while the entry is checked.
  __builtin_prefetch(&*node->priority_link);
  if (request.want_copy) __builtin_prefetch(node->blob);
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
  if (request.want_copy && node->blob != nullptr && node->blob_size > 0) {
    const uint32_t size = node->blob_size;
    request.blob_wanted = size;
    void *out = nullptr;
    if (request.spare != nullptr && size <= request.spare_capacity) {
      out = request.spare;
      request.spare_taken = true;
    } else {
      out = malloc(size);
    }
    if (out == nullptr) {
      result.copy_failed = true;
    } else {
      memcpy(out, node->blob, size);
      result.blob = out;
      result.blob_size = size;
    }
  }
}

namespace {
// A thread's spare tree nodes for its next addition: made outside any mutex,
// and mostly the nodes of the entry its last addition evicted.
struct TreeSpares {
  DigestTree::node_type digest;
  PriorityTree::node_type priority;
  void ready() {
    if (digest.empty()) {
      DigestTree maker;
      maker.emplace(DigestKey{}, nullptr);
      digest = maker.extract(maker.begin());
    }
    if (priority.empty()) {
      PriorityTree maker;
      maker.insert(nullptr);  // alone: never compared
      priority = maker.extract(maker.begin());
    }
  }
};
}  // namespace

void ScanCache::add_(NodePtr node, uint32_t cost, Addition &result) {
  thread_local TreeSpares spares;
  spares.ready();
  SlotRequest request;
  request.kind = SlotRequest::kAddition;
  request.node = std::move(node);
  request.cost = cost;
  request.addition = &result;
  request.digest_node = std::move(spares.digest);
  request.priority_node = std::move(spares.priority);
  run(request);
  spares.digest = std::move(request.digest_node);
  spares.priority = std::move(request.priority_node);
  // The left-over nodes go with the request, here, outside the mutex.
}

namespace {
// The caller keeps a node of each tree for its next addition: the unused one,
// else the evicted entry's.
void keep_left_overs(SlotRequest &request) {
  if (request.digest_node.empty()) request.digest_node = std::move(request.digest_left_over);
  if (request.priority_node.empty())
    request.priority_node = std::move(request.priority_left_over);
}
}  // namespace

void ScanCache::add_locked(SlotRequest &request) {
  Addition &result = *request.addition;
  NodePtr node = std::move(request.node);
  const uint32_t cost = request.cost;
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
    request.priority_left_over = by_priority_.extract(lowest->priority_link);
    request.digest_left_over = by_digest_.extract(lowest->digest_link);
    --N_;
    result.evicted = NodePtr(lowest);
    result.evicted_one = true;
    result.L = L_;
    count_size();
    result.N_after_evict = N_;
    if (row_ != nullptr) ++row_->evict;
  }
  node->H = L_ + node->cost;
  DigestTree::node_type &digest_node = request.digest_node;
  memcpy(digest_node.key().bytes, node->digest, kDigestSize);
  digest_node.mapped() = node.get();
  DigestTree::insert_return_type by_digest = by_digest_.insert(std::move(digest_node));
  if (!by_digest.inserted) {
    digest_node = std::move(by_digest.node);
    if (row_ != nullptr) ++row_->collision;
    result.collision = true;
    result.rejected = std::move(node);
    keep_left_overs(request);
    return;
  }
  node->digest_link = by_digest.position;
  PriorityTree::node_type &priority_node = request.priority_node;
  priority_node.value() = node.get();
  for (;;) {
    PriorityTree::iterator placed = by_priority_.insert(by_priority_.end(), std::move(priority_node));
    if (priority_node.empty()) {
      node->priority_link = placed;
      break;
    }
    node->seq = seq_++;  // only after the sequence wrapped onto a live entry
  }
  keep_left_overs(request);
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
