// The monitor's start, relays and decisions with fake workers.
#include <sys/file.h>

#include "monitor_fixture.h"

namespace {

// The fake worker appends each signal number it gets to a file, so the order and count of the
// lines show what the monitor passed on. It leaves its loop only on SIGTERM.
TEST_F(MonitorTest, DetachesOwnsThePidFileAndRelaysSignalsToTheWorker) {
  std::string signals = dir_.file("signals");
  // The worker runs in a process forked by Start, so a variable it changed would not change in the
  // test. Results have to come back through files such as this one.
  ASSERT_EQ(Start([&](int) {
              for (;;) {
                int signal_number = NextRelayedSignal();
                AppendLine(signals, std::to_string(signal_number));
                if (signal_number == SIGTERM) {
                  // The monitor ends after a SIGTERM even with a reason stored.
                  ORVDStates::GetInstance().SetRestartReason(ORVD_RESTART_REASON_CHANGE_THREAD_POOL);
                  return 0;
                }
              }
            }),
            0);
  pid_t monitor = AwaitWorkers(1);
  std::vector<WorkerStart> workers = Workers();
  EXPECT_EQ(ReadFile(pid_file_), std::to_string(monitor) + "\n");
  // Start writes the worker's copy through g_strescape to keep each record on one line. The
  // newline therefore appears here as a backslash and an n, while the file itself holds a real
  // newline.
  EXPECT_EQ(workers[0].pid_file, std::to_string(monitor) + "\\n");
  EXPECT_EQ(ChildrenOf(monitor), std::vector<pid_t>{workers[0].pid});
  EXPECT_TRUE(LogHas("[kx_am-M/2] | [DAEMON] do_daemon is doing " + dir_.file("kx_am.log")));

  kill(monitor, SIGUSR1);
  // The first signal must be on record before the second is sent. With both pending at once,
  // sigwait could return them in either order and the list checked below would not be fixed.
  ASSERT_TRUE(WaitUntil([&] { return ReadLines(signals).size() == 1; }, 10000));
  kill(monitor, SIGUSR2);
  ASSERT_TRUE(WaitUntil([&] { return ReadLines(signals).size() == 2; }, 10000));
  EXPECT_TRUE(AwaitLog("[DAEMON] pass_signal: 10 to child"));
  EXPECT_TRUE(AwaitLog("[DAEMON] pass_signal: 12 to child"));
  // The echo of its own relay is logged and not passed on again.
  char echo[64];
  // The log line carries pids in hexadecimal: a monitor with pid 4660 is expected as 1234 in all
  // three places.
  snprintf(echo, sizeof(echo), "[DAEMON] pass_signal:10 doing %X/%X/%X", monitor, monitor, monitor);
  EXPECT_TRUE(LogHas(echo)) << Log();

  kill(monitor, SIGTERM);
  ExpectMonitorEnded(monitor);
  // Exactly three lines also show that the echoed SIGUSR1 did not reach the worker a second time.
  EXPECT_EQ(ReadLines(signals), (std::vector<std::string>{"10", "12", "15"}));
  EXPECT_TRUE(LogHas("[DAEMON] signal:15 doing")) << Log();
  // With the same stored reason an exit without SIGTERM leads to a second worker, as the table in
  // the next test shows. One worker here means the SIGTERM outranks the reason.
  EXPECT_EQ(Workers().size(), 1u);
}

// Only the first worker of a case ends in the way under test. A restarted one returns 0 without a
// reason, which makes the monitor end, so the number of workers tells whether it decided to
// restart. The logged status is the raw wait status: exit code 1 reads 256, which is 1 << 8.
TEST_F(MonitorTest, DecidesAfterEachKindOfWorkerEnd) {
  const struct {
    const char *name;
    FakeWorker first;
    size_t workers;
    const char *logged;
    int counted = -1;  // the counter the worker raised to 1, kept by the monitor
  } cases[] = {
      {"exit without reason", [](int) { return 0; }, 1, "[DAEMON] Child process exited with status 0"},
      {"failed start-up without reason", [](int) { return 1; }, 1,
       "[DAEMON] Child process exited with status 256"},
      {"exit with the thread-pool reason",
       [](int) {
         ORVDStates::GetInstance().SetRestartReason(ORVD_RESTART_REASON_CHANGE_THREAD_POOL);
         return 0;
       },
       2, "[DAEMON] Restart child process due to Change Thread Pool detected", 2},
      {"exit with a reason beyond the table",
       [](int) {
         // The value is written straight into the field of the state file, so 7 gets there without
         // going through SetRestartReason.
         StoreReasonInStateFile(7);
         return 0;
       },
       2, "[DAEMON] Restart child process due to unknown (7) detected"},
      {"killed with SIGKILL",
       [](int) {
         // A reason is stored before the kill, yet one worker is expected: SIGKILL prevents the
         // restart, while the counter raised along with the reason stays.
         ORVDStates::GetInstance().SetRestartReason(ORVD_RESTART_REASON_OOM);
         raise(SIGKILL);
         return 0;
       },
       1, "[DAEMON] Child process terminated by force kill", 0},
      {"crash", [](int) {
         // The default action is put back so that abort ends the process by signal 6 and no
         // inherited handler runs first.
         signal(SIGABRT, SIG_DFL);
         abort();
         return 0;
       },
       2, "[DAEMON] Child process terminated by signal: 6"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Start takes the round from the number of lines in this file. Lines left from the case before
    // would give the first worker a round above 0, and it would return 0 instead of ending as the
    // case asks.
    unlink(dir_.file("workers").c_str());
    unlink(dir_.file("kx_am.log").c_str());
    FakeWorker first = c.first;
    ASSERT_EQ(Start([first](int round) { return round == 0 ? first(round) : 0; }), 0);
    pid_t monitor = AwaitWorkers(1);
    ExpectMonitorEnded(monitor);
    EXPECT_EQ(Workers().size(), c.workers);
    EXPECT_TRUE(LogHas(c.logged)) << Log();
    if (c.workers == 2) {
      EXPECT_TRUE(LogHas("[DAEMON] do restart trashing control 1."));
      EXPECT_TRUE(LogHas("[DAEMON] Delaying 1000ms before restart 1"));
    }
    if (c.counted >= 0) {
      // The counters are 4 bytes wide, so index 2 lies 8 bytes after the first. The read comes
      // after the monitor has ended, which shows that the counts outlive it in the file.
      EXPECT_EQ(StateFileField(offsetof(orvd_states_block, restart_count[0]) + 4 * c.counted), 1);
    }
  }
}

TEST_F(MonitorTest, ASigtermDuringTheDelayCutsItShortAndStartsNoWorker) {
  ASSERT_EQ(Start([](int) {
              signal(SIGABRT, SIG_DFL);
              abort();
              return 0;
            }),
            0);
  pid_t monitor = AwaitWorkers(1);
  // The first crash is followed by a wait of 1000 ms and a second worker. Its crash starts the
  // 2000 ms wait that the signal has to interrupt.
  ASSERT_TRUE(AwaitLog("[DAEMON] Delaying 2000ms before restart 2")) << Log();
  int64_t sent = MonotonicMs();
  kill(monitor, SIGTERM);
  ExpectMonitorEnded(monitor);
  // A full wait would take about 2000 ms from the log line, so 1500 ms separates a wait cut short
  // from one slept to its end.
  EXPECT_LT(MonotonicMs() - sent, 1500);
  EXPECT_EQ(Workers().size(), 2u);
}

TEST_F(MonitorTest, AThirdSigtermStopsWaitingForAWorkerThatHangs) {
  ASSERT_EQ(Start([](int) {
              // Each signal is taken by sigwait and dropped, so no SIGTERM ends this worker.
              for (;;) NextRelayedSignal();
              return 0;
            }),
            0);
  pid_t monitor = AwaitWorkers(1);
  pid_t worker = Workers()[0].pid;
  ExpectThirdSigtermAbandonsWorker(watch_, monitor, worker, pid_file_, [&] { return Log(); });
}

TEST_F(MonitorTest, AStalePidFileIsReplaced) {
  for (const StalePidFile &c : StalePidFiles(watch_)) {
    SCOPED_TRACE(c.name);
    unlink(dir_.file("workers").c_str());
    unlink(dir_.file("kx_am.log").c_str());
    WriteFile(pid_file_, c.text);
    ASSERT_EQ(Start([](int) { return 0; }), 0);
    pid_t monitor = AwaitWorkers(1);
    // The worker recorded this text at its own start, so the stale content was already replaced by
    // then.
    EXPECT_EQ(Workers()[0].pid_file, std::to_string(monitor) + "\\n");
    ExpectMonitorEnded(monitor);
    EXPECT_TRUE(LogHas(c.logged)) << Log();
  }
}

TEST_F(MonitorTest, TheStateFileStartsZeroedAndClosedToOthers) {
  std::string state_file = ORVDPrefix::GetInstance().GetUnixSHMPath();
  // Every byte starts as 5 and the mode as 0666, so zeroes and 0644 can only come from the start
  // itself.
  WriteFile(state_file, std::string(ORVD_STATES_BLOCK_SIZE, '\x05'));
  chmod(state_file.c_str(), 0666);
  std::string modes = dir_.file("modes");
  ASSERT_EQ(Start([&](int) {
              struct stat attributes;
              stat(ORVDPrefix::GetInstance().GetUnixSHMPath().c_str(), &attributes);
              // The mode is printed in decimal, so 0644 is stored as 420. The expected text goes
              // through to_string as well and matches.
              AppendLine(modes, std::to_string(attributes.st_mode & 0777) + " " +
                                    std::to_string(StateFileField(offsetof(orvd_states_block, restart_count[2]))));
              return 0;
            }),
            0);
  pid_t monitor = AwaitWorkers(1);
  ExpectMonitorEnded(monitor);
  EXPECT_EQ(ReadLines(modes), std::vector<std::string>{std::to_string(0644) + " 0"});
}

// A start that finds the pid file taken by another start (which may not have
// written its pid yet) ends with 1 before it writes any shared file.
TEST_F(MonitorTest, AStartThatFindsThePidFileTakenLeavesTheStateBlockAlone) {
  std::string state_file = ORVDPrefix::GetInstance().GetUnixSHMPath();
  const std::string marker(ORVD_STATES_BLOCK_SIZE, '\x05');
  WriteFile(state_file, marker);
  // The empty text stands for a holder that has the lock but has not written its pid yet.
  for (const char *held : {"", "4242\n"}) {
    SCOPED_TRACE(held);
    unlink(dir_.file("kx_am.log").c_str());
    WriteFile(pid_file_, held);
    int holder = open(pid_file_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // The lock belongs to this open of the file, so another open conflicts with it even in a
    // related process. LOCK_NB makes the test fail rather than hang if the lock is already held.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Start([](int) { return 0; }), 1);
    EXPECT_TRUE(Workers().empty());
    EXPECT_EQ(ReadFile(state_file), marker);
    EXPECT_EQ(ReadFile(pid_file_), held);
    EXPECT_TRUE(LogHas("another kx_am process is already running, exiting")) << Log();
    // The starter inherited a copy of this descriptor, and a flock lasts until the last copy is
    // closed. Start has waited for the starter to end, so this close lets the lock go.
    close(holder);
  }
  // Once let go, the same file is taken and the start goes on.
  ASSERT_EQ(Start([](int) { return 0; }), 0);
  pid_t monitor = AwaitWorkers(1);
  EXPECT_EQ(Workers()[0].pid_file, std::to_string(monitor) + "\\n");
  ExpectMonitorEnded(monitor);
  unlink(state_file.c_str());
}

}  // namespace
