// event_spine_bench [MODE]: asynchronous deliveries per second with 1 and 16
// senders and the synchronous round trip, per thread-pool mode. Without an
// argument it runs itself once per mode, since the mode is fixed per process.
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "event_seams.h"
#include "orvd_ctx.h"
#include "orvd_event.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<uint64_t> delivered{0};
int count_delivery(_orvd_event *, void **, uint64_t *) {
  delivered.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void send_one(int flags, bool sync) {
  _orvd_event *event = orvd_event_alloc(0);
  event->target = 0x47D000;
  event->type = 0x47D00C;
  event->flags = flags;
  if (sync)
    send_orvd_event_sync(event);
  else
    send_orvd_event_async(event);
  orvd_event_release(event);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void async_run(int mode, int senders, int per_sender, int flags) {
  uint64_t target = delivered.load() + uint64_t(senders) * per_sender;
  Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s)
    threads.emplace_back([&] {
      for (int i = 0; i < per_sender; ++i) send_one(flags, false);
    });
  for (std::thread &t : threads) t.join();
  while (delivered.load() < target) std::this_thread::sleep_for(std::chrono::microseconds(50));
  double elapsed = seconds_since(start);
  printf("mode=%d async senders=%d flags=0x%x events=%d deliveries_per_s=%.0f\n", mode, senders,
         flags, senders * per_sender, senders * per_sender / elapsed);
}

void sync_run(int mode, int round_trips) {
  Clock::time_point start = Clock::now();
  for (int i = 0; i < round_trips; ++i) send_one(0, true);
  double elapsed = seconds_since(start);
  printf("mode=%d sync round_trips=%d ns_per_round_trip=%.0f\n", mode, round_trips,
         elapsed * 1e9 / round_trips);
}

int run_mode(int mode) {
  orvd_thread_pool_mode = mode;
  if (get_orvd_ctx() == nullptr) return 1;
  orvd_test_set_event_router(count_delivery);
  // Flags 0 take pool_default in mode 1 and the single serial thread in
  // mode 2; 0x8 takes the common pools of both modes.
  for (int flags : {0x0, 0x8}) {
    async_run(mode, 1, 200000, flags);
    async_run(mode, 16, 20000, flags);
  }
  sync_run(mode, 500000);
  // Let the last deliveries give their references back before the exit.
  _orvd_ctx *ctx = get_orvd_ctx();
  for (;;) {
    pthread_mutex_lock(&ctx->pending_mutex);
    int32_t pending = ctx->pending;
    pthread_mutex_unlock(&ctx->pending_mutex);
    if (pending == 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) return run_mode(atoi(argv[1]));
  int failures = 0;
  for (const char *mode : {"1", "2"}) {
    char *child_argv[] = {argv[0], const_cast<char *>(mode), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, child_argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      ++failures;
  }
  return failures == 0 ? 0 : 1;
}
