// The VM security configuration document: defaults, parsed values and marks,
// separate members, and the scan-cache identity of a profile.
#include <map>

#include <gtest/gtest.h>

#include "cmd_handler_convert.h"
#include "object_model_test_util.h"
#include "vm_config.h"

using namespace KxaPluginAm;

namespace {

// What the scan cache keys a profile by: the profile printed without its id,
// its name and the attributes that do not change how a file is scanned.
std::string ScanCacheIdentity(const CAmConfig &profile) { return normalise_am_config(profile); }

// The map hands out attributes sorted by name, so insertion order cannot affect the result. Values
// go into the document unescaped and must therefore contain no quotes, ampersands or angle
// brackets. A failed parse is reported but does not stop the helper, which still returns the
// identity of whatever was filled.
std::string ProfileIdentity(const std::map<std::string, std::string> &attributes) {
  std::string document = "<AntiMalware";
  for (const auto &attribute : attributes)
    document += " " + attribute.first + "=\"" + attribute.second + "\"";
  document += "/>";
  CAmConfig profile;
  EXPECT_EQ(Parse(profile, document), 0);
  return ScanCacheIdentity(profile);
}

}  // namespace

TEST(VmConfigTest, RootOnlyDocumentGivesEmptyListsAndDefaults) {
  CAmVmConfig fresh;
  CAmVmConfig config;
  ASSERT_EQ(Parse(config, "<AmSecurityConfig/>"), 0);
  EXPECT_EQ(config.m_configs.Count(), 0u);
  EXPECT_EQ(config.m_assignments.Count(), 0u);
  EXPECT_TRUE(config.m_schedules.Children().empty());
  // The counts are added up, so one comparison covers four lists: the sum is zero when all of them
  // are empty.
  EXPECT_EQ(config.m_scanFileLists.Count() + config.m_scanFileExtLists.Count() +
                config.m_scanDirectoryLists.Count() + config.m_scanCachePolicys.Count(),
            0u);
  EXPECT_EQ(config.m_vandrelSetting.m_cmdLineExceptions.Count(), 0u);
  // Comparing prints with an untouched object covers the attributes not checked by name here.
  // Parsing an empty root must change neither a value nor a mark, under both settings of the flag.
  EXPECT_EQ(Print(config, true), Print(fresh, true));
  EXPECT_EQ(Print(config, false), Print(fresh, false));
  EXPECT_EQ(config.m_processMemoryScanSetting.m_processMemoryScanQueueSize, -1);
}

TEST(VmConfigTest, ProfileWithoutLevelsKeepsEveryLevelAtMinusOne) {
  CAmVmConfig config;
  ASSERT_EQ(Parse(config, "<AmSecurityConfig><AntiMalwares><AntiMalware id=\"4\" "
                          "mlDetectionLevel=\"2\"/><AntiMalware id=\"5\"/></AntiMalwares>"
                          "</AmSecurityConfig>"),
            0);
  ASSERT_EQ(config.m_configs.Count(), 2u);
  // Items keep document order, so index 0 is the profile with id 4 and index 1 the one with id 5.
  const CAmConfig &with_one = *config.m_configs.At(0);
  const CAmConfig &without = *config.m_configs.At(1);
  EXPECT_EQ(with_one.GetId(), 4);
  EXPECT_EQ(with_one.m_mlDetectionLevel, 2);
  EXPECT_TRUE(with_one.AttributeWasParsed(&with_one.m_mlDetectionLevel));
  // Pointers to members let one loop check all ten levels on the same object. A new level has to
  // be added here by hand to be covered.
  const int32_t CAmConfig::*levels[] = {
      &CAmConfig::m_detectionLevel,     &CAmConfig::m_preventionLevel,
      &CAmConfig::m_mlDetectionLevel,   &CAmConfig::m_mlPreventionLevel,
      &CAmConfig::m_bmDetectionLevel,   &CAmConfig::m_bmPreventionLevel,
      &CAmConfig::m_amsiDetectionLevel, &CAmConfig::m_amsiPreventionLevel,
      &CAmConfig::m_pmsDetectionLevel,  &CAmConfig::m_pmsPreventionLevel};
  for (const int32_t CAmConfig::*level : levels) {
    EXPECT_EQ(without.*level, -1);
    // The mark is looked up by the member's address, so the pointer must point into the very
    // object that is asked, not into another profile.
    EXPECT_FALSE(without.AttributeWasParsed(&(without.*level)));
    EXPECT_FALSE(without.IsAttributePresent(&(without.*level)));
  }
  // Not every default is -1 or false: an absent AMSI script action reads as 1 and an absent
  // processMemoryScan as true. Code that needs to know whether the document gave a value must ask
  // for the mark.
  EXPECT_EQ(without.m_scanCustomActionForAmsiScriptScan, 1);
  EXPECT_TRUE(without.m_processMemoryScan);
}

