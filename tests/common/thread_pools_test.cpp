// Pool and statistics choice, pool sizes and a send storm in one thread-pool
// mode; built once per mode (THREAD_POOL_MODE), since the mode is fixed for a
// process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvd_atomic.h"
#include "orvd_ctx.h"
#include "orvd_event.h"
#include "test_receiver.h"

namespace {

// The mode must be in force before anything builds the context.
const bool mode_chosen = (orvd_thread_pool_mode = THREAD_POOL_MODE, true);

// Target of the events in these tests; the types they set lie just above it, from 0x500401 on.
constexpr ORVD_MODULE_ID kSomeModule = 0x500400;

// Records which pool every push went to, then pushes for real.
std::mutex pushes_mutex;
// Guarded by pushes_mutex, since the hook may run on whichever thread sends.
std::vector<GThreadPool *> pushed_to;
// The function the hook replaced. It has to be set before an event is sent, because recording_push
// calls it unconditionally.
orvd_pool_push_fn real_push = nullptr;
// The lock covers only the record and is released before the real push, so a slow push never holds
// up a reader of pushed_to.
gboolean recording_push(GThreadPool *pool, void *event, GError **error) {
  {
    std::lock_guard<std::mutex> lock(pushes_mutex);
    pushed_to.push_back(pool);
  }
  return real_push(pool, event, error);
}

// Copies the six event counters under their field names. The counters keep growing for the life of
// the process, so tests compare two snapshots and not absolute values. Each read is atomic but the
// set is not, so a snapshot is exact only while no async event is in flight.
struct PairSnapshot {
  std::map<std::string, uint64_t> counts;
  explicit PairSnapshot(_orvd_ctx *ctx) {
    counts["stat_common"] = orvd_atomic_read_u64(&ctx->stat_common.count);
    counts["stat_default"] = orvd_atomic_read_u64(&ctx->stat_default.count);
    counts["stat_serial"] = orvd_atomic_read_u64(&ctx->stat_serial.count);
    counts["stat_async_common"] = orvd_atomic_read_u64(&ctx->stat_async_common.count);
    counts["stat_sync_process"] = orvd_atomic_read_u64(&ctx->stat_sync_process.count);
    counts["stat_sync_file"] = orvd_atomic_read_u64(&ctx->stat_sync_file.count);
  }
  uint64_t total() const {
    uint64_t sum = 0;
    for (const auto &entry : counts) sum += entry.second;
    return sum;
  }
};

// Maps field names to pools so that the case tables can name a pool before the context exists. A
// pool the mode does not use appears as a null pointer.
std::map<std::string, GThreadPool *> pools_of(_orvd_ctx *ctx) {
  return {{"pool_default", ctx->pool_default},         {"pool_common", ctx->pool_common},
          {"pool_serial", ctx->pool_serial},           {"pool_sync_process", ctx->pool_sync_process},
          {"pool_sync_file", ctx->pool_sync_file},     {"pool_async_common", ctx->pool_async_common}};
}

// The context is shared by the whole process, so state such as counters and pool limits carries
// over from one test to the next.
class ThreadPools : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mode_chosen);
    // Must follow the mode assignment, which ran during static initialisation.
    ctx_ = get_orvd_ctx();
    ASSERT_NE(ctx_, nullptr);
  }
  // Waits until no event is pending, so a late delivery cannot change the counters or pools under
  // the next test.
  void TearDown() override { EXPECT_TRUE(WaitForPending(ctx_, 0)); }
  _orvd_ctx *ctx_ = nullptr;
};

TEST_F(ThreadPools, OnlyThePoolsOfTheModeInForceExist) {
  std::map<std::string, int> expected_limits;
  if (THREAD_POOL_MODE == 1)
    expected_limits = {{"pool_default", 8}, {"pool_common", 8}, {"pool_serial", 1}};
  else
    expected_limits = {{"pool_sync_process", 8}, {"pool_sync_file", 8},
                       {"pool_async_common", 16}, {"pool_serial", 1}};
  // Walks all six names, so a pool that should not exist is checked as well as those that should.
  for (const auto &[name, pool] : pools_of(ctx_)) {
    SCOPED_TRACE(name);
    auto expected = expected_limits.find(name);
    if (expected == expected_limits.end()) {
      EXPECT_EQ(pool, nullptr);
    } else {
      ASSERT_NE(pool, nullptr);
      EXPECT_EQ(g_thread_pool_get_max_threads(pool), expected->second);
    }
  }
}

