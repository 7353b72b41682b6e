// A small health-check engine: the daemon is healthy while it can write
// into its working directory.
#include "orvd_healthcheck.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

std::mutex engine_mutex;
bool engine_running = false;
std::atomic<int> call_count{0};

// A probe file is created and removed again: write permission alone does
// not show a full or read-only file system. Its name is new each time, so
// nothing planted under a foreseeable name is followed or can fail the check.
bool working_directory_writable() {
  char probe[] = ".kx_hc_probe.XXXXXX";
  int fd = mkostemp(probe, O_CLOEXEC);
  if (fd < 0) return false;
  bool written = write(fd, "ok\n", 3) == 3;
  close(fd);
  unlink(probe);
  return written;
}

}  // namespace

extern "C" {

int InitHCEngine(void) {
  call_count.fetch_add(1);
  std::lock_guard<std::mutex> hold(engine_mutex);
  if (engine_running) return 0;
  if (!working_directory_writable()) return 1;
  engine_running = true;
  return 0;
}

void FiniHCEngine(void) {
  call_count.fetch_add(1);
  std::lock_guard<std::mutex> hold(engine_mutex);
  engine_running = false;
}

int DoHealthCheck(void) {
  call_count.fetch_add(1);
  std::lock_guard<std::mutex> hold(engine_mutex);
  if (!engine_running) return -1;
  return working_directory_writable() ? 0 : 1;
}

int HCEngineCallCount(void) { return call_count.load(); }

}  // extern "C"
