// The installed kx_am scanning a directory through scan control, as the
// scan demo does: the scan demo's mapping (dispatcher, hook modules, the
// bridge's double re-applying a JSON description, scan control, the scan
// driver), a work dir W/am laid out by prepare_work_dir.sh --scan inside a
// scratch tree W, and the outcome of every demo file. Holds the
// installation; ends only the kx_am it started.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "kx_am_process.h"
#include "orvd_prefix.h"
#include "pattern_signature.h"
#include "program_run.h"

namespace {

using std::chrono::seconds;

const char kHost[] = "0000-0000-0000";
const char kDone[] = "[SCAN_DRIVER] done:";

void WriteBytes(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE((bool)out) << path;
}

// The bytes of a signature of the shipped main pattern's source.
std::string SignatureBytes(const std::string &name) {
  std::string bytes = PatternSignatureBytes(KELD_PATTERN_SOURCE, name);
  if (bytes.empty()) ADD_FAILURE() << "no signature " << name << " in " << KELD_PATTERN_SOURCE;
  return bytes;
}

// path -> action words of the driver's lines for it, in order.
std::map<std::string, std::string> ActionWords(const std::string &out) {
  std::map<std::string, std::string> words;
  for (const std::string &line : ReadLines(out)) {
    cJSON *row = cJSON_Parse(line.c_str());
    const cJSON *path = cJSON_GetObjectItemCaseSensitive(row, "path");
    const cJSON *action = cJSON_GetObjectItemCaseSensitive(row, "action");
    if (cJSON_IsString(path) && cJSON_IsString(action)) {
      std::string &seen = words[path->valuestring];
      seen += (seen.empty() ? "" : ",") + std::string(action->valuestring);
    }
    cJSON_Delete(row);
  }
  return words;
}

int CountLines(const std::vector<std::string> &lines, const std::string &text) {
  int count = 0;
  for (const std::string &line : lines) count += line.find(text) != std::string::npos;
  return count;
}

class KxAmScan : public ::testing::Test {
 protected:
  void SetUp() override {
    state_file_ = ORVDPrefix::GetInstance().GetUnixSHMPath();
    unlink(state_file_.c_str());
    ASSERT_EQ(mkdir(Files().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((Files() + "/excluded").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(w_.file("log").c_str(), 0755), 0);
  }
  void TearDown() override { unlink(state_file_.c_str()); }

  std::string Files() const { return w_.file("files"); }
  std::string Work() const { return w_.file("am"); }
  std::string Quarantine() const { return w_.file(std::string("guests/") + kHost + "/quarantined"); }
  std::string Log() const { return w_.file("log/kx_am.log"); }

  // The demo files, as scripts/demo makes them.
  void MakeFiles() {
    const std::string test_file = SignatureBytes("KELD_Test_File");
    const std::string marker = SignatureBytes("KELD_Cleanable.A");
    WriteBytes(Files() + "/readme.txt", "A plain text file.\n");
    WriteBytes(Files() + "/notes.txt", "Nothing to see here,\njust lines of text.\n");
    WriteBytes(Files() + "/test-file.com", test_file);
    ASSERT_EQ(mkdir(w_.file("tar").c_str(), 0755), 0);
    WriteBytes(w_.file("tar/inside.com"), test_file);
    ProgramRun tar = RunProgram("/bin/tar", {"-C", w_.file("tar"), "-cf", Files() + "/archive.tar", "inside.com"});
    ASSERT_EQ(tar.status, 0) << tar.err;
    WriteBytes(Files() + "/cleanable.txt", "before the marker\n" + marker + "\nafter the marker\n");
    WriteBytes(Files() + "/excluded/test-file.com", test_file);
    WriteBytes(Files() + "/oversized.bin", marker + "\n");
    ASSERT_EQ(truncate((Files() + "/oversized.bin").c_str(), 3 << 20), 0);
  }

  void WriteDescription() {
    std::string description = std::string(R"({"global": {"maxFileScanSize": 1, "maxQuarantinedFileSizeBytes": 1000000,
        "maxQuarantinedSpaceMB": 10}, "machines": [{"uuid": ")") + kHost +
                              R"(", "realtime_scan_index": 0, "profiles": [{"config_id": 7,
        "active_action_enable": 0,
        "action_by_type": [25, 25, 3, 2, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25],
        "action_2nd_by_type": [25, 25, 2, 0, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25],
        "exception_dir_list": ")" + Files() + R"(/excluded/"}]}]})";
    WriteBytes(w_.file("description.json"), description);
  }

