// Handler calls per second from 1 and 16 threads while the log thread
// writes to a file. Prints figures; asserts nothing about speed.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "orvd_log.h"
#include "orvd_prefix.h"

namespace {

void WaitForDrain() {
  while (g_async_queue_length(orvd_log_queue) > 0) g_usleep(1000);
}

double Run(int threads, int per_thread) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t, per_thread] {
      for (int i = 0; i < per_thread; ++i)
        ORVD_LOG(ORVD_LOG_ERR, "bench thread %d message %d with some text", t, i);
    });
  for (auto &w : workers) w.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return threads * (double)per_thread / seconds;
}

}  // namespace

int main(int argc, char **argv) {
  int per_thread = argc > 1 ? atoi(argv[1]) : 200000;
  char dir_pattern[] = "/tmp/kx_log_bench_XXXXXX";
  const char *dir = mkdtemp(dir_pattern);
  if (dir == nullptr) return 1;
  // The log thread also copies every line to stdout; keep the figures on stderr.
  if (freopen("/dev/null", "w", stdout) == nullptr) return 1;
  orvd_log_path = g_strdup(dir);
  orvd_log_queue_size = 1 << 30;  // measure the handler, not the drop path
  orvd_log_key_init();
  ORVDPrefix::GetInstance();
  orvd_log_init();
  for (int threads : {1, 16}) {
    int drops_before = g_atomic_int_get(&q_drop_len);
    double rate = Run(threads, threads == 1 ? per_thread : per_thread / 4);
    WaitForDrain();
    fprintf(stderr, "log_bench: %2d thread(s): %.0f handler calls/s, drops %d\n", threads, rate,
            g_atomic_int_get(&q_drop_len) - drops_before);
  }
  orvd_log_fini();
  std::string command = std::string("rm -rf '") + dir + "'";
  return system(command.c_str()) == 0 ? 0 : 1;
}