// One flag set with the pool and counter it must reach; the names are keys into pools_of and
// PairSnapshot.
struct ChoiceCase {
  int flags;
  const char *pool;
  const char *pair;
};

// Pool and counter are chosen separately: 0xc runs in pool_serial because of 0x4, yet counts in
// stat_common because of 0x8. The bits 0x10 and 0x20 change nothing in this mode, so 0x18 behaves
// like 0x8.
const ChoiceCase kMode1Choices[] = {
    {0x0, "pool_default", "stat_default"}, {0x1, "pool_default", "stat_default"},
    {0x2, "pool_default", "stat_default"}, {0x4, "pool_serial", "stat_serial"},
    {0x6, "pool_serial", "stat_serial"},   {0x8, "pool_common", "stat_common"},
    {0xc, "pool_serial", "stat_common"},   {0x10, "pool_default", "stat_default"},
    {0x20, "pool_default", "stat_default"}, {0x18, "pool_common", "stat_common"},
};
// Here one of 0x8, 0x10 or 0x20 picks its own pool only when it stands alone among the bits from
// 0x4 up. Combinations such as 0x18, 0x30 and 0xc fall back to the serial pool. The two lowest
// bits do not matter: 0x13 goes the way of 0x10, and 0x22 that of 0x20.
const ChoiceCase kMode2Choices[] = {
    {0x0, "pool_serial", "stat_serial"},        {0x2, "pool_serial", "stat_serial"},
    {0x4, "pool_serial", "stat_serial"},        {0x6, "pool_serial", "stat_serial"},
    {0x8, "pool_async_common", "stat_async_common"},
    {0x10, "pool_sync_process", "stat_sync_process"},
    {0x13, "pool_sync_process", "stat_sync_process"},
    {0x20, "pool_sync_file", "stat_sync_file"},  {0x22, "pool_sync_file", "stat_sync_file"},
    {0x18, "pool_serial", "stat_serial"},        {0x30, "pool_serial", "stat_serial"},
    {0xc, "pool_serial", "stat_serial"},
};

TEST_F(ThreadPools, FlagsChooseThePoolAndTheStatisticsPair) {
  TestReceiver receiver;
  // Installed while nothing is pending, so no push can arrive before real_push holds the old
  // function.
  real_push = orvd_test_set_pool_push(recording_push);
  const auto pools = pools_of(ctx_);
  auto run = [&](const ChoiceCase &c) {
    SCOPED_TRACE("flags " + std::to_string(c.flags));
    {
      std::lock_guard<std::mutex> lock(pushes_mutex);
      pushed_to.clear();
    }
    PairSnapshot before(ctx_);
    // The receiver counts across all cases, so each run waits for one more than it found.
    size_t delivered = receiver.count();
    _orvd_event *event = orvd_event_alloc(0);
    event->target = kSomeModule;
    event->type = 0x500401;
    event->flags = c.flags;
    send_orvd_event_async(event);
    // Drops the sender's own reference straight after the send; the queued event has to stay alive
    // until it is delivered.
    orvd_event_release(event);
    ASSERT_TRUE(receiver.WaitForCount(delivered + 1));
    // Delivery alone does not show that the event is finished, so the second snapshot waits for
    // the pending count to reach zero too.
    ASSERT_TRUE(WaitForPending(ctx_, 0));
    {
      std::lock_guard<std::mutex> lock(pushes_mutex);
      ASSERT_EQ(pushed_to.size(), 1u);
      EXPECT_EQ(pushed_to[0], pools.at(c.pool)) << "expected " << c.pool;
    }
    PairSnapshot after(ctx_);
    // The named pair must rise by exactly one and the other five by nothing, which catches both a
    // wrong choice and a double count.
    for (const auto &[name, count] : after.counts)
      EXPECT_EQ(count - before.counts.at(name), name == c.pair ? 1u : 0u) << name;
  };
  if (THREAD_POOL_MODE == 1)
    for (const ChoiceCase &c : kMode1Choices) run(c);
  else
    for (const ChoiceCase &c : kMode2Choices) run(c);
  // A failed ASSERT inside the lambda returns only from the lambda, so the real push is put back
  // in that case too.
  orvd_test_set_pool_push(real_push);
}

