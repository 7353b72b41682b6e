// The four slots of the scan cache and their operations under the slot's
// mutex. Entries that leave a tree are handed back to the caller and freed
// after the mutex is released.
#include "scan_cache.h"

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <new>
#include <vector>

#include "scancache_tables.h"

namespace scancache {

namespace {
// Under AddressSanitizer every entry is an allocation of its own, so that the
// sanitizer watches each one and reports one that is lost, as it does for
// the blobs.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kEntriesFromPool = false;
#else
constexpr bool kEntriesFromPool = true;
#endif
}  // namespace

cachenode *new_entry() {
  if (!kEntriesFromPool) return new (std::nothrow) cachenode;
  void *memory = pool_allocate();
  return memory != nullptr ? new (memory) cachenode : nullptr;
}

void burn(cachenode *node) {
  if (node == nullptr) return;
  free(node->blob);
  if (!kEntriesFromPool) {
    delete node;
    return;
  }
  node->~cachenode();
  pool_release(node);
}

namespace {
// A raise is left in place only while the place's sequence number lies less
// than this behind the new one, so that places stay close to their entries'
// priorities and an entry hit all the time is put at its priority now and
// then.
constexpr uint32_t kPlaceLagsAtMost = 1u << 20;

// The sequence numbers in epochs of 2^28, sixteen to the wrap.
constexpr int kEpochShift = 28;
constexpr uint32_t kEpochs = 16;
uint32_t epoch_of(uint32_t seq) { return seq >> kEpochShift; }
}  // namespace

void ScanCache::count(uint32_t seq) { ++in_epoch_[epoch_of(seq)]; }
void ScanCache::uncount(uint32_t seq) { --in_epoch_[epoch_of(seq)]; }

uint32_t ScanCache::next_seq() {
  const uint32_t seq = seq_++;
  if (epoch_of(seq) != epoch_) enter_epoch(epoch_of(seq));
  return seq;
}

void ScanCache::enter_epoch(uint32_t epoch) {
  epoch_ = epoch;
  // Raises stay in place through this epoch only while no live entry holds
  // a number of it (which it can only have kept from the sequence's last
  // time round: a number handed out now could then meet a live priority
  // that a raise left in place would not see) nor of the eight epochs after
  // it (so every live number lies within seven epochs behind, less than 2^31
  // behind the newest, where the order by differences holds for places as it
  // does for priorities). Otherwise every entry goes to its priority now and
  // every hit moves its entry, as the sequence itself would order them.
  raise_in_place_ = true;
  for (uint32_t ahead = 0; ahead <= 8; ++ahead)
    if (in_epoch_[(epoch + ahead) % kEpochs] != 0) raise_in_place_ = false;
  if (raise_in_place_) return;
  for (cachenode *at = by_priority_.first(); at != nullptr;) {
    cachenode *next = PriorityTree::next(at);
    // A moved entry goes further on, where it is met again in place.
    if (!at->in_place()) move_to_priority(at);
    at = next;
  }
}

void ScanCache::move_to_priority(cachenode *node) {
  by_priority_.erase(node);
  uncount(node->tree_seq);
  node->place();
  // An equal place belongs only to an entry that kept its number since the
  // sequence's last time round (see enter_epoch); the entry then takes the
  // next number free.
  while (!by_priority_.insert(node)) {
    uncount(node->seq);
    ++node->seq;
    count(node->seq);
    node->place();
  }
  count(node->tree_seq);
}

void ScanCache::refresh(cachenode *node, uint32_t cost) {
  const uint32_t H = L_ + cost;
  const uint32_t seq = next_seq();
  // The usual hit: L has not fallen and the cost is the same, so the new
  // priority lies above the place, and the entry stays where it is (no
  // removal and re-insertion, which reads and writes its neighbours' lines).
  if (raise_in_place_ && !priority_less(H, seq, node->tree_H, node->tree_seq) &&
      seq - node->tree_seq < kPlaceLagsAtMost) {
    // Mostly within one epoch: the counts' line is then left alone.
    if (epoch_of(node->seq) != epoch_of(seq)) {
      uncount(node->seq);
      count(seq);
    }
    node->H = H;
    node->seq = seq;
    return;
  }
  // Otherwise the entry moves now: a lowered priority (a cost cut to the
  // remaining lifetime) must, and so must a place too far behind or any hit
  // in an epoch where raises do not stay in place. A moved entry usually goes
  // last (the newest seq of the highest H), which the tree links without a
  // walk. Tried again only after the sequence wrapped onto a live entry of
  // equal H.
  by_priority_.erase(node);
  uncount(node->seq);
  uncount(node->tree_seq);
  node->H = H;
  node->seq = seq;
  insert_at_priority(node);
}

void ScanCache::insert_at_priority(cachenode *node) {
  node->place();
  while (!by_priority_.insert(node)) {
    node->seq = next_seq();
    node->place();
  }
  count(node->seq);
  count(node->tree_seq);
}

cachenode *ScanCache::lowest() {
  cachenode *first;
  while ((first = by_priority_.first()) != nullptr && !first->in_place()) move_to_priority(first);
  return first;
}

NodePtr ScanCache::unlink(cachenode *node) {
  by_priority_.erase(node);
  by_digest_.erase(node);
  uncount(node->seq);
  uncount(node->tree_seq);
  --N_;
  return NodePtr(node);
}

void ScanCache::count_size() { pending_.size = true; }

void ScanCache::publish() {
  if (row_ != nullptr) {
    row_->query += pending_.query;
    row_->hit += pending_.hit;
    row_->miss += pending_.miss;
    row_->expire += pending_.expire;
    row_->add += pending_.add;
    row_->evict += pending_.evict;
    row_->collision += pending_.collision;
    if (pending_.size) row_->size = (uint32_t)N_;
  }
  pending_ = PendingCounts{};
}

SpareBuffer::~SpareBuffer() { free(buffer); }

void SpareBuffer::ready() {
  if (wanted == 0 || (buffer != nullptr && capacity >= wanted)) return;
  free(buffer);
  buffer = malloc(wanted);
  capacity = buffer != nullptr ? wanted : 0;
}

// One call's work for the holder of the slot's mutex, on the caller's stack.
// A lookup run by another thread costs that thread the request's lines, which
// come from the caller's core: what it reads (the digest with it) shares the
// first line, what it writes the second. The flag the caller watches while it
// waits has a line of its own: on the first line, the caller's reads pulled
// the line back on every round after the holder linked the request into its
// batch, and the holder's write of the flag had to take it once more.
struct alignas(64) SlotRequest {
  unsigned char digest[kDigestSize] = {};  // kLookup
  // Waiting for the mutex: the next older request.
  SlotRequest *next = nullptr;
  enum Kind : uint8_t { kLookup, kAddition } kind = kLookup;
  bool want_copy = false;
  uint32_t now = 0;
  void *spare = nullptr;  // the caller's buffer for the copy, NULL when none
  uint32_t spare_capacity = 0;
  // What the lookup found, moved to the caller's Lookup afterwards.
  alignas(64) Lookup lookup;
  bool spare_taken = false;
  uint32_t blob_wanted = 0;  // the size of the blob found
  // kAddition
  alignas(64) NodePtr node;
  uint32_t cost = 0;
  Addition *addition = nullptr;
  // Set (with release) once another thread has run this request; the caller
  // may then return.
  alignas(64) std::atomic<bool> done{false};
};
static_assert(offsetof(SlotRequest, lookup) == 64 && offsetof(SlotRequest, node) == 128 &&
                  offsetof(SlotRequest, done) == 192,
              "a lookup's request reads one line and writes one, its caller watches another");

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
    __builtin_prefetch(&request.lookup, 1);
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
    // Requests already waiting run in one batch with this one, which goes
    // first as it would alone: their walks and misses overlap with its own.
    if (waiting_.load(std::memory_order_relaxed) == nullptr)
      execute(request);
    else
      serve_waiting(&request);
    serve_waiting();
    publish();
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
      publish();
      pthread_mutex_unlock(mutex);
      return;
    }
    pause_a_little();
  }
  if (request.done.load(std::memory_order_acquire)) return;
  pthread_mutex_lock(mutex);
  serve_waiting();
  publish();
  pthread_mutex_unlock(mutex);
}

