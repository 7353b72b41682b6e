// The deferred-scan queue and its workers in the test process, with a
// stand-in for scan control that records what each deferred scan carried.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amscan_core.h"
#include "amscan_verdict.h"
#include "child_process.h"
#include "deferred_scan.h"
#include "log_capture.h"
#include "orvd_globals.h"
#include "orvd_ids.h"
#include "orvd_log.h"
#include "test_ioplugin.h"
#include "test_receiver.h"

namespace {

// Turns the pointer into its text, so that two arrays with the same characters count as one key.
std::string TextKey(const char *text) { return text; }

TEST(UniqueQueue, KeepsOrderAndOneElementPerKeyAndChangesNothingOnARefusal) {
  UniqueQueue<const char *, std::string, TextKey> queue;
  // a and a_again hold equal text at different addresses. The comparisons after Pop are between
  // pointers, so they show which of the two elements came out.
  const char a[] = "a", a_again[] = "a", b[] = "b";
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.Push(a), 0);
  EXPECT_EQ(queue.Push(b), 0);
  EXPECT_EQ(queue.Push(a_again), -2);
  // Makes the next Push fail with -1. The size stays at 2, and c is accepted further down, so the
  // failed attempt leaves neither an element nor a key behind.
  UniqueQueueFailNextPushes(1);
  const char c[] = "c";
  EXPECT_EQ(queue.Push(c), -1);
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue.Pop(), a);
  // Once taken, the key can be queued again, behind the others.
  EXPECT_EQ(queue.Push(a_again), 0);
  EXPECT_EQ(queue.Push(c), 0);
  EXPECT_EQ(queue.Pop(), b);
  EXPECT_EQ(queue.Pop(), a_again);
  EXPECT_EQ(queue.Pop(), c);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.size(), 0u);
}

// Counts released requests and thereby events that are finished with. It is atomic because workers
// release events on their own threads; tests set it to 0 before they count.
std::atomic<int> requests_freed{0};

void CountingRequestFree(void *request) {
  ++requests_freed;
  orvd_event_free_scan_request(static_cast<orvd_scan_request *>(request));
}

// A queued scan event as real-time scan prepares it.
_orvd_event *QueuedEvent(const std::string &path, const char *real_path = nullptr) {
  orvd_scan_request *request = orvd_event_new_scan_request();
  request->path = strdup(path.c_str());
  if (real_path != nullptr) request->real_path = strdup(real_path);
  request->profile_type = ORVD_SCAN_PROFILE_REALTIME;
  // Set as on a request from the event path; the worker test checks that this flag is gone and the
  // deferred one set by the time the scan is sent.
  request->flags = ORVD_SCAN_REQUEST_ASYNC_EVENT;
  _orvd_event *event = orvd_event_alloc(0);
  event->target = 0x47D000;
  event->type = ORVD_EVENT_SCANENGINE_SCAN_SYNC;
  event->payload = request;
  event->payload_size = sizeof *request;
  // The counting function makes the release of the event visible to the tests, whether a worker,
  // the queue's destructor or the test itself releases it.
  event->payload_free = CountingRequestFree;
  event->result_data = EventDispatchResultCreate(ORVD_DISPATCH_RESULT_TYPE_SCAN);
  event->result_size = sizeof(EventDispatchResult);
  event->result_free = EventDispatchResultFree;
  return event;
}