TEST_F(ThreadPools, SerialPoolRunsOneEventAtATime) {
  // Mode 2 sends flags 0 to the serial pool, while mode 1 needs the serial flag for that. The
  // parallel flag must lead to a pool with room for at least three threads.
  const int serial_flags = THREAD_POOL_MODE == 1 ? ORVD_EVENT_FLAG_SERIAL : 0;
  const int parallel_flags = ORVD_EVENT_FLAG_ASYNC_COMMON;
  for (int flags : {serial_flags, parallel_flags}) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    TestReceiver receiver;
    // Deliveries now stay inside the receiver, so the number inside shows how many run at once.
    receiver.Block();
    for (int i = 0; i < 3; ++i) {
      _orvd_event *event = orvd_event_alloc(0);
      event->target = kSomeModule;
      event->flags = flags;
      send_orvd_event_async(event);
      orvd_event_release(event);
    }
    const int expected_inside = flags == serial_flags ? 1 : 3;
    ASSERT_TRUE(receiver.WaitForInside(expected_inside));
    // WaitForInside shows only that the number was reached. The pause gives a wrongly started
    // second serial event time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(receiver.inside(), expected_inside);
    if (flags == serial_flags) {
      // Three were sent and one is inside, so two wait in the queue.
      EXPECT_EQ(g_thread_pool_unprocessed(ctx_->pool_serial), 2u);
    }
    // Has to come before the wait for three deliveries, which cannot finish while the receiver
    // blocks.
    receiver.Unblock();
    ASSERT_TRUE(receiver.WaitForCount(3));
    ASSERT_TRUE(WaitForPending(ctx_, 0));
  }
}

TEST_F(ThreadPools, SyncSendsNeverTouchThePairs) {
  TestReceiver receiver;
  PairSnapshot before(ctx_);
  for (int flags : {0x0, 0x2, 0x4, 0x6, 0x8, 0xc, 0x10, 0x20}) {
    _orvd_event *event = orvd_event_alloc(0);
    event->target = kSomeModule;
    event->flags = flags;
    send_orvd_event_sync(event);
    orvd_event_release(event);
  }
  // Checked without waiting: a synchronous send has delivered by the time it returns. Eight is the
  // number of flag sets in the list above.
  EXPECT_EQ(receiver.count(), 8u);
  EXPECT_EQ(PairSnapshot(ctx_).counts, before.counts);
}

// Atomic because the last release of an event, and so its free, can happen on a sender or a pool
// thread.
std::atomic<int> storm_payloads_freed{0};
void storm_free(void *data) {
  ++storm_payloads_freed;
  free(data);
}

