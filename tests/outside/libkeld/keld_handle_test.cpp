// Engine handles: the live-handle table, sharing of loaded sets, what a
// child inherits, and every setter read back through its getter.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "keld.h"
#include "keld_fixture.h"
#include "keld_test.h"
#include "orvd_pluv.h"

using namespace keld_fixture;

namespace {

// Drives engine handles through the C interface: making and quitting them, sharing loaded pattern
// sets, inheriting settings, reading settings back and taking custom lists. Each test opens its
// own handles with EZInit and has to quit them before its body ends. The fixture then reads three
// engine counters that must be back at zero, so a handle, set or resource left behind fails the
// test that left it.
class Handles : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has ended the test body early. The EZQuit calls at the end of that
  // body are then skipped, so these counts may fail merely as a consequence of the first failure.
  void TearDown() override {
    EXPECT_EQ(keld_test_live_handles(), 0);
    EXPECT_EQ(keld_test_loaded_sets(), 0);
    EXPECT_EQ(keld_test_live_resources(), 0);
  }
  ScratchDir dir_;
};

TEST_F(Handles, UnknownAndQuitHandlesAreRefused) {
  EZHANDLE h = 0;
  EXPECT_EQ(EZInit(1, "ORV", 0, &h), EZ_ERR_BAD_PARAMETER);
  EXPECT_EQ(EZInit(0, nullptr, 0, &h), EZ_ERR_BAD_PARAMETER);
  // The third argument names a parent: 0 stands for none, and another value has to be a live
  // handle.
  EXPECT_EQ(EZInit(0, "ORV", 0x7fff0000, &h), EZ_ERR_BAD_HANDLE);
  ASSERT_EQ(EZInit(0, "ORV", 0, &h), 0);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(keld_test_live_handles(), 1);
  EXPECT_EQ(EZQuit(h), 0);
  EXPECT_EQ(EZQuit(h), EZ_ERR_BAD_HANDLE);
  EXPECT_EQ(EZQuit(0), EZ_ERR_BAD_HANDLE);
  // h still holds the old number, since EZQuit takes it by value and cannot clear it. Setters,
  // pattern reads, EZInit and scans each have to notice that the number is no longer live.
  EXPECT_EQ(EZSetTempPath(h, "/tmp"), EZ_ERR_BAD_HANDLE);
  EXPECT_EQ(EZReadVirusPattern(h, 0, "kpf$zrq.", nullptr), EZ_ERR_BAD_HANDLE);
  EXPECT_EQ(EZSetProcessFileCallBackFunc(h, RecordingCallback), EZ_ERR_BAD_HANDLE);
  EZHANDLE child = 0;
  EXPECT_EQ(EZInit(0, "ORV", h, &child), EZ_ERR_BAD_HANDLE);
  EZSCANRESOURCE target{"/dev/null", "/dev/null", nullptr, 0};
  EXPECT_EQ(EZScanResource(h, &target, nullptr), EZ_ERR_BAD_HANDLE);
}

// Passes two sets along a chain, from master to config to child. The count of loaded sets has to
// stay at 2 throughout, which shows that reading from another handle shares its sets and does not
// load the files again.
TEST_F(Handles, MasterConfigurationAndChildShareOneSet) {
  dir_.Write("kpf$zrq.010", MakePattern(SigLine("A", "41414141")));
  dir_.Write("qvblack.003", MakePattern(SigLine("B", "42424242")));
  EZHANDLE master = 0, config = 0, child = 0;
  ASSERT_EQ(EZInit(0, "ORV", 0, &master), 0);
  ASSERT_EQ(EZSetPatternPath(master, dir_.path().c_str()), 0);
  ASSERT_EQ(EZReadVirusPattern(master, 0, "kpf$zrq.", nullptr), 0);
  ASSERT_EQ(EZReadVirusPattern(master, 0, "qvblack.", nullptr), 0);
  EXPECT_EQ(keld_test_loaded_sets(), 2);

  ASSERT_EQ(EZInit(0, "ORV", 0, &config), 0);
  // The second argument is a handle to take sets from, the third a file prefix to load by. Giving
  // both is refused, and so is a handle named as its own source. With a source and no prefix, the
  // master's sets come over in one call.
  EXPECT_EQ(EZReadVirusPattern(config, master, "kpf$zrq.", nullptr), EZ_ERR_BAD_PARAMETER);
  EXPECT_EQ(EZReadVirusPattern(config, config, nullptr, nullptr), EZ_ERR_BAD_PARAMETER);
  ASSERT_EQ(EZReadVirusPattern(config, master, nullptr, nullptr), 0);
  ASSERT_EQ(EZInit(0, "ORV", config, &child), 0);
  ASSERT_EQ(EZReadVirusPattern(child, config, nullptr, nullptr), 0);
  EXPECT_EQ(keld_test_loaded_sets(), 2);
  EXPECT_EQ(keld_test_live_handles(), 3);

  // The sets outlive the master while the others hold them.
  ASSERT_EQ(EZQuit(master), 0);
  uint32_t version = 0;
  EXPECT_EQ(EZGetPatternProperty(child, EZPP_QUERY_VERSION, "qvblack.", &version), 0);
  // The version is major * 100000 + file number * 100 + build: major 1, number 003 from the file
  // name and build 0 give 100000 + 300 + 0.
  EXPECT_EQ(version, 100300u);
  EXPECT_EQ(keld_test_loaded_sets(), 2);
  ASSERT_EQ(EZQuit(config), 0);
  ASSERT_EQ(EZQuit(child), 0);
  EXPECT_EQ(keld_test_loaded_sets(), 0);
}

