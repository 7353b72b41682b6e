/*
 * Compares what the ORVDPrefix getters return with strings composed from the compiled bin and base
 * directories. One table pairs each listed getter with its expected value, and two tests walk it:
 * one for equality, the other, in builds that define KX_BUILD_DIR, for where the paths lie. A
 * build with KX_DEFAULT_PATHS also pins the literal default paths. The last two tests cover the
 * log file path and the behaviour of the single instance when two threads ask for it.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "log_capture.h"
#include "orvd_build_paths.h"
#include "orvd_prefix.h"

// The default-paths build of this file registers its cases apart.
#ifdef KX_DEFAULT_PATHS
#define PREFIX_SUITE PrefixDefaultBuild
#else
// TEST receives this macro as its suite name and expands it first, so the same source yields
// Prefix.* cases in one build and PrefixDefaultBuild.* in the other.
#define PREFIX_SUITE Prefix
#endif

namespace {

using Getter = std::string (ORVDPrefix::*)() const;
struct Entry {
  // Used only to label a failed expectation, since a member pointer prints nothing useful.
  const char *name;
  Getter getter;
  std::string expected;
};

// The table, derived from the compiled bin and base dirs.
std::vector<Entry> Table(const std::string &bin, const std::string &base) {
  // Parts are joined without adding a separator, so bin and base must both end in a slash:
  // "/var/opt/kx_agent/" gives "/var/opt/kx_agent/am/" here.
  std::string work = base + "am/";
  return {
      {"GetAgentName", &ORVDPrefix::GetAgentName, "kx_agent"},
      {"GetProcessName", &ORVDPrefix::GetProcessName, "kx_am"},
      {"GetQueryName", &ORVDPrefix::GetQueryName, "kxa_query"},
      {"GetBaseDir", &ORVDPrefix::GetBaseDir, base},
      {"GetBinDir", &ORVDPrefix::GetBinDir, bin},
      {"GetLibDir", &ORVDPrefix::GetLibDir, bin + "lib/"},
      {"GetWorkDir", &ORVDPrefix::GetWorkDir, work},
      {"GetDiagDir", &ORVDPrefix::GetDiagDir, base + "diag/"},
      {"GetPatternDir", &ORVDPrefix::GetPatternDir, base + "pattern/"},
      {"GetAgentVersionFilePath", &ORVDPrefix::GetAgentVersionFilePath, work + "kx_agent.version"},
      {"GetAgentServiceDir", &ORVDPrefix::GetAgentServiceDir, "/etc/systemd/system/kx_agent.service.d/"},
      {"GetAgentServiceFilePath", &ORVDPrefix::GetAgentServiceFilePath,
       "/usr/lib/systemd/system/kx_agent.service"},
      {"GetAgentPidFilePath", &ORVDPrefix::GetAgentPidFilePath, "/var/run/kx_agent.pid"},
      {"GetLinuxSHMPath", &ORVDPrefix::GetLinuxSHMPath, "/dev/shm/kxam"},
      {"GetUnixSHMPath", &ORVDPrefix::GetUnixSHMPath, work + "kx_am.shm"},
      {"GetConfigIni", &ORVDPrefix::GetConfigIni, work + "kx_am.ini"},
      {"GetPidFile", &ORVDPrefix::GetPidFile, work + "kx_am.pid"},
      {"GetInitFile", &ORVDPrefix::GetInitFile, bin + "kx_am.init"},
      {"GetBhvtapFilename", &ORVDPrefix::GetBhvtapFilename, "bhvtap.ko"},
      {"GetQvhookFilename", &ORVDPrefix::GetQvhookFilename, "qvhook.ko"},
      {"GetAMCmdLine", &ORVDPrefix::GetAMCmdLine, bin + "kx_am"},
      {"GetProcExceptWildcardIni", &ORVDPrefix::GetProcExceptWildcardIni,
       work + "proc_exception_wildcard.ini"},
      {"GetExcludeProcImgIni", &ORVDPrefix::GetExcludeProcImgIni,
       work + "kx_am-exclude-process_img_path.ini"},
      {"GetProcExceptionIni", &ORVDPrefix::GetProcExceptionIni, work + "procexcept.ini"},
      {"GetIpv6ConfigDir", &ORVDPrefix::GetIpv6ConfigDir, "/proc/sys/net/ipv6/conf/"},
      {"GetSysLivepatchConfigDir", &ORVDPrefix::GetSysLivepatchConfigDir, ""},
      {"GetDrvLivepatchConfigDir", &ORVDPrefix::GetDrvLivepatchConfigDir, ""},
  };
}

TEST(PREFIX_SUITE, EveryGetterFollowsTheCompiledDirs) {
  const ORVDPrefix &prefix = ORVDPrefix::GetInstance();
  for (const Entry &e : Table(ORVD_INSTALL_BIN_DIR, ORVD_INSTALL_BASE_DIR))
    EXPECT_EQ((prefix.*e.getter)(), e.expected) << e.name;
  EXPECT_EQ(prefix.GetRunningMode(), ORVD_KXA_MODE);
  EXPECT_EQ(ORVD_KXA_MODE, 0);
}

#ifdef KX_DEFAULT_PATHS
// Built with the default cache values: exactly the installation's strings.
TEST(PREFIX_SUITE, DefaultBuildGivesTheInstalledPaths) {
  // The table is built from these same macros, so it would agree with a wrong directory too.
  // Comparing with literals is what ties this build to the fixed paths.
  EXPECT_STREQ(ORVD_INSTALL_BIN_DIR, "/opt/kx_agent/");
  EXPECT_STREQ(ORVD_INSTALL_BASE_DIR, "/var/opt/kx_agent/");
  const ORVDPrefix &prefix = ORVDPrefix::GetInstance();
  EXPECT_EQ(prefix.GetWorkDir(), "/var/opt/kx_agent/am/");
  EXPECT_EQ(prefix.GetUnixSHMPath(), "/var/opt/kx_agent/am/kx_am.shm");
  EXPECT_EQ(prefix.GetAMCmdLine(), "/opt/kx_agent/kx_am");
  EXPECT_EQ(prefix.GetLibDir(), "/opt/kx_agent/lib/");
  EXPECT_EQ(prefix.GetLogFile(nullptr), "/var/opt/kx_agent/am/kx_am.log");
}
#endif

#ifdef KX_BUILD_DIR
// A test build with its installation in the build tree keeps every
// installation path there, and the system paths where they are.
TEST(PREFIX_SUITE, TestInstallationStaysInTheBuildTree) {
  std::string build = KX_BUILD_DIR;
  std::string base = ORVD_INSTALL_BASE_DIR;
  // rfind with position 0 is a starts-with test. The added slash keeps a sibling such as
  // "/src/build2/" from matching a build directory "/src/build".
  if (base.rfind(build + "/", 0) != 0) GTEST_SKIP() << "installation is not in the build tree";
  const ORVDPrefix &prefix = ORVDPrefix::GetInstance();
  for (const Entry &e : Table(ORVD_INSTALL_BIN_DIR, ORVD_INSTALL_BASE_DIR)) {
    std::string value = (prefix.*e.getter)();
    // Empty values and bare names such as "kx_agent" carry no location, so they are exempt along
    // with the paths under system directories. What is left has to start with the build directory.
    bool system_path = value.empty() || value[0] != '/' || value.rfind("/etc/", 0) == 0 ||
                       value.rfind("/usr/", 0) == 0 || value.rfind("/var/run/", 0) == 0 ||
                       value.rfind("/dev/", 0) == 0 || value.rfind("/proc/", 0) == 0;
    if (!system_path) {
      EXPECT_EQ(value.rfind(build + "/", 0), 0U) << e.name << " " << value;
    }
  }
}
#endif

TEST(PREFIX_SUITE, LogFile) {
  const ORVDPrefix &prefix = ORVDPrefix::GetInstance();
  // The given directory has no trailing slash, so GetLogFile has to put one in. With null it falls
  // back to the work directory.
  EXPECT_EQ(prefix.GetLogFile("/tmp/logs"), "/tmp/logs/kx_am.log");
  EXPECT_EQ(prefix.GetLogFile(nullptr), prefix.GetWorkDir() + "kx_am.log");
}

// Two threads race for the instance inside a child process, which keeps the changed log mask and
// the captured output away from the other tests. Both must get the same address, and the
// GetInstance calls and the explicit Init together may leave only one message.
TEST(PREFIX_SUITE, OneInstanceAndOneModeLine) {
  TempDir dir;
  ChildResult child = RunInChild(dir.path(), [] {
    LogCapture capture;
    // Bit n of the mask lets priority n through, so 1 << 2 admits just the priority shown as "/2"
    // in the expected line.
    orvd_log_mask = 1 << 2;
    ORVDPrefix *first = nullptr, *second = nullptr;
    std::thread a([&] { first = &ORVDPrefix::GetInstance(); });
    std::thread b([&] { second = &ORVDPrefix::GetInstance(); });
    // Both pointers are written by the threads, so they may be read only after the two joins.
    a.join();
    b.join();
    ORVDPrefix::GetInstance().Init();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, &ORVDPrefix::GetInstance());
    std::vector<std::string> messages = capture.messages();
    // ASSERT_EQ would return without a value, which this int-returning lambda cannot do. Hence an
    // EXPECT here and a separate emptiness check before messages[0] is read.
    EXPECT_EQ(messages.size(), 1U);
    if (!messages.empty()) {
      // Only the start is compared, up to "prefix.cpp:", so whatever follows the file name may
      // change freely.
      EXPECT_EQ(messages[0].rfind("[kx_am/2] | [ORVDPrefix] Mode -> ORVD_KXA_MODE | prefix.cpp:", 0), 0U)
          << messages[0];
    }
    return 0;
  });
  EXPECT_CHILD_OK(child);
}

}  // namespace