// Sends 16 * 1500 = 24000 events with mixed flags from many threads at once, then balances three
// accounts: payloads freed, statistics counted and deliveries received.
TEST_F(ThreadPools, StormOfSixteenSendersEndsWithEverythingDeliveredAndFreed) {
  constexpr int kSenders = 16;
  constexpr int kPerSender = 1500;
  const int flag_mix[] = {0x0, 0x2, 0x4, 0x6, 0x8, 0xc, 0x10, 0x20, 0x18};
  TestReceiver receiver;
  // Some receivers answer with out-values, which the last release frees.
  receiver.SetAnswer([](_orvd_event *event, void **result, uint64_t *size) {
    if (event->type & 1) {
      *result = malloc(24);
      *size = 24;
    }
    return 0;
  });
  orvd_max_event = 0;  // nothing dropped, so every async event is counted
  storm_payloads_freed = 0;
  PairSnapshot before(ctx_);
  std::atomic<int> async_sent{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i) {
        _orvd_event *event = orvd_event_alloc(48);
        event->target = kSomeModule;
        // Cycles through 0x500401 to 0x5007FF and starts again at i = 1023. Odd types make the
        // receiver allocate an answer.
        event->type = 0x500400 + (i % 0x3FF) + 1;
        event->payload_free = storm_free;
        // Adding the sender's number shifts the cycle, so neighbouring senders use different flags
        // at the same i: sender 0 starts with 0x0, sender 1 with 0x2.
        event->flags = flag_mix[(i + s) % (sizeof(flag_mix) / sizeof(flag_mix[0]))];
        // Every fifth event is synchronous: 300 per sender, which leaves 1200 * 16 = 19200
        // asynchronous ones.
        if (i % 5 == 0) {
          send_orvd_event_sync(event);
        } else {
          send_orvd_event_async(event);
          ++async_sent;
        }
        orvd_event_release(event);
      }
    });
  }
  for (std::thread &t : senders) t.join();
  ASSERT_TRUE(receiver.WaitForCount(kSenders * kPerSender, 60000));
  ASSERT_TRUE(WaitForPending(ctx_, 0, 60000));
  // Put back only once nothing is pending, so that no event of the storm meets the limit.
  orvd_max_event = 5000;
  // A lost payload would leave this below 24000, and one freed twice would push it above.
  EXPECT_EQ(storm_payloads_freed.load(), kSenders * kPerSender);
  // Synchronous sends leave the pairs alone, so the growth must equal the asynchronous sends
  // exactly.
  EXPECT_EQ(PairSnapshot(ctx_).total() - before.total(), uint64_t(async_sent.load()));
  size_t async_delivered = 0;
  for (const Delivery &d : receiver.deliveries()) async_delivered += d.is_sync == 0;
  EXPECT_EQ(async_delivered, size_t(async_sent.load()));
}

#if THREAD_POOL_MODE == 1
// A pool whose tasks wait until released, to hold work in its queue.
std::mutex hold_mutex;
std::condition_variable hold_cond;
// Guarded by hold_mutex. It is never set back to true, so tasks that start after the release
// return at once.
bool hold = true;
// The predicate is tested before sleeping and after each wake-up, so neither a spurious wake-up
// nor a task that starts late goes wrong.
void held_task(gpointer, gpointer) {
  std::unique_lock<std::mutex> lock(hold_mutex);
  hold_cond.wait(lock, [] { return !hold; });
}

