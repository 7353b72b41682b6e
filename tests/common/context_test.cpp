// Building the context. Each case needs a fresh context, so each runs in a
// child process of its own; the parent never builds one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "event_seams.h"
#include "log_capture.h"
#include "orvd_ctx.h"
#include "orvd_event.h"
#include "test_receiver.h"

namespace {

// Child side: report every failed check on stderr and exit non-zero.
int child_failures = 0;
// It counts the failure and carries on instead of returning, so a later line that would
// dereference a null pointer needs its own early return. gtest's EXPECT macros would not do here:
// a failure recorded in the child stays in the child's memory, and the parent sees just the exit
// status and stderr.
#define CHILD_CHECK(condition)                                                  \
  do {                                                                          \
    if (!(condition)) {                                                         \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++child_failures;                                                         \
    }                                                                           \
  } while (0)

// Turns the failure count into the exit status that EXPECT_IN_CHILD compares with 0. _exit skips
// static destructors and atexit handlers, so pool threads still alive are not torn down under
// their feet, but it does not flush stdio either, hence the fflush first.
[[noreturn]] void child_exit() {
  fflush(stderr);
  _exit(child_failures == 0 ? 0 : 1);
}

// The empty pattern matches whatever the child wrote, so the verdict rests on the exit code alone.
// When that is wrong, gtest prints the child's stderr with the failed checks in it.
#define EXPECT_IN_CHILD(body) \
  EXPECT_EXIT({ body; child_exit(); }, ::testing::ExitedWithCode(0), "")

// Atomic because the context may be built on whichever of the racing threads gets there first.
std::atomic<int> pools_made{0};
orvd_pool_new_fn real_pool_new = nullptr;
int fail_pools_of_threads = -1;  // -1 fails nothing, 0 every pool but the serial one

// True, with the error set, for a pool the test wants to fail.
bool refused(int threads, GError **error) {
  // With 1, a request for one thread fails and wider pools succeed. With 0, a request for one
  // thread succeeds and one for 8 fails. With -1 neither half can hold, since no pool asks for -1
  // threads.
  bool fail = fail_pools_of_threads == threads || (fail_pools_of_threads == 0 && threads != 1);
  if (fail) g_set_error_literal(error, g_quark_from_static_string("test"), 1, "no threads");
  return fail;
}

// Refused requests leave before the increment, so pools_made counts attempts that went on to the
// real function.
GThreadPool *seam_pool_new(int threads, GError **error) {
  if (refused(threads, error)) return nullptr;
  ++pools_made;
  return real_pool_new(threads, error);
}

// Has to run before the first use of the context, because the pools are made during the build. The
// setter returns the function it replaces, and seam_pool_new calls through that pointer.
void install_pool_seam(int fail_threads) {
  fail_pools_of_threads = fail_threads;
  real_pool_new = orvd_test_set_pool_new(seam_pool_new);
}

void race_on_first_use() {
  install_pool_seam(-1);
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<_orvd_ctx *> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      // A spin barrier: nobody goes on until all eight threads have started, which brings the
      // first calls as close together as possible. Without it the first thread could finish the
      // build before the last one exists.
      while (ready.load() < kThreads) {
      }
      // Each thread writes its own slot of a vector that is already full size, so no lock is
      // needed; the joins below make the writes visible to the checks.
      seen[i] = get_orvd_ctx();
    });
  for (std::thread &t : threads) t.join();
  // Needed beside the comparison that follows, which eight null pointers would also pass.
  CHILD_CHECK(seen[0] != nullptr);
  for (_orvd_ctx *ctx : seen) CHILD_CHECK(ctx == seen[0]);
  CHILD_CHECK(pools_made.load() == 3);  // one build: two shared pools and the serial one
  // A call to the explicit initialiser after the build must hand back the same context and make no
  // more pools, so the count is checked again.
  CHILD_CHECK(init_orvd_ctx() == seen[0]);
  CHILD_CHECK(pools_made.load() == 3);
  CHILD_CHECK(seen[0]->running == 1);
  CHILD_CHECK(seen[0]->seq == 0 && seen[0]->pending == 0 && seen[0]->dropped == 0);
  CHILD_CHECK(seen[0]->main_queue != nullptr && seen[0]->destructors != nullptr);
}

TEST(Context, FirstUseFromRacingThreadsBuildsOneContext) { EXPECT_IN_CHILD(race_on_first_use()); }