TEST(VmConfigTest, DirectoryListOwnItemsAndBaseItemsAreSeparateMembers) {
  CAmScanDirectoryLists lists;
  ASSERT_EQ(Parse(lists, "<ScanDirectoryLists><ScanDirectoryList id=\"3\" items=\"/a/;/b/\"/>"
                         "</ScanDirectoryLists>"),
            0);
  CAmScanDirectoryList &list = *lists.At(0);
  // Parsing the single items attribute fills two members, so both getters start with the same
  // text.
  EXPECT_STREQ(list.GetItems(), "/a/;/b/");
  EXPECT_STREQ(list.GetDirItems(), "/a/;/b/");
  // After the parse nothing links the two members. Changing m_dirItems leaves GetItems() at
  // "/a/;/b/", and changing m_items afterwards leaves GetDirItems() at "/c/".
  list.m_dirItems = "/c/";
  EXPECT_STREQ(list.GetItems(), "/a/;/b/");
  list.m_items = "/d/";
  EXPECT_STREQ(list.GetDirItems(), "/c/");
  // The print takes its text from m_items, so "/d/" appears and the "/c/" held by m_dirItems does
  // not.
  EXPECT_EQ(Print(list, false), "<ScanDirectoryList id=\"3\" items=\"/d/\"/>");
}

TEST(VmConfigTest, FeatureSettingEdgeCases) {
  CAmVmConfig config;
  ASSERT_EQ(Parse(config, "<AmSecurityConfig><ProcessMemoryScanSetting/>"
                          "<SensorDataSetting hyperSensitiveModeEnabled=\"true\"/>"
                          "<HyperSensitiveModeSetting suspiciousTriggerType=\"4\"/>"
                          "<BehaviorMonitoringSetting pathExclusionEnabled=\"true\" "
                          "pathExclusion=\"/x\"/></AmSecurityConfig>"),
            0);
  const CAmProcessMemoryScanSetting &pms = config.m_processMemoryScanSetting;
  EXPECT_FALSE(pms.m_manualProcessMemoryScanEnabled);
  EXPECT_FALSE(pms.m_realtimeProcessMemoryScanEnabled);
  // The empty ProcessMemoryScanSetting element leaves its numbers at -1, not 0, so "not given" can
  // be told from a configured zero.
  EXPECT_EQ(pms.m_processMemoryScanDeferTimeInSecond, -1);
  EXPECT_EQ(pms.m_keldProcessMemoryScanTimeoutInSecond, -1);
  EXPECT_EQ(pms.m_processMemoryScanScanIntervalInMilliSecond, -1);
  EXPECT_EQ(pms.m_processMemoryScanQueueSize, -1);
  // Two settings have a flag of the same name. It is given on SensorDataSetting alone, so the one
  // in the hypersensitive setting must stay false and unmarked, even though that element is
  // present with another attribute.
  EXPECT_TRUE(config.m_sensorDataSetting.m_hyperSensitiveModeEnabled);
  EXPECT_FALSE(config.m_hypersensitiveModeSetting.m_hyperSensitiveModeEnabled);
  EXPECT_FALSE(config.m_hypersensitiveModeSetting.AttributeWasParsed(
      &config.m_hypersensitiveModeSetting.m_hyperSensitiveModeEnabled));
  EXPECT_EQ(config.m_hypersensitiveModeSetting.m_suspiciousTriggerType, 4);
  // The BehaviorMonitoringSetting element is the one that fills m_vandrelSetting; the element and
  // the member do not share a name.
  const CAmVandrelSetting &bm = config.m_vandrelSetting;
  EXPECT_EQ(bm.m_cmdLineExceptions.Count(), 0u);
  EXPECT_TRUE(bm.m_pathExclusionEnabled);
  EXPECT_EQ(bm.m_pathExclusion, "/x");
}