  void Prepare() {
    const std::string lib = ORVDPrefix::GetInstance().GetLibDir();
    ProgramRun run = RunProgram(
        PREPARE_WORK_DIR,
        {"--scan", KX_INSTALLED_WORK_DIR, Work(), SCAN_DEMO_MAPPING,
         lib + "liborvd_bridge_double.so=config=" + w_.file("description.json") + ",record=" + Record(),
         lib + "liborvd_scan_driver.so=dir=" + Files() + ",threads=4,out=" + Scanned()});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  std::string Record() const { return w_.file("am/detections.jsonl"); }
  std::string Scanned() const { return w_.file("scanned.jsonl"); }

  TempDir w_;
  std::string state_file_;
};

struct Outcome {
  const char *name;
  const char *action;  // the driver's action word
  const char *after;   // "gone", "unchanged" or "cleaned"
};

TEST_F(KxAmScan, ScansTheDemoDirectoryThroughScanControl) {
  MakeFiles();
  WriteDescription();
  Prepare();
  std::map<std::string, std::string> before;
  const std::vector<Outcome> outcomes = {
      {"readme.txt", "allow", "unchanged"},
      {"notes.txt", "allow", "unchanged"},
      {"test-file.com", "deny", "gone"},
      {"archive.tar", "deny", "gone"},
      {"cleanable.txt", "allow", "cleaned"},
      {"excluded/test-file.com", "allow", "unchanged"},
      {"oversized.bin", "allow", "unchanged"},
  };
  for (const Outcome &one : outcomes) before[one.name] = ReadFile(Files() + "/" + one.name);

  KxAmProcess worker({"-n", "-v", "7", "-d", Work(), "-g", w_.file("log"), "-f", Work() + "/kx_am.ini"},
                     w_.path());
  ASSERT_TRUE(WaitForText(Log(), kDone, seconds(60))) << ReadFile(w_.file("kx_am.out")) << ReadFile(Log());
  // The detection events are sent asynchronously after each verdict.
  WaitForText(Record(), "KELD_Test_File", seconds(5));
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(20)).status, 0) << ReadFile(w_.file("kx_am.out"));

  const std::vector<std::string> lines = ReadLines(Log());
  std::map<std::string, std::string> words = ActionWords(Scanned());
  for (const Outcome &one : outcomes) {
    SCOPED_TRACE(one.name);
    const std::string path = Files() + "/" + one.name;
    EXPECT_EQ(words[path], one.action);
    const std::string after = std::string(one.after);
    if (after == "gone") {
      EXPECT_FALSE(FileExists(path));
    } else if (after == "unchanged") {
      EXPECT_EQ(ReadFile(path), before[one.name]);
    } else {
      EXPECT_TRUE(FileExists(path));
      EXPECT_EQ(ReadFile(path).find("KELD-CLEANABLE"), std::string::npos) << ReadFile(path);
    }
  }
  EXPECT_EQ(CountLines(lines, "[SCAN_DRIVER] done: files=7 allowed=5 denied=2 errors=0"), 1) << ReadFile(Log());

  // Detection events name the test signature; one .qtn copy per quarantined file.
  EXPECT_NE(ReadFile(Record()).find(R"("name":"KELD_Test_File")"), std::string::npos) << ReadFile(Record());
  ProgramRun qtn = RunProgram("/usr/bin/find", {Quarantine(), "-maxdepth", "1", "-name", "*.qtn", "-type", "f"});
  EXPECT_EQ(std::count(qtn.out.begin(), qtn.out.end(), '\n'), 2) << qtn.out;

  // The first generation's files in the work dir.
  EXPECT_EQ(ReadFile(Work() + "/pattern.info").find("kpf$zrq.010"), 0u) << ReadFile(Work() + "/pattern.info");
  const std::string engines = ReadFile(Work() + "/engines.xml");
  EXPECT_NE(engines.find("<Engines>"), std::string::npos) << engines;
  EXPECT_EQ(engines.find(R"(soname="libkeld.so" version="")"), std::string::npos) << engines;
  EXPECT_NE(engines.find(R"(soname="libqvufe.so")"), std::string::npos) << engines;

  // The configuration as scan control applied it, and the one purge of the
  // real-time caches its first generation asks of the hook module.
  for (const char *text : {"global conf (0 -> 0) is configuring...", "max file scan size: old[0] MB -> now[1] MB",
                           "vm [0000-0000-0000] conf_from_agent:0.", "vm [0000-0000-0000] is not configured by agent."})
    EXPECT_GE(CountLines(lines, text), 1) << text;
  EXPECT_EQ(CountLines(lines, "[RTHOOK] purge all cache requested by module 0x0047d000"), 1) << ReadFile(Log());
}

// --scan copies the pattern and engines.xml and makes scan control's
// directories private; a source without them is refused; without the option
// nothing beside the work dir is written.
TEST_F(KxAmScan, PrepareWithScanLaysOutScanControlsFiles) {
  ASSERT_EQ(mkdir(w_.file("empty").c_str(), 0755), 0);
  ProgramRun refused = RunProgram(PREPARE_WORK_DIR, {"--scan", w_.file("empty"), Work(), SCAN_DEMO_MAPPING});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("no main pattern file"), std::string::npos) << refused.err;

  ProgramRun plain = RunProgram(PREPARE_WORK_DIR, {Work(), SCAN_DEMO_MAPPING});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_FALSE(FileExists(Work() + "/engines.xml"));
  EXPECT_FALSE(FileExists(w_.file("guests")));

  ProgramRun scan = RunProgram(PREPARE_WORK_DIR, {"--scan", KX_INSTALLED_WORK_DIR, Work(), SCAN_DEMO_MAPPING});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(ReadFile(Work() + "/engines.xml"), ReadFile(std::string(KX_INSTALLED_WORK_DIR) + "/engines.xml"));
  EXPECT_TRUE(FileExists(Work() + "/kpf$zrq.010"));
  for (const std::string &dir : {Work() + "/ezapi/tmp", Work() + "/ezapi/hospital", w_.file("guests"),
                                 w_.file("guests/0000-0000-0000"), Quarantine()}) {
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
  }
}

}  // namespace