// Polls about once a millisecond and gives up after 10000 tries, because GLib offers no wait for a
// queue length.
bool wait_unprocessed(GThreadPool *pool, guint wanted) {
  for (int i = 0; i < 10000; ++i) {
    if (g_thread_pool_unprocessed(pool) == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST_F(ThreadPools, AdjustGrowsWhileWorkWaitsAndShrinksWhenIdle) {
  GThreadPool *pool = g_thread_pool_new(held_task, nullptr, 60, TRUE, nullptr);
  ASSERT_NE(pool, nullptr);
  // GLib's queue does not accept null data, so each task gets a dummy value. 66 tasks on 60
  // threads leave 6 waiting.
  for (int i = 0; i < 66; ++i) g_thread_pool_push(pool, GINT_TO_POINTER(1), nullptr);
  ASSERT_TRUE(wait_unprocessed(pool, 6));  // 60 running, 6 waiting

  // Work is waiting, so the limit grows by a step of 8, but 60 + 8 = 68 is capped at 64. The
  // result 1 means grown.
  EXPECT_EQ(orvd_thread_pool_adjust(pool, 8, 64), 1);
  EXPECT_EQ(g_thread_pool_get_max_threads(pool), 64);
  ASSERT_TRUE(wait_unprocessed(pool, 2));  // four more started
  // Two tasks still wait but the limit is already at its upper bound: result 3, nothing changed.
  EXPECT_EQ(orvd_thread_pool_adjust(pool, 8, 64), 3);
  EXPECT_EQ(g_thread_pool_get_max_threads(pool), 64);

  {
    std::lock_guard<std::mutex> lock(hold_mutex);
    hold = false;
    hold_cond.notify_all();
  }
  ASSERT_TRUE(wait_unprocessed(pool, 0));
  g_thread_pool_set_max_threads(pool, 12, nullptr);
  // Nothing waits, so the limit shrinks, and 12 - 8 = 4 is raised to the lower bound 8. The result
  // is 2; the next call finds the bound already reached and returns 0.
  EXPECT_EQ(orvd_thread_pool_adjust(pool, 8, 64), 2);
  EXPECT_EQ(g_thread_pool_get_max_threads(pool), 8);
  EXPECT_EQ(orvd_thread_pool_adjust(pool, 8, 64), 0);
  EXPECT_EQ(g_thread_pool_get_max_threads(pool), 8);
  g_thread_pool_set_max_threads(pool, 20, nullptr);
  // Here a whole step fits: 20 - 8 = 12 stays above the lower bound.
  EXPECT_EQ(orvd_thread_pool_adjust(pool, 8, 32), 2);
  EXPECT_EQ(g_thread_pool_get_max_threads(pool), 12);
  // Not immediate but waiting: returns only after the pool's tasks are done.
  g_thread_pool_free(pool, FALSE, TRUE);
}

// A burst of events that all stay inside their receiver makes a shared pool
// grow step by step to its upper bound, even when the whole burst arrives
// within one look's millisecond; once it is over, the limit comes back to the
// lower bound with no further sends.
TEST_F(ThreadPools, BurstGrowsASharedPoolToItsUpperBoundAndItsEndBringsItBack) {
  struct BurstCase {
    int flags;
    GThreadPool *pool;
    int upper;
  };
  const BurstCase cases[] = {{0x0, ctx_->pool_default, 64}, {0x8, ctx_->pool_common, 32}};
  for (const BurstCase &c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags));
    ASSERT_NE(c.pool, nullptr);
    // Whatever the tests before left behind comes back down first.
    auto back_at_lower_bound = [&] {
      // At 10 ms a try this allows about 30 seconds for the limit to fall.
      for (int i = 0; i < 3000; ++i) {
        if (g_thread_pool_get_max_threads(c.pool) == 8) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return false;
    };
    ASSERT_TRUE(back_at_lower_bound()) << "limit " << g_thread_pool_get_max_threads(c.pool);

    TestReceiver receiver;
    receiver.Block();
    // Eight more than can ever run at once, 72 or 40 events, so work still waits when the limit
    // reaches its upper bound.
    const int burst = c.upper + 8;
    for (int i = 0; i < burst; ++i) {
      _orvd_event *event = orvd_event_alloc(0);
      event->target = kSomeModule;
      event->flags = c.flags;
      send_orvd_event_async(event);
      orvd_event_release(event);
    }
    // Seeded with the lower bound just confirmed; the loop adds a value only when it differs from
    // the last.
    std::vector<int> limits_seen{8};
    for (int i = 0; i < 30000 && limits_seen.back() < c.upper; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      int limit = g_thread_pool_get_max_threads(c.pool);
      if (limit != limits_seen.back()) limits_seen.push_back(limit);
    }
    // Up in the adjust rule's steps of 8, never down while work waits.
    for (size_t i = 1; i < limits_seen.size(); ++i) {
      EXPECT_GT(limits_seen[i], limits_seen[i - 1]) << "step " << i;
      // Polling can miss a short-lived limit, so a jump from 8 to 24 passes. Only the direction
      // and the multiples of 8 are checked.
      EXPECT_TRUE(limits_seen[i] % 8 == 0 || limits_seen[i] == c.upper) << limits_seen[i];
    }
    ASSERT_EQ(limits_seen.back(), c.upper);
    // The grown limit is real: that many receivers run at once.
    EXPECT_TRUE(receiver.WaitForInside(c.upper));
    // Leaves time for one receiver too many to enter; the eight surplus events must stay queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(receiver.inside(), c.upper);
    receiver.Unblock();
    ASSERT_TRUE(receiver.WaitForCount(burst, 30000));
    ASSERT_TRUE(WaitForPending(ctx_, 0));

    EXPECT_TRUE(back_at_lower_bound()) << "limit still " << g_thread_pool_get_max_threads(c.pool);
  }
}
#endif

}  // namespace
