// Deferred scanning: a deferrable file access is allowed at once and a
// duplicate of its request is scanned later by a few worker threads. The
// queue holds one prepared scan event per file and is bounded; the drop
// counters go into the metrics reply.
#ifndef AMSCAN_DEFERRED_SCAN_H
#define AMSCAN_DEFERRED_SCAN_H

#include <glib.h>
#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "orvd_dispatch.h"
#include "orvd_event.h"
#include "orvd_ids.h"
#include "orvd_lock.h"

// Test seam: the next `count` pushes of any UniqueQueue run out of memory
// after the duplicate check (0 switches it off).
void UniqueQueueFailNextPushes(int count);
bool UniqueQueueTakePushFault();

// A first-in-first-out queue that holds at most one element per key.
template <typename Elem, typename Key, Key (*KeyFn)(Elem)>
class UniqueQueue {
 public:
  UniqueQueue() = default;
  virtual ~UniqueQueue() = default;
  UniqueQueue(const UniqueQueue &) = delete;
  UniqueQueue &operator=(const UniqueQueue &) = delete;

  // 0 appended; -2 the key is queued; -1 out of memory. Nothing changes
  // unless 0 is returned.
  virtual int Push(Elem elem) {
    try {
      auto inserted = keys_.insert(KeyFn(elem));
      if (!inserted.second) return -2;
      try {
        if (UniqueQueueTakePushFault()) throw std::bad_alloc();
        queue_.emplace_back(elem, inserted.first);
      } catch (...) {
        keys_.erase(inserted.first);
        throw;
      }
    } catch (const std::bad_alloc &) {
      return -1;
    }
    ++count_;
    return 0;
  }
  // Only on a non-empty queue. Each element keeps its key's place in the
  // set, so taking it allocates nothing.
  virtual Elem Pop() {
    Elem elem = queue_.front().first;
    keys_.erase(queue_.front().second);
    queue_.pop_front();
    --count_;
    return elem;
  }
  virtual bool empty() const { return count_ == 0; }
  virtual size_t size() const { return count_; }

 private:
  std::deque<std::pair<Elem, typename std::set<Key>::iterator>> queue_;
  std::set<Key> keys_;
  size_t count_ = 0;
};

// The file events and scan requests whose scan may wait: the others are
// always scanned before the access is answered.
inline bool AmscanIsDeferrable(uint32_t event_id) {
  switch (event_id) {
    case ORVD_EVENT_DISPATCHER_KXVA_FILE_083:
    case ORVD_EVENT_DISPATCHER_RT_FILE_08C:
    case ORVD_EVENT_DISPATCHER_RT_FILE_08F:
    case ORVD_EVENT_DISPATCHER_RT_FILE_1C1:
    case ORVD_EVENT_DISPATCHER_RT_FILE_1C2:
    case ORVD_EVENT_DISPATCHER_RT_FILE_1C3:
      return true;
    default:
      return false;
  }
}

// The key of a queued scan event: its request's second path, else its path
// ("" without either).
std::string getPath(_orvd_event *event);

class DeferredScan {
 public:
  DeferredScan(uint64_t workers, uint64_t queue_limit, uint64_t usecs_when_empty, uint64_t usecs_after_scan);
  ~DeferredScan();
  DeferredScan(const DeferredScan &) = delete;
  DeferredScan &operator=(const DeferredScan &) = delete;

  // False when the worker pool could not be made: the object is unusable.
  bool IsCreated() const { return pool != nullptr; }

  // 0 queued (the queue owns the event), -3 full, -2 duplicate, -1 out of
  // memory (the caller keeps the event).
  int Enqueue(_orvd_event *event);
  _orvd_event *Dequeue();
  void SendToScan(_orvd_event *&event);
  void CleanUpScanEvent(_orvd_event *&event);
  void SleepWithEmptyQueue();
  void SleepAfterProcessQueue();
  static void worker(gpointer data, gpointer user_data);

  bool IsEnable() const { return enable.load(); }
  void StopDeferScan() { enable.store(false); }
  uint64_t GetUsecsWhenEmpty() const { return usecs_when_empty; }
  uint64_t GetUsecsAfterScan() const { return usecs_after_scan; }
  // Words 1 to 5 of the metrics record; 0.
  int GetMetrics(EventDispatchResultMetrics *metrics);

  // Test seam: how the worker pool is made (g_thread_pool_new).
  typedef GThreadPool *(*PoolNewFn)(GFunc func, gpointer user_data, gint max_threads, gboolean exclusive,
                                    GError **error);
  static PoolNewFn pool_new;

 private:
  bool QueueEmpty();

  UniqueQueue<_orvd_event *, std::string, getPath> queue;
  std::atomic<bool> enable{true};
  GThreadPool *pool = nullptr;
  LockMutex queue_lock;
  uint64_t workers;
  uint64_t queue_limit;
  uint64_t usecs_when_empty;
  uint64_t usecs_after_scan;
  uint64_t queue_full_drops = 0;
  uint64_t no_memory_drops = 0;
  uint64_t duplicate_drops = 0;
  volatile uint64_t scanned = 0;
  pthread_cond_t sleep_cond;
  pthread_mutex_t sleep_mutex;
};

#endif
