#include "restart_policy.h"

#include <signal.h>
#include <sys/wait.h>

#include "orvd_states_shm.h"

int restart_recent_starts(const RestartRing &ring, int64_t now) {
  int recent = 0;
  for (int64_t start : ring.starts)
    if (start > now - KX_AM_RESTART_WINDOW_SECONDS) ++recent;
  return recent;
}

int restart_delay_ms(int recent_starts) {
  if (recent_starts <= 0) return 0;
  if (recent_starts >= KX_AM_RESTART_RING_SIZE) return -1;
  return 1000 << (recent_starts - 1);
}

void restart_ring_record(RestartRing &ring, int64_t now) {
  ring.starts[ring.next] = now;
  ring.next = (ring.next + 1) % KX_AM_RESTART_RING_SIZE;
}

WorkerEndDecision decide_after_worker(int wait_status, int restart_reason) {
  if (WIFEXITED(wait_status))
    return restart_reason == 0 ? WorkerEndDecision::kEnd : WorkerEndDecision::kRestart;
  if (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL) return WorkerEndDecision::kEnd;
  return WorkerEndDecision::kRestart;
}

std::string restart_reason_name(int reason) {
  // The state file can be written by others: never index with a stray value.
  if (reason >= 1 && reason < ORVD_RESTART_REASON_COUNT) return orvd_restart_reason_string[reason];
  return "unknown (" + std::to_string(reason) + ")";
}
