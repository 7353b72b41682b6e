// The engine manager: patterns loaded in order and recorded, refused builds
// that leave no handle, cloud mode, the custom lists as the engine gets
// them, and instances deleted in any order.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine_workdir.h"
#include "keld_test.h"
#include "log_capture.h"
#include "orvd_pluv.h"
#include "record_log_lines.h"
#include "sctrl_engine.h"

namespace {

using engine_workdir::ListEntry;
using engine_workdir::SigLine;
using engine_workdir::WorkDir;

// Takes each digest byte high half first, so 0xa5 becomes "a5" and a SHA-1 gives 40 lower-case
// characters. The list entries are written with this form; the engine manager's dump prints upper
// case, which the list test has to allow for.
std::string Sha1Hex(const std::string &data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; i++) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

// Counts live engine handles around each test. A body has to delete its managers itself, because
// the count is compared before the members are destroyed.
class EngineManagerTest : public ::testing::Test {
 protected:
  // The baseline is taken before any manager exists, so a master or instance handle left open
  // later shows up as a difference. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(wd_.entered());
    orvd_log_mask = 0xff;
    baseline_ = keld_test_live_handles();
  }
  void TearDown() override { EXPECT_EQ(keld_test_live_handles(), baseline_); }

  bool Logged(const std::string &text) const { return engine_workdir::Logged(log_, text); }
  void WriteMain() { wd_.WritePattern("kpf$zrq.", 11, SigLine("Test.Main", "MAINSIG")); }

  WorkDir wd_;
  LogCapture log_;
  // Compared both in TearDown and inside the loops of some tests, where a mismatch is tied to the
  // round that caused it.
  int baseline_ = 0;
};

TEST_F(EngineManagerTest, LoadsThePresentPrefixesInOrderAndRecordsThem) {
  // Older file of the same prefix as the one WriteMain() puts down. The record must name 011 and
  // leave 010 out.
  wd_.WritePattern("kpf$zrq.", 10, SigLine("Test.Old", "OLDSIG"));
  WriteMain();
  wd_.WritePattern("qvwhite.", 2, SigLine("Test.White", "WHITESIG"));
  wd_.WritePattern("zqwpat.", 3, SigLine("Test.Script", "SCRIPTSIG"));
  wd_.WriteEnginesXml();

  // The second round proves the truncation: a record that was appended to would hold six lines
  // here instead of three.
  for (int round = 0; round < 2; round++) {
    scanctrl_am_engine_manager_t *manager = am_engine_manager_new(0, nullptr);
    ASSERT_NE(manager, nullptr);
    EXPECT_STREQ(am_engine_manager_check(manager), "scanctrl_am_engine_manager_t");
    // Truncated on every build: one line per file loaded, newest file only.
    EXPECT_EQ(wd_.PatternInfoLines(),
              (std::vector<std::string>{"kpf$zrq.011", "qvwhite.002", "zqwpat.003"}));
    uint32_t version = 0;
    EXPECT_EQ(EZGetPatternProperty(manager->master_handle, EZPP_QUERY_VERSION, "kpf$zrq.",
                                   &version), 0);
    // File number 11 counts in hundreds on top of 100000: 100000 + 11 * 100 = 101100, which the
    // log shows as 1.011.00.
    EXPECT_EQ(version, 100000u + 1100u);
    // No qvblack. file was written. The build goes on without it, and asking for its version gives
    // a negative code.
    EXPECT_LT(EZGetPatternProperty(manager->master_handle, EZPP_QUERY_VERSION, "qvblack.",
                                   &version), 0);
    am_engine_manager_delete(manager);
  }
  // The stand-in's minor 12 is shown with three digits.
  EXPECT_EQ(wd_.EngineVersionInXml(), "1.120.1047");
  EXPECT_TRUE(Logged("[SCAN] EZAPI engine: 1.120.1047"));
  EXPECT_TRUE(Logged("[SCAN] EZAPI pattern qvblack. not found."));
  EXPECT_TRUE(Logged("[SCAN] EZAPI pattern kpf$zrq. 011 found."));
  EXPECT_TRUE(Logged("[SCAN] (1) kpf$zrq Ptn Ver = 1.011.00"));
  EXPECT_TRUE(Logged("[SCAN] EZAPI(0)[Virus] orvd:(2)[Virus]"));
  EXPECT_TRUE(Logged("[load_tailorward_list] No QHW rules configured."));
  EXPECT_TRUE(Logged("[load_tailorward_list] No UDF rules configured."));
}

