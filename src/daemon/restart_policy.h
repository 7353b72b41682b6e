/* The monitor's restart rules as pure functions: the throttle over the
 * last eight worker starts and the decision after a worker ended. */
#ifndef KX_AM_RESTART_POLICY_H
#define KX_AM_RESTART_POLICY_H

#include <stdint.h>

#include <string>

#define KX_AM_RESTART_RING_SIZE 8
#define KX_AM_RESTART_WINDOW_SECONDS 512

/* Start times in seconds since the epoch (0: unused) and the next slot. */
struct RestartRing {
  int64_t starts[KX_AM_RESTART_RING_SIZE] = {};
  int next = 0;
};

/* Starts newer than now - 512 seconds (a start exactly 512 seconds old no
 * longer counts). */
int restart_recent_starts(const RestartRing &ring, int64_t now);
/* The wait before the next start for that many recent starts: 0 for none,
 * 1000 << (n - 1) ms for 1 to 7, -1 (give up) for 8. */
int restart_delay_ms(int recent_starts);
void restart_ring_record(RestartRing &ring, int64_t now);

enum class WorkerEndDecision { kRestart, kEnd };
/* From the raw wait status; restart_reason is read only for an exit (the
 * caller reads and clears it then). */
WorkerEndDecision decide_after_worker(int wait_status, int restart_reason);
/* "OOM", "IPC hang", "Change Thread Pool", "FD leaks" for 1 to 4;
 * "unknown (N)" for anything else. */
std::string restart_reason_name(int reason);

#endif
