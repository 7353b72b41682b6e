// The installed kx_am as a worker (-n): start-up, core events, signals and
// shut-down, against the real modules of the test mapping. Every case holds
// the installation (one state file) and ends only what it started.
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "kx_am_process.h"
#include "orvd_content_mgr.h"
#include "orvd_prefix.h"
#include "orvd_states_shm.h"
#include "program_run.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Tests take this text in the log as the end of start-up. The start order test expects it after
// the configuration reload but before the line about entering the main loop, so a signal sent on
// seeing it may arrive before the loop runs.
const char kReady[] = "Change ORVD state ready done";

// Mode "w" replaces an existing file, so a loop can write the same path again in each round. The
// fatal assertion ends only this helper; the calling test goes on.
void WriteFile(const std::string &path, const std::string &text) {
  FILE *fp = fopen(path.c_str(), "w");
  ASSERT_NE(fp, nullptr) << path;
  fputs(text.c_str(), fp);
  fclose(fp);
}

// Each test gets its own fixture object and so its own scratch directory, but the state file
// belongs to the installation and is shared by all of them. Two of these tests must therefore not
// run at the same time.
class KxAmWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    state_file_ = ORVDPrefix::GetInstance().GetUnixSHMPath();
    // The worker must not start on state that an earlier run left behind. The result is ignored
    // because having no file here is a normal case.
    unlink(state_file_.c_str());
  }
  void TearDown() override { unlink(state_file_.c_str()); }

  // A work dir "am" in the scratch directory with the mapping and an ini
  // file; the agent bridge's paths above the work dir stay in the scratch
  // directory.
  void Prepare(const std::vector<std::string> &ini_lines, const char *mapping = TEST_MAPPING) {
    // The helper program takes the work dir, then the mapping, then each ini line as an argument
    // of its own. The order is fixed by position, so new ini lines belong at the end.
    std::vector<std::string> args{WorkDir(), mapping};
    args.insert(args.end(), ini_lines.begin(), ini_lines.end());
    ProgramRun run = RunProgram(PREPARE_WORK_DIR, args);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // The test module's argument line of the ini file.
  static std::string ModuleLine(const std::string &args) {
    // The library directory is joined without a separator, so it has to end in a slash.
    // ModuleLine("stop=hang") gives "<lib dir>liborvd_test_module.so=stop=hang", and everything
    // after the first equals sign is the module's own argument text.
    return ORVDPrefix::GetInstance().GetLibDir() + "liborvd_test_module.so=" + args;
  }
  std::vector<std::string> Args(const std::vector<std::string> &extra = {}) {
    // The work dir is also given with -g, which is why LogPath() looks for kx_am.log there. A test
    // that passes another -g directory has to build the log path itself.
    std::vector<std::string> args{"-n", "-d", WorkDir(), "-g", WorkDir(),
                                  "-f", WorkFile("kx_am.ini")};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  std::string WorkDir() const { return scratch_.file("am"); }
  std::string WorkFile(const std::string &name) const { return WorkDir() + "/" + name; }
  std::string LogPath() const { return WorkFile("kx_am.log"); }
  std::string Log() const { return ReadFile(LogPath()); }
  std::vector<std::string> LogLines() const { return ReadLines(LogPath()); }
  bool LogHas(const std::string &text) const { return Log().find(text) != std::string::npos; }
  // This finds the process output only when the KxAmProcess was given scratch_.path() as its
  // output directory. That class opens the file for appending, so several runs in one test add up
  // in it.
  std::string Output() const { return ReadFile(scratch_.file("kx_am.out")); }

  // Starts, waits for the ready line, stops with the signal.
  WorkerExit RunUntilReady(const std::vector<std::string> &extra, int stop_signal = SIGTERM) {
    KxAmProcess worker(Args(extra), scratch_.path());
    // This is a non-fatal check on purpose: when the ready line never comes, the worker is still
    // signalled and waited for, and the caller still gets a WorkerExit to judge.
    EXPECT_TRUE(WaitForText(LogPath(), kReady)) << Output();
    worker.Signal(stop_signal);
    return worker.Wait(seconds(20));
  }

  TempDir scratch_;
  std::string state_file_;
};

// Lines in the order given, each after the one before.
void ExpectInOrder(const std::vector<std::string> &lines, const std::vector<std::string> &texts,
                   const std::string &log) {
  // The search for each text starts one line below the previous match: after a match at index 4
  // the next search begins at 5. So one line cannot serve two texts, other lines may lie between
  // them, and a text that occurs only earlier is reported as out of order.
  int at = 0;
  for (const std::string &text : texts) {
    int found = LineWith(lines, text, at);
    ASSERT_GE(found, 0) << "missing or out of order: " << text << "\n" << log;
    at = found + 1;
  }
}

TEST_F(KxAmWorker, StartsInStepOrderAndShutsDownInOrderOnSigtermOrSigint) {
  for (int stop_signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stop_signal);
    // SetUp runs once per test, not once per round, so the SIGINT round needs its own removal of
    // the state file that the SIGTERM round left.
    unlink(state_file_.c_str());
    Prepare({});
    // Level 7 is needed because some of the expected lines, such as "wait child threads", have
    // priority 6 and would be missing at a lower level.
    WorkerExit end = RunUntilReady({"-v", "7"}, stop_signal);
    EXPECT_EQ(end.status, 0) << "signal " << end.signal << "\n" << Output();
    std::vector<std::string> lines = LogLines();
    // Matching is case-sensitive, so "reload all config: done" and "Reload all config done" are
    // two different lines. KX_VERSION must be a string literal, as it is joined to the text before
    // it at compile time.
    ExpectInOrder(lines,
                  {"[OSSL] fips_mode=0", "Log setting: 10MB*5, queue size =10000",
                   "using parameter dir = " + WorkDir(), "orvd_version=" KX_VERSION,
                   "orvd_sync_process_tp_cnt=8", "Init ORVD states successfully",
                   "reload all config: doing", "reload all config: done",
                   "[MAIN] send event 0x0013200e to 0x00132000 ok", "Reload all config done",
                   kReady, "wxLogging has been initialized entering main loop",
                   "event is received. exit application",
                   "Create main_exit thread successfully", "wait child threads",
                   "Deinit ORVD states successfully", "[OSSL] cleanup doing",
                   "[OSSL] ATEXIT callback executed", "[OSSL] cleanup done", "| end |"},
                  Log());
    // The signal thread logs its line after sending the exit event, so the
    // main thread's answer may come first: only the start must lie before it.
    EXPECT_GT(LineWith(lines, "shutdown process"), LineWith(lines, kReady));
    // The bridge's state-ready answer comes after its reload.
    EXPECT_GT(LineWith(lines, "Create cmd_handler_main_thread"),
              LineWith(lines, "Reload all config done"));
    EXPECT_TRUE(LogHas("wxLogging has been initialized entering main loop | orvd_wx_log.cpp"));
    // After the shut-down the dump must show the dispatcher as stopped and no longer as started.
    // It therefore has to replace the entry written while running, not add a second one below it.
    EXPECT_EQ(ReadFile(WorkFile("modules.dmp")).find("[STARTED] MID=0x00119000"),
              std::string::npos);
    EXPECT_NE(ReadFile(WorkFile("modules.dmp")).find("[STOPPED] MID=0x00119000"),
              std::string::npos)
        << ReadFile(WorkFile("modules.dmp"));
  }
}

