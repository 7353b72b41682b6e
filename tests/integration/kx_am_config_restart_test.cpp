// The installed kx_am under its monitor, driven by the host agent's client: a
// global configuration whose thread-pool mode differs from the running one
// restarts the worker, and the new worker runs in the stored mode and applies
// the stored configuration, secrets decrypted, at its start. The test is a
// child subreaper (the monitor detaches); it ends only what it started, by
// pid, and holds the installation (pid file, state file, agent version file).
#include <glib.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "monitor_expectations.h"
#include "orvd_prefix.h"
#include "process_watch.h"
#include "program_run.h"
#include "scratch_dir.h"

namespace {

const char kReady[] = "Change ORVD state ready done";
const char kRestarted[] = "[DAEMON] Restart child process due to Change Thread Pool detected";
const char kForked[] = "[DAEMON] fork child process ";

const char *const kSecrets[] = {"proxy-secret-one", "pluv-secret-two", "db-secret-three",
                                "server-secret-four"};

// Mode 2 against the worker's default 1; every secret the store encrypts.
const char kGlobal[] =
    "<AmGlobalConfig threadPoolMode=\"2\" databaseKey=\"db-secret-three\" "
    "zqbServerKey=\"server-secret-four\" agentHardenPassword=\"\" kxmProxyIDForGlobal=\"3\" "
    "agentVersion=\"20.0.1.5\" hostName=\"host-a\">\n"
    "<PluvSetting lumiSweepEnabled=\"true\" lumiSweepServers=\"s1\" "
    "proxyPasswd=\"pluv-secret-two\" lumiSweepProxyIDForGlobal=\"3\"/>\n"
    "<ProxyConfigurations><ProxyConfiguration id=\"3\" host=\"proxy.host\" port=\"3128\" "
    "option=\"1\" user=\"pu\" password=\"proxy-secret-one\"/></ProxyConfigurations>\n"
    "</AmGlobalConfig>\n";

const char kVm[] =
    "<AmSecurityConfig><FileHashSetting fileHashCalculationEnabled=\"true\"/></AmSecurityConfig>\n";

class KxAmConfigRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVDPrefix &prefix = ORVDPrefix::GetInstance();
    pid_file_ = prefix.GetPidFile();
    state_file_ = prefix.GetUnixSHMPath();
    version_file_ = prefix.GetAgentVersionFilePath();
    // The monitor's clean-up script records its run there.
    cleanup_record_ = prefix.GetWorkDir() + "kx_am.cleanup.record";
    ASSERT_EQ(g_mkdir_with_parents(prefix.GetWorkDir().c_str(), 0755), 0);
    for (const std::string &path : {pid_file_, state_file_, cleanup_record_}) unlink(path.c_str());
    had_version_ = FileExists(version_file_);
    if (had_version_) saved_version_ = ReadFile(version_file_);
  }
  void TearDown() override {
    for (const std::string &path : {pid_file_, state_file_, cleanup_record_}) unlink(path.c_str());
    if (had_version_)
      WriteWholeFile(version_file_, saved_version_);
    else
      unlink(version_file_.c_str());
  }

  std::string WorkDir() const { return scratch_.file("am"); }
  std::string WorkFile(const std::string &name) const { return WorkDir() + "/" + name; }
  std::string Log() const { return ReadFile(WorkFile("kx_am.log")); }
  std::string Journal() const { return scratch_.file("observer"); }

  int Occurrences(const std::string &text) const {
    const std::string log = Log();
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
  bool AwaitLog(const std::string &text, int count = 1, int timeout_ms = 30000) {
    return WaitUntil([&] { return Occurrences(text) >= count; }, timeout_ms);
  }
  // The n-th worker, by the pid the monitor's fork line names.
  pid_t Worker(int nth) {
    if (!AwaitLog(kForked, nth)) return 0;
    const std::string log = Log();
    size_t at = log.find(kForked);
    for (int i = 1; i < nth; ++i) at = log.find(kForked, at + 1);
    pid_t worker = (pid_t)strtol(log.c_str() + at + strlen(kForked), nullptr, 16);
    watch_.Own(worker);
    return worker;
  }
  // The lines of the observer's journal that hold the text.
  std::vector<std::string> Observed(const std::string &text) const {
    std::vector<std::string> found;
    for (const std::string &line : ReadLines(Journal()))
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }
  ProgramRun Client(const std::vector<std::string> &request) {
    std::vector<std::string> args{"--dir", WorkDir()};
    args.insert(args.end(), request.begin(), request.end());
    return RunProgram(KXAGENT_CLIENT, args);
  }
  // Waits until the worker's command thread listens: a status request answers.
  bool AwaitCommands() {
    return WaitUntil([&] { return Client({"kxva-status"}).out.rfind("seq=1 rc=", 0) == 0; },
                     30000);
  }

  TempDir scratch_;
  ProcessWatch watch_;
  std::string pid_file_, state_file_, cleanup_record_, version_file_, saved_version_;
  bool had_version_ = false;
};