void ScanCache::serve_waiting(SlotRequest *own) {
  // The holder's own request is not counted against the bound.
  int served = own != nullptr ? -1 : 0;
  while (served < kServedAtMost) {
    // Looked at before it is taken: mostly nobody waits, and a read costs
    // less than an exchange.
    if (own == nullptr && waiting_.load(std::memory_order_relaxed) == nullptr) return;
    SlotRequest *request = waiting_.exchange(nullptr, std::memory_order_acquire);
    if (request == nullptr && own == nullptr) return;
    // Oldest first, after the holder's own. Every request taken is run
    // before the mutex is let go, whatever the bound says.
    SlotRequest *oldest = nullptr;
    while (request != nullptr) {
      SlotRequest *next = request->next;
      prefetch_request(*request);
      request->next = oldest;
      oldest = request;
      request = next;
    }
    if (own != nullptr) {
      own->next = oldest;
      oldest = own;
      own = nullptr;
    }
    for (SlotRequest *at = oldest; at != nullptr;) {
      if (at->kind == SlotRequest::kLookup) {
        at = lookups_together(at, served);
      } else {
        add_locked(*at);
        at = at->next;
        ++served;
      }
    }
    // The row shows a request's counts before its caller goes on.
    publish();
    while (oldest != nullptr) {
      SlotRequest *next = oldest->next;  // read first: done lets the caller go
      oldest->done.store(true, std::memory_order_release);
      oldest = next;
    }
  }
}