// Inheritance works as a snapshot taken inside EZInit. The test shows this twice, with the
// decompress layer and with the custom list, by changing the parent after the first child exists.
TEST_F(Handles, AChildInheritsSettingsCallbacksListsAndCloudHandle) {
  EZHANDLE parent = 0;
  ASSERT_EQ(EZInit(0, "ORV", 0, &parent), 0);
  ASSERT_EQ(EZSetTempPath(parent, "/var/tmp/keld"), 0);
  ASSERT_EQ(EZSetDecompressLayer(parent, 7), 0);
  ASSERT_EQ(EZSetConfig(parent, EZCFG_KELD_AGGRESSIVE_LEVEL, 3, nullptr), 0);
  ASSERT_EQ(EZSetConfigEx(parent, EZCFG_KELD_RULE_EXCLUSION, "Rule.A", nullptr), 0);
  // The getter below hands back this very address, so the engine holds the pointer and not a copy.
  // The struct therefore has to outlive the handles that carry it.
  EZ_PLUV_HANDLE cloud{sizeof(EZ_PLUV_HANDLE), 1, nullptr};
  ASSERT_EQ(EZSetConfigEx(parent, EZCFG_PLUV_HANDLE, &cloud, nullptr), 0);
  ASSERT_EQ(EZSetProcessFileCallBackFunc(parent, RecordingCallback), 0);
  // This digest is not that of the file scanned below, so the list the first child inherits cannot
  // match it.
  ASSERT_EQ(LoadList(parent, EZ_LIST_UDF, {{std::string(40, 'a'), "U", 4}}), 0);

  EZHANDLE child = 0;
  ASSERT_EQ(EZInit(0, "ORV", parent, &child), 0);
  // Later changes of the parent do not reach a child made before them.
  ASSERT_EQ(EZSetDecompressLayer(parent, 2), 0);
  char path[64];
  ASSERT_EQ(EZGetTempPath(child, path, sizeof path), 0);
  EXPECT_STREQ(path, "/var/tmp/keld");
  int layer = 0;
  ASSERT_EQ(EZGetDecompressLayer(child, &layer), 0);
  EXPECT_EQ(layer, 7);
  int32_t level = 0;
  ASSERT_EQ(EZGetConfig(child, EZCFG_KELD_AGGRESSIVE_LEVEL, &level), 0);
  EXPECT_EQ(level, 3);
  char rules[64];
  uint32_t size = sizeof rules;
  ASSERT_EQ(EZGetConfigEx(child, EZCFG_KELD_RULE_EXCLUSION, rules, &size), 0);
  EXPECT_STREQ(rules, "Rule.A");
  const void *handle = nullptr;
  ASSERT_EQ(EZGetConfigEx(child, EZCFG_PLUV_HANDLE, &handle, nullptr), 0);
  EXPECT_EQ(handle, &cloud);

  // The list and the callback act in the child's scan.
  std::string data = "listed file";
  ScratchDir dir;
  std::string file = dir.Write("f", data);
  // Both children get this flag set to 1, so the difference between their scans comes from the
  // list each inherited.
  ASSERT_EQ(EZSetConfig(child, EZCFG_TAILORWARD_FLAG, 1, nullptr), 0);
  ASSERT_EQ(LoadList(parent, EZ_LIST_UDF, {{Sha1Hex(data), "UDF.Hit", 4}}), 0);  // after: not seen
  Recorder recorder;
  EZSCANRESOURCE target{file.c_str(), file.c_str(), nullptr, EZ_RESOURCE_PATH};
  EXPECT_EQ(EZScanResource(child, &target, &recorder), 0);
  ASSERT_EQ(recorder.reports.size(), 1u);
  EXPECT_EQ(recorder.reports[0].status, 0);

  // Same parent and same file, but this child is made after the parent took the entry with the
  // file's digest, so it reports UDF.Hit where the first child reported status 0.
  EZHANDLE second = 0;
  ASSERT_EQ(EZInit(0, "ORV", parent, &second), 0);
  ASSERT_EQ(EZSetConfig(second, EZCFG_TAILORWARD_FLAG, 1, nullptr), 0);
  // The callback appends, so the first scan's report has to go before the size is checked again.
  recorder.reports.clear();
  EXPECT_EQ(EZScanResource(second, &target, &recorder), 0);
  ASSERT_EQ(recorder.reports.size(), 1u);
  EXPECT_EQ(recorder.reports[0].status, EZ_RC_VIRUS_FOUND);
  ASSERT_EQ(recorder.reports[0].nodes.size(), 1u);
  EXPECT_EQ(recorder.reports[0].nodes[0].long_name, "UDF.Hit");

  EXPECT_EQ(EZQuit(second), 0);
  EXPECT_EQ(EZQuit(child), 0);
  EXPECT_EQ(EZQuit(parent), 0);
}

