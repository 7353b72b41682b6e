// How often the thread limits of the mode-1 shared pools may move.
//
// The pools keep exclusive threads, so every limit change starts or ends
// threads. Adjusting before every push made a steady sender swing the limit
// between its lower bound and one step above on every few events, and each
// swing cost more than the events it carried. So a pool is looked at no more
// than once a millisecond: while work waits it grows by the adjust rule's
// steps, and it shrinks only once a whole hold time has passed since it last
// found work waiting and since its limit last moved. A keeper thread takes
// the looks that pushes could not take in their millisecond, so a burst that
// arrives all at once still grows the pool, the look that a drain task left
// waiting in its pool asks for, and looks on its own while some
// pool is above its lower bound, so a pool that went quiet comes back to it
// even when no push follows.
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
  std::atomic<bool> look_wanted{false};  // a push came too soon to look itself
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
  pthread_mutex_t keeper_mutex = PTHREAD_MUTEX_INITIALIZER;  // guards the five below
  pthread_cond_t keeper_cond;  // timed on the monotonic clock
  bool keeper_started = false;
  bool keeper_refused = false;  // its start failed once (logged once)
  bool keeper_woken = false;
  bool keeper_napping = false;  // asleep for a millisecond at most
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

// Called after a pool grew or when a push wants a look: the keeper looks
// within a millisecond and then keeps looking while a pool is above its
// lower bound.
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
    } else if (!p.keeper_refused) {
      // Pushes still take their looks; only a pool that no push reaches stays up.
      p.keeper_refused = true;
      ORVD_LOG(ORVD_LOG_ERR, "Failed to start the pool keeper thread (%s)", strerror(rc));
    }
  }
  p.keeper_woken = true;
  if (!p.keeper_napping) pthread_cond_signal(&p.keeper_cond);  // a nap ends soon anyway
  pthread_mutex_unlock(&p.keeper_mutex);
}

// One look at a pool: grow while work waits, shrink after a quiet hold time.
// Pushes and the keeper share one look a millisecond; false when this was not
// the time for one.
bool look_at(PacedPool &paced, int64_t now) {
  int64_t next = paced.next_look_ns.load(std::memory_order_relaxed);
  if (now < next) return false;
  if (!paced.next_look_ns.compare_exchange_strong(next, now + kLookIntervalNs,
                                                  std::memory_order_relaxed))
    return false;  // another thread takes this look
  paced.look_wanted.store(false, std::memory_order_relaxed);
  std::unique_lock<std::mutex> lock(paced.look_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return true;  // another thread is looking right now
  GThreadPool *pool = paced.pool.load(std::memory_order_acquire);
  if (pool == nullptr) return true;
  if (g_thread_pool_unprocessed(pool) == 0) {
    if (g_thread_pool_get_max_threads(pool) <= paced.lower) return true;
    if (now - paced.last_busy_ns < kHoldNs || now - paced.last_change_ns < kHoldNs) return true;
  } else {
    paced.last_busy_ns = now;
  }
  int result = orvd_thread_pool_adjust(pool, paced.lower, paced.upper);
  if (result == 1 || result == 2) paced.last_change_ns = now;
  if (result == 1) {
    lock.unlock();
    wake_keeper();
  }
  return true;
}

// How long the keeper may sleep: a millisecond while a push wants a look,
// the hold time while some pool is above its lower bound, else until woken
// (-1).
int64_t keeper_sleep_ns() {
  int64_t sleep = -1;
  for (PacedPool &paced : pacing().pools) {
    GThreadPool *pool = paced.pool.load(std::memory_order_acquire);
    if (pool == nullptr) continue;
    if (paced.look_wanted.load(std::memory_order_relaxed)) return kLookIntervalNs;
    if (g_thread_pool_get_max_threads(pool) > paced.lower) sleep = kHoldNs;
  }
  return sleep;
}

void *keeper_main(void *) {
  Pacing &p = pacing();
  pthread_mutex_lock(&p.keeper_mutex);
  for (;;) {
    const int64_t sleep = p.keeper_woken ? kLookIntervalNs : keeper_sleep_ns();
    p.keeper_woken = false;
    if (sleep < 0) {
      while (!p.keeper_woken) pthread_cond_wait(&p.keeper_cond, &p.keeper_mutex);
      continue;
    }
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += sleep;
    until.tv_sec += until.tv_nsec / 1000000000;
    until.tv_nsec %= 1000000000;
    // A wake-up cuts a long sleep short; a millisecond's sleep runs out anyway.
    p.keeper_napping = sleep <= kLookIntervalNs;
    while ((p.keeper_napping || !p.keeper_woken) &&
           pthread_cond_timedwait(&p.keeper_cond, &p.keeper_mutex, &until) != ETIMEDOUT) {
    }
    p.keeper_napping = false;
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

void orvd_pool_look_soon(GThreadPool *pool) {
  for (PacedPool &paced : pacing().pools) {
    if (paced.pool.load(std::memory_order_acquire) != pool) continue;
    if (!paced.look_wanted.load(std::memory_order_relaxed) &&
        !paced.look_wanted.exchange(true, std::memory_order_relaxed))
      wake_keeper();
    return;
  }
}

void orvd_pool_pace(GThreadPool *pool, int lower, int upper) {
  PacedPool *paced = paced_pool(pool, lower, upper);
  if (paced == nullptr) {
    orvd_thread_pool_adjust(pool, lower, upper);  // no room left to pace it
    return;
  }
  if (!look_at(*paced, monotonic_ns()) && !paced->look_wanted.load(std::memory_order_relaxed) &&
      !paced->look_wanted.exchange(true, std::memory_order_relaxed))
    wake_keeper();  // the keeper takes the look this push could not
}