TEST_F(EngineManagerTest, UnknownMajorTypesAreReportedAndDoNotStopTheBuild) {
  // The third argument puts a type name the manager does not know into the pattern. The main
  // pattern is the one file written, so the build depends on it alone.
  wd_.WritePattern("kpf$zrq.", 11, SigLine("Test.Odd", "ODDSIG", "NoSuchType"));
  scanctrl_am_engine_manager_t *manager = am_engine_manager_new(0, nullptr);
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(Logged("[SCAN] BUG!!! (0) Name:NoSuchType"));
  am_engine_manager_delete(manager);
}

// Covers both ways to refuse a build: the main pattern is missing, or a file that is present
// cannot be read. The black, white and script patterns may be absent, but if present they must
// load.
TEST_F(EngineManagerTest, RefusedBuildsLeaveNoHandleAndKeepNoRecord) {
  struct Case {
    const char *name;
    // Whether a readable main pattern is written. It is false for "main unreadable", where the
    // broken file is the one candidate for that prefix.
    bool main;
    const char *broken;  // prefix of a file that exists but cannot be read
    const char *logged;
  };
  const Case cases[] = {
      {"no main pattern", false, nullptr, "[SCAN] EZAPI pattern not found.kpf$zrq."},
      {"main unreadable", false, "kpf$zrq.", "[SCAN] EZReadVirusPattern() failed. error: kpf$zrq. -6"},
      {"black list unreadable", true, "qvblack.", "[SCAN] EZReadVirusPattern() failed. error: qvblack. -6"},
      {"white list unreadable", true, "qvwhite.", "[SCAN] EZReadVirusPattern() failed. error: qvwhite. -6"},
      {"script pattern unreadable", true, "zqwpat.", "[SCAN] EZReadVirusPattern() failed. error: zqwpat. -6"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A directory per case keeps the files apart. In a shared one the broken kpf$zrq. number 20
    // would outrank the good number 11 and refuse the later cases for the wrong reason.
    WorkDir wd;
    ASSERT_TRUE(wd.entered());
    if (c.main) wd.WritePattern("kpf$zrq.", 11, SigLine("Test.Main", "MAINSIG"));
    if (c.broken != nullptr) wd.WriteBrokenPattern(c.broken, 20);
    EXPECT_EQ(am_engine_manager_new(0, nullptr), nullptr);
    // Checked in each round, since a master handle opened before the failing read has to be closed
    // again on the way out.
    EXPECT_EQ(keld_test_live_handles(), baseline_);
    // The capture is shared by all cases, which works because each case expects a text that no
    // other case produces.
    EXPECT_TRUE(Logged(c.logged));
  }
}

TEST_F(EngineManagerTest, CloudModeLoadsTheCloudPatternAndHandsEveryInstanceTheCloudHandle) {
  wd_.WritePattern("pluv$oth.", 4, SigLine("Test.Cloud", "CLOUDSIG"));
  // The main pattern is there too, yet the record below lists pluv$oth.004 alone: in cloud mode it
  // takes the place of the usual set.
  WriteMain();
  // Never looked for in cloud mode: a file that cannot be read does no harm.
  wd_.WriteBrokenPattern("zqwpat.", 5);
  // Instances hand back this very address, so the structure has to outlive the manager that was
  // given it.
  EZ_PLUV_HANDLE cloud = {sizeof(EZ_PLUV_HANDLE), 1, nullptr};
  scanctrl_am_engine_manager_t *manager = am_engine_manager_new(1, &cloud);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(wd_.PatternInfoLines(), (std::vector<std::string>{"pluv$oth.004"}));
  wd_.Profile();
  // A second profile that differs in heuristic_level, so that the start call has two instances to
  // build and the loop can look at both.
  wd_.Profile([](orvd_am_config *p) { p->heuristic_level = 3; });
  EXPECT_EQ(am_vm_engine_manager_start(wd_.configs(), manager), 0);
  ASSERT_EQ(g_list_length(manager->engines), 2u);
  for (GList *item = manager->engines; item != nullptr; item = item->next) {
    auto *engine = static_cast<scanctrl_am_engine_t *>(item->data);
    // Starts as null, so finding &cloud afterwards means the engine wrote it.
    const void *handed = nullptr;
    ASSERT_EQ(EZGetConfigEx(engine->handle, EZCFG_PLUV_HANDLE, &handed, nullptr), 0);
    EXPECT_EQ(handed, &cloud);
  }
  am_engine_manager_delete(manager);

  // Outside cloud mode the instance gets none, even when one is offered.
  wd_.WritePattern("zqwpat.", 6, SigLine("Test.Script", "SCRIPTSIG"));
  // The readable zqwpat. 006 written just above outranks the broken 005. Without it this build
  // would be refused, because outside cloud mode the script pattern is read.
  manager = am_engine_manager_new(0, &cloud);
  ASSERT_NE(manager, nullptr);
  scanctrl_am_engine_t *engine = am_engine_new(manager, wd_.Profile());
  ASSERT_NE(engine, nullptr);
  // Starts as the cloud address this time, the reverse of the loop above: a null result must have
  // been written by the engine and cannot be a leftover.
  const void *handed = &cloud;
  EXPECT_EQ(EZGetConfigEx(engine->handle, EZCFG_PLUV_HANDLE, &handed, nullptr), 0);
  EXPECT_EQ(handed, nullptr);
  EXPECT_TRUE(Logged("[SCAN] pengine_manager->m_ppluv_handle == NULL"));
  am_engine_manager_delete(manager);
}

TEST_F(EngineManagerTest, InstanceSharesThePatternsAndHoldsItsProfile) {
  WriteMain();
  scanctrl_am_engine_manager_t *manager = am_engine_manager_new(0, nullptr);
  ASSERT_NE(manager, nullptr);
  scanctrl_am_config_info_t *first = wd_.Profile();
  // A different scan_mode gives the second instance a value of its own, read back from b below.
  scanctrl_am_config_info_t *second = wd_.Profile([](orvd_am_config *p) { p->scan_mode = 3; });
  scanctrl_am_engine_t *a = am_engine_new(manager, first);
  scanctrl_am_engine_t *b = am_engine_new(manager, second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(am_engine_check(a), "scanctrl_am_engine_t");
  EXPECT_EQ(g_list_nth_data(manager->engines, 0), b);  // newest first
  EXPECT_EQ(first->engine, a);
  // Each live instance of a profile adds one reference; the second instance belongs to another
  // profile and does not count here.
  EXPECT_EQ(first->ref_count.load(), 1);
  EXPECT_EQ(a->config_info, first);
  EXPECT_EQ(b->scan_mode, 3u);
  uint32_t version = 0;
  // The instance is asked, not the master. It has read no file itself, so the version 101100 must
  // have come over from the manager's master handle.
  EXPECT_EQ(EZGetPatternProperty(a->handle, EZPP_QUERY_VERSION, "kpf$zrq.", &version), 0);
  EXPECT_EQ(version, 101100u);
  // Takes the two instances down with the manager, so a and b are dangling from here on. The
  // profile record stays valid and is read again to see that its link and reference were dropped.
  am_engine_manager_delete(manager);
  EXPECT_EQ(first->engine, nullptr);
  EXPECT_EQ(first->ref_count.load(), 0);
  EXPECT_TRUE(Logged("[SCAN] am_engine_manage count=2"));
  EXPECT_TRUE(Logged("[SCAN] am_engine_manage clean count=2"));
}

TEST_F(EngineManagerTest, FailingInstanceLeavesNoHandleAndNoReference) {
  WriteMain();
  scanctrl_am_engine_manager_t *manager = am_engine_manager_new(0, nullptr);
  ASSERT_NE(manager, nullptr);
  // Without the master's patterns the instance cannot be completed.
  ASSERT_EQ(EZQuit(manager->master_handle), 0);
  // Counted after the master was closed, so the figure is what must remain once the instance's own
  // handle has been opened and closed again.
  int before = keld_test_live_handles();
  scanctrl_am_config_info_t *info = wd_.Profile();
  EXPECT_EQ(am_engine_new(manager, info), nullptr);
  EXPECT_EQ(keld_test_live_handles(), before);
  EXPECT_EQ(info->engine, nullptr);
  EXPECT_EQ(info->ref_count.load(), 0);
  // The failed instance was not linked into the list either, so deleting the manager later does
  // not meet a half-built record.
  EXPECT_EQ(manager->engines, nullptr);
  EXPECT_TRUE(log_.contains("am_vm_engine_manager_init(): EZReadVirusPattern() failed. error code: -4"));
  EXPECT_EQ(am_engine_new(nullptr, info), nullptr);
  // The delete has to cope with a master handle that is already closed; TearDown then compares the
  // count with the baseline.
  am_engine_manager_delete(manager);
}

// A profile names one engine but counts references from all of them. Each order must clear the
// name exactly when the named instance goes, and bring the count to zero with the last one.
TEST_F(EngineManagerTest, DeletingInstancesAndManagersInAnyOrderLeavesNothingBehind) {
  WriteMain();
  enum Order { kManagersOnly, kInstanceFirst, kOlderManagerFirst, kNewerManagerFirst };
  for (Order order : {kManagersOnly, kInstanceFirst, kOlderManagerFirst, kNewerManagerFirst}) {
    SCOPED_TRACE(order);
    // Levels 10 to 13 give each round a profile with settings of its own, so no round builds on
    // the record of the one before.
    scanctrl_am_config_info_t *info = wd_.Profile([order](orvd_am_config *p) {
      p->heuristic_level = (uint16_t)(10 + order);
    });
    // Two generations, each with its instance of the same profile.
    scanctrl_am_engine_manager_t *older = am_engine_manager_new(0, nullptr);
    scanctrl_am_engine_manager_t *newer = am_engine_manager_new(0, nullptr);
    ASSERT_NE(older, nullptr);
    ASSERT_NE(newer, nullptr);
    scanctrl_am_engine_t *old_engine = am_engine_new(older, info);
    scanctrl_am_engine_t *new_engine = am_engine_new(newer, info);
    ASSERT_NE(new_engine, nullptr);
    // The profile names the instance built last, whichever manager owns it.
    ASSERT_EQ(info->engine, new_engine);
    // One reference from each generation. If the older instance had failed to build, the count
    // would be 1.
    EXPECT_EQ(info->ref_count.load(), 2);
    switch (order) {
      case kManagersOnly:
        am_engine_manager_delete(older);
        am_engine_manager_delete(newer);
        break;
      case kInstanceFirst:
        // As the collection of an unused profile does it.
        newer->engines = g_list_remove(newer->engines, new_engine);
        // Unlinked first, because the manager's delete walks its list and would otherwise meet
        // this freed record again. The profile's name is cleared at once, although the older
        // instance still holds a reference.
        am_engine_delete(new_engine);
        EXPECT_EQ(info->engine, nullptr);
        am_engine_manager_delete(newer);
        am_engine_manager_delete(older);
        break;
      case kOlderManagerFirst:
        am_engine_manager_delete(older);
        // The older instance was not the one the profile names.
        EXPECT_EQ(info->engine, new_engine);
        (void)old_engine;
        am_engine_manager_delete(newer);
        break;
      case kNewerManagerFirst:
        // The named instance goes first, so the profile names nothing while the older one lives
        // on. Deleting the older manager afterwards must take that null link in its stride.
        am_engine_manager_delete(newer);
        EXPECT_EQ(info->engine, nullptr);
        am_engine_manager_delete(older);
        break;
    }
    EXPECT_EQ(info->engine, nullptr);
    EXPECT_EQ(info->ref_count.load(), 0);
    EXPECT_EQ(keld_test_live_handles(), baseline_);
  }
}

// A record carries its own type name, and the checks compare it before anything is touched. A
// profile record passed as an engine or manager is therefore refused and logged, not freed.
TEST_F(EngineManagerTest, BadRecordsAreOnlyLogged) {
  scanctrl_am_config_info_t *info = wd_.Profile();
  EXPECT_EQ(am_engine_check(nullptr), nullptr);
  EXPECT_EQ(am_engine_check(reinterpret_cast<scanctrl_am_engine_t *>(info)), nullptr);
  EXPECT_EQ(am_engine_manager_check(nullptr), nullptr);
  am_engine_delete(nullptr);
  am_engine_delete(reinterpret_cast<scanctrl_am_engine_t *>(info));
  am_engine_manager_delete(reinterpret_cast<scanctrl_am_engine_manager_t *>(info));
  // Without a manager there is nothing to start, and that counts as success.
  EXPECT_EQ(am_vm_engine_manager_start(nullptr, nullptr), 0);
  EXPECT_TRUE(Logged("[SCAN] am_engine_check() faile, pam_engine = NULL."));
  EXPECT_TRUE(log_.contains("typeinfo=[scanctrl_am_config_info_t]"));
  // "(nil)" is how glibc prints a null pointer with %p.
  EXPECT_TRUE(Logged("[SCAN] am_engine_delete((nil))"));
  EXPECT_TRUE(Logged("[SCAN] <--am_engine_manager_delete"));
}

// What the engine reports for one scanned file through a handle sharing the
// master's patterns and lists, with the custom lists consulted.
struct ListHit {
  // -1 stays when the callback saw no detection, which is how a list that was not loaded is told
  // from one that was.
  int kind = -1;
  std::string name;
  int action = -1;
};

// UserData is the ListHit given to EZScanResource(). Calls without a detection leave it alone, so
// a later clean report cannot wipe a hit; the head of the detection list is what gets recorded.
int RecordHit(EZHANDLE, EZPFCB *pfcb, int, int *) {
  auto *hit = static_cast<ListHit *>(pfcb->UserData);
  if (pfcb->VirusInfo != nullptr && pfcb->VirusInfo->DetectionList != nullptr) {
    hit->kind = pfcb->VirusInfo->DetectionList->Kind;
    hit->name = pfcb->VirusInfo->DetectionList->LongName;
    hit->action = pfcb->VirusInfo->DetectionList->ListAction;
  }
  return 0;
}

ListHit ScanWithLists(EZHANDLE master, const std::string &path) {
  ListHit hit;
  EZHANDLE h = 0;
  EXPECT_EQ(EZInit(0, "ORV", 0, &h), 0);
  // Passing the master as the source makes this handle share what the master has loaded, so the
  // scan shows what the manager handed to the engine.
  EXPECT_EQ(EZReadVirusPattern(h, master, nullptr, nullptr), 0);
  EZSetConfig(h, EZCFG_TAILORWARD_FLAG, 1, nullptr);
  EZSetProcessFileCallBackFunc(h, RecordHit);
  EZSCANRESOURCE target = {path.c_str(), path.c_str(), nullptr, 0};
  EZScanResource(h, &target, &hit);
  // Closed here so that the extra handle does not upset the live handle count checked in TearDown.
  EZQuit(h);
  return hit;
}

TEST_F(EngineManagerTest, CustomListFilesReachTheEngineAsTheyAreLaidOut) {
  WriteMain();
  const std::string first = "first listed file\n", second = "second listed file\n";
  WriteWholeFile(wd_.path() + "/first.txt", first);
  WriteWholeFile(wd_.path() + "/second.txt", second);
  // The two files differ in content and so in SHA-1, and each matches one entry. The second name
  // is exactly 16 characters long and has to come back whole.
  const std::vector<ListEntry> entries = {{0x11223344u, 7, Sha1Hex(first), "UDF_FirstRule"},
                                          {0x55667788u, 3, Sha1Hex(second), "UDF_SecondRule16"}};
  struct Case {
    const char *name;
    // The marker is INT64_MIN because -1 is itself a count that has to be written in one of the
    // cases.
    int64_t declared;     // INT64_MIN: the number of entries
    size_t count_bytes;   // below 4: a cut count
    size_t written;       // entries written
    // Result of loading the file directly. Running out of data is 0, as the read itself did not
    // fail; a count that no memory can be allocated for is -1.
    int rc;
    bool loaded;          // the second entry reaches the engine
    const char *logged;
  };
  // With 3 declared and 2 written, the entries that were read are still loaded. With 2 declared
  // and 1 written, the first alone is loaded, so a scan of the second file finds nothing.
  const Case cases[] = {
      {"whole file", INT64_MIN, 4, 2, 0, true, "[load_tailorward_list] Total UDF entries is 2"},
      {"count above the entries", 3, 4, 2, 0, true,
       "[LOAD SOLIST] Read TailorwardList entry failed: rc=0, Success(0)"},
      {"entries cut short", 2, 4, 1, 0, false,
       "[LOAD SOLIST] Read TailorwardList entry failed: rc=0, Success(0)"},
      {"cut count", INT64_MIN, 2, 0, 0, false,
       "[load_tailorward_list] Read tailor ward list count failed: rc=0, Success(0)"},
      {"negative count", -1, 4, 2, -1, false,
       "[load_tailorward_list] Allocate memory for TailorwardList failed: rc=-1, Success(0)"},
      {"oversized count", 0x7FFFFFFF, 4, 2, -1, false,
       "[load_tailorward_list] Allocate memory for TailorwardList failed: rc=-1, Success(0)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ListEntry> written(entries.begin(), entries.begin() + c.written);
    wd_.WriteList("TailorwardListUDF.dat", written, c.declared, c.count_bytes);
    scanctrl_am_engine_manager_t *manager = am_engine_manager_new(0, nullptr);
    // A damaged list does not refuse the build, unlike a damaged pattern: all six cases must yield
    // a manager.
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(Logged(c.logged));
    // The build has already loaded the list once but does not pass the result on, so the loader is
    // called again to see its return value.
    EXPECT_EQ(load_tailorward_list(manager->master_handle, "TailorwardListUDF.dat", 2), c.rc);
    ListHit hit = ScanWithLists(manager->master_handle, wd_.path() + "/second.txt");
    if (c.loaded) {
      EXPECT_EQ(hit.kind, EZ_DETECT_UDF);
      EXPECT_EQ(hit.name, "UDF_SecondRule16");
      EXPECT_EQ(hit.action, 3);
    } else {
      EXPECT_EQ(hit.kind, -1);
    }
    am_engine_manager_delete(manager);
  }
  // The first entry's fields, through the QHW file, dumped at priority 7.
  wd_.WriteList("TailorwardListQHW.dat", entries);
  // The oversized UDF list of the last case is still in the directory and loads nothing, so the
  // hit below can come from the QHW file alone.
  scanctrl_am_engine_manager_t *manager = am_engine_manager_new(0, nullptr);
  ASSERT_NE(manager, nullptr);
  ListHit hit = ScanWithLists(manager->master_handle, wd_.path() + "/first.txt");
  // The kind follows the file the entry was read from, not the rule's name, which begins with UDF_
  // here.
  EXPECT_EQ(hit.kind, EZ_DETECT_QHW);
  EXPECT_EQ(hit.name, "UDF_FirstRule");
  EXPECT_EQ(hit.action, 7);
  std::string sha1 = Sha1Hex(first);
  // The dump prints the hash in upper case.
  for (char &ch : sha1) ch = (char)toupper(ch);
  EXPECT_TRUE(Logged("[dump_tailorward_list] TailorwardList Header: sourceType=QHW_TYPE count: 2"));
  EXPECT_TRUE(Logged("[dump_tailorward_list][000000] VirusName=UDF_FirstRule, FilterCRC=0x11223344, SHA1=" +
                     sha1 + ", DetectedAction=7"));
  EXPECT_TRUE(Logged("EZLoadTailorwardList() succeeded, rc=0"));
  am_engine_manager_delete(manager);

  // A file that opens but cannot be read gives minus errno.
  EXPECT_EQ(load_tailorward_list(0, wd_.path().c_str(), 1), -EISDIR);
}

}  // namespace