using FlagSetter = int (*)(EZHANDLE, int);
using FlagGetter = int (*)(EZHANDLE, int *);

TEST_F(Handles, EverySetterReadsBackThroughItsGetter) {
  EZHANDLE h = 0;
  ASSERT_EQ(EZInit(0, "ORV", 0, &h), 0);
  const struct {
    const char *name;
    FlagSetter set;
    FlagGetter get;
  } flags[] = {
      {"ActiveScan", EZSetActiveScanFlag, EZGetActiveScanFlag},
      {"BackupEncode", EZSetBackupEncodeFlag, EZGetBackupEncodeFlag},
      {"CleanBackup", EZSetCleanBackupFlag, EZGetCleanBackupFlag},
      {"CleanZip", EZSetCleanZipFlag, EZGetCleanZipFlag},
      {"Decode", EZSetDecodeFlag, EZGetDecodeFlag},
      {"EncryptTempFile", EZSetEncryptTempFileFlag, EZGetEncryptTempFileFlag},
      {"ExpandLite", EZSetExpandLiteFlag, EZGetExpandLiteFlag},
      {"ExtractAmg", EZSetExtractAmgFlag, EZGetExtractAmgFlag},
      {"ExtractArchive", EZSetExtractArchiveFlag, EZGetExtractArchiveFlag},
      {"KeepDecompressFile", EZSetKeepDecompressFileFlag, EZGetKeepDecompressFileFlag},
      {"Log", EZSetLogFlag, EZGetLogFlag},
      {"ProcessAllFile", EZSetProcessAllFileFlag, EZGetProcessAllFileFlag},
      {"ProcessAllFileInArc", EZSetProcessAllFileInArcFlag, EZGetProcessAllFileInArcFlag},
      {"RedAlert", EZSetRedAlertFlag, EZGetRedAlertFlag},
      {"ScanBP", EZSetScanBPFlag, EZGetScanBPFlag},
      {"ScanMemory", EZSetScanMemoryFlag, EZGetScanMemoryFlag},
      {"SmartDecompress", EZSetSmartDecompressFlag, EZGetSmartDecompressFlag},
      {"DunMock", EZSetDunMockFlag, EZGetDunMockFlag},
      {"StripMacro", EZSetStripMacroFlag, EZGetStripMacroFlag},
      {"ScanMacro", EZSetScanMacroFlag, EZGetScanMacroFlag},
  };
  // Each flag is its own: setting one leaves the others as they were.
  for (size_t i = 0; i < sizeof flags / sizeof flags[0]; ++i) {
    // Each flag gets its own value, from 1 for the first to 20 for the last. If ScanMacro were
    // stored where ActiveScan is, ActiveScan would read back 20 instead of 1. The flags must
    // therefore keep the integer given and not cut it down to 0 or 1.
    ASSERT_EQ(flags[i].set(h, static_cast<int>(i) + 1), 0) << flags[i].name;
  }
  // This has to be a second loop: reading right after each write would miss a later write that
  // lands on an earlier flag.
  for (size_t i = 0; i < sizeof flags / sizeof flags[0]; ++i) {
    int value = -1;
    ASSERT_EQ(flags[i].get(h, &value), 0) << flags[i].name;
    EXPECT_EQ(value, static_cast<int>(i) + 1) << flags[i].name;
  }

  const struct {
    const char *name;
    int (*set)(EZHANDLE, int);
    int (*get)(EZHANDLE, int *);
    int good;
    int bad;  // 0: every value is taken
  } numbers[] = {
      {"DecompressLayer low", EZSetDecompressLayer, EZGetDecompressLayer, 1, 0},
      {"DecompressLayer high", EZSetDecompressLayer, EZGetDecompressLayer, 20, 21},
      {"OleEmbedScanLayer", EZSetOleEmbedScanLayer, EZGetOleEmbedScanLayer, 4, 21},
      {"HeuristicLevel", EZSetHeuristicLevel, EZGetHeuristicLevel, 3, 0},
      {"EZVerboseLevel", EZSetEZVerboseLevel, EZGetEZVerboseLevel, 2, 0},
  };
  for (const auto &n : numbers) {
    ASSERT_EQ(n.set(h, n.good), 0) << n.name;
    // The refused value comes between the good one and the read, so trying 21 as DecompressLayer
    // must leave 20 in force.
    if (n.bad != 0) {
      EXPECT_LT(n.set(h, n.bad), 0) << n.name;
    }
    int value = -1;
    ASSERT_EQ(n.get(h, &value), 0) << n.name;
    EXPECT_EQ(value, n.good) << n.name;
  }
  // In the table 0 marks a row without a bad value, so the refusal of layer 0 needs its own line.
  // Together with the rows above it bounds the layer to 1 through 20.
  EXPECT_LT(EZSetDecompressLayer(h, 0), 0);

  int64_t in_force = 0, value = 0;
  ASSERT_EQ(EZSetExtractFileCountLimit(h, 5, &in_force), 0);
  EXPECT_EQ(in_force, 5);
  ASSERT_EQ(EZGetExtractFileCountLimit(h, &value), 0);
  EXPECT_EQ(value, 5);
  ASSERT_EQ(EZSetExtractFileRatioLimit(h, 100, &in_force), 0);
  ASSERT_EQ(EZGetExtractFileRatioLimit(h, &value), 0);
  EXPECT_EQ(value, 100);
  ASSERT_EQ(EZSetExtractFileSizeLimit(h, 1 << 20), 0);
  ASSERT_EQ(EZGetExtractFileSizeLimit(h, &value), 0);
  EXPECT_EQ(value, 1 << 20);
  EXPECT_LT(EZSetExtractFileSizeLimit(h, -1), 0);
  ASSERT_EQ(EZSetMemoryDecompressSize(h, 4096), 0);
  ASSERT_EQ(EZGetMemoryDecompressSize(h, &value), 0);
  EXPECT_EQ(value, 4096);

  char text[32];
  ASSERT_EQ(EZSetVirusHospitalPath(h, "/var/hospital"), 0);
  ASSERT_EQ(EZGetVirusHospitalPath(h, text, sizeof text), 0);
  EXPECT_STREQ(text, "/var/hospital");
  // The path has 13 characters and needs 14 bytes with its NUL. With only 5 the call fails rather
  // than hand back a shortened path.
  EXPECT_EQ(EZGetVirusHospitalPath(h, text, 5), EZ_ERR_BUFFER_TOO_SMALL);
  ASSERT_EQ(EZSetPatternPath(h, "/p"), 0);
  ASSERT_EQ(EZGetPatternPath(h, text, sizeof text), 0);
  EXPECT_STREQ(text, "/p");
  EXPECT_EQ(EZSetTempPath(h, std::string(5000, 'x').c_str()), EZ_ERR_BAD_PARAMETER);

  const struct {
    int (*clear)(EZHANDLE);
    int (*add)(EZHANDLE, const char *);
    int (*get)(EZHANDLE, char *, uint32_t);
  } tables[] = {
      {EZClearProcessExcludeExtNameTable, EZAddProcessExcludeExtName,
       EZGetProcessExcludeExtNameTable},
      {EZClearArchProcessExtNameTable, EZAddArchProcessExtName, EZGetArchProcessExtNameTable},
      {EZClearArchProcessExcludeExtNameTable, EZAddArchProcessExcludeExtName,
       EZGetArchProcessExcludeExtNameTable},
  };
  for (const auto &t : tables) {
    ASSERT_EQ(t.add(h, "exe"), 0);
    ASSERT_EQ(t.add(h, "dll"), 0);
    // The table reads back as one string joined by semicolons, so a name holding one would look
    // like two names. Refused names leave no trace: the string below is exe;dll, in the order
    // added.
    EXPECT_LT(t.add(h, "a;b"), 0);
    EXPECT_LT(t.add(h, ""), 0);
    ASSERT_EQ(t.get(h, text, sizeof text), 0);
    EXPECT_STREQ(text, "exe;dll");
    ASSERT_EQ(t.clear(h), 0);
    ASSERT_EQ(t.get(h, text, sizeof text), 0);
    // text still held exe;dll from the read before, so the getter has to write the empty string
    // itself.
    EXPECT_STREQ(text, "");
  }
  EXPECT_EQ(EZQuit(h), 0);
}