// Pools whose tasks are recorded before they run, to tell an event that came
// as a task of its own from one that a drain task took from a ring.
std::mutex tasks_mutex;
// Filled on pool threads under tasks_mutex. The pointers are kept for comparison and are not
// dereferenced or released here.
std::vector<void *> tasks_run;
void recording_handler(gpointer task, gpointer user) {
  {
    // The lock ends with the inner block, before the real handler runs, so deliveries on different
    // pool threads are not serialised by the recording.
    std::lock_guard<std::mutex> lock(tasks_mutex);
    tasks_run.push_back(task);
  }
  orvd_event_handler(task, user);
}
GThreadPool *recording_pool_new(int threads, GError **error) {
  if (refused(threads, error)) return nullptr;
  // TRUE asks GLib for an exclusive pool, which starts its threads at creation, so a lack of
  // threads shows up through error here and not at a later push.
  return g_thread_pool_new(recording_handler, nullptr, threads, TRUE, error);
}

// Refuses the serial pool, which must make the whole build fail, then lifts the refusal and
// expects the next call to succeed in the same process. Both entry points are tried while the
// refusal stands, so a failed attempt must not be remembered as a finished one.
void failed_build_retries() {
  LogCapture capture;
  fail_pools_of_threads = 1;  // no serial pool
  orvd_test_set_pool_new(recording_pool_new);
  CHILD_CHECK(get_orvd_ctx() == nullptr);
  CHILD_CHECK(init_orvd_ctx() == nullptr);
  CHILD_CHECK(capture.contains("[kx_am/2] | Failed to create pool_serial (no threads)"));
  fail_pools_of_threads = -1;
  _orvd_ctx *ctx = get_orvd_ctx();
  CHILD_CHECK(ctx != nullptr);
  CHILD_CHECK(ctx != nullptr && ctx->pool_serial != nullptr && ctx->pool_default != nullptr);
  CHILD_CHECK(get_orvd_ctx() == ctx);
  if (ctx == nullptr) return;
  // The shared pools of the build that stood still hand their events over
  // through rings, as those of a first build do.
  TestReceiver receiver;
  std::vector<_orvd_event *> sent;
  // One event without flags and one with 0x8, so that two kinds of asynchronous event are followed
  // through the retried context.
  for (int flags : {0x0, 0x8}) {
    _orvd_event *event = orvd_event_alloc(0);
    event->target = 0x47D000;
    event->flags = flags;
    // Holding a reference also keeps the address from being reused: if the event were freed, a
    // later allocation could land on it and turn up in tasks_run as a false match.
    orvd_event_retain(event);  // kept to compare with the tasks
    sent.push_back(event);
    send_orvd_event_async(event);
    orvd_event_release(event);
  }
  CHILD_CHECK(receiver.WaitForCount(2));
  CHILD_CHECK(WaitForPending(ctx, 0));
  {
    std::lock_guard<std::mutex> lock(tasks_mutex);
    // An event pointer among the tasks would mean it had been pushed to a pool by itself. Both
    // were delivered, as the wait above shows, so their absence means that another task carried
    // them.
    for (_orvd_event *event : sent)
      CHILD_CHECK(std::find(tasks_run.begin(), tasks_run.end(), event) == tasks_run.end());
  }
  for (_orvd_event *event : sent) orvd_event_release(event);
}

TEST(Context, FailedBuildLeavesItUnsetAndALaterCallRetries) {
  EXPECT_IN_CHILD(failed_build_retries());
}

void mode2_counts_below_one() {
  LogCapture capture;
  // The mode and the counts are set before the first get_orvd_ctx, which sizes the pools from
  // them.
  orvd_thread_pool_mode = 2;
  orvd_sync_process_tp_cnt = 0;
  orvd_sync_file_tp_cnt = -4;
  orvd_async_common_tp_cnt = 3;
  _orvd_ctx *ctx = get_orvd_ctx();
  CHILD_CHECK(ctx != nullptr);
  if (ctx == nullptr) return;
  // Counts of 0 and -4 are both replaced by 8, while the valid 3 is kept and must leave no line in
  // the log.
  CHILD_CHECK(g_thread_pool_get_max_threads(ctx->pool_sync_process) == 8);
  CHILD_CHECK(g_thread_pool_get_max_threads(ctx->pool_sync_file) == 8);
  CHILD_CHECK(g_thread_pool_get_max_threads(ctx->pool_async_common) == 3);
  CHILD_CHECK(capture.contains("[kx_am/4] | orvd_sync_process_tp_cnt is 0, using 8 threads"));
  CHILD_CHECK(capture.contains("[kx_am/4] | orvd_sync_file_tp_cnt is -4, using 8 threads"));
  CHILD_CHECK(!capture.contains("orvd_async_common_tp_cnt"));
  // Mode 2 has its own three pools, so the two shared pools of mode 1 must stay null.
  CHILD_CHECK(ctx->pool_default == nullptr && ctx->pool_common == nullptr);
}

