// A profile's settings as a configured engine instance holds them, read
// back through the engine's getters.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine_workdir.h"
#include "keld_test.h"
#include "log_capture.h"
#include "record_log_lines.h"
#include "sctrl_engine.h"

namespace {

using engine_workdir::SetText;
using engine_workdir::SigLine;
using engine_workdir::WorkDir;

// Also reads layers and levels, whose getters have the same signature. The start value -1 is none
// of the values expected here, so a getter that reports success without writing still fails the
// comparison.
int Flag(int (*get)(EZHANDLE, int *), EZHANDLE h) {
  int value = -1;
  EXPECT_EQ(get(h, &value), 0);
  return value;
}

int32_t Config(EZHANDLE h, uint32_t id) {
  int32_t value = -1;
  EXPECT_EQ(EZGetConfig(h, id, &value), 0);
  return value;
}

// The extraction limits and the memory decompress size have 64-bit getters, hence a helper apart
// from Flag().
int64_t Limit(int (*get)(EZHANDLE, int64_t *), EZHANDLE h) {
  int64_t value = -1;
  EXPECT_EQ(get(h, &value), 0);
  return value;
}

// The engine returns the names joined by semicolons, whatever separator the profile used. The
// local buffer is copied into the returned string.
std::string Table(int (*get)(EZHANDLE, char *, uint32_t), EZHANDLE h) {
  char names[4096];
  EXPECT_EQ(get(h, names, sizeof names), 0);
  return names;
}

// This getter takes the buffer size through a pointer, unlike the table getters, so the size needs
// a variable of its own.
std::string Rules(EZHANDLE h) {
  char names[1024];
  uint32_t size = sizeof names;
  EXPECT_EQ(EZGetConfigEx(h, EZCFG_KELD_RULE_EXCLUSION, names, &size), 0);
  return names;
}

// One manager serves the whole test, and each Instance() call adds an engine to it. Nothing is
// deleted between cases; the manager's delete in TearDown takes all the instances with it.
class EngineSettingsTest : public ::testing::Test {
 protected:
  // The main pattern has to be on disk before the manager is built, since a build without it is
  // refused.
  void SetUp() override {
    ASSERT_TRUE(wd_.entered());
    orvd_log_mask = 0xff;
    wd_.WritePattern("kpf$zrq.", 11, SigLine("Test.Main", "MAINSIG"));
    manager_ = am_engine_manager_new(0, nullptr);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    am_engine_manager_delete(manager_);
    // These are process-wide variables, and a value left behind would change the limits in the
    // tests that follow. -1 leaves the profile's own limit in force, and 1 keeps paging on.
    sctrl_extract_file_count = sctrl_extract_file_ratio = sctrl_extract_file_size = -1;
    sctrl_keld_paging_enable = 1;
  }
  // The returned engine belongs to manager_, so callers do not delete it. A null edit leaves the
  // default profile as it is.
  scanctrl_am_engine_t *Instance(const std::function<void(orvd_am_config *)> &edit) {
    info_ = wd_.Profile(edit);
    scanctrl_am_engine_t *engine = am_engine_new(manager_, info_);
    EXPECT_NE(engine, nullptr);
    return engine;
  }
  bool Logged(const std::string &text) const { return engine_workdir::Logged(log_, text); }

