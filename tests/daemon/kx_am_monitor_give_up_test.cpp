// A real worker that crashes at once: eight starts with doubling waits (about
// two minutes), then the monitor gives up and removes its pid file.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "child_process.h"
#include "orvd_prefix.h"
#include "process_watch.h"
#include "program_run.h"

namespace {

// Lets the installed daemon run a test module that aborts at start, and follows it until the
// monitor gives up. The old pid file is removed first, so a number found there belongs to this
// start; the test then takes over that pid, waits for its end and reads the whole story from the
// log.
TEST(KxAmMonitorGiveUp, AWorkerThatCrashesAtOnceIsStartedEightTimes) {
  ProcessWatch watch;
  TempDir scratch;
  std::string pid_file = ORVDPrefix::GetInstance().GetPidFile();
  unlink(pid_file.c_str());
  ProgramRun prepared = RunProgram(
      PREPARE_WORK_DIR, {scratch.path(), TEST_MAPPING,
                         ORVDPrefix::GetInstance().GetLibDir() + "liborvd_test_module.so=start=abort"});
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  ProgramRun run = RunProgram(KX_AM_INSTALLED, {"-d", scratch.path(), "-g", scratch.path(), "-f",
                                                scratch.file("kx_am.ini")});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(WaitUntil([&] { return PidFileNumber(pid_file) > 0; }, 10000));
  pid_t monitor = PidFileNumber(pid_file);
  watch.Own(monitor);
  // The seven waits add up to 127 seconds (1 + 2 + 4 and so on up to 64), so the limit of 200
  // leaves room for the starts themselves.
  ASSERT_TRUE(watch.WaitForEnd(monitor, 200 * 1000));
  std::string log = ReadFile(scratch.file("kx_am.log"));
  int starts = 0;
  for (size_t at = log.find("[DAEMON] fork child process "); at != std::string::npos;
       at = log.find("[DAEMON] fork child process ", at + 1))
    ++starts;
  EXPECT_EQ(starts, 8) << log;
  // The shift doubles the delay: n = 1 gives 1000 ms, n = 7 gives 64000 ms. The eighth end brings
  // no delay, only the message that follows.
  for (int n = 1; n <= 7; ++n)
    EXPECT_NE(log.find("[DAEMON] Delaying " + std::to_string(1000 << (n - 1)) +
                       "ms before restart " + std::to_string(n)),
              std::string::npos);
  EXPECT_NE(log.find("[DAEMON] Too many restarts in too short of a time, exiting (8 restarts in "
                     "less than 512 seconds)"),
            std::string::npos)
      << log;
  EXPECT_FALSE(FileExists(pid_file));
  unlink(ORVDPrefix::GetInstance().GetUnixSHMPath().c_str());
}

}  // namespace