TEST_F(Handles, ConfigurationIds) {
  EZHANDLE h = 0;
  ASSERT_EQ(EZInit(0, "ORV", 0, &h), 0);
  const uint32_t ids[] = {EZCFG_GREY_FLAG,        EZCFG_PRODUCT_ID,
                          EZCFG_PEQUILL_SENSITIVITY, EZCFG_PTN_OPTION_FLAG,
                          EZCFG_MAILQUILL_FLAG,   EZCFG_AGGRESSIVE_FLAG,
                          EZCFG_PAGING_FLAG,      EZCFG_POLICY_CATEGORY_FLAG,
                          EZCFG_TAILORWARD_FLAG,  EZCFG_ENABLE_MULTI_DETECTION_FLAG,
                          EZCFG_ENGINE_TLM_CFG,   EZCFG_AFI_EVENT_ENABLE,
                          EZCFG_KELD_AGGRESSIVE_LEVEL};
  int32_t n = 100;
  // Values run from 100 for the first id to 112 for the last, all different, so two ids sharing
  // one place would show up in the second loop.
  for (uint32_t id : ids) ASSERT_EQ(EZSetConfig(h, id, n++, nullptr), 0) << std::hex << id;
  n = 100;
  for (uint32_t id : ids) {
    int32_t value = 0;
    ASSERT_EQ(EZGetConfig(h, id, &value), 0);
    EXPECT_EQ(value, n) << std::hex << id;
    uint32_t size = sizeof value;
    ASSERT_EQ(EZGetConfigEx(h, id, &value, &size), 0);
    EXPECT_EQ(value, n++) << std::hex << id;
  }
  EXPECT_EQ(EZSetConfig(h, 0x12345678, 1, nullptr), EZ_ERR_UNKNOWN_ID);
  int32_t value = 0;
  EXPECT_EQ(EZGetConfig(h, 0x12345678, &value), EZ_ERR_UNKNOWN_ID);
  // This id is known, but its value is a struct, so the integer setter answers as for an unknown
  // one.
  EXPECT_EQ(EZSetConfig(h, EZCFG_PLATFORM_INFO, 1, nullptr), EZ_ERR_UNKNOWN_ID);
  EXPECT_EQ(EZSetConfigEx(h, 0x12345678, &value, nullptr), EZ_ERR_UNKNOWN_ID);

  // Process-wide values are apart from every handle's.
  ASSERT_EQ(EZSetConfig(0, EZCFG_ENGINE_TLM_CFG, 1, nullptr), 0);
  ASSERT_EQ(EZGetConfig(0, EZCFG_ENGINE_TLM_CFG, &value), 0);
  EXPECT_EQ(value, 1);
  // The value belongs to no handle and would outlast this test, so it is set to 0 by hand.
  ASSERT_EQ(EZSetConfig(0, EZCFG_ENGINE_TLM_CFG, 0, nullptr), 0);

  EZPLATFORMINFO platform{20, 13};
  ASSERT_EQ(EZSetConfigEx(h, EZCFG_PLATFORM_INFO, &platform, nullptr), 0);
  // Cleared so that the 13 checked below can only have been written by the getter.
  platform.Platform = 0;
  ASSERT_EQ(EZGetConfigEx(h, EZCFG_PLATFORM_INFO, &platform, nullptr), 0);
  EXPECT_EQ(platform.Size, 20u);
  EXPECT_EQ(platform.Platform, 13u);

  // Each call adds a rule instead of replacing the last one, and the list reads back sorted: B and
  // then A gives A;B.
  ASSERT_EQ(EZSetConfigEx(h, EZCFG_KELD_RULE_EXCLUSION, "B", nullptr), 0);
  ASSERT_EQ(EZSetConfigEx(h, EZCFG_KELD_RULE_EXCLUSION, "A", nullptr), 0);
  EXPECT_EQ(EZSetConfigEx(h, EZCFG_KELD_RULE_EXCLUSION, "", nullptr), EZ_ERR_BAD_PARAMETER);
  char rules[8];
  uint32_t size = sizeof rules;
  ASSERT_EQ(EZGetConfigEx(h, EZCFG_KELD_RULE_EXCLUSION, rules, &size), 0);
  EXPECT_STREQ(rules, "A;B");
  // The size comes back with the NUL counted, three characters and one. A buffer of 3 is therefore
  // one byte short.
  EXPECT_EQ(size, 4u);
  size = 3;
  EXPECT_EQ(EZGetConfigEx(h, EZCFG_KELD_RULE_EXCLUSION, rules, &size), EZ_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(EZQuit(h), 0);
}

// A list buffer is a header followed by its entries, and its length has to be exactly the header
// plus count entries. Extra bytes are refused just like missing ones.
TEST_F(Handles, CustomListBuffersThatDoNotFitAreRefused) {
  EZHANDLE h = 0;
  ASSERT_EQ(EZInit(0, "ORV", 0, &h), 0);
  auto buffer = [](uint32_t header_size, uint32_t count, uint16_t version, uint16_t type,
                   size_t entries) {
    EZTAILORWARDHEADER header{header_size, count, version, type};
    std::string data(reinterpret_cast<const char *>(&header), sizeof header);
    data.append(entries * sizeof(EZTAILORWARDENTRY), '\x01');
    return data;
  };
  // Types 1 and 2 are accepted, 3 is not. A count of 0xffffffff times the entry size does not fit
  // in 32 bits, so a wrapped product must not pass for the real length. Eight bytes cannot hold
  // the 12-byte header, so the length has to be looked at before the fields.
  const struct {
    const char *why;
    std::string data;
    int rc;
  } cases[] = {
      {"two entries", buffer(12, 2, 1, 1, 2), 0},
      {"none", buffer(12, 0, 1, 2, 0), 0},
      {"count above the entries", buffer(12, 3, 1, 1, 2), EZ_ERR_BAD_PARAMETER},
      {"count below the entries", buffer(12, 1, 1, 1, 2), EZ_ERR_BAD_PARAMETER},
      {"count near 2^32", buffer(12, 0xffffffffu, 1, 1, 1), EZ_ERR_BAD_PARAMETER},
      {"header size", buffer(16, 0, 1, 1, 0), EZ_ERR_BAD_PARAMETER},
      {"version", buffer(12, 0, 2, 1, 0), EZ_ERR_BAD_PARAMETER},
      {"list type", buffer(12, 0, 1, 3, 0), EZ_ERR_BAD_PARAMETER},
      {"shorter than a header", std::string(8, '\0'), EZ_ERR_BAD_PARAMETER},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(EZLoadTailorwardList(h, static_cast<uint32_t>(c.data.size()), c.data.data()), c.rc)
        << c.why;
  }
  EXPECT_EQ(EZQuit(h), 0);
}

// Besides the range of the minor number, a null for the first output is refused although the other
// three are valid.
TEST_F(Handles, VersionMinorLiesBetween1And99) {
  uint32_t major = 0, minor = 0, third = 0, build = 0;
  ASSERT_EQ(EZGetVersion(&major, &minor, &third, &build), 0);
  EXPECT_GE(minor, 1u);
  EXPECT_LE(minor, 99u);
  EXPECT_EQ(EZGetVersion(nullptr, &minor, &third, &build), EZ_ERR_BAD_PARAMETER);
}

}  // namespace