TEST_F(KxAmWorker, ModulesDumpListsTheDispatcherStartedWhileRunning) {
  // The dump is read between the ready line and SIGTERM, because the shut-down changes the
  // dispatcher's entry from started to stopped.
  Prepare({});
  KxAmProcess worker(Args(), scratch_.path());
  ASSERT_TRUE(WaitForText(LogPath(), kReady)) << Output();
  EXPECT_NE(ReadFile(WorkFile("modules.dmp")).find("[STARTED] MID=0x00119000"),
            std::string::npos)
      << ReadFile(WorkFile("modules.dmp"));
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(20)).status, 0);
}

TEST_F(KxAmWorker, WithoutAStateFileTheWorkerLeavesOneOfTheBlocksFullSize) {
  Prepare({});
  // This guards the precondition: if a state file were already there, its size at the end would
  // not show that the worker had created it.
  ASSERT_FALSE(FileExists(state_file_));
  EXPECT_EQ(RunUntilReady({}).status, 0) << Output();
  struct stat attributes;
  ASSERT_EQ(stat(state_file_.c_str(), &attributes), 0);
  EXPECT_EQ((size_t)attributes.st_size, sizeof(orvd_states_block));
}

TEST_F(KxAmWorker, ChangeOfThreadPoolModeStoresRestartReasonThreeAndEndsWithZero) {
  // The test module raises the core event itself, so the test sends no signal and does not wait
  // for the ready line. The worker has to end on its own within the 20 seconds of Wait.
  Prepare({ModuleLine("core_event=100403,delay_ms=50")});
  KxAmProcess worker(Args(), scratch_.path());
  WorkerExit end = worker.Wait(seconds(20));
  EXPECT_EQ(end.status, 0) << "signal " << end.signal << "\n" << Output();
  EXPECT_TRUE(LogHas("Change thread pool mode, exit application")) << Log();
  // The counters are read by a second kx_am after the worker has ended, so they must outlive it.
  // The exact count of 1 holds only when no count from an earlier run is left.
  ProgramRun stats = RunProgram(KX_AM_INSTALLED, {"-s", "x"});
  EXPECT_NE(stats.out.find("Restart reason (3) count:"), std::string::npos) << stats.out;
  EXPECT_NE(stats.out.find("\tChange thread pool mode: 1\n"), std::string::npos) << stats.out;
}

