/* What the monitor decides between two workers, as pure functions: how long
 * to wait before the next start (or whether to give up), and whether a
 * worker that ended is started again. */
#ifndef KX_AM_RESTART_POLICY_H
#define KX_AM_RESTART_POLICY_H

#include <stdint.h>

#include <string>

#define KX_AM_RESTART_SLOTS 8
#define KX_AM_RESTART_WINDOW_SECONDS 512

/* Start times of the last eight workers (seconds since the epoch, 0 when
 * unused) and the slot the next start goes into. */
struct RestartRing {
  int64_t starts[KX_AM_RESTART_SLOTS] = {};
  int next = 0;
};

struct RestartThrottle {
  int recent_starts;  /* ring entries younger than the window */
  bool give_up;       /* every slot lies within the window */
  int64_t delay_ms;   /* wait before the start; 0 for none */
};

/* Entries exactly the window old no longer count. */
RestartThrottle restart_throttle(const RestartRing &ring, int64_t now);
void restart_ring_record(RestartRing &ring, int64_t now);

enum class WorkerEnd {
  EXITED,        /* any exit status */
  FORCE_KILLED,  /* SIGKILL */
  SIGNALLED,     /* any other signal */
  OTHER,
};

WorkerEnd classify_worker_end(int wait_status);
/* True to start another worker. The stored reason is what the monitor read
 * (and cleared) after an exit; it is not looked at for the other ends. */
bool restart_worker(int wait_status, int stored_reason);
/* The reason's name; a reason outside the table is named "unknown (n)". */
std::string restart_reason_name(int reason);

#endif