TEST(Context, Mode2PoolCountsBelowOneTakeTheDefaults) { EXPECT_IN_CHILD(mode2_counts_below_one()); }

// The asynchronous pool falls back to 16, not 8. It takes a second child because the context is
// built once per process and the case before needs a valid count of 3 for the same pool.
void mode2_zero_async_count() {
  LogCapture capture;
  orvd_thread_pool_mode = 2;
  orvd_async_common_tp_cnt = 0;
  _orvd_ctx *ctx = get_orvd_ctx();
  CHILD_CHECK(ctx != nullptr && g_thread_pool_get_max_threads(ctx->pool_async_common) == 16);
  CHILD_CHECK(capture.contains("[kx_am/4] | orvd_async_common_tp_cnt is 0, using 16 threads"));
}

TEST(Context, Mode2ZeroAsyncCommonCountTakesSixteen) { EXPECT_IN_CHILD(mode2_zero_async_count()); }

// Records the pool of every push.
GThreadPool *last_push_pool = nullptr;
orvd_pool_push_fn real_push = nullptr;
// Notes the pool and passes the push on, so events are still delivered and the pending count can
// return to 0.
gboolean seam_push(GThreadPool *pool, void *event, GError **error) {
  last_push_pool = pool;
  return real_push(pool, event, error);
}

// Fails every pool but the serial one and expects a usable context all the same, in contrast to a
// failed serial pool, which leaves none. The build must log the pools of the chosen mode, and
// events must go to pool_serial whatever their flags.
void mode_pools_fall_back_to_serial(int mode) {
  LogCapture capture;
  orvd_thread_pool_mode = mode;
  install_pool_seam(0);
  _orvd_ctx *ctx = get_orvd_ctx();
  CHILD_CHECK(ctx != nullptr);
  if (ctx == nullptr) return;
  const char *names[] = {"pool_default", "pool_common", "pool_sync_process", "pool_sync_file",
                         "pool_async_common"};
  for (const char *name : names) {
    // True when the pool belongs to the mode under test. In mode 1, pool_default gives true ==
    // true and pool_sync_file gives true == false; in mode 2 the two results swap. A pool of the
    // other mode is not attempted, so its failure line must be missing.
    bool of_mode = (mode == 1) == (std::string(name) == "pool_default" ||
                                    std::string(name) == "pool_common");
    std::string line = std::string("[kx_am/2] | Failed to create ") + name;
    CHILD_CHECK(capture.contains(line) == of_mode);
  }
  CHILD_CHECK(capture.contains("(no threads), its events go to pool_serial"));
  // Installed after the build, so the first pool it records belongs to an event sent below.
  real_push = orvd_test_set_pool_push(seam_push);
  TestReceiver receiver;
  for (int flags : {0x0, 0x8, 0x10, 0x20}) {
    // Cleared for each event, so a send that pushed nothing fails the check instead of passing on
    // the previous event's pool.
    last_push_pool = nullptr;
    _orvd_event *event = orvd_event_alloc(0);
    event->target = 0x47D000;
    event->flags = flags;
    send_orvd_event_async(event);
    orvd_event_release(event);
    // Read straight after the send, which relies on the push being made before
    // send_orvd_event_async returns.
    CHILD_CHECK(last_push_pool == ctx->pool_serial);
  }
  CHILD_CHECK(receiver.WaitForCount(4));
  CHILD_CHECK(WaitForPending(ctx, 0));
}

TEST(Context, Mode1PoolsThatCannotBeCreatedSendTheirEventsToTheSerialPool) {
  EXPECT_IN_CHILD(mode_pools_fall_back_to_serial(1));
}

TEST(Context, Mode2PoolsThatCannotBeCreatedSendTheirEventsToTheSerialPool) {
  EXPECT_IN_CHILD(mode_pools_fall_back_to_serial(2));
}

}  // namespace
