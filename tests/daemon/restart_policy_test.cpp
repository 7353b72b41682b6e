// The monitor's throttle and its decision after a worker ended.
#include "restart_policy.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace {

// Raw wait statuses as waitpid reports them.
int Exited(int status) { return (status & 0xff) << 8; }
int Killed(int signal_number) { return signal_number & 0x7f; }

TEST(RestartThrottle, CountsStartsWithinTheWindowAndDoublesTheDelay) {
  const int64_t now = 1'000'000;
  const struct {
    std::vector<int64_t> ages;  // seconds before now; the rest of the ring is unused
    int recent;
    int delay_ms;
  } cases[] = {
      {{}, 0, 0},
      {{0}, 1, 1000},
      {{511}, 1, 1000},
      {{512}, 0, 0},  // exactly 512 seconds old: no longer counts
      {{513, 600}, 0, 0},
      {{1, 2}, 2, 2000},
      {{1, 2, 3, 4, 5, 6, 7}, 7, 64000},
      {{0, 0, 0, 0, 0, 0, 0, 0}, 8, -1},
      {{0, 0, 0, 0, 0, 0, 0, 512}, 7, 64000},
  };
  for (const auto &one : cases) {
    RestartRing ring;
    for (int64_t age : one.ages) restart_ring_record(ring, now - age);
    int recent = restart_recent_starts(ring, now);
    EXPECT_EQ(recent, one.recent) << one.ages.size();
    EXPECT_EQ(restart_delay_ms(recent), one.delay_ms) << recent;
  }
}

TEST(RestartThrottle, TheRingKeepsTheLastEightStarts) {
  RestartRing ring;
  for (int64_t start = 1; start <= 10; ++start) restart_ring_record(ring, start * 1000);
  EXPECT_EQ(ring.next, 2);
  EXPECT_EQ(ring.starts[0], 9000);
  EXPECT_EQ(ring.starts[1], 10000);
  EXPECT_EQ(ring.starts[2], 3000);
  // A worker that crashes at once gets eight starts, then the monitor gives up.
  RestartRing crashing;
  int64_t now = 5000;
  std::vector<int> delays;
  for (;;) {
    int delay = restart_delay_ms(restart_recent_starts(crashing, now));
    delays.push_back(delay);
    if (delay < 0) break;
    now += delay / 1000;
    restart_ring_record(crashing, now);
  }
  EXPECT_EQ(delays, (std::vector<int>{0, 1000, 2000, 4000, 8000, 16000, 32000, 64000, -1}));
}

TEST(WorkerEnd, DecisionFollowsTheWaitStatusAndTheStoredReason) {
  const struct {
    int status;
    int reason;
    WorkerEndDecision decision;
  } cases[] = {
      {Exited(0), 0, WorkerEndDecision::kEnd},
      {Exited(1), 0, WorkerEndDecision::kEnd},
      {Exited(0), 3, WorkerEndDecision::kRestart},
      {Exited(1), 1, WorkerEndDecision::kRestart},
      {Exited(0), 7, WorkerEndDecision::kRestart},  // a stray value restarts too
      {Killed(SIGKILL), 0, WorkerEndDecision::kEnd},
      {Killed(SIGKILL), 3, WorkerEndDecision::kEnd},
      {Killed(SIGABRT), 0, WorkerEndDecision::kRestart},
      {Killed(SIGSEGV), 2, WorkerEndDecision::kRestart},
      {Killed(SIGTERM), 0, WorkerEndDecision::kRestart},
  };
  for (const auto &one : cases)
    EXPECT_EQ(decide_after_worker(one.status, one.reason), one.decision)
        << one.status << " " << one.reason;
}

TEST(WorkerEnd, ReasonNamesNeverIndexOutsideTheTable) {
  EXPECT_EQ(restart_reason_name(1), "OOM");
  EXPECT_EQ(restart_reason_name(2), "IPC hang");
  EXPECT_EQ(restart_reason_name(3), "Change Thread Pool");
  EXPECT_EQ(restart_reason_name(4), "FD leaks");
  EXPECT_EQ(restart_reason_name(7), "unknown (7)");
  EXPECT_EQ(restart_reason_name(-2), "unknown (-2)");
  EXPECT_EQ(restart_reason_name(0), "unknown (0)");
}

}  // namespace