std::vector<uint64_t> Words(DeferredScan &deferred) {
  // The preset of 9 shows what GetMetrics leaves alone. The five words returned are, in order,
  // full, no memory, duplicate, length and sent, the same order as in the harness's metrics line.
  EventDispatchResultMetrics metrics = {9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(deferred.GetMetrics(&metrics), 0);
  EXPECT_EQ(metrics.rtscan_counter_6, 9u);  // not its own
  return {metrics.deferred_queue_full_drops, metrics.deferred_no_memory_drops, metrics.deferred_duplicate_drops,
          metrics.deferred_queue_length, metrics.deferred_scans_sent};
}

typedef std::vector<uint64_t> W;

// Follows ownership through the counter. Three events are accepted and five refused, the refused
// ones being released by the test: 5. The dequeued one makes 6, a new one takes its place, and the
// destructor releases the remaining three: 9.
TEST(DeferredScanQueue, WithoutWorkersEventsWaitAndAreReleasedAtDestruction) {
  requests_freed = 0;
  {
    DeferredScan deferred(0, 3, 1000, 0);
    ASSERT_TRUE(deferred.IsCreated());
    EXPECT_TRUE(deferred.IsEnable());
    EXPECT_EQ(deferred.GetUsecsWhenEmpty(), 1000u);
    EXPECT_EQ(deferred.GetUsecsAfterScan(), 0u);
    // An event belongs to the queue only when Enqueue returns 0; after any other result the caller
    // still has to release it.
    std::vector<_orvd_event *> refused;
    auto enqueue = [&](_orvd_event *event) {
      int rc = deferred.Enqueue(event);
      if (rc != 0) refused.push_back(event);
      return rc;
    };
    EXPECT_EQ(enqueue(QueuedEvent("/a")), 0);
    EXPECT_EQ(enqueue(QueuedEvent("/a")), -2);
    // The key is the second path when there is one.
    EXPECT_EQ(enqueue(QueuedEvent("/a", "/real/1")), 0);
    EXPECT_EQ(enqueue(QueuedEvent("/b", "/real/1")), -2);
    UniqueQueueFailNextPushes(1);
    EXPECT_EQ(enqueue(QueuedEvent("/c")), -1);
    EXPECT_EQ(enqueue(QueuedEvent("/c")), 0);
    // Full is decided before the duplicate.
    EXPECT_EQ(enqueue(QueuedEvent("/a")), -3);
    EXPECT_EQ(enqueue(QueuedEvent("/d")), -3);
    // Two refusals for a full queue (/a and /d at the end), one failed push (/c), two duplicates
    // (/a and /real/1) and three events waiting.
    EXPECT_EQ(Words(deferred), W({2, 1, 2, 3, 0}));
    // The caller keeps what was refused.
    for (_orvd_event *event : refused) orvd_event_release(event);
    EXPECT_EQ(requests_freed.load(), 5);
    _orvd_event *first = deferred.Dequeue();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(static_cast<orvd_scan_request *>(first->payload)->path, "/a");
    // Takes the pointer by reference and sets it to null, so the caller is not left with a
    // released event.
    deferred.CleanUpScanEvent(first);
    EXPECT_EQ(first, nullptr);
    // Dequeue also freed the key /a, so the same path is accepted again and the length is back at
    // 3.
    EXPECT_EQ(deferred.Enqueue(QueuedEvent("/a")), 0);
    EXPECT_EQ(Words(deferred), W({2, 1, 2, 3, 0}));
    deferred.StopDeferScan();
    EXPECT_FALSE(deferred.IsEnable());
  }
  // The three still queued go with the object; none was scanned.
  EXPECT_EQ(requests_freed.load(), 9);
}

// A limit of 0 does not mean unlimited: the queue counts as full from the start, and each attempt
// adds to the full drops.
TEST(DeferredScanQueue, LimitZeroRefusesEveryEvent) {
  DeferredScan deferred(0, 0, 1000, 0);
  for (int i = 0; i < 3; ++i) {
    _orvd_event *event = QueuedEvent("/a" + std::to_string(i));
    EXPECT_EQ(deferred.Enqueue(event), -3);
    orvd_event_release(event);
  }
  EXPECT_EQ(Words(deferred), W({3, 0, 0, 0, 0}));
  EXPECT_EQ(deferred.Dequeue(), nullptr);
}

// Takes the place of g_thread_pool_new and fails in GLib's manner, with a null result and the
// error filled in.
GThreadPool *NoPool(GFunc, gpointer, gint, gboolean, GError **error) {
  g_set_error(error, g_quark_from_static_string("test"), 1, "no threads");
  return nullptr;
}

TEST(DeferredScanQueue, APoolThatCannotBeMadeLeavesTheObjectUnusable) {
  DeferredScan::pool_new = NoPool;
  DeferredScan deferred(2, 10, 1000, 0);
  // pool_new is static, so it is put back right after the constructor; otherwise later tests would
  // get no workers.
  DeferredScan::pool_new = g_thread_pool_new;
  EXPECT_FALSE(deferred.IsCreated());
}

// What scan control was handed in one deferred scan.
struct SentScan {
  // Values are copied during the call because the request is released after the scan. The plug-in
  // pointer is kept for comparing addresses only.
  std::string path;
  uint32_t flags;
  EZIOPlugIn *plugin;
  std::string first_byte;  // read through the plug-in
};

class DeferredScanWorkers : public testing::Test {
 protected:
  void SetUp() override {
    orvd_log_mask = 0xff;
    // The verdict cache is static and outlives a test. A verdict left in it could make a worker
    // skip a scan, so it is emptied before and after.
    AmscanCore::FlushScanCache();
    requests_freed = 0;
    receiver_.SetAnswer([this](_orvd_event *event, void **, uint64_t *) {
      if (event->type != ORVD_EVENT_SCANENGINE_SCAN_SYNC) return 0;
      auto *request = static_cast<orvd_scan_request *>(event->payload);
      SentScan sent{request->path, request->flags, request->io_plugin, ""};
      EZIOPlugIn *plugin = request->io_plugin;
      char byte = 0;
      uint32_t position = 0, count = 0;
      // The byte is read while the scan call is in progress, when the plug-in is still open. It
      // tells which file the worker really opened, which the path in the request does not.
      if (plugin != nullptr && plugin->cf_Seek(plugin->user_data, 0, &position, SEEK_SET) == 0 &&
          plugin->cf_Read(plugin->user_data, &byte, 1, &count) == 0 && count == 1)
        sent.first_byte.assign(1, byte);
      auto *result = static_cast<EventDispatchResult *>(event->result_data);
      // Action 1 is a clean verdict, which the worker can then put into the cache; the probe at
      // the end of the next test relies on it.
      if (IsValidEventDispatchResult(result, ORVD_DISPATCH_RESULT_TYPE_SCAN)) result->action = 1;
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(sent);
      return 0;
    });
  }
  void TearDown() override { AmscanCore::FlushScanCache(); }

  std::string File(const char *name, const char *content) {
    std::string path = dir_.file(name);
    FILE *out = fopen(path.c_str(), "w");
    fputs(content, out);
    fclose(out);
    return path;
  }
  std::vector<SentScan> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // Waits until every queued event has been taken and handled.
  static bool WaitForHandled(int freed, int timeout_ms = 10000) {
    // Waits for released requests rather than for scans, since events skipped for a cache hit or a
    // file that cannot be opened are released too but never reach scan control.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (requests_freed.load() < freed)
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
  }

  TestReceiver receiver_;
  std::mutex mutex_;
  std::vector<SentScan> sent_;
  TempDir dir_;
};

TEST_F(DeferredScanWorkers, EachQueuedFileIsScannedOnceThroughAPluginOfItsOwn) {
  std::string by_path = File("by_path", "p"), by_real = File("by_real", "r");
  std::string cached = File("cached", "c");
  test_ioplugin_reset_count();
  // Both plug-ins count their release. The first is replaced when the worker opens one of its own,
  // the second is used as it is because nothing else can be opened.
  EZIOPlugIn *carried = test_ioplugin_open(by_path.c_str());
  carried->cf_Free = test_ioplugin_counting_free;
  EZIOPlugIn *kept = test_ioplugin_open(by_real.c_str());
  kept->cf_Free = test_ioplugin_counting_free;
  const struct {
    const char *name;
    std::string path;
    const char *real_path;
    uint8_t request_flags;
    uint32_t option;
    EZIOPlugIn *plugin;
    const char *first_byte;  // nullptr: not scanned
  } cases[] = {
      {"path, carrying a plug-in it owns", by_path, nullptr, 0, 0, carried, "p"},
      {"second path before path", "/nowhere/x", by_real.c_str(), 0, 0, nullptr, "r"},
      {"second path kept back: path opened", by_real, "/nowhere/y", 0x8, 0, nullptr, "r"},
      {"nothing to open: the carried plug-in", "/nowhere/z", nullptr, 0x1, 0, kept, "r"},
      {"option 0x100: nothing to open, none carried", "/nowhere/w", nullptr, 0, ORVD_SCAN_REQUEST_NO_OWN_PLUGIN, nullptr,
       nullptr},
      {"the file cannot be opened", dir_.file("missing"), nullptr, 0, 0, nullptr, nullptr},
      {"in the cache by its turn", cached, nullptr, 0, 0, nullptr, nullptr},
  };
  // The verdict is in the cache before the event is queued; the worker looks again when the
  // event's turn comes and skips the scan.
  OfferVerdict(cached.c_str(), ORVD_DISPATCH_ACTION_ALLOW);
  LogCapture log;
  orvd_log_mask = 0xff;
  {
    // Events wait for the one worker's first pause.
    DeferredScan deferred(1, 100, 20000, 0);
    for (const auto &one : cases) {
      _orvd_event *event = QueuedEvent(one.path, one.real_path);
      auto *request = static_cast<orvd_scan_request *>(event->payload);
      request->request_flags = one.request_flags;
      request->flags |= one.option;
      request->io_plugin = one.plugin;
      ASSERT_EQ(deferred.Enqueue(event), 0) << one.name;
    }
    // Seven events are handled but only four scans sent: the three cases whose first_byte is null
    // end without one.
    ASSERT_TRUE(WaitForHandled(7));
    EXPECT_EQ(Words(deferred), W({0, 0, 0, 0, 4}));
  }
  std::vector<SentScan> seen = sent();
  // A single worker takes the events in queue order, so the scans match the cases one by one once
  // the unscanned cases are passed over.
  size_t at = 0;
  for (const auto &one : cases) {
    SCOPED_TRACE(one.name);
    if (one.first_byte == nullptr) continue;
    ASSERT_LT(at, seen.size());
    // The request keeps its own path even where the second path was the one opened.
    EXPECT_EQ(seen[at].path, one.path);
    EXPECT_EQ(seen[at].flags & (ORVD_SCAN_REQUEST_ASYNC_EVENT | ORVD_SCAN_REQUEST_DEFERRED),
              ORVD_SCAN_REQUEST_DEFERRED);
    EXPECT_EQ(seen[at].first_byte, one.first_byte);
    if (one.request_flags == 0x1) {
      EXPECT_EQ(seen[at].plugin, kept);
    } else {
      EXPECT_NE(seen[at].plugin, carried);
    }
    ++at;
  }
  EXPECT_EQ(at, seen.size());
  // The carried plug-in of the first request went when the new one came; the
  // kept one with its request.
  EXPECT_EQ(test_ioplugin_counted_frees(), 2);
  EXPECT_TRUE(log.contains("[kx_am/7] | [AMSCAN] Send " + by_path + "() to scan | deferred_scan.cpp:"));
  EXPECT_TRUE(log.contains("[AMSCAN] Send /nowhere/x(" + by_real + ") to scan | "));
  EXPECT_TRUE(log.contains("[kx_am/7] | [AMSCAN] Fail to create ioplugin for " + dir_.file("missing") + "() | "));
  EXPECT_TRUE(log.contains("[kx_am/7] | [AMSCAN] Skip send " + cached + " to scan due to cache hit | "));
  // A clean deferred verdict answers the next access.
  _orvd_event *probe = orvd_event_alloc(0);
  EXPECT_TRUE(AmscanCore::IsEventInScanCache(probe, by_path.c_str(), 0, 0));
  orvd_event_release(probe);
}

TEST_F(DeferredScanWorkers, StoppedWorkersLeaveAfterTheirWaitAndTheRestGoesWithTheObject) {
  std::string file = File("f", "x");
  // Enqueue still accepts events after StopDeferScan, but the three workers have left by then. All
  // four stay in the queue, none is sent, and they are released when the object goes out of scope.
  DeferredScan deferred(3, 100, 1000, 0);
  deferred.StopDeferScan();
  // Long enough for each worker's current wait to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(deferred.Enqueue(QueuedEvent(file + std::to_string(i))), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Words(deferred), W({0, 0, 0, 4, 0}));
  EXPECT_TRUE(sent().empty());
}

}  // namespace
