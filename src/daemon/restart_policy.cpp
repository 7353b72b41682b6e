/*
 * Judges worker restarts from two separate inputs: the ring of start times, which yields a
 * doubling delay or a stop, and the wait status, which alone settles all ends but a normal exit.
 */
#include "restart_policy.h"

#include <sys/wait.h>

#include "orvd_states_shm.h"

RestartThrottle restart_throttle(const RestartRing &ring, int64_t now) {
  int recent = 0;
  for (int64_t start : ring.starts)
    if (start > now - KX_AM_RESTART_WINDOW_SECONDS) ++recent;
  RestartThrottle throttle{recent, recent >= KX_AM_RESTART_SLOTS, 0};
  // One recent start waits 1000 ms, two wait 2000 and seven wait 64000; at eight give_up is set
  // and the delay stays 0.
  if (recent >= 1 && !throttle.give_up) throttle.delay_ms = int64_t{1000} << (recent - 1);
  return throttle;
}

void restart_ring_record(RestartRing &ring, int64_t now) {
  ring.starts[ring.next] = now;
  // After slot 7 the index returns to 0, so the oldest start is overwritten.
  ring.next = (ring.next + 1) % KX_AM_RESTART_SLOTS;
}

WorkerEnd classify_worker_end(int wait_status) {
  if (WIFEXITED(wait_status)) return WorkerEnd::EXITED;
  if (WIFSIGNALED(wait_status))
    return WTERMSIG(wait_status) == SIGKILL ? WorkerEnd::FORCE_KILLED : WorkerEnd::SIGNALLED;
  return WorkerEnd::OTHER;
}

bool restart_worker(int wait_status, int stored_reason) {
  switch (classify_worker_end(wait_status)) {
    case WorkerEnd::EXITED:
      // The exit status plays no part: without a stored reason even a failed exit is final.
      return stored_reason != ORVD_RESTART_REASON_NONE;
    case WorkerEnd::FORCE_KILLED:
      return false;
    case WorkerEnd::SIGNALLED:
    case WorkerEnd::OTHER:
      break;
  }
  return true;
}

std::string restart_reason_name(int reason) {
  // The state file can be written by others: never index the table blindly.
  if (reason >= 0 && reason < ORVD_RESTART_REASON_COUNT) return orvd_restart_reason_string[reason];
  return "unknown (" + std::to_string(reason) + ")";
}
