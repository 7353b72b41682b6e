// One slot of the scan cache: the GreedyDual-Size cache of one cache type.
// Every entry sits in two ordered trees at once: by priority H (ties by
// sequence number) for eviction, and by digest for lookup. Both trees link
// through the entries themselves. An entry whose priority a hit raised may
// sit below it in the priority tree until it comes up for eviction.
#ifndef ORVD_SCAN_CACHE_H
#define ORVD_SCAN_CACHE_H

#include <stdint.h>
#include <string.h>

#include <stddef.h>

#include <atomic>
#include <memory>
#include <string>

#include "entry_pool.h"
#include "intrusive_tree.h"
#include "orvd_lock.h"
#include "orvd_scancache.h"

namespace scancache {

#define SCANCACHE_LOCAL __attribute__((visibility("hidden")))

constexpr size_t kDigestSize = 32;
// Costs above this are cut to it. Every live H then lies within the cap
// above L, well inside the 2^31 window the signed-difference order needs,
// whatever a caller or a clock step passes.
constexpr uint32_t kMaxCost = 1u << 30;

struct cachenode;

// By the sign of the 32-bit differences, so the order survives the wrap of
// H and seq while the live values lie within 2^31 of each other.
struct PriorityOrder {
  inline bool operator()(const cachenode &left, const cachenode &right) const;
};

// A digest to look up.
struct DigestRef {
  const unsigned char *bytes;
};

struct DigestOrder {
  inline bool operator()(const cachenode &left, const cachenode &right) const;
  inline bool operator()(const cachenode &left, const DigestRef &right) const;
  inline bool operator()(const DigestRef &left, const cachenode &right) const;
};

// An entry with its places in both trees. The first cache line holds what a
// lookup reads on its way down the digest tree (the digest and its links)
// and the blob's address, so that a hit can ask for the blob and for the
// second line at once; the second line what a hit then reads and changes
// (the priority links and key, H and seq, the lifetime and cost). A walk
// down either tree brings one line per level into the cache.
//
// H and seq are the entry's priority. A hit that raises it leaves the entry
// where it sits in the priority tree, ordered by tree_H and tree_seq, which
// then lie below H and seq (see ScanCache::lowest); every other change moves
// the entry and sets both pairs alike.
struct alignas(64) cachenode {
  unsigned char digest[kDigestSize] = {};
  TreeLink digest_link;
  void *blob = nullptr;  // owned, from malloc
  TreeLink priority_link;
  uint32_t tree_H = 0;
  uint32_t tree_seq = 0;
  uint32_t H = 0;
  uint32_t seq = 0;
  uint32_t expire = 0;  // absolute, in seconds
  uint32_t cost = 0;    // milliseconds
  uint32_t blob_size = 0;

  bool in_place() const { return tree_seq == seq && tree_H == H; }
  void place() {
    tree_H = H;
    tree_seq = seq;
  }
};
static_assert(offsetof(cachenode, priority_link) == 64, "a walk down the digest tree reads one line");
static_assert(sizeof(cachenode) == 128, "an entry is two cache lines");
static_assert(sizeof(cachenode) == kPoolEntryBytes && alignof(cachenode) == kPoolEntryAlign,
              "entries come from the entry pool");

// Inline, so a walk down a tree calls no function per level.
inline bool priority_less(uint32_t left_H, uint32_t left_seq, uint32_t right_H,
                          uint32_t right_seq) {
  int32_t by_h = (int32_t)(left_H - right_H);
  if (by_h != 0) return by_h < 0;
  return (int32_t)(left_seq - right_seq) < 0;
}
bool PriorityOrder::operator()(const cachenode &left, const cachenode &right) const {
  return priority_less(left.tree_H, left.tree_seq, right.tree_H, right.tree_seq);
}

// Byte-wise order, eight bytes at a time read as big-endian numbers: a lookup
// decides at almost every level of the tree on the first eight.
inline bool digest_less(const unsigned char *left, const unsigned char *right) {
  for (size_t at = 0; at < kDigestSize; at += sizeof(uint64_t)) {
    uint64_t left_word, right_word;
    memcpy(&left_word, left + at, sizeof left_word);
    memcpy(&right_word, right + at, sizeof right_word);
    if (left_word != right_word) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      left_word = __builtin_bswap64(left_word);
      right_word = __builtin_bswap64(right_word);
#endif
      return left_word < right_word;
    }
  }
  return false;
}

