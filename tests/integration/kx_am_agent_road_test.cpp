// The agent road with the installed kx_am, as scripts/demo runs it: the
// installed mapping in W/am laid out by prepare_work_dir.sh --scan inside a
// scratch tree W, the kernel hook on W/files with its injection socket, the
// host agent's listener on W's event sockets, the fixtures of agent_road/
// pushed through the command socket, real opens by a child of the test
// (where fanotify works) and injected accesses (always), the quarantine, the
// detection events, the metrics, the agent's stop command, and a second
// start on the same W that re-applies the stored configuration by itself.
// Holds the installation; ends only the processes it started, by their pids;
// the daemon logs are printed when a step differs.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_open.h"
#include "child_process.h"
#include "fanotify_probe.h"
#include "kx_am_process.h"
#include "orvd_prefix.h"
#include "pattern_signature.h"
#include "program_run.h"

namespace {

using std::chrono::seconds;

const char kHost[] = "0000-0000-0000";
const char kReady[] = "Change ORVD state ready done";
const char kRegistered[] = "[AMSCAN] Register realtime events";
const char kSecret[] = "agent-road-database-key";  // the global fixture's databaseKey

void WriteBytes(const std::string &path, const std::string &bytes) {
  FILE *out = fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr) << path;
  fwrite(bytes.data(), 1, bytes.size(), out);
  fclose(out);
}

