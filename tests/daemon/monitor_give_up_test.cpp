// A worker that crashes at once: eight starts with doubling waits (about two
// minutes), then the monitor gives up.
#include "monitor_fixture.h"

namespace {

TEST_F(MonitorTest, GivesUpAfterEightStartsWithinTheWindow) {
  ASSERT_EQ(Start([](int) {
              signal(SIGABRT, SIG_DFL);
              abort();
              return 0;
            }),
            0);
  pid_t monitor = AwaitWorkers(1);
  ASSERT_TRUE(watch_.WaitForEnd(monitor, 180 * 1000)) << Log();
  ExpectMonitorEnded(monitor);
  EXPECT_EQ(Workers().size(), 8u);
  EXPECT_TRUE(LogHas("[DAEMON] Too many restarts in too short of a time, exiting (8 restarts in "
                     "less than 512 seconds)"))
      << Log();
  for (int n = 1; n <= 7; ++n)
    EXPECT_TRUE(LogHas("[DAEMON] Delaying " + std::to_string(1000 << (n - 1)) +
                       "ms before restart " + std::to_string(n)));
}

}  // namespace
