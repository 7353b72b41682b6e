// The event record, the two sends, the delivery gate and the drop rule, in
// thread-pool mode 1 (the default).
#include "orvd_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "orvd_atomic.h"
#include "orvd_ctx.h"
#include "orvd_time.h"
#include "test_receiver.h"

namespace {

// The module the tests with a TestReceiver send to; events for it are the ones the receiver counts
// and answers.
constexpr ORVD_MODULE_ID kSomeModule = 0x47D000;
constexpr ORVD_MODULE_ID kNoSuchModule = 0x999000;

// Atomic because the last reference to an asynchronous event may be dropped on a pool thread, and
// the free function then runs there.
std::atomic<int> freed_payloads{0};
void counting_free(void *data) {
  ++freed_payloads;
  free(data);
}

// The caller owns the one reference the event starts with and must release it after sending. The
// event has no payload.
_orvd_event *new_event(ORVD_MODULE_ID target, ORVD_EVENT_ID type, int flags = 0) {
  _orvd_event *event = orvd_event_alloc(0);
  event->target = target;
  event->source = ORVD_MODULE_ID_CORE;
  event->type = type;
  event->flags = flags;
  return event;
}

// Every test leaves the gate open, the limit at its default and nothing pending.
class EventSpine : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = get_orvd_ctx(); ASSERT_NE(ctx_, nullptr); }
  // The gate is opened first, since events held behind it would keep the pending count above 0 and
  // the wait would fail. What is left in the main queue still carries the reference meant for the
  // main loop, which nobody else here would release.
  void TearDown() override {
    orvd_event_thread_resume();
    orvd_max_event = 5000;
    EXPECT_TRUE(WaitForPending(ctx_, 0));
    while (void *event = g_async_queue_try_pop(ctx_->main_queue))
      orvd_event_release(static_cast<_orvd_event *>(event));
  }
  _orvd_ctx *ctx_ = nullptr;
};

using EventRecord = EventSpine;
using EventSend = EventSpine;
using EventGate = EventSpine;
using EventDrop = EventSpine;
using EventMend = EventSpine;
using EventDestructors = EventSpine;

TEST_F(EventRecord, AllocGivesOneReferenceAndZeroedPayload) {
  for (uint64_t size : {0ULL, 1ULL, 300ULL}) {
    _orvd_event *event = orvd_event_alloc(size);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->refcount, 1);
    EXPECT_EQ(event->payload_size, size);
    EXPECT_EQ(event->payload == nullptr, size == 0);
    for (uint64_t i = 0; i < size; ++i) ASSERT_EQ(static_cast<char *>(event->payload)[i], 0);
    EXPECT_EQ(event->result_data, nullptr);
    // The OR is 0 when all five fields are 0, so one comparison covers them.
    EXPECT_EQ(event->target | event->source | event->type | event->flags | event->is_sync, 0u);
    EXPECT_EQ(orvd_event_release(event), 0);
  }
}

// Appended to without a lock, as the tests that use it release their events on the test's own
// thread.
std::vector<std::string> free_order;
void free_payload_tagged(void *data) { free_order.push_back("payload"); free(data); }
void free_result_tagged(void *data) { free_order.push_back("result"); free(data); }

// One reference from the allocation and two retains make three. The release returns 1 with two
// left and again with one left, so the value says that the event lives on and is not the count; 0
// marks the release that freed it.
TEST_F(EventRecord, LastReleaseFreesPayloadThenResult) {
  free_order.clear();
  _orvd_event *event = orvd_event_alloc(16);
  event->payload_free = free_payload_tagged;
  event->result_data = malloc(8);
  event->result_free = free_result_tagged;
  orvd_event_retain(event);
  orvd_event_retain(event);
  EXPECT_EQ(orvd_event_release(event), 1);
  EXPECT_EQ(orvd_event_release(event), 1);
  EXPECT_TRUE(free_order.empty());
  EXPECT_EQ(orvd_event_release(event), 0);
  EXPECT_EQ(free_order, (std::vector<std::string>{"payload", "result"}));
}