// The host agent's listener: a program of the build running beside the
// test, ended by its own pid.
class Listener {
 public:
  Listener(const std::string &base, const std::string &out, const std::string &ready) {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
      execl(KXAGENT_CLIENT, KXAGENT_CLIENT, "listen", "--base", base.c_str(), "--json", "--ready", ready.c_str(),
            (char *)nullptr);
      _exit(127);
    }
  }
  ~Listener() { Stop(SIGKILL); }
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;

  // Its exit status after the signal, -1 when it was already waited for or
  // did not exit by itself within ten seconds.
  int Stop(int signal_number) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal_number);
    int raw = 0;
    for (int i = 0; i < 1000 && waitpid(pid_, &raw, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (kill(pid_, 0) == 0 && waitpid(pid_, &raw, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &raw, 0);
      raw = -1;
    }
    pid_ = -1;
    return raw >= 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

 private:
  pid_t pid_ = -1;
};

int CountText(const std::string &text, const std::string &part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The event lines of type 2 whose body names the test signature and path.
int DetectionEvents(const std::string &events, const std::string &path) {
  int count = 0;
  for (const std::string &line : ReadLines(events))
    count += line.find("\"type\": 2,") != std::string::npos &&
             line.find("malwareName=\\\"KELD_Test_File\\\"") != std::string::npos &&
             line.find("infectedFilePath=\\\"" + path + "\\\"") != std::string::npos;
  return count;
}

class KxAmAgentRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    state_file_ = ORVDPrefix::GetInstance().GetUnixSHMPath();
    unlink(state_file_.c_str());
    // Applying the global document rewrites the installation's agent version file.
    version_file_ = ORVDPrefix::GetInstance().GetAgentVersionFilePath();
    had_version_ = FileExists(version_file_);
    if (had_version_) version_ = ReadFile(version_file_);
    for (const char *dir : {"files", "log", "log2"}) ASSERT_EQ(mkdir(w_.file(dir).c_str(), 0755), 0) << dir;
    signature_ = PatternSignatureBytes(KELD_PATTERN_SOURCE, "KELD_Test_File");
    ASSERT_FALSE(signature_.empty()) << KELD_PATTERN_SOURCE;
    for (const char *name : {"clean.txt", "injected-clean.txt"}) WriteBytes(Files(name), "A plain text file.\n");
    for (const char *name : {"test-file.com", "injected-test.com"}) WriteBytes(Files(name), signature_);
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const char *log : {"log/kx_am.out", "log/kx_am.log", "log2/kx_am.out", "log2/kx_am.log", "events.jsonl"})
        if (FileExists(w_.file(log))) printf("--- %s ---\n%s\n", log, ReadFile(w_.file(log)).c_str());
    }
    unlink(state_file_.c_str());
    if (had_version_) {
      WriteBytes(version_file_, version_);
    } else {
      unlink(version_file_.c_str());
    }
  }

  std::string Work() const { return w_.file("am"); }
  std::string Files(const std::string &name = "") const { return w_.file("files") + (name.empty() ? "" : "/" + name); }
  std::string Quarantine() const { return w_.file(std::string("guests/") + kHost + "/quarantined"); }
  std::string Events() const { return w_.file("events.jsonl"); }

  ProgramRun Client(std::vector<std::string> request) const {
    request.insert(request.begin(), {"--dir", Work()});
    return RunProgram(KXAGENT_CLIENT, request);
  }
  ProgramRun Inject(const std::vector<std::string> &names) const {
    std::vector<std::string> args{"-s", w_.file("kh.sock")};
    for (const std::string &name : names) args.push_back(Files(name));
    return RunProgram(KH_INJECT, args);
  }
  std::vector<std::string> KxAmArgs(const std::string &log_dir) const {
    return {"-n", "-P", "1", "-v", "8", "-d", Work(), "-g", w_.file(log_dir), "-f", Work() + "/kx_am.ini"};
  }
  // Ready line in the log and a command socket that takes connections (the
  // file an earlier run left behind does not).
  bool WaitUntilReady(const std::string &log_dir) const {
    if (!WaitForText(w_.file(log_dir + "/kx_am.log"), kReady, seconds(60))) return false;
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s/am_cmd_socket", Work().c_str());
    for (int i = 0; i < 1000; ++i) {
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      bool listening = fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0;
      if (fd >= 0) close(fd);
      if (listening) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The agent's stop command (code 33) and the worker's exit status.
  void StopByTheAgent(KxAmProcess *worker) const {
    ProgramRun stop = Client({"stop"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_EQ(stop.out, "seq=1 rc=0 len=0\n");
    WorkerExit end = worker->Wait(seconds(30));
    EXPECT_EQ(end.status, 0) << "signal " << end.signal;
  }
  int QuarantinedFiles() const {
    ProgramRun qtn = RunProgram("/usr/bin/find", {Quarantine(), "-maxdepth", "1", "-name", "*.qtn", "-type", "f"});
    return (int)std::count(qtn.out.begin(), qtn.out.end(), '\n');
  }

  TempDir w_;
  std::string state_file_, version_file_, version_, signature_;
  bool had_version_ = false;
};

TEST_F(KxAmAgentRoad, TheAgentConfiguresTheDaemonWhichDeniesQuarantinesAndReportsTheTestFile) {
  const std::string lib = ORVDPrefix::GetInstance().GetLibDir();
  ProgramRun prepared = RunProgram(
      PREPARE_WORK_DIR, {"--scan", KX_INSTALLED_WORK_DIR, Work(), CORE_MAPPING,
                         lib + "liborvd_kernel_hook.so=paths=" + Files() + ",inject_sock=" + w_.file("kh.sock")});
  ASSERT_EQ(prepared.status, 0) << prepared.err;

  ProgramRun probe = RunProgram(KH_INJECT, {"--probe", w_.path()});
  const std::string refusal = FanotifyRefusal();
  EXPECT_EQ(probe.status == 0, refusal.empty()) << probe.out << refusal;
  EXPECT_EQ(probe.out.rfind(probe.status == 0 ? "fanotify available\n" : "fanotify unavailable: ", 0), 0u)
      << probe.out;
  const bool fanotify = probe.status == 0;

  Listener listener(w_.path(), Events(), w_.file("listener.ready"));
  for (int i = 0; i < 2000 && !FileExists(w_.file("listener.ready")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(FileExists(w_.file("listener.ready"))) << ReadFile(Events());
  const std::string log = w_.file("log/kx_am.log");
  {
    KxAmProcess worker(KxAmArgs("log"), w_.file("log"));
    ASSERT_TRUE(WaitUntilReady("log"));
    EXPECT_EQ(ReadFile(log).find(kRegistered), std::string::npos) << "file events before any configuration";

    // The configuration: stored (the secret encrypted, the VM document as
    // received) and applied, real-time scan loaded by the feature list and
    // registered for the file events by the VM configuration.
    ProgramRun global = Client({"global", AGENT_ROAD_FIXTURES "/am_global_config.xml"});
    EXPECT_EQ(global.out, "seq=1 rc=0 len=15\nUpdateComponent\n") << global.err;
    ProgramRun vm = Client({"vm", kHost, AGENT_ROAD_FIXTURES "/am_security_config.xml"});
    EXPECT_EQ(vm.out, "seq=1 rc=0 len=0\n") << vm.err;
    const std::string stored = ReadFile(Work() + "/amgblcfg.xml");
    EXPECT_NE(stored.find("databaseKey=\"$crypto$"), std::string::npos) << stored;
    EXPECT_EQ(stored.find(kSecret), std::string::npos) << stored;
    EXPECT_EQ(ReadFile(w_.file(std::string("guests/") + kHost + "/amvmcfg.xml")),
              ReadFile(AGENT_ROAD_FIXTURES "/am_security_config.xml"));
    ASSERT_TRUE(WaitForText(log, kRegistered, seconds(20)));

    // Real opens by a child: the clean file twice, the test file denied.
    if (fanotify) {
      EXPECT_EQ(ChildOpen(Files("clean.txt")), "ok");
      EXPECT_EQ(ChildOpen(Files("clean.txt")), "ok");
      EXPECT_EQ(ChildOpen(Files("test-file.com")), "EPERM");
      EXPECT_FALSE(FileExists(Files("test-file.com")));
    } else {
      printf("fanotify step skipped: %s\n", probe.out.c_str());
    }
    // The same road through the injection socket.
    ProgramRun injected = Inject({"injected-clean.txt", "injected-clean.txt", "injected-test.com"});
    EXPECT_EQ(injected.status, 0) << injected.err;
    EXPECT_EQ(injected.out, Files("injected-clean.txt") + " action=1\n" + Files("injected-clean.txt") +
                                " action=1\n" + Files("injected-test.com") + " action=3\n");
    EXPECT_FALSE(FileExists(Files("injected-test.com")));
    EXPECT_EQ(ReadFile(Files("clean.txt")), "A plain text file.\n");

    // One quarantined copy and one detection event per denied file.
    const int denied = fanotify ? 2 : 1;
    EXPECT_EQ(QuarantinedFiles(), denied);
    // The detection events travel asynchronously, in no fixed order.
    for (int i = 0; i < 2000 && CountText(ReadFile(Events()), "\"type\": 2,") < denied; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string events = ReadFile(Events());
    EXPECT_EQ(DetectionEvents(Events(), Files("injected-test.com")), 1) << events;
    if (fanotify) {
      EXPECT_EQ(DetectionEvents(Events(), Files("test-file.com")), 1) << events;
    }
    EXPECT_EQ(CountText(events, "\"type\": 2,"), denied) << events;

    ProgramRun metrics = Client({"metrics"});
    EXPECT_EQ(metrics.out.rfind("seq=1 rc=0 len=", 0), 0u) << metrics.err;
    EXPECT_NE(metrics.out.find("<MetricsEvent "), std::string::npos);
    EXPECT_NE(metrics.out.find("<ProcessStatus pid=\"" + std::to_string(worker.pid()) + "\""), std::string::npos)
        << metrics.out.substr(0, 2000);
    EXPECT_NE(metrics.out.find("<syncThreadPool minAllowedThreads=\"8\" maxAllowedThreads=\"64\""), std::string::npos);
    // The request itself is the one command thread, within the pushed time-out.
    EXPECT_NE(metrics.out.find("numOfActiveCmdThreads=\"1\" numOfActiveCmdThreadsOverTimeout=\"0\""),
              std::string::npos);

    StopByTheAgent(&worker);
  }
  EXPECT_EQ(listener.Stop(SIGTERM), 0) << ReadFile(Events());
  const std::string logged = ReadFile(log);
  EXPECT_NE(logged.find("liborvd_amscan.so due to feature is on"), std::string::npos);
  EXPECT_NE(logged.find("HandleGlobalConfig, Deferred Scan = 0"), std::string::npos);
  // The second open of the clean file is in the kernel's cache: one event.
  if (fanotify) {
    EXPECT_EQ(CountText(logged, "[KHOOK] open " + Files("clean.txt") + " pid="), 1);
  }

  // A second start on the same W applies the stored documents before its
  // command server starts; a clean file passes the road again.
  const std::string log2 = w_.file("log2/kx_am.log");
  {
    KxAmProcess worker(KxAmArgs("log2"), w_.file("log2"));
    ASSERT_TRUE(WaitUntilReady("log2"));
    if (fanotify) {
      EXPECT_EQ(ChildOpen(Files("clean.txt")), "ok");
    }
    ProgramRun injected = Inject({"injected-clean.txt"});
    EXPECT_EQ(injected.out, Files("injected-clean.txt") + " action=1\n") << injected.err;
    StopByTheAgent(&worker);
  }
  const std::vector<std::string> lines = ReadLines(log2);
  int at = -1;
  for (const char *text : {"reload all config: doing", "liborvd_amscan.so due to feature is on",
                           "[SCAN] vm [0000-0000-0000] conf_from_agent:0.", kRegistered,
                           "reload all config: done", "Create cmd_handler_main_thread"}) {
    int next = LineWith(lines, text, at + 1);
    EXPECT_GT(next, at) << text;
    if (next > at) at = next;
  }
  EXPECT_EQ(ReadFile(log2).find("[AMCMDIPC] could not"), std::string::npos) << "a stored document was not read";
}

}  // namespace
