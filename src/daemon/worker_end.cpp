// How the worker ends: the exit watchdog beside the shut-down, and the end
// of the process, which never runs exit handlers or static destructors
// beside threads that may still be working.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "orvd_log.h"
#include "worker.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KX_AM_LEAK_CHECK() __lsan_do_leak_check()
#else
#define KX_AM_LEAK_CHECK() ((void)0)
#endif

namespace {

std::once_flag log_finished_once;
std::mutex log_finished_mutex;
std::condition_variable log_finished_cond;
bool log_finished = false;

void finish_log_once() {
  std::call_once(log_finished_once, [] {
    orvd_log_fini();
    std::lock_guard<std::mutex> hold(log_finished_mutex);
    log_finished = true;
    log_finished_cond.notify_all();
  });
}

}  // namespace

void worker_finish_log(int timeout_ms) {
  // The log thread may be stuck behind a hung writer: wait a bounded time.
  std::thread([] { finish_log_once(); }).detach();
  std::unique_lock<std::mutex> hold(log_finished_mutex);
  log_finished_cond.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                             [] { return log_finished; });
}

void worker_end(int status) {
  finish_log_once();
  if (status == 0) KX_AM_LEAK_CHECK();
  _exit(status);
}

void *main_exit(void *) {
  int timeout = orvd_exit_timeout;
  ORVD_LOG(ORVD_LOG_CRIT, "[MainExit] >> %s Countdown %d", __func__, timeout);
  for (int left = timeout; left > 0; --left) {
    ORVD_LOG(ORVD_LOG_CRIT, "[MainExit] Countdown %d/%d seconds ...", left, timeout);
    sleep(1);
  }
  ORVD_LOG(ORVD_LOG_CRIT, "[MainExit] << %s", __func__);
  worker_finish_log(500);
  _exit(1);
}
