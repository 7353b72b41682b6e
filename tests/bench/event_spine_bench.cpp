// event_spine_bench [MODE]: asynchronous deliveries per second with 1 and 16
// senders and the synchronous round trip, per thread-pool mode. Without an
// argument it runs itself once per mode, since the mode is fixed per process,
// and prints every row with its ratio to the same row of mode 2.
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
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
  printf("mode=%d async senders=%d flags=0x%x events=%d deliveries_per_s=%.0f", mode, senders,
         flags, senders * per_sender, senders * per_sender / elapsed);
  _orvd_ctx *ctx = get_orvd_ctx();
  GThreadPool *shared = (flags & 0x8) ? ctx->pool_common : ctx->pool_default;
  if (mode == 1 && shared != nullptr)
    printf(" limit_after=%d", g_thread_pool_get_max_threads(shared));
  printf("\n");
  fflush(stdout);
}

void sync_run(int mode, int round_trips) {
  Clock::time_point start = Clock::now();
  for (int i = 0; i < round_trips; ++i) send_one(0, true);
  double elapsed = seconds_since(start);
  printf("mode=%d sync round_trips=%d ns_per_round_trip=%.0f\n", mode, round_trips,
         elapsed * 1e9 / round_trips);
  fflush(stdout);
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

// A row's name without its mode ("async senders=1 flags=0x0") and its figure.
struct Row {
  std::string line;
  std::string name;
  double figure = 0;
};

bool parse_row(const std::string &line, Row *row) {
  size_t name_start = line.find(' ');
  size_t events = line.find(" events=");
  if (events == std::string::npos) events = line.find(" round_trips=");
  size_t figure = line.find("_per_");
  if (name_start == std::string::npos || events == std::string::npos || figure == std::string::npos)
    return false;
  figure = line.find('=', figure);
  row->line = line;
  row->name = line.substr(name_start + 1, events - name_start - 1);
  row->figure = atof(line.c_str() + figure + 1);
  return true;
}

// Runs one mode in a child process and collects the rows it prints.
bool run_child(const char *self, const char *mode, std::vector<Row> *rows) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  char *child_argv[] = {const_cast<char *>(self), const_cast<char *>(mode), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, child_argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return false;
  }
  FILE *out = fdopen(fds[0], "r");
  char buffer[512];
  while (out != nullptr && fgets(buffer, sizeof buffer, out) != nullptr) {
    std::string line(buffer);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    Row row;
    if (parse_row(line, &row)) rows->push_back(row);
  }
  if (out != nullptr) fclose(out);
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) return run_mode(atoi(argv[1]));
  std::vector<Row> mode1, mode2;
  bool ok = run_child(argv[0], "1", &mode1);
  ok = run_child(argv[0], "2", &mode2) && ok;
  std::map<std::string, double> of_mode2;
  for (const Row &row : mode2) of_mode2[row.name] = row.figure;
  // Deliveries per second and nanoseconds alike: the ratio is this row's
  // figure over mode 2's.
  for (const std::vector<Row> *rows : {&mode1, &mode2}) {
    for (const Row &row : *rows) {
      auto other = of_mode2.find(row.name);
      if (other != of_mode2.end() && other->second > 0)
        printf("%s to_mode2=%.2f\n", row.line.c_str(), row.figure / other->second);
      else
        printf("%s\n", row.line.c_str());
    }
  }
  return ok ? 0 : 1;
}