SlotRequest *ScanCache::lookups_together(SlotRequest *first, int &served) {
  constexpr int kAtOnce = 16;
  SlotRequest *run[kAtOnce];
  DigestRef digests[kAtOnce];
  cachenode *found[kAtOnce];
  int count = 0;
  SlotRequest *after = first;
  for (; after != nullptr && after->kind == SlotRequest::kLookup && count < kAtOnce;
       after = after->next) {
    run[count] = after;
    digests[count] = DigestRef{after->digest};
    ++count;
  }
  by_digest_.find_each(digests, found, count);
  // Every hit's second line and blob asked for before the first is used, so
  // that their misses overlap too rather than come one lookup after another.
  for (int i = 0; i < count; ++i) {
    if (found[i] == nullptr) continue;
    __builtin_prefetch(&found[i]->priority_link, 1);
    if (run[i]->want_copy && found[i]->blob != nullptr) {
      __builtin_prefetch(found[i]->blob);
      __builtin_prefetch(static_cast<const char *>(found[i]->blob) + 63);
    }
  }
  // Lookups change the digest tree only when they take out an expired
  // entry; the ones after that look again, in order, as they would alone.
  bool changed = false;
  for (int i = 0; i < count; ++i) {
    if (changed)
      lookup_locked(*run[i]);
    else
      changed = lookup_found(*run[i], found[i]);
  }
  served += count;
  return after;
}

void ScanCache::get_(const unsigned char *digest, uint32_t now, bool want_copy, Lookup &result,
                     SpareBuffer &spare) {
  SlotRequest request;
  request.kind = SlotRequest::kLookup;
  memcpy(request.digest, digest, kDigestSize);
  request.now = now;
  request.want_copy = want_copy;
  if (want_copy) {
    spare.ready();
    request.spare = spare.buffer;
    request.spare_capacity = spare.capacity;
  }
  run(request);
  result = std::move(request.lookup);
  if (!want_copy) return;
  if (request.blob_wanted != 0) spare.wanted = request.blob_wanted;
  if (request.spare_taken) {
    spare.buffer = nullptr;
    spare.capacity = 0;
  }
}

void ScanCache::lookup_locked(SlotRequest &request) {
  lookup_found(request, by_digest_.find(DigestRef{request.digest}));
}

