// The "EventProvider" subtree: its shape against the golden sequence, what
// prints with and without the flag, setters, per-instance names.
#include <clocale>

#include <gtest/gtest.h>

#include "golden_sequence.h"
#include "metric_items.h"
#include "object_model_test_util.h"
#include "provider_metrics.h"

using namespace KxaPluginAm;

namespace {

std::vector<std::string> Golden() {
  return ReadGoldenSequence(OBJECT_MODEL_TEST_DIR "/golden/event_provider_sequence.txt");
}

}  // namespace

TEST(ProviderMetricsTest, ToolPrintMatchesTheGoldenSequence) {
  std::vector<std::string> golden = Golden();
  ASSERT_EQ(golden.size(), 473u);
  EXPECT_EQ(AttributeTotal(golden), 1880u);
  std::string printed = CommandOutput(std::string("'") + AMXML_TOOL_PATH +
                                      "' print-fresh EventProvider --flag");
  EXPECT_EQ(SequenceOfDocument(printed), WithoutTypes(golden));
  CPlatformSpecifiedProviderMetricsEvent provider;
  EXPECT_EQ(SequenceOfObject(provider), golden);
  // The tool ends its output with one line break. Apart from that, both texts must agree byte for
  // byte, including the default values that the sequence comparison ignores.
  EXPECT_EQ(printed, Print(provider, true) + "\n");
}

TEST(ProviderMetricsTest, SyncAndAsyncHaveIdenticalShapes) {
  CPlatformSpecifiedProviderMetricsEvent provider;
  std::string sync = Print(provider.m_sync, true);
  std::string async = Print(provider.m_async, true);
  // The asserts make sure that both start tags have no attributes, since the lengths cut off below
  // depend on it.
  ASSERT_EQ(sync.compare(0, 6, "<Sync>"), 0);
  ASSERT_EQ(async.compare(0, 7, "<Async>"), 0);
  // Removes the outer tags, 6 and 7 characters for Sync and 7 and 8 for Async, so that only the
  // inner content is compared.
  EXPECT_EQ(sync.substr(6, sync.size() - 6 - 7), async.substr(7, async.size() - 7 - 8));
}

TEST(ProviderMetricsTest, WithoutTheFlagOnlyWhatWasSetPrints) {
  CPlatformSpecifiedProviderMetricsEvent provider;
  std::string fresh = Print(provider, false);
  EXPECT_EQ(fresh.find('='), std::string::npos);
  EXPECT_EQ(SequenceOfDocument(fresh).size(), 473u);  // elements always print
  // Setters called in the reverse of registration order.
  CProviderLinuxPluginMetricsEvent &chmoded = provider.m_async.m_fileEvents.m_operations[7];
  CMetricsLinuxItemPerf &sensor = chmoded.m_consumers[3];
  sensor.SetOtherNsMetrics(30, 40);
  sensor.SetMetrics(10, 20);
  provider.m_sync.m_networkEvents.SetOtherNsMetrics(7, 8);
  provider.m_sync.m_networkEvents.SetMetrics(5, 6);
  std::string printed = Print(provider, false);
  EXPECT_NE(printed.find("<NetworkEvents totalCount=\"5\" totalTimeInUs=\"6\" otherNsTotalCount=\"7\" "
                         "otherNsTotalTimeInUs=\"8\"><netDnsQueryPre>"),
            std::string::npos);
  EXPECT_NE(printed.find("<fileChmoded><Am/><Ac/><Im/><Sensor count=\"10\" totalTimeInUs=\"20\" "
                         "otherNsCount=\"30\" otherNsTotalTimeInUs=\"40\"/><BmEngine/>"),
            std::string::npos);
  size_t equals = 0;
  for (char c : printed) equals += c == '=' ? 1 : 0;
  // Four setter calls fill two attributes each, which gives 8 and leaves no room for any other
  // printed attribute.
  EXPECT_EQ(equals, 8u);
  // The position equals the length of the root's start tag, 15, so Sync follows it directly as the
  // first child.
  EXPECT_EQ(printed.find("<Sync><FileEvents><fileCreated>"), std::string("<EventProvider>").size());
}