bool DigestOrder::operator()(const cachenode &left, const cachenode &right) const {
  return digest_less(left.digest, right.digest);
}
bool DigestOrder::operator()(const cachenode &left, const DigestRef &right) const {
  return digest_less(left.digest, right.bytes);
}
bool DigestOrder::operator()(const DigestRef &left, const cachenode &right) const {
  return digest_less(left.bytes, right.digest);
}

using PriorityTree = IntrusiveTree<cachenode, offsetof(cachenode, priority_link), PriorityOrder>;
using DigestTree = IntrusiveTree<cachenode, offsetof(cachenode, digest_link), DigestOrder>;

// A fresh entry, or NULL when out of memory.
cachenode *new_entry();
// Frees an entry's blob and the entry.
void burn(cachenode *node);
struct Burner {
  void operator()(cachenode *node) const { burn(node); }
};
using NodePtr = std::unique_ptr<cachenode, Burner>;

// What get_ found, for the caller to act on and log after the mutex is
// released.
struct Lookup {
  enum Outcome { kMiss, kExpired, kHit } outcome = kMiss;
  NodePtr expired;                   // removed, burnt once the lock is gone
  bool truncated = false;            // refresh cost cut to the remaining lifetime
  uint32_t L = 0;
  uint32_t refresh_cost = 0;
  uint32_t H = 0;
  void *blob = nullptr;              // copy for the caller (when asked for)
  uint32_t blob_size = 0;
  bool copy_failed = false;
};

// What add_ did, likewise.
struct Addition {
  NodePtr evicted;                   // burnt once the lock is gone
  NodePtr rejected;                  // the new entry when it was not kept
  bool evicted_one = false;
  bool kept = false;
  bool collision = false;
  bool no_room = false;
  uint32_t evicted_seq = 0;
  uint32_t seq = 0, cost = 0, expire = 0, H = 0, L = 0;
  int32_t N_after_evict = 0, N = 0;
};

// A lookup or an addition waiting for its slot's mutex (scan_cache.cpp).
struct SlotRequest;
struct SpareBuffer;
struct Scratch;

// Each slot on cache lines of its own: threads of different slots must not
// meet on one line.
class alignas(64) ScanCache {
 public:
  ScanCache() = default;
  ScanCache(const ScanCache &) = delete;
  ScanCache &operator=(const ScanCache &) = delete;

  // Each runs wholly under the slot's mutex. get_ and add_ may be run by
  // another thread on the caller's behalf: a thread that holds the mutex runs
  // the lookups and additions that wait for it before it lets go, so a busy
  // slot's trees stay in one core's cache rather than travel with the mutex.
  // spare is the calling thread's (see SpareBuffer).
  void get_(const unsigned char *digest, uint32_t now, bool want_copy, Lookup &result,
            SpareBuffer &spare);
  void add_(NodePtr node, uint32_t cost, Addition &result);
  void resize(uint32_t size);
  void flush();
  void bind_stats(scancache_stats *row);
  scancache_stats *stats();

  // The slot's counters, for tests and probes.
  struct State {
    uint32_t L;
    int32_t N;
    uint32_t max;
    uint32_t seq;
  };
  State state();
  // For tests: moves the sequence on by count, as that many additions and
  // hits elsewhere would.
  void skip_sequence_for_test(uint32_t count);