TEST_F(EventRecord, MallocedPayloadAndResultWithoutFreeFunctionsAreFreed) {
  // The leak checker fails the test if either block survives.
  _orvd_event *event = orvd_event_alloc(0);
  // Attached after an allocation of size 0, which leaves payload_free unset, so the release has to
  // fall back to free for this block and for the result.
  event->payload = malloc(100);
  event->payload_size = 100;
  event->result_data = strdup("answer");
  event->result_size = 7;
  EXPECT_EQ(orvd_event_release(event), 0);
}

// Free functions are set but both pointers are null. A free function of a user's own need not
// accept null, so the release must not call it.
TEST_F(EventRecord, ClearedPointersAreNotHandedToFreeFunctions) {
  free_order.clear();
  _orvd_event *event = orvd_event_alloc(0);
  event->payload_free = free_payload_tagged;
  event->result_free = free_result_tagged;
  EXPECT_EQ(orvd_event_release(event), 0);
  EXPECT_TRUE(free_order.empty());
}

TEST_F(EventRecord, NullEventIsRefusedWithoutACrash) {
  LogCapture capture;
  orvd_event_retain(nullptr);
  // Returns 1, the same as for an event that lives on, so a caller testing for 0 does not take it
  // for a final release.
  EXPECT_EQ(orvd_event_release(nullptr), 1);
  EXPECT_EQ(send_orvd_event_sync(nullptr), 0);
  EXPECT_EQ(send_orvd_event_async(nullptr), 0);
  EXPECT_TRUE(capture.contains("[kx_am/3] | No event to send"));
  EXPECT_EQ(PendingNow(ctx_), 0);
}

// Synchronous and asynchronous sends alternate to show that they draw from one counter. It is
// advanced before it is used: from 65533 the first event gets 65534, then 65535, and the 16-bit
// value wraps to 0 and 1.
TEST_F(EventSend, SequenceNumbersAreConsecutiveAndWrapAfter65535) {
  TestReceiver receiver;
  // The sequence number is shared with the senders and guarded by pending_mutex, like the pending
  // count.
  pthread_mutex_lock(&ctx_->pending_mutex);
  ctx_->seq = 65533;
  pthread_mutex_unlock(&ctx_->pending_mutex);
  std::vector<uint16_t> seqs;
  for (int i = 0; i < 4; ++i) {
    _orvd_event *event = new_event(kSomeModule, 0x47D00C);
    if (i % 2) send_orvd_event_async(event); else send_orvd_event_sync(event);
    // Readable after the asynchronous send because the sender still holds its reference.
    seqs.push_back(event->seq);
    orvd_event_release(event);
  }
  EXPECT_EQ(seqs, (std::vector<uint16_t>{65534, 65535, 0, 1}));
}

// A missing target is not an error to the sender: the call returns 0, the delivery reference is
// given back so that refcount is 1 again, and the log is the one trace of it.
TEST_F(EventSend, UnknownTargetIsLoggedAndCarriesNoResult) {
  LogCapture capture;
  _orvd_event *event = new_event(kNoSuchModule, 0x999001);
  EXPECT_EQ(send_orvd_event_sync(event), 0);
  EXPECT_EQ(event->result_data, nullptr);
  EXPECT_EQ(event->refcount, 1);
  EXPECT_TRUE(capture.contains("[kx_am/4] | Event to module ID 0x00999000 is not found, skipped"));
  EXPECT_EQ(orvd_event_release(event), 0);
}

TEST_F(EventSend, CoreEventReachesMainQueueWithOneMoreReference) {
  LogCapture capture;
  for (bool sync : {true, false}) {
    _orvd_event *event = new_event(ORVD_MODULE_ID_CORE, ORVD_EVENT_CORE_EXIT);
    if (sync) send_orvd_event_sync(event); else send_orvd_event_async(event);
    // The five-second limit turns an event that never arrives into a failed check instead of a
    // hang.
    void *popped = g_async_queue_timeout_pop(ctx_->main_queue, 5 * G_USEC_PER_SEC);
    ASSERT_EQ(popped, event);
    // The delivery may still hold its own reference when the event appears in the queue. Waiting
    // for the pending count to reach 0 lets that go, so refcount settles at 2.
    ASSERT_TRUE(WaitForPending(ctx_, 0));
    EXPECT_EQ(event->refcount, 2);  // the sender's and the main loop's
    EXPECT_EQ(orvd_event_release(event), 1);
    EXPECT_EQ(orvd_event_release(event), 0);
  }
  // It was offered to the module map too, where no module has the core's id.
  EXPECT_TRUE(capture.contains("Event to module ID 0x00100400 is not found, skipped"));
}