// The payload is read as hex: "7AB000" comes back as module ID 0x007ab000, while the five
// characters of "short" count as 2 bytes, too few for an ID.
TEST_F(KxAmWorker, ReloadEventsForUnknownIdsOrShortPayloadsLeaveTheLoopRunning) {
  const struct {
    const char *payload;
    const char *logged;
  } cases[] = {
      {"7AB000", "[MODULE] Invalid module ID (0x007ab000) requested"},
      {"short", "reload module event without a module id (2 bytes), ignored"},
      {"", "reload module event without a module id (0 bytes), ignored"},
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.payload);
    // The colon is added only in front of a payload. The empty case thus becomes
    // "core_event=100402" with nothing after it, which tests an event without data.
    Prepare({ModuleLine(std::string("core_event=100402") + (*one.payload ? ":" : "") +
                        one.payload)});
    KxAmProcess worker(Args(), scratch_.path());
    ASSERT_TRUE(WaitForText(LogPath(), one.logged)) << Log();
    worker.Signal(SIGTERM);
    EXPECT_EQ(worker.Wait(seconds(20)).status, 0) << Output();
    // The exit line shows that the main loop still took events after the bad one; a zero status
    // alone would not tell that.
    EXPECT_TRUE(LogHas("event is received. exit application"));
  }
}

TEST_F(KxAmWorker, UserSignalsMoveTheDebugLevelWithThePriorityZeroLine) {
  Prepare({});
  KxAmProcess worker(Args({"-v", "5"}), scratch_.path());
  ASSERT_TRUE(WaitForText(LogPath(), kReady)) << Output();
  for (const char *line : {"debug_level changed: 5->6", "debug_level changed: 6->7",
                           "debug_level changed: 7->8"}) {
    // One signal at a time, each followed by a wait for its log line. Standard signals do not
    // queue, so two SIGUSR1 pending together could be delivered as one and the level would rise by
    // 1 instead of 2.
    worker.Signal(SIGUSR1);
    ASSERT_TRUE(WaitForText(LogPath(), line, seconds(10))) << Log();
  }
  worker.Signal(SIGUSR2);
  ASSERT_TRUE(WaitForText(LogPath(), "debug_level changed: 8->7", seconds(10))) << Log();
  // Level 7 shows priority 6: the shut-down's "wait child threads".
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(20)).status, 0);
  EXPECT_TRUE(LogHas("wait child threads")) << Log();
}

