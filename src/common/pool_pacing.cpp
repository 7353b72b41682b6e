// How often the thread limits of the mode-1 shared pools may move.
//
// The pools keep exclusive threads, so every limit change starts or ends
// threads. Adjusting before every push made a steady sender swing the limit
// between its lower bound and one step above on every few events, and each
// swing cost more than the events it carried. So a pool is looked at no more
// than once a millisecond: while work waits it grows by the adjust rule's
// steps, and it shrinks only once a whole hold time has passed since it last
// found work waiting and since its limit last moved. A keeper thread takes
// the same looks while some pool is above its lower bound, so a pool that went
// quiet comes back to its lower bound even when no push follows.
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "event_seams.h"
#include "orvd_log.h"

namespace {

constexpr int64_t kLookIntervalNs = 1000000;  // 1 ms
constexpr int64_t kHoldNs = 50000000;         // 50 ms

int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct PacedPool {
  std::atomic<GThreadPool *> pool{nullptr};
  int lower = 0;
  int upper = 0;
  std::atomic<int64_t> next_look_ns{0};
  std::mutex look_mutex;  // one look at a time; guards the two times below
  int64_t last_busy_ns = 0;
  int64_t last_change_ns = 0;
};

// The shared pools of one process (two in mode 1; room for tests' own pools).
// Allocated once and never freed: the keeper thread may still read it while
// the process exits.
constexpr int kPacedPools = 8;
struct Pacing {
  PacedPool pools[kPacedPools];
  pthread_mutex_t keeper_mutex = PTHREAD_MUTEX_INITIALIZER;  // guards the three below
  pthread_cond_t keeper_cond;  // timed on the monotonic clock
  bool keeper_started = false;
  bool keeper_woken = false;
  Pacing() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&keeper_cond, &attr);
    pthread_condattr_destroy(&attr);
  }
};
Pacing &pacing() {
  static Pacing *state = new Pacing;
  return *state;
}

void *keeper_main(void *);

// Called after a pool grew: the keeper must look again until it is back down.
void wake_keeper() {
  Pacing &p = pacing();
  pthread_mutex_lock(&p.keeper_mutex);
  if (!p.keeper_started) {
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&thread, &attr, keeper_main, nullptr);
    pthread_attr_destroy(&attr);
    if (rc == 0) {
      p.keeper_started = true;
      pthread_setname_np(thread, "orvd_pool_keep");
    } else {
      // Pushes still take their looks; only a pool that no push reaches stays up.
      ORVD_LOG(ORVD_LOG_ERR, "Failed to start the pool keeper thread (%s)", strerror(rc));
    }
  }
  p.keeper_woken = true;
  pthread_cond_signal(&p.keeper_cond);
  pthread_mutex_unlock(&p.keeper_mutex);
}

// One look at a pool: grow while work waits, shrink after a quiet hold time.
// Pushes and the keeper share one look a millisecond.
void look_at(PacedPool &paced, int64_t now) {
  int64_t next = paced.next_look_ns.load(std::memory_order_relaxed);
  if (now < next) return;
  if (!paced.next_look_ns.compare_exchange_strong(next, now + kLookIntervalNs,
                                                  std::memory_order_relaxed))
    return;  // another thread takes this look
  std::unique_lock<std::mutex> lock(paced.look_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;  // another thread is looking right now
  GThreadPool *pool = paced.pool.load(std::memory_order_acquire);
  if (pool == nullptr) return;
  if (g_thread_pool_unprocessed(pool) == 0) {
    if (g_thread_pool_get_max_threads(pool) <= paced.lower) return;
    if (now - paced.last_busy_ns < kHoldNs || now - paced.last_change_ns < kHoldNs) return;
  } else {
    paced.last_busy_ns = now;
  }
  int result = orvd_thread_pool_adjust(pool, paced.lower, paced.upper);
  if (result == 1 || result == 2) paced.last_change_ns = now;
  if (result == 1) {
    lock.unlock();
    wake_keeper();
  }
}

bool any_pool_above_lower() {
  for (PacedPool &paced : pacing().pools) {
    GThreadPool *pool = paced.pool.load(std::memory_order_acquire);
    if (pool != nullptr && g_thread_pool_get_max_threads(pool) > paced.lower) return true;
  }
  return false;
}

void *keeper_main(void *) {
  Pacing &p = pacing();
  pthread_mutex_lock(&p.keeper_mutex);
  for (;;) {
    if (!p.keeper_woken && !any_pool_above_lower()) {
      while (!p.keeper_woken) pthread_cond_wait(&p.keeper_cond, &p.keeper_mutex);
    } else {
      timespec until{};
      clock_gettime(CLOCK_MONOTONIC, &until);
      until.tv_nsec += kHoldNs;
      until.tv_sec += until.tv_nsec / 1000000000;
      until.tv_nsec %= 1000000000;
      p.keeper_woken = false;
      while (!p.keeper_woken &&
             pthread_cond_timedwait(&p.keeper_cond, &p.keeper_mutex, &until) != ETIMEDOUT) {
      }
    }
    p.keeper_woken = false;
    pthread_mutex_unlock(&p.keeper_mutex);
    const int64_t now = monotonic_ns();
    for (PacedPool &paced : p.pools) look_at(paced, now);
    pthread_mutex_lock(&p.keeper_mutex);
  }
  return nullptr;
}

PacedPool *paced_pool(GThreadPool *pool, int lower, int upper) {
  for (PacedPool &paced : pacing().pools) {
    GThreadPool *held = paced.pool.load(std::memory_order_acquire);
    if (held == pool) return &paced;
    if (held != nullptr) continue;
    std::lock_guard<std::mutex> lock(paced.look_mutex);
    held = paced.pool.load(std::memory_order_acquire);
    if (held == nullptr) {
      paced.lower = lower;
      paced.upper = upper;
      paced.pool.store(pool, std::memory_order_release);
      return &paced;
    }
    if (held == pool) return &paced;
  }
  return nullptr;
}

}  // namespace

void orvd_pool_pace(GThreadPool *pool, int lower, int upper) {
  PacedPool *paced = paced_pool(pool, lower, upper);
  if (paced == nullptr) {
    orvd_thread_pool_adjust(pool, lower, upper);  // no room left to pace it
    return;
  }
  look_at(*paced, monotonic_ns());
}
