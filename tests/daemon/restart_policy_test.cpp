// The throttle over the ring of the last eight starts and the decision after
// a worker's end, as tables.
#include <gtest/gtest.h>
#include <signal.h>

#include <vector>

#include "restart_policy.h"

namespace {

// The time is passed in as an argument, so a fixed value gives exact ages without reading a clock.
constexpr int64_t kNow = 1800000000;

// Ages are recorded in the order given, so lists run from oldest to newest. A ninth entry takes
// the place of the first.
RestartRing RingOf(const std::vector<int64_t> &ages) {
  RestartRing ring;
  for (int64_t age : ages) restart_ring_record(ring, kNow - age);
  return ring;
}

// A start counts while its age is below 512 seconds: 511 counts, 512 does not. With n recent
// starts the delay is 1000 << (n - 1) ms, so seven give 64000; none gives 0, and eight give up
// with no delay. In the ninth-start case the age of 900 is overwritten, which leaves eight recent
// ones.
TEST(RestartThrottle, CountsStartsYoungerThanTheWindow) {
  const struct {
    const char *name;
    std::vector<int64_t> ages;  // seconds before now
    int recent;
    bool give_up;
    int64_t delay_ms;
  } cases[] = {
      {"no start yet", {}, 0, false, 0},
      {"one fresh start", {0}, 1, false, 1000},
      {"two starts", {3, 1}, 2, false, 2000},
      {"exactly the window old no longer counts", {512}, 0, false, 0},
      {"one second inside the window", {511}, 1, false, 1000},
      {"seven starts", {7, 6, 5, 4, 3, 2, 1}, 7, false, 64000},
      {"eight starts give up", {127, 63, 31, 15, 7, 3, 1, 0}, 8, true, 0},
      {"eight starts, the oldest exactly the window old", {512, 6, 5, 4, 3, 2, 1, 0}, 7, false,
       64000},
      {"ninth start overwrites the oldest slot", {900, 6, 5, 4, 3, 2, 1, 0, 0}, 8, true, 0},
      {"a start in the future counts", {-30}, 1, false, 1000},
  };
  for (const auto &c : cases) {
    RestartThrottle throttle = restart_throttle(RingOf(c.ages), kNow);
    EXPECT_EQ(throttle.recent_starts, c.recent) << c.name;
    EXPECT_EQ(throttle.give_up, c.give_up) << c.name;
    EXPECT_EQ(throttle.delay_ms, c.delay_ms) << c.name;
  }
}

// Time is simulated: each round records a start and then moves the clock on by the delay, so
// nothing sleeps. The delays add up to 127 seconds, well inside the window of 512, so no start
// drops out before the ninth round.
TEST(RestartThrottle, ACrashingWorkerWaitsDoublingTimesAndTheNinthRoundGivesUp) {
  RestartRing ring;
  int64_t now = kNow;
  std::vector<int64_t> delays;
  for (int round = 0; round < 9; ++round) {
    RestartThrottle throttle = restart_throttle(ring, now);
    if (throttle.give_up) {
      // Rounds count from 0, so round 8 is the first to find eight starts on record.
      EXPECT_EQ(round, 8);
      EXPECT_EQ(throttle.recent_starts, 8);
      break;
    }
    delays.push_back(throttle.delay_ms);
    restart_ring_record(ring, now);
    now += throttle.delay_ms / 1000;
  }
  EXPECT_EQ(delays, (std::vector<int64_t>{0, 1000, 2000, 4000, 8000, 16000, 32000, 64000}));
  // Eight records fill the ring once and bring the next slot back to 0.
  EXPECT_EQ(ring.next, 0);
}

// These three build raw wait statuses as Linux lays them out. An exit code sits in the second
// byte, so code 1 is 256. A fatal signal sits in the low seven bits, and a low byte of 0x7f marks
// a stopped process with the signal above it.
int Exited(int code) { return (code & 0xff) << 8; }
int Killed(int signal_number) { return signal_number & 0x7f; }
int Stopped(int signal_number) { return ((signal_number & 0xff) << 8) | 0x7f; }

// An exit leads to a restart only when the reason is not 0, even a negative or unknown one.
// SIGKILL never does, whatever the reason. Other signals and any other status do so without a
// reason.
TEST(RestartDecision, FollowsTheWorkersEndAndTheStoredReason) {
  const struct {
    const char *name;
    int status;
    int reason;
    WorkerEnd end;
    bool restart;
  } cases[] = {
      {"exit 0 without reason", Exited(0), 0, WorkerEnd::EXITED, false},
      {"failed start-up without reason", Exited(1), 0, WorkerEnd::EXITED, false},
      {"exit with the thread-pool reason", Exited(0), 3, WorkerEnd::EXITED, true},
      {"exit 1 with the OOM reason", Exited(1), 1, WorkerEnd::EXITED, true},
      {"exit with FD leaks", Exited(0), 4, WorkerEnd::EXITED, true},
      {"exit with a reason beyond the table", Exited(0), 7, WorkerEnd::EXITED, true},
      {"exit with a negative reason", Exited(0), -2, WorkerEnd::EXITED, true},
      {"SIGKILL without reason", Killed(SIGKILL), 0, WorkerEnd::FORCE_KILLED, false},
      {"SIGKILL with a reason", Killed(SIGKILL), 3, WorkerEnd::FORCE_KILLED, false},
      {"crash ends in SIGABRT", Killed(SIGABRT), 0, WorkerEnd::SIGNALLED, true},
      {"SIGSEGV", Killed(SIGSEGV), 0, WorkerEnd::SIGNALLED, true},
      {"SIGTERM's default action", Killed(SIGTERM), 0, WorkerEnd::SIGNALLED, true},
      {"any other status", Stopped(SIGSTOP), 0, WorkerEnd::OTHER, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(classify_worker_end(c.status), c.end) << c.name;
    EXPECT_EQ(restart_worker(c.status, c.reason), c.restart) << c.name;
  }
}

// Only 0 to 4 have names. A number on either side of that range is put into the text itself, so a
// damaged value can still be logged.
TEST(RestartDecision, NamesEveryReasonWithoutIndexingPastTheTable) {
  EXPECT_EQ(restart_reason_name(0), "None");
  EXPECT_EQ(restart_reason_name(1), "OOM");
  EXPECT_EQ(restart_reason_name(2), "IPC hang");
  EXPECT_EQ(restart_reason_name(3), "Change Thread Pool");
  EXPECT_EQ(restart_reason_name(4), "FD leaks");
  EXPECT_EQ(restart_reason_name(5), "unknown (5)");
  EXPECT_EQ(restart_reason_name(7), "unknown (7)");
  EXPECT_EQ(restart_reason_name(-1), "unknown (-1)");
}

}  // namespace