// When the sender attaches a result, the receiver writes into that memory and leaves the
// out-parameters alone. The sender can then go on using the pointer it kept.
TEST_F(EventSend, AttachedResultKeepsItsPointerAndGetsTheAnswer) {
  TestReceiver receiver;
  receiver.SetAnswer([](_orvd_event *event, void **, uint64_t *) {
    *static_cast<int *>(event->result_data) = 3;
    return 0;
  });
  _orvd_event *event = new_event(kSomeModule, 0x47D00C);
  int *attached = static_cast<int *>(calloc(1, sizeof(int)));
  event->result_data = attached;
  event->result_size = sizeof(int);
  send_orvd_event_sync(event);
  EXPECT_EQ(event->result_data, attached);
  EXPECT_EQ(*attached, 3);
  orvd_event_release(event);
}

TEST_F(EventSend, OutValuesBecomeTheResultWhenNoneWasAttached) {
  TestReceiver receiver;
  // The size is 8 because "verdict" has seven characters and a terminating zero. The event takes
  // over the strdup'd block and frees it with its last release.
  receiver.SetAnswer([](_orvd_event *, void **result, uint64_t *size) {
    *result = strdup("verdict");
    *size = 8;
    return 7;
  });
  _orvd_event *event = new_event(kSomeModule, 0x47D00C);
  EXPECT_EQ(send_orvd_event_sync(event), 0);  // the receiver's code is not reported
  ASSERT_NE(event->result_data, nullptr);
  EXPECT_STREQ(static_cast<char *>(event->result_data), "verdict");
  EXPECT_EQ(event->result_size, 8u);
  EXPECT_EQ(orvd_event_release(event), 0);
}

// The sender releases its reference at once, perhaps before delivery, so the reference taken by
// the send is what keeps the event alive for the pool thread.
TEST_F(EventSend, AsyncEventsAreDeliveredOnPoolThreads) {
  TestReceiver receiver;
  freed_payloads = 0;
  for (int i = 0; i < 50; ++i) {
    _orvd_event *event = orvd_event_alloc(32);
    event->target = kSomeModule;
    event->type = 0x47D00C;
    event->payload_free = counting_free;
    EXPECT_EQ(send_orvd_event_async(event), 0);
    orvd_event_release(event);
  }
  ASSERT_TRUE(receiver.WaitForCount(50));
  // Reaching a count of 50 shows that the receiver was called, not that the last references are
  // gone. The payload count is compared after the pending count has also reached 0.
  ASSERT_TRUE(WaitForPending(ctx_, 0));
  EXPECT_EQ(freed_payloads.load(), 50);
  for (const Delivery &d : receiver.deliveries()) {
    EXPECT_EQ(d.is_sync, 0);
    EXPECT_FALSE(pthread_equal(d.thread, pthread_self()));
  }
}

// The gate is closed from the test thread and the synchronous send comes from another, as it would
// block the test until the gate opens. Twelve asynchronous events and that one give the 13 pending
// that the wait looks for.
TEST_F(EventGate, HoldsAsyncEventsAndBlocksSyncSendsUntilResume) {
  LogCapture capture;
  TestReceiver receiver;
  orvd_event_thread_stop();
  for (int i = 0; i < 12; ++i) {
    _orvd_event *event = new_event(kSomeModule, 0x47D00C);
    send_orvd_event_async(event);
    orvd_event_release(event);
  }
  std::atomic<bool> sync_returned{false};
  std::thread sender([&] {
    _orvd_event *event = new_event(kSomeModule, 0x47D011);
    send_orvd_event_sync(event);
    sync_returned = true;
    orvd_event_release(event);
  });
  ASSERT_TRUE(WaitForPending(ctx_, 13));
  // Being pending does not show that the send stays blocked. The pause gives a faulty gate time to
  // let something through before the checks.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(sync_returned.load());
  EXPECT_EQ(receiver.count(), 0u);

  orvd_event_thread_resume();
  sender.join();
  EXPECT_TRUE(sync_returned.load());
  ASSERT_TRUE(receiver.WaitForCount(13));
  ASSERT_TRUE(WaitForPending(ctx_, 0));
  // Only the thread that closed the gate is warned about waiting for itself.
  EXPECT_FALSE(capture.contains("[kx_am/3]"));
}