// A line is logged when its priority is below the debug level: priority 2 shows at level 5 but not
// at level 2. Both rounds use the same log path, so the second passes only if the lines of the
// first are gone by then.
TEST_F(KxAmWorker, WxRecordsBecomePriorityTwoLinesWithoutDebugRecords) {
  for (const char *level : {"5", "2"}) {
    SCOPED_TRACE(level);
    Prepare({ModuleLine("wx_log=1,delay_ms=100")});
    KxAmProcess worker(Args({"-v", level}), scratch_.path());
    if (std::string(level) == "5") {
      ASSERT_TRUE(WaitForText(LogPath(), "wx message")) << Log();
    } else {
      // Nothing reaches the log at level 2; the module's trace is not needed:
      // wait long enough for the records and the loop's flush.
      std::this_thread::sleep_for(milliseconds(800));
    }
    worker.Signal(SIGTERM);
    EXPECT_EQ(worker.Wait(seconds(20)).status, 0) << Output();
    // The log is read only after Wait has returned, when the worker can write no more, so a
    // missing line is really missing and not just late.
    std::string log = Log();
    bool shown = std::string(level) == "5";
    for (const char *kind : {"warning", "info", "message"}) {
      std::string line = std::string("[kx_am/2] | test module 0x7ff000 wx ") + kind +
                         " | orvd_wx_log.cpp:";
      // One comparison serves both rounds: the line must be present when shown is true and absent
      // when it is false.
      EXPECT_EQ(log.find(line) != std::string::npos, shown) << kind << "\n" << log;
    }
    // These two hold at both levels: debug records are dropped, and a warning is not written with
    // a "Warning:" prefix of its own.
    EXPECT_EQ(log.find("wx debug"), std::string::npos);
    EXPECT_EQ(log.find("Warning:"), std::string::npos);
  }
}

TEST_F(KxAmWorker, ModuleHangingInStopEndsWithOneAfterTheExitTimeout) {
  // Without a timeout in the ini file the default of 5 seconds applies, and "0" means ending at
  // once, not waiting for ever.
  const struct {
    const char *timeout;  // ini value, or nullptr for the default
    int seconds;
  } cases[] = {{"1", 1}, {"0", 0}, {nullptr, 5}};
  for (const auto &one : cases) {
    SCOPED_TRACE(one.seconds);
    std::vector<std::string> ini{ModuleLine("stop=hang")};
    if (one.timeout != nullptr) ini.push_back(std::string("main=orvd_exit_timeout=") + one.timeout);
    Prepare(ini);
    KxAmProcess worker(Args(), scratch_.path());
    ASSERT_TRUE(WaitForText(LogPath(), kReady)) << Output();
    // The clock starts before the signal is sent, so the measured time includes the whole timeout
    // and the lower bound cannot fail by a small margin. The upper bound leaves 4 seconds for a
    // slow machine: the default case must end after at least 5 and in less than 9.
    auto start = std::chrono::steady_clock::now();
    worker.Signal(SIGTERM);
    WorkerExit end = worker.Wait(seconds(20));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(end.status, 1) << "signal " << end.signal;
    EXPECT_GE(took, seconds(one.seconds));
    EXPECT_LT(took, seconds(one.seconds + 4));
    std::vector<std::string> lines = LogLines();
    // Calling back() on an empty vector is undefined behaviour, so an empty log has to end the
    // test here.
    ASSERT_FALSE(lines.empty());
    // The line of main_exit must be the very last one, which shows that the process ended there
    // and the normal shut-down did not carry on after it.
    EXPECT_NE(lines.back().find("[MainExit] << main_exit"), std::string::npos) << Log();
    char countdown[64];
    snprintf(countdown, sizeof countdown, "[MainExit] >> main_exit Countdown %d", one.seconds);
    EXPECT_TRUE(LogHas(countdown)) << Log();
  }
}

TEST_F(KxAmWorker, StartUpFailuresEndWithOneAndTheirMessage) {
  const std::string garbage = scratch_.file("garbage.cfg");
  {
    FILE *fp = fopen(garbage.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fputs("not a mapping at all", fp);
    fclose(fp);
  }
  // Each row breaks one thing and names the log text that must explain it. To add a failure, add a
  // row; with_mapping and garbage_mapping choose what happens to the mapping file.
  const struct {
    const char *name;
    std::vector<std::string> ini;
    std::vector<std::string> options;
    bool with_mapping;
    bool garbage_mapping;
    const char *logged;
  } cases[] = {
      {"no mapping", {}, {}, false, false, "feature_set_mapping.cfg"},
      {"undecryptable mapping", {}, {}, true, true, "Parse XML buffer failed"},
      {"module init fails", {ModuleLine("init=null")}, {}, true, false, "Init plugins failed, abort"},
      {"module start fails", {ModuleLine("start=fail")}, {}, true, false, "Start plugins failed, abort"},
      {"refused key file", {"main=content_key_file=/nonexistent/kx.key"}, {}, true, false,
       "Content key file /nonexistent/kx.key refused"},
      {"fips", {}, {"-F"}, true, false, "OSSL_PROVIDER_available(fips)=0"},
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.name);
    Prepare(one.ini, one.garbage_mapping ? garbage.c_str() : TEST_MAPPING);
    // Prepare is always given a mapping, so the case without one is made by deleting the copy from
    // the work dir afterwards.
    if (!one.with_mapping) unlink(WorkFile("feature_set_mapping.cfg").c_str());
    KxAmProcess worker(Args(one.options), scratch_.path());
    WorkerExit end = worker.Wait(seconds(20));
    // Exactly 1 is expected, not just any failure: KxAmProcess ends its child with 127 when the
    // program cannot be executed, and a signal gives -1.
    EXPECT_EQ(end.status, 1) << "signal " << end.signal << "\n" << Output();
    EXPECT_TRUE(LogHas(one.logged)) << Log();
    EXPECT_FALSE(LogHas(kReady));
  }
}

