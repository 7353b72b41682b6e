// Status replies print exactly what was filled; requests fill their children.
#include <gtest/gtest.h>

#include "global_config.h"
#include "object_model_test_util.h"
#include "status_requests.h"

using namespace KxaPluginAm;

// A fresh object reads as zero text for its numbers and "false" for its booleans, yet prints as an
// empty element: whether an attribute prints depends on a mark kept apart from its value.
TEST(StatusRequestsTest, FreshStatusHoldsZeroAndPrintsNothing) {
  CAmStatus status;
  for (size_t i = 0; i < status.AttributeCount(); ++i) {
    SCOPED_TRACE(status.AttributeName(i));
    wxString value = status.AttributeValueText(i);
    EXPECT_TRUE(value == "0" || value == "false");
  }
  EXPECT_EQ(Print(status, false), "<AmStatus/>");
  CKxvaStatus ready;
  EXPECT_EQ(Print(ready, false), "<KxvaStatus/>");
  // The assignment stores the value, and the SetAttributeNull call with false clears the null mark
  // so that it prints. A handler needs both steps.
  ready.m_kxamModulesReady = true;
  ready.SetAttributeNull(&ready.m_kxamModulesReady, false);
  EXPECT_EQ(Print(ready, false), "<KxvaStatus kxamModulesReady=\"true\"/>");
}

TEST(StatusRequestsTest, FilledStatusPrintsInRegistrationOrderWithoutModuleStatus) {
  CAmStatus status;
  // Filled in the reverse of registration order, as a handler may.
  status.m_driverFallback = true;
  status.SetAttributeNull(&status.m_driverFallback, false);
  status.m_rcScanStatus = 4;
  status.SetAttributeNull(&status.m_rcScanStatus, false);
  status.m_imScanStatus = 2;
  status.SetAttributeNull(&status.m_imScanStatus, false);
  status.m_scanType = 1;
  status.SetAttributeNull(&status.m_scanType, false);
  status.m_statusFlag = true;
  status.SetAttributeNull(&status.m_statusFlag, false);
  status.m_moduleStatus = 7;  // never marked, so never printed
  // The five marked attributes come out in the opposite order to the one they were filled in:
  // statusFlag was set last and prints first. The 7 in m_moduleStatus leaves no trace, because
  // without its mark a value is silently dropped.
  EXPECT_EQ(Print(status, false),
            "<AmStatus statusFlag=\"true\" scanType=\"1\" imScanStatus=\"2\" rcScanStatus=\"4\" "
            "driverFallback=\"true\"/>");
}

TEST(StatusRequestsTest, RequestFillsItsChildrenAndIgnoresUnknowns) {
  CAmRequest request;
  EXPECT_FALSE(request.m_targets.m_is_shell_scan);
  // The unknown element and the unknown attributes "other" and "extra" do not make the parse fail;
  // it still returns 0 and fills the known members around them.
  ASSERT_EQ(Parse(request, "<Request cmd=\"scan\" other=\"x\"><Unknown a=\"1\"/>"
                           "<ProcessMemoryScan scanAll=\"true\" extra=\"1\"/>"
                           "<Targets pathlist=\"/home;/srv\" is_shell_scan=\"1\"/></Request>"),
            0);
  EXPECT_EQ(request.m_cmd, "scan");
  EXPECT_EQ(request.m_targets.m_pathlist, "/home;/srv");
  // Booleans accept "1" as well as "true". The print below writes the first form back as "true",
  // so the text is not kept letter for letter.
  EXPECT_TRUE(request.m_targets.m_is_shell_scan);
  EXPECT_FALSE(request.m_targets.m_include_system_scan);
  EXPECT_TRUE(request.m_processMemoryScan.m_scanAll);
  // Targets prints before ProcessMemoryScan although the input had them the other way round, so
  // child order does not follow the document. The unknown names are gone, and include_system_scan,
  // which was never given, is left out.
  EXPECT_EQ(Print(request, false),
            "<Request cmd=\"scan\"><Targets pathlist=\"/home;/srv\" is_shell_scan=\"true\"/>"
            "<ProcessMemoryScan scanAll=\"true\"/></Request>");
}

TEST(StatusRequestsTest, ScanSettingsHoldTheirOwnCacheSettings) {
  CAmScanSetting settings;
  ASSERT_EQ(Parse(settings, "<ScanSettings maxConcurrentScans=\"3\"><ScanCacheSettings "
                            "maxEntriesAM=\"100\"/></ScanSettings>"),
            0);
  EXPECT_EQ(settings.m_maxConcurrentScans, 3);
  EXPECT_EQ(settings.m_scanCacheSetting.m_maxEntriesAM, 100);
  CAmGlobalConfig global;
  // Both classes embed a cache settings object by the same name. The addresses differ, and the 100
  // parsed into one leaves the other at its default of 0.
  EXPECT_NE(&global.m_scanCacheSetting, &settings.m_scanCacheSetting);
  EXPECT_EQ(global.m_scanCacheSetting.m_maxEntriesAM, 0);
}