  WorkDir wd_;
  LogCapture log_;
  scanctrl_am_engine_manager_t *manager_ = nullptr;
  // Profile of the latest Instance() call, overwritten by the next one. Checks use it to see what
  // building the instance wrote back into the stored settings.
  scanctrl_am_config_info_t *info_ = nullptr;
};

TEST_F(EngineSettingsTest, EveryFlagBitReachesItsSetter) {
  struct Bit {
    uint32_t bit;
    int (*get)(EZHANDLE, int *);
  };
  // Each flag is paired with the getter of the setting it should drive, so a bit wired to the
  // wrong setter shows up as two mismatches when that bit is set alone.
  const Bit bits[] = {
      {SFLAG_ACTIVE_SCAN, EZGetActiveScanFlag},       {SFLAG_BACKUP_ENCODE, EZGetBackupEncodeFlag},
      {SFLAG_CLEAN_BACKUP, EZGetCleanBackupFlag},     {SFLAG_CLEAN_ZIP, EZGetCleanZipFlag},
      {SFLAG_DECODE, EZGetDecodeFlag},                {SFLAG_ENCRYPT_TEMP_FILE, EZGetEncryptTempFileFlag},
      {SFLAG_EXPAND_LITE, EZGetExpandLiteFlag},       {SFLAG_EXTRACT_AMG, EZGetExtractAmgFlag},
      {SFLAG_EXTRACT_ARCHIVE, EZGetExtractArchiveFlag},
      {SFLAG_KEEP_DECOMPRESS_FILE, EZGetKeepDecompressFileFlag},
      {SFLAG_LOG, EZGetLogFlag},                      {SFLAG_RED_ALERT, EZGetRedAlertFlag},
      {SFLAG_SCAN_BP, EZGetScanBPFlag},               {SFLAG_SCAN_MEMORY, EZGetScanMemoryFlag},
      {SFLAG_SMART_DECOMPRESS, EZGetSmartDecompressFlag}, {SFLAG_DUNMOCK, EZGetDunMockFlag},
  };
  // The default flags, their complement, and each bit alone.
  std::vector<uint32_t> words = {ORVD_AM_CONFIG_DEFAULT_FLAGS, ~ORVD_AM_CONFIG_DEFAULT_FLAGS};
  // The default word and its complement put each bit through both states. The 16 single bits bring
  // the list to 18 words, each checked against all 16 getters.
  for (const Bit &b : bits) words.push_back(b.bit);
  for (uint32_t word : words) {
    SCOPED_TRACE(::testing::Message() << std::hex << word);
    scanctrl_am_engine_t *e = Instance([word](orvd_am_config *p) { p->flags = word; });
    ASSERT_NE(e, nullptr);
    // The masked word keeps the bit's weight, for instance 0x800, while the getters answer 0 or 1,
    // so it is reduced to that before comparing.
    for (const Bit &b : bits) EXPECT_EQ(Flag(b.get, e->handle), (word & b.bit) != 0 ? 1 : 0) << b.bit;
    // Always on, whatever the profile's bit 11 says.
    EXPECT_EQ(Flag(EZGetProcessAllFileFlag, e->handle), 1);
  }
}

TEST_F(EngineSettingsTest, ProfileValuesReadBackAsHandedOver) {
  // edit changes the profile before the instance is built; check then sees the engine handle, the
  // instance and the stored profile, in that order.
  struct Case {
    const char *name;
    std::function<void(orvd_am_config *)> edit;
    std::function<void(EZHANDLE, const scanctrl_am_engine_t *, const orvd_am_config *)> check;
    const char *logged;  // or NULL
  };
  const Case cases[] = {
      {"defaults",
       nullptr,
       [](EZHANDLE h, const scanctrl_am_engine_t *e, const orvd_am_config *p) {
         EXPECT_EQ(Limit(EZGetExtractFileCountLimit, h), 10);
         EXPECT_EQ(Limit(EZGetExtractFileRatioLimit, h), 0);
         // The largest signed 32-bit value, 2147483647.
         EXPECT_EQ(Limit(EZGetExtractFileSizeLimit, h), 0x7FFFFFFF);
         EXPECT_EQ(Flag(EZGetDecompressLayer, h), 20);
         EXPECT_EQ(Flag(EZGetOleEmbedScanLayer, h), 20);
         EXPECT_EQ(Config(h, EZCFG_GREY_FLAG), 255);
         EXPECT_EQ(Config(h, EZCFG_PRODUCT_ID), 2);
         EXPECT_EQ(Config(h, EZCFG_PEQUILL_SENSITIVITY), 1);
         EXPECT_EQ(Config(h, EZCFG_PTN_OPTION_FLAG), 0);
         EXPECT_EQ(Config(h, EZCFG_MAILQUILL_FLAG), 1);
         EXPECT_EQ(Config(h, EZCFG_AGGRESSIVE_FLAG), 1);
         EXPECT_EQ(Config(h, EZCFG_POLICY_CATEGORY_FLAG), 1);
         EXPECT_EQ(Config(h, EZCFG_TAILORWARD_FLAG), 0);
         EXPECT_EQ(Config(h, EZCFG_ENABLE_MULTI_DETECTION_FLAG), 1);
         EXPECT_EQ(Config(h, EZCFG_AFI_EVENT_ENABLE), 25);
         // Paging is on unless the module argument switches it off, and on reads back as 7, not 1.
         EXPECT_EQ(Config(h, EZCFG_PAGING_FLAG), 7);
         EXPECT_EQ(Flag(EZGetHeuristicLevel, h), 2);
         EXPECT_EQ(Limit(EZGetMemoryDecompressSize, h), 409600);
         EXPECT_EQ(Flag(EZGetScanMacroFlag, h), 1);
         EXPECT_EQ(Flag(EZGetStripMacroFlag, h), 0);
         EXPECT_EQ(Table(EZGetProcessExcludeExtNameTable, h), "");
         char path[EZ_PATH_MAX];
         ASSERT_EQ(EZGetVirusHospitalPath(h, path, sizeof path), 0);
         EXPECT_STREQ(path, p->path_hospital);
         ASSERT_EQ(EZGetTempPath(h, path, sizeof path), 0);
         EXPECT_STREQ(path, p->path_tmp);
         EXPECT_EQ(Rules(h), "");
         EXPECT_EQ(e->scan_mode, p->scan_mode);
         // Starts at zero, so the size and platform below must both have been filled in by the
         // engine.
         EZPLATFORMINFO platform = {0, 0};
         ASSERT_EQ(EZGetConfigEx(h, EZCFG_PLATFORM_INFO, &platform, nullptr), 0);
         EXPECT_EQ(platform.Size, 20u);
         EXPECT_EQ(platform.Platform, 13u);
       },
       "[SCAN] EZGetKeepDecompressFileFlag= 0"},
      {"spyware on with grey area off",
       [](orvd_am_config *p) {
         // The two settings contradict each other on purpose: spyware wins and lifts the grey area
         // from 0 to 255.
         p->cfg_spyware = 1;
         p->cfg_greyarea = 0;
       },
       [](EZHANDLE h, const scanctrl_am_engine_t *, const orvd_am_config *p) {
         EXPECT_EQ(Config(h, EZCFG_GREY_FLAG), 255);
         EXPECT_EQ(p->cfg_greyarea, 255u);  // written back into the stored profile
       },
       nullptr},
      {"spyware off",
       [](orvd_am_config *p) { p->cfg_spyware = 0; },
       [](EZHANDLE h, const scanctrl_am_engine_t *, const orvd_am_config *p) {
         EXPECT_EQ(Config(h, EZCFG_GREY_FLAG), 0);
         // The edit touched cfg_spyware alone, so this 0 also comes from the write-back.
         EXPECT_EQ(p->cfg_greyarea, 0u);
       },
       nullptr},
      {"extensions applied in archives",
       [](orvd_am_config *p) {
         // Comma-separated in the profile, and "exe;dll" when read back from the engine.
         SetText(&p->extlist_Process, "exe,dll");
         SetText(&p->extlist_ProcessExclude, "tmp");
         p->apply_ext_list_in_archive = 1;
       },
       [](EZHANDLE h, const scanctrl_am_engine_t *, const orvd_am_config *) {
         // The all-files switch must be off for archives, or the list of extensions would have no
         // effect there.
         EXPECT_EQ(Flag(EZGetProcessAllFileInArcFlag, h), 0);
         EXPECT_EQ(Table(EZGetArchProcessExtNameTable, h), "exe;dll");
         // With a list of extensions to process, the exclusion "tmp" is not handed over: the two
         // lists are not combined.
         EXPECT_EQ(Table(EZGetArchProcessExcludeExtNameTable, h), "");
       },
       "[SCAN] EZAddArchProcessExtName(dll) return (0)"},
      {"extensions not applied in archives",
       [](orvd_am_config *p) {
         SetText(&p->extlist_Process, "exe,dll");
         SetText(&p->extlist_ProcessExclude, "tmp");
         p->apply_ext_list_in_archive = 0;
       },
       [](EZHANDLE h, const scanctrl_am_engine_t *, const orvd_am_config *) {
         // Without the switch neither list reaches the archive tables, and all files in an archive
         // are processed.
         EXPECT_EQ(Flag(EZGetProcessAllFileInArcFlag, h), 1);
         EXPECT_EQ(Table(EZGetArchProcessExtNameTable, h), "");
         EXPECT_EQ(Table(EZGetArchProcessExcludeExtNameTable, h), "");
       },
       "[SCAN] Enable all files flag in compressed file."},
      {"only exclusions applied in archives",
       [](orvd_am_config *p) {
         // The empty name between the two commas is skipped. The last name is 32 characters long
         // and is refused with -3, which does not undo "tmp" and "log" before it.
         SetText(&p->extlist_ProcessExclude, "tmp,,log,x2345678901234567890123456789012");
         p->apply_ext_list_in_archive = 1;
       },
       [](EZHANDLE h, const scanctrl_am_engine_t *, const orvd_am_config *) {
         // Exclusions alone keep the all-files switch on: everything in the archive is processed
         // except what the table names.
         EXPECT_EQ(Flag(EZGetProcessAllFileInArcFlag, h), 1);
         EXPECT_EQ(Table(EZGetArchProcessExcludeExtNameTable, h), "tmp;log");
       },
       "[SCAN] EZAddArchProcessExcludeExtName(x2345678901234567890123456789012) failed (-3)"},
      {"rule exclusions",
       [](orvd_am_config *p) {
         p->keld_rule_exclusion_enabled = 1;
         // Rules are separated by semicolons here. The empty one in the middle and the one after
         // the last semicolon are dropped, leaving "A;B".
         SetText(&p->keld_rule_exclusion, "A;;B;");
       },
       [](EZHANDLE h, const scanctrl_am_engine_t *, const orvd_am_config *) {
         EXPECT_EQ(Rules(h), "A;B");
       },
       "[SCAN] successfull set exclusion rule B"},
      {"rule exclusions switched off",
       [](orvd_am_config *p) {
         p->keld_rule_exclusion_enabled = 0;
         SetText(&p->keld_rule_exclusion, "A;B");
       },
       [](EZHANDLE h, const scanctrl_am_engine_t *, const orvd_am_config *) {
         EXPECT_EQ(Rules(h), "");
       },
       nullptr},
      {"layers, levels and switches",
       [](orvd_am_config *p) {
         // Where the defaults case reads the same setting, the value here differs from it, such as
         // 5 for 20 layers or 40 for ratio 0. A setter that was skipped would therefore be
         // noticed.
         p->scanlayer_decompress = 5;
         p->scanlayer_ole = 3;
         p->extract_file_ratio = 40;
         p->cfg_ScriptPatternOption = 9;
         p->cfg_keld_aggressive_level = 3;
         p->soDetectionEnabled = 1;
         p->cfg_scanole = 0;
         p->cfg_strip_macro = 1;
         p->verbose_level = 4;
         p->heuristic_level = 5;
         p->scan_mode = 2;
       },
       [](EZHANDLE h, const scanctrl_am_engine_t *e, const orvd_am_config *) {
         EXPECT_EQ(Flag(EZGetDecompressLayer, h), 5);
         EXPECT_EQ(Flag(EZGetOleEmbedScanLayer, h), 3);
         EXPECT_EQ(Limit(EZGetExtractFileRatioLimit, h), 40);
         EXPECT_EQ(Config(h, EZCFG_PTN_OPTION_FLAG), 9);
         EXPECT_EQ(Config(h, EZCFG_KELD_AGGRESSIVE_LEVEL), 3);
         EXPECT_EQ(Config(h, EZCFG_TAILORWARD_FLAG), 1);
         // Driven by cfg_scanole, not by cfg_strip_macro, which has its own flag on the next line.
         EXPECT_EQ(Flag(EZGetScanMacroFlag, h), 0);
         EXPECT_EQ(Flag(EZGetStripMacroFlag, h), 1);
         EXPECT_EQ(Flag(EZGetEZVerboseLevel, h), 4);
         EXPECT_EQ(Flag(EZGetHeuristicLevel, h), 5);
         EXPECT_EQ(e->scan_mode, 2u);
       },
       nullptr},
      {"decompress layer out of range",
       [](orvd_am_config *p) { p->scanlayer_decompress = 0; },
       [](EZHANDLE h, const scanctrl_am_engine_t *, const orvd_am_config *) {
         // 0 lies below the accepted range of 1 to 20. The refusal is logged and the instance is
         // still built.
         EXPECT_EQ(Flag(EZGetDecompressLayer, h), 20);  // the engine's own stays
       },
       "[SCAN] am_engine_set_config(): EZSetDecompressLayer() failed. (It should be 1~20) value: 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    scanctrl_am_engine_t *e = Instance(c.edit);
    ASSERT_NE(e, nullptr);
    // The stored profile is passed, not the values the edit set, so a check can see settings that
    // were corrected during the build.
    c.check(e->handle, e, info_->am_config);
    // Texts are looked up in a capture that spans all cases of the loop, so a match may come from
    // an earlier case.
    if (c.logged != nullptr) {
      EXPECT_TRUE(Logged(c.logged)) << c.logged;
    }
  }
}

TEST_F(EngineSettingsTest, ModuleArgumentsOverrideTheProfilesLimitsAndPaging) {
  struct Case {
    int count, ratio, size, paging;
    int64_t want_count, want_ratio, want_size;
    int32_t want_paging;
  };
  // -1 means not given, while 0 is a real override: the third case turns the profile's ratio of 40
  // into 0. In the second case the count alone changes, from 10 to 5, and the other two stay with
  // the profile.
  const Case cases[] = {
      {-1, -1, -1, 1, 10, 40, 1000, 7},
      {5, -1, -1, 1, 5, 40, 1000, 7},
      {5, 0, 77, 0, 5, 0, 77, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << "/" << c.ratio << "/" << c.size);
    // Set before Instance() runs, because the values are applied while the engine is being
    // configured.
    sctrl_extract_file_count = c.count;
    sctrl_extract_file_ratio = c.ratio;
    sctrl_extract_file_size = c.size;
    sctrl_keld_paging_enable = c.paging;
    // Two profiles: the module's value holds for every instance.
    for (int heuristic : {1, 2}) {
      scanctrl_am_engine_t *e = Instance([heuristic](orvd_am_config *p) {
        p->extract_file_count = 10;
        p->extract_file_ratio = 40;
        p->extract_file_size = 1000;
        // Levels 11 and 12 make the two profiles differ while their limits stay the same.
        p->heuristic_level = (uint16_t)(heuristic + 10);
      });
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(Limit(EZGetExtractFileCountLimit, e->handle), c.want_count);
      EXPECT_EQ(Limit(EZGetExtractFileRatioLimit, e->handle), c.want_ratio);
      EXPECT_EQ(Limit(EZGetExtractFileSizeLimit, e->handle), c.want_size);
      EXPECT_EQ(Config(e->handle, EZCFG_PAGING_FLAG), c.want_paging);
    }
  }
  // Read back from the engine after setting: 5 and 77 are the module's values, where the profile
  // had 10 and 1000.
  EXPECT_TRUE(Logged("[SCAN] EZGetExtractFileCountLimit(5)"));
  EXPECT_TRUE(Logged("[SCAN] EZGetExtractFileSizeLimit(77)"));
  EXPECT_TRUE(Logged("[SCAN] Disable EZCFG_PAGING_FLAG"));
}

}  // namespace