TEST_F(KxAmWorker, StartAndStopCyclesNeverEndBySignal) {
  // The test does not remove the state file between the cycles, unlike the start order test, so a
  // later cycle can also meet what the one before it left.
  for (int cycle = 0; cycle < 4; ++cycle) {
    SCOPED_TRACE(cycle);
    Prepare({});
    WorkerExit end = RunUntilReady({});
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.status, 0) << Output();
  }
}

TEST_F(KxAmWorker, RunsInTheInstallationsOwnWorkDirectory) {
  // The work dir the installation fixture laid out, its ini file and mapping.
  KxAmProcess worker({"-n", "-g", scratch_.path()}, scratch_.path());
  // Only the log goes to the scratch directory here. LogPath() and WorkFile() would point into
  // "am", which this test never prepares.
  const std::string log = scratch_.file("kx_am.log");
  ASSERT_TRUE(WaitForText(log, kReady)) << Output();
  EXPECT_NE(ReadFile(log).find("using parameter dir = " + ORVDPrefix::GetInstance().GetWorkDir()),
            std::string::npos)
      << ReadFile(log);
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(20)).status, 0) << Output();
}

TEST_F(KxAmWorker, HookSupportRunsTheInitScriptWithStopAllFirst) {
  std::string record = ORVDPrefix::GetInstance().GetWorkDir() + "kx_am.init.record";
  // An old record would satisfy the check below even if the script had not run, so it goes first.
  // It lies in the installation's work dir, which outlives the test, hence the second removal at
  // the end.
  unlink(record.c_str());
  Prepare({});
  EXPECT_EQ(RunUntilReady({"-R"}).status, 0) << Output();
  EXPECT_NE(ReadFile(record).find(" stopAll\n"), std::string::npos) << ReadFile(record);
  EXPECT_TRUE(LogHas("orvd_rthook_support=1")) << Log();
  unlink(record.c_str());
}

TEST_F(KxAmWorker, TheCoreMappingOfTheInstallationRunsTheBridge) {
  Prepare({}, CORE_MAPPING);
  KxAmProcess worker(Args(), scratch_.path());
  ASSERT_TRUE(WaitForText(LogPath(), kReady)) << Output();
  ASSERT_TRUE(WaitForText(LogPath(), "Create cmd_handler_main_thread to accept IPC commands"))
      << Log();
  // The command thread binds the socket right after it starts.
  const std::string socket_path = WorkFile("am_cmd_socket");
  // Zeroed so that st_mode is defined when stat never succeeds; S_ISSOCK then fails instead of
  // reading garbage. The loop waits at most about 5 seconds, 100 tries of 50 ms.
  struct stat attributes = {};
  for (int i = 0; i < 100 && stat(socket_path.c_str(), &attributes) != 0; ++i)
    std::this_thread::sleep_for(milliseconds(50));
  ASSERT_TRUE(S_ISSOCK(attributes.st_mode)) << Log();
  EXPECT_EQ(attributes.st_mode & 0777, 0600u);
  ProgramRun status = RunProgram(KXAGENT_CLIENT, {"--dir", WorkDir(), "kxva-status"});
  EXPECT_EQ(status.status, 0) << status.out << status.err;
  // rfind with position 0 tests for a prefix. The rc value after it is left open, since the test
  // wants an answer to the first command and not a particular result.
  EXPECT_EQ(status.out.rfind("seq=1 rc=", 0), 0u) << status.out;
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(20)).status, 0) << Output();
  EXPECT_FALSE(LogHas("Event to module ID 0x00132000 is not found")) << Log();
}

