// One slot of the scan cache: the GreedyDual-Size cache of one cache type.
// Every entry sits in two ordered trees at once: by priority H (ties by
// sequence number) for eviction, and by digest for lookup.
#ifndef ORVD_SCAN_CACHE_H
#define ORVD_SCAN_CACHE_H

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "orvd_lock.h"
#include "orvd_scancache.h"

namespace scancache {

constexpr size_t kDigestSize = 32;
// Costs above this are cut to it. Every live H then lies within the cap
// above L, well inside the 2^31 window the signed-difference order needs,
// whatever a caller or a clock step passes.
constexpr uint32_t kMaxCost = 1u << 30;

struct cachenode;

// By the sign of the 32-bit differences, so the order survives the wrap of
// H and seq while the live values lie within 2^31 of each other.
struct PriorityOrder {
  bool operator()(const cachenode *left, const cachenode *right) const;
};

// The digest tree keeps each entry's digest in its own tree node, so a
// lookup reads one node per level rather than the node and its entry.
struct DigestKey {
  unsigned char bytes[kDigestSize];
};

struct DigestOrder {
  using is_transparent = void;
  bool operator()(const DigestKey &left, const DigestKey &right) const;
  bool operator()(const DigestKey &left, const unsigned char *right) const;
  bool operator()(const unsigned char *left, const DigestKey &right) const;
};

using PriorityTree = std::set<cachenode *, PriorityOrder>;
using DigestTree = std::map<DigestKey, cachenode *, DigestOrder>;

struct cachenode {
  unsigned char digest[kDigestSize] = {};
  uint32_t expire = 0;  // absolute, in seconds
  uint32_t cost = 0;    // milliseconds
  uint32_t H = 0;
  uint32_t seq = 0;
  PriorityTree::iterator priority_link;
  DigestTree::iterator digest_link;
  uint32_t blob_size = 0;
  void *blob = nullptr;  // owned, from malloc
};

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
  void get_(const unsigned char *digest, uint32_t now, bool want_copy, Lookup &result);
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

 private:
  NodePtr unlink(cachenode *node);
  void count_size();
  void lookup_locked(SlotRequest &request);
  void add_locked(SlotRequest &request);
  // Runs request under the mutex, by this thread or by the one holding it.
  void run(SlotRequest &request);
  // Under the mutex: runs waiting requests, at most a bounded number.
  void serve_waiting();

  PriorityTree by_priority_;
  DigestTree by_digest_;
  uint32_t L_ = 0;
  int32_t N_ = 0;
  uint32_t max_ = SCANCACHE_DEFAULT_MAX;
  uint32_t seq_ = 0;
  // Spins a little before it sleeps: every call holds it only for a few
  // tree steps, and a sleep and wake-up per call would cost far more.
  LockMutex mutex_{PTHREAD_MUTEX_ADAPTIVE_NP};
  scancache_stats *row_ = nullptr;
  // Requests waiting for the mutex, newest first; on a line of its own, since
  // waiters write it while the holder works on the trees.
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

// Bytes as two lower-case hex digits and a space each.
std::string hex(const void *bytes, size_t length);

}  // namespace scancache

#endif
