// The hand-off in front of the mode-1 shared pools.
//
// A pool task per event makes every push wake a sleeping pool thread, and
// with eight or more exclusive threads waiting the wake-ups, not the
// deliveries, set the pace. So events for a shared pool go into a ring that
// the pool's threads drain: a push hands the pool a drain task only when no
// thread is looking for work, and a thread that has just delivered looks at
// the ring for a short while before it gives its thread back to the pool.
// When every thread is busy, the one drain task waiting in the pool shows the
// backlog that the thread limit follows.
#include <sched.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "event_seams.h"

namespace {

constexpr size_t kRingCells = 16384;  // a power of two
constexpr int64_t kLookForWorkNs = 20000;  // 20 µs
// Threads beyond these that find the ring empty give their threads back at
// once, so that the pool keeps idle threads for the drain tasks to come.
constexpr int kMostLooking = 2;

int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Bounded ring for many senders and many pool threads: each cell's sequence
// number tells whose turn it is, so a push or a pop is one compare-and-swap.
class EventRing {
 public:
  EventRing() {
    for (size_t i = 0; i < kRingCells; ++i) cells_[i].turn.store(i, std::memory_order_relaxed);
  }

  bool push(void *event) {
    size_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Cell &cell = cells_[pos & (kRingCells - 1)];
      size_t turn = cell.turn.load(std::memory_order_acquire);
      intptr_t diff = intptr_t(turn) - intptr_t(pos);
      if (diff == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          cell.event = event;
          cell.turn.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;  // full
      } else {
        pos = tail_.load(std::memory_order_relaxed);
      }
    }
  }

  void *pop() {
    size_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
      Cell &cell = cells_[pos & (kRingCells - 1)];
      size_t turn = cell.turn.load(std::memory_order_acquire);
      intptr_t diff = intptr_t(turn) - intptr_t(pos + 1);
      if (diff == 0) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          void *event = cell.event;
          cell.turn.store(pos + kRingCells, std::memory_order_release);
          return event;
        }
      } else if (diff < 0) {
        return nullptr;  // empty
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
  }

  bool looks_empty() const {
    size_t pos = head_.load(std::memory_order_seq_cst);
    const Cell &cell = cells_[pos & (kRingCells - 1)];
    return intptr_t(cell.turn.load(std::memory_order_seq_cst)) - intptr_t(pos + 1) < 0;
  }

 private:
  struct Cell {
    std::atomic<size_t> turn;
    void *event;
  };
  alignas(64) std::atomic<size_t> tail_{0};
  alignas(64) std::atomic<size_t> head_{0};
  alignas(64) Cell cells_[kRingCells];
};

struct PoolFront {
  std::atomic<GThreadPool *> pool{nullptr};
  alignas(64) std::atomic<int> looking{0};  // pool threads looking for work
  std::atomic<int> waking{0};  // drain tasks handed to the pool, not yet started
  EventRing ring;
};

// The two shared pools of mode 1, made when the first is attached. Never
// freed: pool threads may still drain while the process exits.
constexpr int kFronts = 2;
std::atomic<PoolFront *> all_fronts{nullptr};
std::mutex attach_mutex;

PoolFront *front_of(GThreadPool *pool) {
  PoolFront *all = all_fronts.load(std::memory_order_acquire);
  if (all == nullptr) return nullptr;
  for (int i = 0; i < kFronts; ++i)
    if (all[i].pool.load(std::memory_order_acquire) == pool) return &all[i];
  return nullptr;
}

// At most one drain task waits in the pool at a time: while one is on its way
// another adds nothing, and one that waits means every thread is busy, which
// is what makes the limit grow.
void wake_a_drainer(PoolFront &front) {
  int none = 0;
  if (!front.waking.compare_exchange_strong(none, 1, std::memory_order_seq_cst)) return;
  GThreadPool *pool = front.pool.load(std::memory_order_relaxed);
  g_thread_pool_push(pool, &front, nullptr);
  // Should no thread be free for it, a look at the pool lets the limit grow
  // even when no push follows.
  orvd_pool_look_soon(pool);
}