TEST(VmConfigTest, FullDocumentParsesToItsValues) {
  CAmVmConfig config;
  wxString reason;
  std::string text = ReadFixture("AmSecurityConfig.full.xml");
  // The parser's reason is streamed into the failure message, so a broken fixture explains itself.
  ASSERT_EQ(config.FromXMLBuffer(text.data(), text.size(), &reason), 0) << reason;
  EXPECT_EQ(config.m_tenantId, 1201);
  EXPECT_TRUE(config.m_asyncFeedbackEnabled);
  ASSERT_EQ(config.m_configs.Count(), 2u);
  const CAmConfig &realtime = *config.m_configs.At(0);
  EXPECT_EQ(realtime.m_filesToScan, 3);
  EXPECT_FALSE(realtime.m_processMemoryScan);
  EXPECT_EQ(realtime.m_scanCustomActionForAmsiScriptScan, 4);
  EXPECT_EQ(realtime.m_preventionLevel, -1);
  // The expected text is given as UTF-8 bytes and converted explicitly, because a plain narrow
  // string would be read in the current locale's encoding.
  EXPECT_EQ(config.m_configs.At(1)->m_name, wxString::FromUTF8("Manual Scan Configuration \xe2\x80\x93 \xc3\xbc"));
  ASSERT_EQ(config.m_assignments.Count(), 2u);
  EXPECT_EQ(config.m_assignments.At(0)->m_antiMalwareRealTimeScheduleId, 7);
  ASSERT_EQ(config.m_schedules.Children().size(), 1u);
  // The children are held through a base pointer and static_cast checks nothing at run time, so
  // this relies on the schedules list holding CSchedule items. The size assertion above guards the
  // index.
  const KxaCore::CSchedule *schedule =
      static_cast<const KxaCore::CSchedule *>(config.m_schedules.Children()[0]);
  // A week has 7 * 24 = 168 hours, and the string has one character for each.
  EXPECT_EQ(std::string(schedule->GetHourOfWeek()).size(), 168u);
  EXPECT_STREQ(config.m_scanFileLists.At(1)->GetItems(), "/usr/sbin/sshd");
  EXPECT_STREQ(config.m_scanFileExtLists.At(0)->GetItems(), "EXE;DLL;SH");
  EXPECT_EQ(config.m_scanCachePolicyAssignment.m_amRealTime, 5);
  EXPECT_EQ(config.m_scanCachePolicys.At(0)->m_expiryTimeSecs, 3600);
  EXPECT_EQ(config.m_vandrelSetting.m_cmdLineExceptions.At(0)->m_cmd, "sh -c 'echo hi'");
  EXPECT_EQ(config.m_sensorDataSetting.m_filteringRulesOverride, "rule\ntwo\ttab");
  EXPECT_EQ(config.m_kernelExclusionHiddenSetting.m_kenelExcludeFolder,
            wxString::FromUTF8("/opt/\xc3\xa4"));
  EXPECT_EQ(config.m_certExclusion.m_exclusionCerts.At(0)->m_cn,
            wxString::FromUTF8("Zertifikat \"M\xc3\xbcller & S\xc3\xb6hne\""));
  // The mirror image of the edge-case test: here the hypersensitive setting has the flag on and
  // the sensor setting has it off, so a mix-up in either direction would show.
  EXPECT_TRUE(config.m_hypersensitiveModeSetting.m_hyperSensitiveModeEnabled);
  EXPECT_FALSE(config.m_sensorDataSetting.m_hyperSensitiveModeEnabled);
  // The print keeps registration order, so a second round gives the same text.
  std::string printed = Print(config, false);
  // The first print may differ from the fixture in spelling, so the round trip is checked from
  // print to print: parsing the printed text into a new object must print the same text again.
  CAmVmConfig again;
  ASSERT_EQ(Parse(again, printed), 0);
  EXPECT_EQ(Print(again, false), printed);
  // A find result of 0 means that the document begins with this text, which fixes the order of the
  // root's first two attributes.
  EXPECT_EQ(printed.find("<AmSecurityConfig tenantId=\"1201\" asyncFeedbackEnabled=\"true\""), 0u);
  EXPECT_LT(printed.find("<Schedules>"), printed.find("<AntiMalwareAssignments>"));
  EXPECT_LT(printed.find("<UMHSetting"), printed.find("<HyperSensitiveModeSetting"));
}

