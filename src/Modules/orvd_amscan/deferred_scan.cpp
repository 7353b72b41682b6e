/*
 * Scans queued file requests on worker threads of a GLib pool. Enqueue admits an event while the
 * queue is below its limit and getPath's key is not queued yet; each worker loops over Dequeue,
 * SendToScan, CleanUpScanEvent and a pause until the enable flag drops. Two locks are used:
 * queue_lock guards the queue and the drop counters, sleep_mutex serves just the timed waits.
 * Enqueue signals nobody, so an idle worker finds a new event when its wait ends. The destructor
 * clears the flag, wakes the sleepers, joins the pool and then releases what is still queued.
 */
#include "deferred_scan.h"

#include "amscan_core.h"
#include "amscan_ioplugin.h"
#include "orvd_atomic.h"
#include "orvd_log.h"
#include "orvd_scan_records.h"
#include "orvd_time.h"

namespace {

std::atomic<int> push_faults{0};

// Bits of the request's own flags byte: the second path, resp. the path,
// must not be opened for a new plug-in.
constexpr uint8_t kKeepPluginForSecondPath = 0x8;
constexpr uint8_t kKeepPluginForPath = 0x1;

const char *text_or_empty(const char *text) { return text != nullptr ? text : ""; }

orvd_scan_request *request_of(_orvd_event *event) {
  return event != nullptr ? static_cast<orvd_scan_request *>(event->payload) : nullptr;
}

}  // namespace

void UniqueQueueFailNextPushes(int count) { push_faults.store(count); }

bool UniqueQueueTakePushFault() {
  int left = push_faults.load();
  // A failed exchange reloads left, so the loop tests the fresh count. With one fault armed and
  // two threads pushing, one gets true and the other sees 0 and gets false.
  while (left > 0)
    if (push_faults.compare_exchange_weak(left, left - 1)) return true;
  return false;
}

std::string getPath(_orvd_event *event) {
  const orvd_scan_request *request = request_of(event);
  if (request == nullptr) return std::string();
  // real_path wins, so two requests with different paths but the same real_path share one key and
  // the second is refused as a duplicate.
  if (request->real_path != nullptr) return request->real_path;
  return text_or_empty(request->path);
}

DeferredScan::PoolNewFn DeferredScan::pool_new = g_thread_pool_new;

DeferredScan::DeferredScan(uint64_t workers_, uint64_t queue_limit_, uint64_t usecs_when_empty_,
                           uint64_t usecs_after_scan_)
    : workers(workers_),
      queue_limit(queue_limit_),
      usecs_when_empty(usecs_when_empty_),
      usecs_after_scan(usecs_after_scan_) {
  // Set up before the pool exists, because a worker may reach its first timed wait as soon as it
  // is pushed.
  pthread_cond_init(&sleep_cond, nullptr);
  pthread_mutex_init(&sleep_mutex, nullptr);
  GError *error = nullptr;
  // -1 sets no upper limit on threads. Each pushed task runs until the object is disabled, so
  // under a limit below the worker count some tasks would never get a thread.
  pool = pool_new(&DeferredScan::worker, this, -1, FALSE, &error);
  if (pool == nullptr) {
    if (error != nullptr) g_error_free(error);
    return;
  }
  for (uint64_t i = 0; i < workers; ++i) {
    // GLib does not accept null task data, hence the dummy 1, which worker ignores.
    if (!g_thread_pool_push(pool, GINT_TO_POINTER(1), &error)) {
      ORVD_LOG(ORVD_LOG_ERR, "[AMSCAN] Failed to start deferred scan worker: %s",
               error != nullptr ? error->message : "");
      // Also resets error to null, which GLib requires before the pointer is passed to the next
      // push.
      g_clear_error(&error);
    }
  }
}

DeferredScan::~DeferredScan() {
  // The flag is cleared first and the broadcast sent under sleep_mutex. A worker tests the flag
  // while holding that mutex, so it either sees false or is already waiting and gets the wake-up;
  // in neither case does it sleep out its full interval.
  enable.store(false);
  pthread_mutex_lock(&sleep_mutex);
  pthread_cond_broadcast(&sleep_cond);
  pthread_mutex_unlock(&sleep_mutex);
  // Waits for every worker: one in a scan finishes it first.
  if (pool != nullptr) g_thread_pool_free(pool, FALSE, TRUE);
  // What is still queued is never scanned.
  for (_orvd_event *event = Dequeue(); event != nullptr; event = Dequeue()) CleanUpScanEvent(event);
  pthread_cond_destroy(&sleep_cond);
  pthread_mutex_destroy(&sleep_mutex);
}

int DeferredScan::Enqueue(_orvd_event *event) {
  ScopeLock guard(&queue_lock);
  // Tested before the duplicate check, so a repeated path offered to a full queue returns -3 and
  // counts as a full drop.
  if (queue.size() >= queue_limit) {
    ++queue_full_drops;
    return -3;
  }
  int rc = queue.Push(event);
  if (rc == -2) ++duplicate_drops;
  if (rc == -1) ++no_memory_drops;
  return rc;
}

_orvd_event *DeferredScan::Dequeue() {
  // The test and the Pop share one lock hold: otherwise another worker could take the last element
  // in between, and Pop needs a non-empty queue.
  ScopeLock guard(&queue_lock);
  return queue.empty() ? nullptr : queue.Pop();
}