TEST_F(KxAmConfigRestart, ThreadPoolChangeRestartsTheWorkerWhichAppliesTheStoredConfiguration) {
  ASSERT_EQ(g_mkdir_with_parents(scratch_.file("guests/vm-1").c_str(), 0700), 0);
  const std::string observer = ORVDPrefix::GetInstance().GetLibDir() +
                               "liborvd_test_module.so=trace=" + Journal() +
                               ",register=11900D/1/0/0+11900E/1/0/0,decode=11900d:11900e";
  ProgramRun prepared = RunProgram(PREPARE_WORK_DIR, {WorkDir(), TEST_MAPPING, observer});
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  WriteWholeFile(scratch_.file("global.xml"), kGlobal);
  WriteWholeFile(scratch_.file("vm.xml"), kVm);

  // Level 6 shows the reload's own lines (priority 5).
  ProgramRun start = RunProgram(KX_AM_INSTALLED, {"-d", WorkDir(), "-g", WorkDir(), "-f",
                                                  WorkFile("kx_am.ini"), "-v", "6"});
  ASSERT_EQ(start.status, 0) << start.err;
  ASSERT_TRUE(WaitUntil([&] { return PidFileNumber(pid_file_) > 0; }, 10000)) << Log();
  const pid_t monitor = PidFileNumber(pid_file_);
  watch_.Own(monitor);
  const pid_t first = Worker(1);
  ASSERT_GT(first, 0) << Log();
  ASSERT_TRUE(AwaitLog(kReady)) << Log();
  EXPECT_NE(Log().find("orvd_thread_pool_mode=1"), std::string::npos) << Log();
  ASSERT_TRUE(AwaitCommands()) << Log();

  ProgramRun vm = Client({"vm", "vm-1", scratch_.file("vm.xml")});
  EXPECT_EQ(vm.out, "seq=1 rc=0 len=0\n") << vm.err;
  // The change is only announced: the running worker applies nothing of it.
  ProgramRun global = Client({"global", scratch_.file("global.xml")});
  EXPECT_EQ(global.out, "seq=1 rc=0 len=0\n") << global.err;
  ASSERT_TRUE(AwaitLog(kRestarted)) << Log();
  EXPECT_TRUE(watch_.WaitForEnd(first, 20000));
  const pid_t second = Worker(2);
  ASSERT_GT(second, 0) << Log();
  ASSERT_TRUE(AwaitLog(kReady, 2)) << Log();
  ProgramRun stats = RunProgram(KX_AM_INSTALLED, {"-s", "x"});
  EXPECT_NE(stats.out.find("\tChange thread pool mode: 1\n"), std::string::npos) << stats.out;

  // The stored document kept the secrets encrypted and gave the new worker
  // its mode.
  const std::string stored = ReadFile(WorkFile("amgblcfg.xml"));
  EXPECT_NE(stored.find("threadPoolMode=\"2\""), std::string::npos) << stored;
  for (const char *secret : kSecrets) EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
  const std::string log = Log();
  const size_t restart = log.find(kForked, log.find(kForked) + 1);
  ASSERT_NE(restart, std::string::npos);
  const std::string after = log.substr(restart);
  EXPECT_NE(after.find("orvd_thread_pool_mode=2"), std::string::npos) << after;
  const size_t reloaded = after.find("reload all config: done");
  EXPECT_NE(reloaded, std::string::npos) << after;
  EXPECT_LT(after.find("reload all config: doing"), reloaded);
  EXPECT_EQ(after.find("could not load global config"), std::string::npos) << after;

  // Every global configuration sent came from the new worker's reload, its
  // secrets plain again; the VM's came from the agent, then from the reload.
  ASSERT_TRUE(WaitUntil([&] { return !Observed(" 0x11900d 0x132000 1").empty(); }, 10000))
      << ReadFile(Journal());
  for (const std::string &line : Observed(" 0x11900d ")) {
    for (const std::string &value :
         {std::string("conf_from_agent=0"), std::string("thread_pool_mode=2"),
          std::string("proxy_auth_pass=\"proxy-secret-one\""),
          std::string("kxm_proxy.auth_pass=\"proxy-secret-one\""),
          std::string("database_key=\"db-secret-three\""),
          std::string("zqb_server_key=\"server-secret-four\""),
          std::string("agent_harden_password=\"\""), std::string("host_name=\"host-a\"")})
      EXPECT_NE(line.find(value), std::string::npos) << value << "\n" << line;
    EXPECT_EQ(line.find("$crypto$"), std::string::npos) << line;
  }
  const std::vector<std::string> vms = Observed(" 0x11900e ");
  ASSERT_GE(vms.size(), 2u) << ReadFile(Journal());
  EXPECT_NE(vms.front().find("uuid=\"vm-1\" conf_from_agent=1"), std::string::npos) << vms.front();
  EXPECT_NE(vms.back().find("uuid=\"vm-1\" conf_from_agent=0"), std::string::npos) << vms.back();

  // The same document again matches the running mode now: applied, no
  // further restart.
  global = Client({"global", scratch_.file("global.xml")});
  EXPECT_EQ(global.out.rfind("seq=1 rc=0 ", 0), 0u) << global.out << global.err;
  ASSERT_TRUE(WaitUntil([&] { return !Observed("conf_from_agent=1 host_name").empty(); }, 10000))
      << ReadFile(Journal());
  EXPECT_EQ(Occurrences(kForked), 2) << Log();
  EXPECT_EQ(Occurrences(kRestarted), 1) << Log();

  kill(monitor, SIGTERM);
  ExpectMonitorEnded(watch_, monitor, pid_file_, [&] { return Log(); });
  EXPECT_TRUE(watch_.WaitForEnd(second, 20000));
}

}  // namespace