bool ScanCache::lookup_found(SlotRequest &request, cachenode *node) {
  Lookup &result = request.lookup;
  const uint32_t now = request.now;
  ++pending_.query;
  if (node == nullptr) {
    ++pending_.miss;
    result.outcome = Lookup::kMiss;
    return false;
  }
  // A hit goes on to the entry's second line and to its blob, whose
  // addresses the first line (in the cache after the walk) gives: asked for
  // now, they arrive together. A blob's first 64 bytes may lie on two lines.
  __builtin_prefetch(&node->priority_link, 1);
  if (request.want_copy && node->blob != nullptr) {
    __builtin_prefetch(node->blob);
    __builtin_prefetch(static_cast<const char *>(node->blob) + 63);
  }
  if (node->expire < now) {
    result.expired = unlink(node);
    count_size();
    ++pending_.expire;
    result.outcome = Lookup::kExpired;
    return true;
  }
  uint64_t remaining_ms = (uint64_t)(node->expire - now) * 1000;
  uint32_t cost = node->cost;
  if (remaining_ms < cost) {
    cost = (uint32_t)remaining_ms;
    result.truncated = true;
  }
  refresh(node, cost);
  ++pending_.hit;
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
  return false;
}

void ScanCache::add_(NodePtr node, uint32_t cost, Addition &result) {
  SlotRequest request;
  request.kind = SlotRequest::kAddition;
  request.node = std::move(node);
  request.cost = cost;
  request.addition = &result;
  run(request);
}

void ScanCache::add_locked(SlotRequest &request) {
  Addition &result = *request.addition;
  NodePtr node = std::move(request.node);
  const uint32_t cost = request.cost;
  node->cost = cost < kMaxCost ? cost : kMaxCost;
  node->seq = next_seq();
  ++pending_.add;
  if (N_ >= 0 && (uint32_t)N_ >= max_) {
    cachenode *evicted = lowest();
    if (evicted == nullptr) {
      result.no_room = true;
      result.rejected = std::move(node);
      return;
    }
    L_ = evicted->H;
    result.evicted_seq = evicted->seq;
    result.evicted = unlink(evicted);
    result.evicted_one = true;
    result.L = L_;
    count_size();
    result.N_after_evict = N_;
    ++pending_.evict;
  }
  node->H = L_ + node->cost;
  if (!by_digest_.insert(node.get())) {
    ++pending_.collision;
    result.collision = true;
    result.rejected = std::move(node);
    return;
  }
  // Tried again only after the sequence wrapped onto a live entry.
  insert_at_priority(node.get());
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
  while (N_ > 0 && (uint32_t)N_ > size) removed.push_back(unlink(lowest()));
  max_ = size;
  if (row_ != nullptr) {
    row_->max = max_;
    row_->size = (uint32_t)N_;
  }
}

void ScanCache::flush() {
  TreeLink *root = nullptr;
  {
    ScopeLock lock(&mutex_);
    root = by_priority_.core().root();
    by_priority_.reset();
    by_digest_.reset();
    N_ = 0;
    for (uint32_t &entries : in_epoch_) entries = 0;
    count_size();
    publish();
  }
  // Nothing else reads the entries' links now: each leaf is cut from its
  // parent and freed, until the root goes.
  TreeLink *at = root;
  while (at != nullptr) {
    if (at->left != nullptr) {
      at = at->left;
    } else if (at->right != nullptr) {
      at = at->right;
    } else {
      TreeLink *up = TreeCore::parent(at);
      if (up != nullptr) (up->left == at ? up->left : up->right) = nullptr;
      burn(PriorityTree::record_of(at));
      at = up;
    }
  }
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

void ScanCache::skip_sequence_for_test(uint32_t count) {
  ScopeLock lock(&mutex_);
  const uint32_t before = seq_;
  seq_ += count;
  // The last epoch the sequence entered on its way, as next_seq would.
  if (count >= (1u << kEpochShift) || epoch_of(seq_) != epoch_of(before))
    enter_epoch(epoch_of(seq_));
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