// The thread that closes the gate then sends synchronously, so it waits for a delivery that it
// holds back itself. The warning must come before the wait, since nothing after it would run until
// another thread opens the gate.
TEST_F(EventGate, SyncSendFromTheClosingThreadIsLoggedBeforeItWaits) {
  LogCapture capture;
  TestReceiver receiver;
  std::atomic<bool> sync_returned{false};
  std::thread initialiser([&] {
    orvd_event_thread_stop();
    _orvd_event *event = new_event(kSomeModule, 0x47D00F);
    send_orvd_event_sync(event);
    sync_returned = true;
    orvd_event_release(event);
  });
  const std::string line =
      "[kx_am/3] | Synchronous event 0x0047d00f to module ID 0x0047d000 sent by the thread that "
      "holds delivery back";
  // Polls for up to about five seconds. The line is logged on the other thread, and the test
  // cannot join that thread while it is blocked.
  for (int i = 0; i < 5000 && !capture.contains(line); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(capture.contains(line));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sync_returned.load());
  EXPECT_EQ(receiver.count(), 0u);
  orvd_event_thread_resume();  // from another thread
  initialiser.join();
  EXPECT_TRUE(sync_returned.load());
  EXPECT_EQ(receiver.count(), 1u);
}

// One run against a given limit: the letters of sends are sent in order with the gate closed, and
// dropped is how many of them must be refused.
struct DropCase {
  int limit;
  const char *sends;  // d droppable async, a plain async
  int dropped;
};

// A droppable event is refused when it would take the pending count above the limit. With limit 3,
// "ddd" reaches 3 and all stay; in "ddddd" the fourth and fifth would each make 4 and are dropped.
// In "dddaaa" plain events take the count to 6 without loss. In "aaaada" the d is dropped and the
// last a is still accepted. A limit of 0 switches dropping off.
TEST_F(EventDrop, OnlyDroppableAsyncEventsStrictlyAboveTheLimit) {
  const DropCase cases[] = {
      {3, "ddd", 0},   {3, "dddd", 1},  {3, "ddddd", 2}, {3, "dddaaa", 0},
      {3, "aaaad", 1}, {3, "aaaada", 1}, {0, "dddddddd", 0}, {1, "dd", 1},
  };
  TestReceiver receiver;
  for (const DropCase &c : cases) {
    SCOPED_TRACE(std::string(c.sends) + " limit " + std::to_string(c.limit));
    size_t delivered_before = receiver.count();
    // The counter runs on through the cases, as does the receiver's, so each case compares
    // differences from its own start.
    int32_t dropped_before = orvd_atomic_read_32(&ctx_->dropped);
    orvd_max_event = c.limit;
    // With the gate closed nothing is delivered, so the pending count moves through sends alone
    // and the result does not depend on timing.
    orvd_event_thread_stop();
    int sent = 0, dropped_seen = 0;
    for (const char *kind = c.sends; *kind; ++kind) {
      _orvd_event *event =
          new_event(kSomeModule, 0x47D00C, *kind == 'd' ? ORVD_EVENT_FLAG_DROPPABLE : 0);
      int32_t pending_before = PendingNow(ctx_);
      int32_t dropped_now = orvd_atomic_read_32(&ctx_->dropped);
      send_orvd_event_async(event);
      ++sent;
      if (orvd_atomic_read_32(&ctx_->dropped) != dropped_now) {
        ++dropped_seen;
        // A refused event must leave the pending count where it was, otherwise the count would
        // creep up and later events would be dropped too early.
        EXPECT_EQ(PendingNow(ctx_), pending_before);
        EXPECT_EQ(orvd_event_release(event), 0);  // the sender's reference was the last
      } else {
        EXPECT_EQ(PendingNow(ctx_), pending_before + 1);
        // Returns 1 because the queued delivery still holds a reference; after a drop the same
        // release returns 0.
        EXPECT_EQ(orvd_event_release(event), 1);
      }
    }
    EXPECT_EQ(dropped_seen, c.dropped);
    EXPECT_EQ(orvd_atomic_read_32(&ctx_->dropped) - dropped_before, c.dropped);
    EXPECT_EQ(PendingNow(ctx_), sent - c.dropped);
    orvd_event_thread_resume();
    ASSERT_TRUE(WaitForPending(ctx_, 0));
    EXPECT_EQ(receiver.count() - delivered_before, size_t(sent - c.dropped));
  }
}

