// The installed kx_am on the real-time road (-n -P 1): the kernel hook marks
// a directory named on its ini line, the bridge's double applies a
// configuration description at the start's reload, scan control's double
// decides by the deny marker. Opens by a child of the test are decided
// while kx_am runs and pass once it has ended. Holds the installation; ends
// only the kx_am it started.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_open.h"
#include "child_process.h"
#include "fanotify_probe.h"
#include "kx_am_process.h"
#include "orvd_prefix.h"
#include "program_run.h"
#include "rt_harness_run.h"

namespace {

using std::chrono::seconds;

const char kReady[] = "Change ORVD state ready done";

void WriteText(const std::string &path, const std::string &text) {
  FILE *out = fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr) << path;
  fputs(text.c_str(), out);
  fclose(out);
}

TEST(KxAmRealtime, AMarkerFileIsDeniedToAChildWhileKxAmRunsAndOpensPassAfterItsEnd) {
  std::string refusal = FanotifyRefusal();
  if (!refusal.empty()) GTEST_SKIP() << refusal;
  std::string state_file = ORVDPrefix::GetInstance().GetUnixSHMPath();
  unlink(state_file.c_str());
  TempDir scratch;
  const std::string marked = scratch.file("marked"), work = scratch.file("am");
  ASSERT_EQ(mkdir(marked.c_str(), 0700), 0);
  const std::string bad = marked + "/bad", clean = marked + "/clean";
  WriteText(bad, "x KX-RT-TEST-DENY x");
  WriteText(clean, "clean");
  // Real-time scan on for the host machine at every hour, one profile.
  WriteText(scratch.file("description.json"),
            R"({"global": {"enabled_features": 2}, "machines": [{"uuid": "0000-0000-0000",)"
            R"( "realtime_scan_index": 0, "profiles": [{}]}]})");
  const std::string lib = ORVDPrefix::GetInstance().GetLibDir();
  ProgramRun prepared = RunProgram(
      PREPARE_WORK_DIR, {work, REALTIME_MAPPING,
                         lib + "liborvd_kernel_hook.so=paths=" + marked + ",trace=" + scratch.file("kernel_hook"),
                         lib + "liborvd_bridge_double.so=config=" + scratch.file("description.json")});
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  const std::string log = scratch.file("kx_am.log");
  {
    KxAmProcess worker({"-n", "-P", "1", "-v", "7", "-d", work, "-g", scratch.path(), "-f", work + "/kx_am.ini"},
                       scratch.path());
    ASSERT_TRUE(WaitForText(log, kReady, seconds(60))) << ReadFile(scratch.file("kx_am.out")) << ReadFile(log);
    EXPECT_EQ(ChildOpen(bad), "EPERM") << ReadFile(log);
    EXPECT_EQ(ChildOpen(clean), "ok");
    worker.Signal(SIGTERM);
    WorkerExit end = worker.Wait(seconds(20));
    EXPECT_EQ(end.status, 0) << "signal " << end.signal << "\n" << ReadFile(scratch.file("kx_am.out"));
  }
  const std::string logged = ReadFile(log);
  EXPECT_NE(logged.find("[KHOOK] marked " + marked), std::string::npos) << logged;
  // Each decided on the road, by scan control's double.
  const std::vector<std::string> sent = ReadLines(scratch.file("kernel_hook"));
  for (const std::string &line : {"action=3 path=\"" + bad + "\"", "action=1 path=\"" + clean + "\""})
    EXPECT_EQ(Matching(sent, "send 0x332000 0x11908c pid=[0-9]+ " + line).size(), 1u) << line;
  EXPECT_NE(logged.find("bridge double: sent 0x11900e, rc=0"), std::string::npos) << logged;
  // The fanotify group ended with kx_am: nothing waits for a verdict.
  EXPECT_EQ(ChildOpen(bad), "ok");
  EXPECT_EQ(ChildOpen(clean), "ok");
  unlink(state_file.c_str());
}

}  // namespace