TEST(ProviderMetricsTest, PerInstanceNames) {
  CMetricsItemPerf item;
  EXPECT_TRUE(item.GetElementName().empty());
  item.initElementName("fileOpened");
  EXPECT_EQ(item.GetElementName(), "fileOpened");
  EXPECT_EQ(item.ElementName(), "fileOpened");
  // Null also clears a name that was set before.
  item.initElementName(nullptr);
  EXPECT_TRUE(item.GetElementName().empty());
  CMetricsCacheItemPerf cache;
  CMetricsFilteringItemPerf filtering;
  EXPECT_TRUE(cache.GetElementName().empty());
  EXPECT_TRUE(filtering.GetElementName().empty());
  CProviderLinuxFileMetricsEvent group;
  EXPECT_EQ(group.GetElementName(), "FileEvents");
  // The qualified call bypasses virtual dispatch and asks the base class itself, which has no
  // name, while the group answers with its own.
  EXPECT_TRUE(static_cast<const CProviderCommonMetrics &>(group).CProviderCommonMetrics::GetElementName().empty());
  EXPECT_EQ(group.m_operations[11].GetElementName(), "fileRenamed");
  EXPECT_EQ(group.m_operations[11].m_consumers[6].GetElementName(), "Vorra");

  const char *saved = std::setlocale(LC_CTYPE, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string that the pointer
  // refers to.
  std::string previous = saved != nullptr ? saved : "C";
  // A failed setlocale leaves the locale as it was, so nothing has to be restored before the skip
  // ends the test.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  // initElementName converts the bytes by the current LC_CTYPE locale, so these UTF-8 bytes become
  // the expected characters only while a UTF-8 locale is active.
  item.initElementName("\xc3\xa9v\xc3\xa9nement");
  EXPECT_EQ(item.GetElementName(), wxString(L"\u00e9v\u00e9nement"));
  std::setlocale(LC_CTYPE, "C");
  item.initElementName("\xc3\xa9v");  // not a character of the plain C locale
  EXPECT_NE(item.GetElementName(), wxString(L"\u00e9v"));
  // The locale belongs to the whole process, so without this line later tests would run under the
  // plain C locale.
  std::setlocale(LC_CTYPE, previous.c_str());
}

TEST(ProviderMetricsTest, SisterClassesStoreAndMarkInAttributeOrder) {
  CMetricsCacheItemPerf cache;
  cache.initElementName("cache");
  // Six different values make a swapped pair of arguments visible in the printed text.
  cache.SetMetrics(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(Print(cache, false),
            "<cache count=\"1\" totalSizeInBytes=\"2\" numOfCacheHit=\"3\" numOfCacheCheck=\"4\" "
            "numOfCacheDroppedItem=\"5\" cacheHitRate=\"6\"/>");
  CMetricsFilteringItemPerf filtering;
  filtering.initElementName("filtering");
  // The last argument exceeds 32 bits and must reach the text unshortened.
  filtering.SetMetrics(11, 12, 13, 14, 15, 16, 17, 18, INT64_C(9000000000));
  EXPECT_EQ(Print(filtering, false),
            "<filtering activeFilteringCount=\"11\" totalFilteredCount=\"12\" "
            "processActTotalFilteredCount=\"13\" fileActTotalFilteredCount=\"14\" "
            "registryActTotalFilteredCount=\"15\" connectionActTotalFilteredCount=\"16\" "
            "dnsQueryActTotalFilteredCount=\"17\" portlistenActTotalFilteredCount=\"18\" "
            "userAccountActTotalFilteredCount=\"9000000000\"/>");
  for (size_t i = 0; i < filtering.AttributeCount(); ++i) EXPECT_TRUE(filtering.AttributePresentAt(i));
}

TEST(ProviderMetricsTest, BuildingAndDestroyingRepeatedlyIsClean) {
  size_t printed_bytes = 0;
  for (int round = 0; round < 50; ++round) {
    std::unique_ptr<CPlatformSpecifiedProviderMetricsEvent> provider(
        new CPlatformSpecifiedProviderMetricsEvent());
    // The remainder keeps the index between 0 and 12, so the 50 rounds reach each of these 13
    // operations at least three times.
    provider->m_sync.m_processEvents.m_operations[round % 13].SetMetrics(round, round);
    printed_bytes += Print(*provider, true).size();
  }
  EXPECT_GT(printed_bytes, 0u);
}