bool DeferredScan::QueueEmpty() {
  ScopeLock guard(&queue_lock);
  return queue.empty();
}

// StopDeferScan clears the flag without a wake-up, so after it a sleeping worker leaves when its
// deadline passes.
void DeferredScan::worker(gpointer /*data*/, gpointer user_data) {
  auto *self = static_cast<DeferredScan *>(user_data);
  while (self->IsEnable()) {
    _orvd_event *event = self->Dequeue();
    if (event != nullptr) {
      self->SendToScan(event);
      self->CleanUpScanEvent(event);
      self->SleepAfterProcessQueue();
    } else {
      self->SleepWithEmptyQueue();
    }
  }
}

// Called with sleep_mutex free; QueueEmpty takes queue_lock inside it. Enqueue and Dequeue never
// take sleep_mutex, so the two locks cannot be taken in opposite order.
void DeferredScan::SleepWithEmptyQueue() {
  pthread_mutex_lock(&sleep_mutex);
  struct timespec deadline;
  // The deadline is absolute and set once, so a spurious wake-up does not lengthen the sleep. The
  // timeout makes rc non-zero and ends the loop.
  ORVDTimeUpdateAddAbsTimeWithUs(&deadline, usecs_when_empty);
  int rc = 0;
  while (IsEnable() && rc == 0 && QueueEmpty()) rc = pthread_cond_timedwait(&sleep_cond, &sleep_mutex, &deadline);
  pthread_mutex_unlock(&sleep_mutex);
}

// Does not look at the queue: the pause holds even with a backlog and limits each worker to one
// event per scan time plus usecs_after_scan.
void DeferredScan::SleepAfterProcessQueue() {
  pthread_mutex_lock(&sleep_mutex);
  struct timespec deadline;
  ORVDTimeUpdateAddAbsTimeWithUs(&deadline, usecs_after_scan);
  int rc = 0;
  while (IsEnable() && rc == 0) rc = pthread_cond_timedwait(&sleep_cond, &sleep_mutex, &deadline);
  pthread_mutex_unlock(&sleep_mutex);
}

void DeferredScan::CleanUpScanEvent(_orvd_event *&event) {
  orvd_event_release(event);
  event = nullptr;
}

void DeferredScan::SendToScan(_orvd_event *&event) {
  orvd_scan_request *request = request_of(event);
  if (request == nullptr) return;
  if (request->path != nullptr &&
      AmscanCore::IsEventInScanCache(event, request->path, request->size, (uint64_t)request->mtime)) {
    ORVD_LOG(ORVD_LOG_DEBUG, "[AMSCAN] Skip send %s to scan due to cache hit", request->path);
    return;
  }
  const char *open_path = nullptr;
  // real_path is preferred, path is the fallback. With both set, request_flags 0x8 opens path,
  // while 0x9 opens neither and leaves the plug-in the request carries.
  if (request->real_path != nullptr && (request->request_flags & kKeepPluginForSecondPath) == 0)
    open_path = request->real_path;
  else if (request->path != nullptr && (request->request_flags & kKeepPluginForPath) == 0 &&
           (request->flags & ORVD_SCAN_REQUEST_NO_OWN_PLUGIN) == 0)
    open_path = request->path;
  // Starts from the carried plug-in, which is also what gets scanned when opening a new one fails
  // on the way.
  EZIOPlugIn *plugin = request->io_plugin;
  if (open_path != nullptr) {
    plugin = CreateAmscanIOPlugin(open_path, request->process_image_path, request->pid, request->process_word, -1,
                                  nullptr);
    if (plugin != nullptr) {
      // The request owns its plug-in: the one it carried would stay open.
      orvd_ioplugin_release(request->io_plugin);
      request->io_plugin = plugin;
    }
  }
  if (plugin == nullptr) {
    ORVD_LOG(ORVD_LOG_DEBUG, "[AMSCAN] Fail to create ioplugin for %s(%s)", text_or_empty(request->path),
             text_or_empty(request->real_path));
    return;
  }
  ORVD_LOG(ORVD_LOG_DEBUG, "[AMSCAN] Send %s(%s) to scan", text_or_empty(request->path),
           text_or_empty(request->real_path));
  // The flags must change before the send, since the receiver of the event reads the same request.
  request->flags = (request->flags & ~ORVD_SCAN_REQUEST_ASYNC_EVENT) | ORVD_SCAN_REQUEST_DEFERRED;
  // The synchronous call matters: the cache update below uses the event after the scan, and the
  // worker releases it right after this method returns.
  send_orvd_event_sync(event);
  AmscanCore::UpdateScanCacheByEvent(event, request);
  // Cache hits and requests without a plug-in return earlier and are not counted.
  orvd_atomic_increment_u64(&scanned);
}

int DeferredScan::GetMetrics(EventDispatchResultMetrics *metrics) {
  {
    // The drop counters change under the queue lock: they are read under it.
    ScopeLock guard(&queue_lock);
    metrics->deferred_queue_full_drops = queue_full_drops;
    metrics->deferred_no_memory_drops = no_memory_drops;
    metrics->deferred_duplicate_drops = duplicate_drops;
    metrics->deferred_queue_length = queue.size();
  }
  metrics->deferred_scans_sent = orvd_atomic_read_u64(&scanned);
  return 0;
}