 private:
  // Not for callers outside the library: calls among these bind within it
  // (not through the symbol table, as calls to exported functions of a shared
  // library must), so the small ones are inlined into a hit's or an
  // addition's steps.
  SCANCACHE_LOCAL NodePtr unlink(cachenode *node);
  // Gives node the priority H = L_ + cost and the next sequence number, and
  // its place in the priority tree (eagerly, or as a raise left in place).
  SCANCACHE_LOCAL void refresh(cachenode *node, uint32_t cost);
  // The entry of lowest priority, NULL when there is none. Entries raised in
  // place are moved to their priority first, when they come up front: every
  // entry sits at or below its priority, so a first entry that sits at its
  // own is lower than every other's.
  SCANCACHE_LOCAL cachenode *lowest();
  // Takes node out of the priority tree and puts it back at its priority.
  SCANCACHE_LOCAL void move_to_priority(cachenode *node);
  // Into the priority tree at its own priority, the next numbers taken while
  // the sequence has wrapped onto a live entry of equal H.
  SCANCACHE_LOCAL void insert_at_priority(cachenode *node);
  // The next sequence number; on entering a new epoch of numbers, decides
  // whether raises may stay in place through it.
  SCANCACHE_LOCAL uint32_t next_seq();
  SCANCACHE_LOCAL void enter_epoch(uint32_t epoch);
  // in_epoch_ counts every live entry's seq and tree_seq.
  SCANCACHE_LOCAL void count(uint32_t seq);
  SCANCACHE_LOCAL void uncount(uint32_t seq);
  SCANCACHE_LOCAL void count_size();
  // Under the mutex: adds the counts of the requests run since the last
  // time to the row, before any of their callers goes on.
  SCANCACHE_LOCAL void publish();
  SCANCACHE_LOCAL void lookup_locked(SlotRequest &request);
  // The rest of a lookup once the digest tree gave node (NULL: not there);
  // true when it took the entry out of the tree.
  SCANCACHE_LOCAL bool lookup_found(SlotRequest &request, cachenode *node);
  // Runs first and the lookups that follow it on the list (a bounded run),
  // their walks down the digest tree side by side; the request after them.
  SCANCACHE_LOCAL SlotRequest *lookups_together(SlotRequest *first, int &served);
  SCANCACHE_LOCAL void add_locked(SlotRequest &request);
  // Runs request under the mutex, by this thread or by the one holding it.
  SCANCACHE_LOCAL void run(SlotRequest &request);
  // Under the mutex: runs waiting requests, at most a bounded number; own
  // (the holder's, not yet run) first when given.
  SCANCACHE_LOCAL void serve_waiting(SlotRequest *own = nullptr);

  // Only the holder of the mutex reads and writes these.
  PriorityTree by_priority_;
  DigestTree by_digest_;
  uint32_t L_ = 0;
  int32_t N_ = 0;
  uint32_t max_ = SCANCACHE_DEFAULT_MAX;
  uint32_t seq_ = 0;
  scancache_stats *row_ = nullptr;
  // The epoch of the last sequence number handed out, and whether a raise
  // may stay in place in it (see enter_epoch).
  uint32_t epoch_ = 0;
  bool raise_in_place_ = true;
  // The row is often shared memory beside other slots' rows: it is written
  // once per batch of requests rather than once per counter and request.
  struct PendingCounts {
    uint32_t query = 0, hit = 0, miss = 0, expire = 0, add = 0, evict = 0, collision = 0;
    bool size = false;
  } pending_;
  // The live entries' numbers (seq and tree_seq each) by epoch of 2^28
  // numbers; written only when an entry's numbers change epoch.
  alignas(64) uint32_t in_epoch_[16] = {};
  // Spins a little before it sleeps: every call holds it only for a few
  // tree steps, and a sleep and wake-up per call would cost far more. On a
  // line of its own: waiters watch it while the holder works, and a write of
  // the holder's beside it would take the line from them on every step.
  alignas(64) LockMutex mutex_{PTHREAD_MUTEX_ADAPTIVE_NP};
  alignas(64) std::atomic<SlotRequest *> waiting_{nullptr};
};

// Slot of a cache type for lookups, additions and flushes (type 1 is slot
// 0), and the slot that carries type's statistics row. type must be 0..3.
ScanCache &slot_of(scancache_type_t type);
ScanCache &stats_slot(scancache_type_t type);

// The cache's clock in seconds: the wall clock, or what a test set.
uint32_t now_seconds();
using SecondsClock = uint32_t (*)();
// nullptr restores the wall clock.
void set_clock_for_test(SecondsClock clock);

// Builds an entry's key. policy and config may be NULL; false when a digest
// step fails.
bool hashkey(const char *fn, const scancache_policy_s *policy, const orvd_file_attr_basic *attr,
             const void *extra, uint32_t extra_len, const scancache_vmconfig_s *config,
             unsigned char digest[kDigestSize]);
bool hashkey(const char *fn, const scancache_policy_s *policy, const orvd_file_attr_basic *attr,
             const void *extra, uint32_t extra_len, const scancache_vmconfig_s *config,
             unsigned char digest[kDigestSize], Scratch &scratch);

// Bytes as two lower-case hex digits and a space each.
std::string hex(const void *bytes, size_t length);

}  // namespace scancache

#endif