TEST(VmConfigTest, ScanCacheIdentityLeavesOutOnlyTheListedAttributes) {
  const std::map<std::string, std::string> base = {
      {"id", "1"}, {"name", "a"}, {"filesToScan", "1"}, {"cpuLimit", "2"}, {"scanCompressed", "true"}};
  const std::string identity = ProfileIdentity(base);
  // Profiles that differ only in left-out attributes share the identity.
  const char *left_out[] = {
      "id", "name", "scanFileExtList", "scanNetworkDirectory", "scanFilesActivity", "scanDirList",
      "excludedScanDirList", "excludedScanFileList", "excludedScanFileExtList",
      "excludedScanProcessFileList", "scanAction", "scanCustomAction1", "scanCustomAction2",
      "unScannableFileAction", "scanCustomActionForVirus", "scanCustomActionForTrojan",
      "scanCustomActionForPacker", "scanCustomActionForSpyware", "scanCustomActionForGeneric",
      "scanCustomActionForCookie", "scanCustomActionForOtherThreat", "cpuUsage"};
  for (const char *attribute : left_out) {
    std::map<std::string, std::string> changed = base;
    // The new value has to differ from the base and suit the attribute: name goes from "a" to "b",
    // the boolean becomes "true" and the rest get "3". For id this replaces the "1" in the base;
    // an attribute the base lacks is added, so its mere presence must not change the identity
    // either.
    changed[attribute] = std::string(attribute) == "name" ? "b" :
                         std::string(attribute) == "scanNetworkDirectory" ? "true" : "3";
    EXPECT_EQ(ProfileIdentity(changed), identity) << attribute;
  }
  // Any other difference gives another identity.
  const std::pair<const char *, const char *> kept[] = {
      {"filesToScan", "3"}, {"cpuLimit", "1"}, {"scanCustomActionForEzapixPattern", "2"},
      {"scanCompressed", "false"}, {"detectionLevel", "1"}, {"processMemoryScan", "false"},
      {"scanCustomActionForAmsiScriptScan", "2"}, {"pmsPreventionLevel", "0"}};
  // Some of these replace a base value, such as filesToScan going from 1 to 3, and others add an
  // attribute. The added values avoid the known defaults: detectionLevel 1 and pmsPreventionLevel
  // 0 against -1, processMemoryScan false against true, and the AMSI script action 2 against 1.
  // Without that, equal identities could be correct.
  for (const auto &attribute : kept) {
    std::map<std::string, std::string> changed = base;
    changed[attribute.first] = attribute.second;
    EXPECT_NE(ProfileIdentity(changed), identity) << attribute.first;
  }
}