// The second event carries the droppable flag and takes the count to 2 with a limit of 1, yet it
// must be delivered because its sender is waiting for it.
TEST_F(EventDrop, SyncSendAboveTheLimitIsDelivered) {
  TestReceiver receiver;
  orvd_max_event = 1;
  orvd_event_thread_stop();
  _orvd_event *held = new_event(kSomeModule, 0x47D00C, ORVD_EVENT_FLAG_DROPPABLE);
  send_orvd_event_async(held);
  orvd_event_release(held);
  std::thread sender([] {
    _orvd_event *event = new_event(kSomeModule, 0x47D011, ORVD_EVENT_FLAG_DROPPABLE);
    send_orvd_event_sync(event);
    orvd_event_release(event);
  });
  // Two pending shows that the synchronous send has been counted, above the limit, before the gate
  // opens.
  ASSERT_TRUE(WaitForPending(ctx_, 2));
  orvd_event_thread_resume();
  sender.join();
  ASSERT_TRUE(WaitForPending(ctx_, 0));
  EXPECT_EQ(receiver.count(), 2u);
}

// Fails in the way a GLib push does, with FALSE and a filled-in error, and leaves the event
// untouched.
gboolean failing_push(GThreadPool *, void *, GError **error) {
  g_set_error_literal(error, g_quark_from_static_string("test"), 1, "no thread");
  return FALSE;
}

// When the push fails, the send must undo what it did for the delivery: release the extra
// reference and lower the pending count. Otherwise the event would leak and waits for an empty
// count would not end. The caller still gets 0 and learns of the failure from the log.
TEST_F(EventMend, FailedPushGivesBackTheDeliveryReferenceAndPendingCount) {
  LogCapture capture;
  TestReceiver receiver;
  orvd_pool_push_fn previous = orvd_test_set_pool_push(failing_push);
  _orvd_event *event = orvd_event_alloc(64);
  event->target = kSomeModule;
  event->type = 0x47D00C;
  event->payload_free = counting_free;
  freed_payloads = 0;
  EXPECT_EQ(send_orvd_event_async(event), 0);
  // Put back before the checks, so the failing push does not stay in place for later tests.
  orvd_test_set_pool_push(previous);
  EXPECT_EQ(PendingNow(ctx_), 0);
  EXPECT_EQ(event->refcount, 1);
  EXPECT_TRUE(capture.contains(
      "[kx_am/3] | Failed to queue event 0x0047d00c to module ID 0x0047d000, skipped"));
  // Returns 0, so the sender's reference was the last one left, and the counter shows the payload
  // freed once and not already by the failed send.
  EXPECT_EQ(orvd_event_release(event), 0);
  EXPECT_EQ(freed_payloads.load(), 1);
  EXPECT_EQ(receiver.count(), 0u);
}

// The receiver returns a 40-byte block although the sender attached 12 bytes of its own. The
// attached result wins, pointer and size unchanged, and the delivery has to free the other block
// because no one else knows of it.
TEST_F(EventMend, OutValuesBesideAnAttachedResultAreFreed) {
  // The leak checker fails the test if the out-value survives.
  TestReceiver receiver;
  receiver.SetAnswer([](_orvd_event *, void **result, uint64_t *size) {
    *result = malloc(40);
    *size = 40;
    return 0;
  });
  _orvd_event *event = new_event(kSomeModule, 0x47D00C);
  void *attached = calloc(1, 12);
  event->result_data = attached;
  event->result_size = 12;
  send_orvd_event_sync(event);
  EXPECT_EQ(event->result_data, attached);
  EXPECT_EQ(event->result_size, 12u);
  orvd_event_release(event);
}