// A thread above a lowered limit runs its last task: after a while it gives
// its events to the others and leaves.
constexpr unsigned kDeliveriesBetweenLimitChecks = 64;
bool thread_above_limit(PoolFront &front) {
  GThreadPool *pool = front.pool.load(std::memory_order_relaxed);
  return g_thread_pool_get_num_threads(pool) > (guint)g_thread_pool_get_max_threads(pool);
}

// Runs on a pool thread for one drain task.
void drain(PoolFront &front) {
  // Looking before no longer waking: a push in between sees one of the two.
  front.looking.fetch_add(1, std::memory_order_seq_cst);
  front.waking.fetch_sub(1, std::memory_order_seq_cst);
  for (unsigned delivered = 0;; ) {
    if (++delivered % kDeliveriesBetweenLimitChecks == 0 && thread_above_limit(front)) {
      front.looking.fetch_sub(1, std::memory_order_seq_cst);
      if (!front.ring.looks_empty()) wake_a_drainer(front);
      return;
    }
    void *event = front.ring.pop();
    if (event != nullptr) {
      // The last thread to stop looking wakes another while events remain,
      // so a backlog never waits behind a long delivery.
      if (front.looking.fetch_sub(1, std::memory_order_seq_cst) == 1 && !front.ring.looks_empty())
        wake_a_drainer(front);
      orvd_event_handler(event, nullptr);
      front.looking.fetch_add(1, std::memory_order_seq_cst);
      continue;
    }
    const int64_t until = monotonic_ns() + kLookForWorkNs;
    bool found = false;
    for (int spins = 0; !found && front.looking.load(std::memory_order_relaxed) <= kMostLooking;
         ++spins) {
      if (!front.ring.looks_empty()) {
        found = true;
      } else if ((spins & 63) == 63) {
        if (monotonic_ns() >= until) break;
        sched_yield();
      } else {
        cpu_relax();
      }
    }
    if (found) continue;
    front.looking.fetch_sub(1, std::memory_order_seq_cst);
    // A push that saw this thread looking did not wake anyone: look once more
    // after leaving, or its event could wait for the next push.
    if (front.ring.looks_empty()) return;
    front.looking.fetch_add(1, std::memory_order_seq_cst);
  }
}

}  // namespace

void orvd_pool_front_attach(GThreadPool *pool) {
  std::lock_guard<std::mutex> lock(attach_mutex);
  if (pool == nullptr || front_of(pool) != nullptr) return;
  PoolFront *all = all_fronts.load(std::memory_order_acquire);
  if (all == nullptr) {
    all = new PoolFront[kFronts];
    all_fronts.store(all, std::memory_order_release);
  }
  for (int i = 0; i < kFronts; ++i) {
    if (all[i].pool.load(std::memory_order_acquire) == nullptr) {
      all[i].pool.store(pool, std::memory_order_release);
      return;
    }
  }
}

gboolean orvd_pool_front_push(GThreadPool *pool, void *event, GError **error) {
  PoolFront *front = front_of(pool);
  if (front == nullptr || !front->ring.push(event))
    return g_thread_pool_push(pool, event, error);  // no ring, or a full one: a task of its own
  std::atomic_thread_fence(std::memory_order_seq_cst);  // the event is in before looking is read
  if (front->looking.load(std::memory_order_seq_cst) == 0 &&
      front->waking.load(std::memory_order_seq_cst) == 0)
    wake_a_drainer(*front);
  return TRUE;
}

bool orvd_pool_front_run(void *task) {
  PoolFront *all = all_fronts.load(std::memory_order_acquire);
  if (all == nullptr) return false;
  for (int i = 0; i < kFronts; ++i) {
    if (task == &all[i]) {
      drain(all[i]);
      return true;
    }
  }
  return false;
}