// The work-dir helper must not take the pid and state files from under a
// running daemon; a pid file naming anything else is stale and goes.
TEST_F(KxAmWorker, PrepareWorkDirRefusesWhileThePidFileNamesARunningKxAm) {
  // The worker runs in its own work dir while the pid file is written by hand into another
  // directory. The helper's answer can therefore depend only on which process the file names.
  Prepare({});
  KxAmProcess worker(Args(), scratch_.path());
  ASSERT_TRUE(WaitForText(LogPath(), kReady)) << Output();
  TempDir other;
  const std::string pid_file = other.file("kx_am.pid");
  const std::string state_file = other.file("kx_am.shm");
  // The refusal row has to stay first. The accepted rows create kx_am.ini in the shared directory
  // and nothing removes it, so a later refusal would find the file there and fail the check that
  // none was written.
  const struct {
    std::string pid_text;
    int status;
  } cases[] = {
      {std::to_string(worker.pid()) + "\n", 1},
      {std::to_string(getpid()) + "\n", 0},  // alive, but not kx_am
      {"kx_am\n", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pid_text);
    // Both files are written anew in each round, because an accepted run has deleted them.
    WriteFile(pid_file, c.pid_text);
    WriteFile(state_file, "state");
    ProgramRun run = RunProgram(PREPARE_WORK_DIR, {other.path(), TEST_MAPPING, "main=debug_level=7"});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(FileExists(pid_file), c.status != 0);
    EXPECT_EQ(FileExists(state_file), c.status != 0);
    EXPECT_EQ(FileExists(other.file("kx_am.ini")), c.status == 0);
    if (c.status != 0) {
      EXPECT_NE(run.err.find("kx_am (pid " + std::to_string(worker.pid()) + ") is running with " +
                             pid_file + "; stop it first"),
                std::string::npos)
          << run.err;
    }
  }
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(20)).status, 0) << Output();
}

// Real-time scan listed under TEST in a mapping of the test's own: loaded,
// started, its arguments from the ini file logged.
TEST_F(KxAmWorker, LoadsAndStartsRealTimeScanListedUnderTest) {
  const std::string plain = scratch_.file("amscan_mapping.xml");
  const std::string mapping = scratch_.file("amscan_mapping.cfg");
  WriteFile(plain,
            "<?xml version=\"1.0\"?>\n<feature_set_mapping>\n  <product platform=\"1\">\n"
            "    <feature name=\"CORE\">\n"
            "      <module name=\"liborvd_dispatcher.so\" id=\"0x119000\" args=\"\"/>\n"
            "    </feature>\n    <feature name=\"TEST\">\n"
            "      <module name=\"liborvd_amscan.so\" id=\"0x500400\" args=\"\"/>\n"
            "    </feature>\n  </product>\n</feature_set_mapping>\n");
  // The worker expects an encrypted mapping, so the XML is written in plain form first and
  // encrypted into the file that Prepare receives.
  ASSERT_TRUE(ContentMgr::GetInstance().EncryptFile(plain.c_str(), mapping.c_str()));
  const std::string args = ORVDPrefix::GetInstance().GetLibDir() +
                           "liborvd_amscan.so=deferred_scan_workers=3,containerImg=/opt/engine";
  Prepare({args}, mapping.c_str());
  KxAmProcess worker(Args({"-P", "1", "-v", "7"}), scratch_.path());
  ASSERT_TRUE(WaitForText(LogPath(), kReady)) << Output();
  EXPECT_NE(ReadFile(WorkFile("modules.dmp")).find("[STARTED] MID=0x00500400"), std::string::npos)
      << ReadFile(WorkFile("modules.dmp"));
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(20)).status, 0) << Output();
  // Only the worker count and containerImg come from the ini line; values such as the queue size
  // of 16384 must appear without being set. Texts match as substrings, so "containerStorage="
  // accepts any value after it.
  ExpectInOrder(LogLines(),
                {"deferred_scan_enable=-1", "deferred_scan_workers=3", "deferred_scan_queue_size=16384",
                 "_deferred_scan_pause_interval=150000", "_deferred_scan_rest_interval=10000",
                 "isContainerCheckEnabled=1", "containerImg=/opt/engine", "containerStorage=",
                 "[AMSCAN] AMSCAN is inited"},
                Log());
}

}  // namespace