// Latency is the time of handling less the time of sending. With the send stamp an hour ahead, the
// difference is negative and would turn into a huge value in the unsigned total, so it must be
// added as 0 while the event is still counted.
TEST_F(EventMend, LatencyOfASteppedBackClockCountsAsZero) {
  TestReceiver receiver;
  // The first row expects at least 5000 microseconds and allows up to a minute, so a slow machine
  // does not fail it. The second allows exactly 0.
  struct { int64_t send_offset_us; uint64_t min_us, max_us; } cases[] = {
      {-5000, 5000, 60ULL * 1000 * 1000},  // sent 5 ms ago
      {3600LL * 1000 * 1000, 0, 0},        // the clock stepped back an hour
  };
  for (const auto &c : cases) {
    uint64_t count = orvd_atomic_read_u64(&ctx_->stat_default.count);
    uint64_t total = orvd_atomic_read_u64(&ctx_->stat_default.total_us);
    // Stand in for a send whose time stamp was taken before the clock moved.
    _orvd_event *event = new_event(kSomeModule, 0x47D00C);
    // The offset is in microseconds and the stamp in nanoseconds: -5000 becomes 5,000,000 ns in
    // the past.
    event->send_ns = ORVDTimeGetTimeStampNS() + c.send_offset_us * 1000;
    // The handler is called directly, so the test first does by hand the parts of a send that the
    // handler undoes: the delivery reference and one on the pending count. Without them the
    // release would free the event early and the count would fall below its true value.
    orvd_event_retain(event);
    pthread_mutex_lock(&ctx_->pending_mutex);
    ++ctx_->pending;
    pthread_mutex_unlock(&ctx_->pending_mutex);
    // Runs on this thread, so the statistics are up to date as soon as it returns.
    orvd_event_handler(event, nullptr);
    EXPECT_EQ(orvd_atomic_read_u64(&ctx_->stat_default.count), count + 1);
    uint64_t added = orvd_atomic_read_u64(&ctx_->stat_default.total_us) - total;
    EXPECT_GE(added, c.min_us);
    EXPECT_LE(added, c.max_us);
    EXPECT_EQ(orvd_event_release(event), 0);
  }
}

// Empty functions used for their addresses, which let the test see which of them an entry holds.
void free_a(void *) {}
void free_b(void *) {}
void free_f(void *) {}

// Follows one entry through being set, changed and cleared. A null argument means "leave as it
// is", so after free_a and free_b, setting free_f with null gives free_f and free_b.
TEST_F(EventDestructors, RegistryKeepsEarlierFunctionsForNullArguments) {
  EXPECT_EQ(get_orvd_event_destructor(0x47D0AA), nullptr);
  EXPECT_EQ(set_orvd_event_destructor(0x47D0AA, free_a, free_b), 0);
  orvd_event_destructor *entry = get_orvd_event_destructor(0x47D0AA);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->key, 0x47D0AA);
  EXPECT_EQ(entry->payload_free, free_a);
  EXPECT_EQ(entry->result_free, free_b);

  EXPECT_EQ(set_orvd_event_destructor(0x47D0AA, free_f, nullptr), 0);
  // The update must change the entry in place: a pointer fetched earlier stays good and shows the
  // new function.
  EXPECT_EQ(get_orvd_event_destructor(0x47D0AA), entry);
  EXPECT_EQ(entry->payload_free, free_f);
  EXPECT_EQ(entry->result_free, free_b);

  // Two null arguments for an unknown key still create an entry, with nothing in it, and a
  // negative key is as good as another.
  EXPECT_EQ(set_orvd_event_destructor(-7, nullptr, nullptr), 0);
  ASSERT_NE(get_orvd_event_destructor(-7), nullptr);
  EXPECT_EQ(get_orvd_event_destructor(-7)->payload_free, nullptr);

  EXPECT_EQ(clear_orvd_event_destructor(0x47D0AA), 0);
  EXPECT_EQ(get_orvd_event_destructor(0x47D0AA), nullptr);
  // Clearing is harmless to repeat: a key already removed and one never set both return 0.
  EXPECT_EQ(clear_orvd_event_destructor(0x47D0AA), 0);
  EXPECT_EQ(clear_orvd_event_destructor(12345), 0);
  // Removes the last entry the test made, so that no later test finds it in the registry.
  EXPECT_EQ(clear_orvd_event_destructor(-7), 0);
}

}  // namespace
