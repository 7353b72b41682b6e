// The metrics document: its whole shape against the golden sequence, what a
// fresh document prints, text setters, fill order, lists and per-instance
// names.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "golden_sequence.h"
#include "metrics_event.h"
#include "object_model_test_util.h"
#include "utf8_cases.h"

using namespace KxaPluginAm;

namespace {

std::vector<std::string> Golden() {
  // The adjacent literals are joined at compile time, so OBJECT_MODEL_TEST_DIR has to be a string
  // literal.
  return ReadGoldenSequence(OBJECT_MODEL_TEST_DIR "/golden/metrics_document_sequence.txt");
}

size_t Count(const std::string &text, const std::string &what) {
  size_t count = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The element name of one line of a sequence.
std::string ElementName(const std::string &line) {
  size_t begin = line.find_first_not_of(' ');
  // For "  Platform name:text" begin is 2 and the next blank is at 10, which gives 8 characters.
  // On a line without attributes find returns npos, and the huge length makes substr take the
  // rest. The line must contain a name, since substr throws when begin is npos.
  return line.substr(begin, line.find(' ', begin) - begin);
}

}  // namespace

TEST(MetricsDocumentTest, ToolPrintMatchesTheGoldenSequence) {
  std::vector<std::string> golden = Golden();
  // The comparisons below only show that file, tool and object agree. The fixed counts also fail
  // when all of them change together, and this one keeps the indexed lines further down within
  // range.
  ASSERT_EQ(golden.size(), 503u);
  EXPECT_EQ(AttributeTotal(golden), 2131u);
  std::vector<std::string> provider =
      ReadGoldenSequence(OBJECT_MODEL_TEST_DIR "/golden/event_provider_sequence.txt");
  EXPECT_EQ(provider.size(), 473u);
  EXPECT_EQ(AttributeTotal(provider), 1880u);
  // The path is put in single quotes because CommandOutput passes the text to the shell, where a
  // blank in the path would split it.
  std::string printed =
      CommandOutput(std::string("'") + AMXML_TOOL_PATH + "' print-fresh MetricsEvent --flag");
  // The printed text has no types, so they are removed from the golden side here. The live object
  // below is compared with its types.
  EXPECT_EQ(SequenceOfDocument(printed), WithoutTypes(golden));
  CMetricsEvent document;
  EXPECT_EQ(SequenceOfObject(document), golden);
  // The two "AM" sections and the six pools in their places.
  EXPECT_EQ(golden[4], "  AM");
  EXPECT_EQ(golden[11], "  Platform name:text");
  // Four spaces mean level 2, so this section lies under Platform, while golden[4] with two spaces
  // lies directly under the root.
  EXPECT_EQ(golden[12], "    AM");
  EXPECT_EQ(ElementName(golden[13]), "OdsScan");
  EXPECT_EQ(Count(printed, "<AM>"), 2u);
  EXPECT_NE(printed.find("<ThreadPoolEvent maxConcurrentEventCount=\"0\" concurrentEventCount=\"0\" "
                         "dropEventCount=\"0\" mode=\"0\"><syncThreadPool "),
            std::string::npos);
}

TEST(MetricsDocumentTest, FreshDocumentPrintsEveryElementAndOnlyThePlatformName) {
  CMetricsEvent document;
  std::string printed = Print(document, false);
  EXPECT_EQ(SequenceOfDocument(printed).size(), 503u);
  // A printed attribute brings one equals sign, so a count of 1 leaves room for the platform name
  // alone. Counting this way works as long as no printed value contains an equals sign, which also
  // holds for the texts in the setter test.
  EXPECT_EQ(Count(printed, "="), 1u);
  EXPECT_NE(printed.find("<Platform name=\"Solaris\">"), std::string::npos);
  EXPECT_TRUE(document.m_platform.IsAttributePresent(&document.m_platform.m_name));
  // Never-filled elements keep their defaults, unmarked.
  const CEzapiEngineMetrics &engine = document.m_am.m_ezapi.m_ezapiEngine;
  EXPECT_FALSE(engine.IsAttributePresent(&engine.m_psmetric));
  // With the flag, unmarked attributes print as well, with their default, which is an empty text
  // here.
  EXPECT_NE(Print(document, true).find("psmetric=\"\""), std::string::npos);
}

namespace {

// One row for a text setter: set calls it on the given document and returns the element that owns
// the attribute, so the test can inspect that element through introspection without knowing its
// class. The attribute is given by its printed name.
struct MetricsSetter {
  const char *name;
  std::function<const KxaCore::XMLObject &(CMetricsEvent &, const char *)> set;
  const char *attribute;
};

// The lambdas spell out their reference return type. With a deduced type they would return a copy
// of the element, and the caller would be left with a reference to a temporary.
const MetricsSetter kSetters[] = {
    {"IM.SetIMEngine", [](CMetricsEvent &d, const char *t) -> const KxaCore::XMLObject & {
       d.m_im.SetIMEngine(t);
       return d.m_im;
     }, "imengine"},
    {"Sensor.SetMetricsReport", [](CMetricsEvent &d, const char *t) -> const KxaCore::XMLObject & {
       d.m_sensor.SetMetricsReport(t);
       return d.m_sensor;
     }, "metricsReport"},
    {"Pexlor.SetEngineVersion", [](CMetricsEvent &d, const char *t) -> const KxaCore::XMLObject & {
       d.m_pexlor.SetEngineVersion(t);
       return d.m_pexlor;
     }, "engineVersion"},
    {"Pexlor.SetProcessTableVersion",
     [](CMetricsEvent &d, const char *t) -> const KxaCore::XMLObject & {
       d.m_pexlor.SetProcessTableVersion(t);
       return d.m_pexlor;
     }, "processTableVersion"},
    {"realtimeScan.SetScanSchedule",
     [](CMetricsEvent &d, const char *t) -> const KxaCore::XMLObject & {
       d.m_am.m_scanConfiguration.m_realtimeScan.SetScanSchedule(t);
       return d.m_am.m_scanConfiguration.m_realtimeScan;
     }, "scanSchedule"},
    {"ezapiEngine.SetMetrics", [](CMetricsEvent &d, const char *t) -> const KxaCore::XMLObject & {
       d.m_am.m_ezapi.m_ezapiEngine.SetMetrics(t);
       return d.m_am.m_ezapi.m_ezapiEngine;
     }, "metrics"},
    {"ezapiEngine.SetTelemetry", [](CMetricsEvent &d, const char *t) -> const KxaCore::XMLObject & {
       d.m_am.m_ezapi.m_ezapiEngine.SetTelemetry(t);
       return d.m_am.m_ezapi.m_ezapiEngine;
     }, "telemetry"},
    {"Telemetry.SetTopNScannedFiles",
     [](CMetricsEvent &d, const char *t) -> const KxaCore::XMLObject & {
       d.m_platform.m_telemetry.SetTopNScannedFiles(t);
       return d.m_platform.m_telemetry;
     }, "topNScannedFiles"},
    {"Telemetry.SetTopNBusyProcess",
     [](CMetricsEvent &d, const char *t) -> const KxaCore::XMLObject & {
       d.m_platform.m_telemetry.SetTopNBusyProcess(t);
       return d.m_platform.m_telemetry;
     }, "topNBusyProcess"},
    {"Telemetry.SetTopNDirPath", [](CMetricsEvent &d, const char *t) -> const KxaCore::XMLObject & {
       d.m_platform.m_telemetry.SetTopNDirPath(t);
       return d.m_platform.m_telemetry;
     }, "topNDirPath"},
    {"AC.SetACEngine", [](CMetricsEvent &d, const char *t) -> const KxaCore::XMLObject & {
       d.m_ac.SetACEngine(t);
       return d.m_ac;
     }, "acengine"},
};

// The byte 0xC0 cannot occur in valid UTF-8. The brackets around it are valid, yet the expected
// result is empty, so one bad sequence makes the setter drop the whole text. The array is used as
// a C string and needs its own terminator.
const char kInvalidUtf8[] = {'[', static_cast<char>(0xC0), static_cast<char>(0x80), ']', '\0'};

// Pairs of the text passed in and the text the attribute must hold afterwards. Valid text is kept
// unchanged, while null and invalid input end up as an empty text.
const std::pair<const char *, const char *> kTexts[] = {
    {"[{\"path\":\"/tmp/\xc3\xa4\",\"count\":3}]", "[{\"path\":\"/tmp/\xc3\xa4\",\"count\":3}]"},
    {"", ""},
    {nullptr, ""},
    {kInvalidUtf8, ""},
};

}  // namespace

TEST(MetricsDocumentTest, EveryTextSetterStoresAndMarks) {
  std::vector<std::pair<const char *, const char *>> texts(std::begin(kTexts), std::end(kTexts));
  // The shared UTF-8 cases join the local ones, and each setter then runs with each text on a new
  // document, so no mark from an earlier call can remain.
  for (const Utf8Case &c : kUtf8Cases) texts.emplace_back(c.text, c.kept);
  for (const MetricsSetter &setter : kSetters) {
    for (const auto &text : texts) {
      SCOPED_TRACE(std::string(setter.name) + " " + (text.first ? text.first : "(null)"));
      CMetricsEvent document;
      // The setter receives a heap copy that is freed before the checks, so the element must hold
      // its own copy of the text by then. Null is passed on as null, because strdup must not be
      // given a null pointer.
      char *argument = text.first != nullptr ? strdup(text.first) : nullptr;
      const KxaCore::XMLObject &element = setter.set(document, argument);
      std::free(argument);
      size_t index = AttributeIndex(element, setter.attribute);
      // AttributeIndex returns AttributeCount() for an unknown name, so this stops the test before
      // an invalid index is used.
      ASSERT_LT(index, element.AttributeCount());
      // The mark is expected even when the stored text is empty, so a null or invalid argument
      // still counts as setting the attribute.
      EXPECT_TRUE(element.AttributePresentAt(index));
      EXPECT_EQ(std::string(element.AttributeValueText(index).utf8_str()), text.second);
      // Exactly that attribute and the platform name print without the flag.
      std::string printed = Print(document, false);
      EXPECT_EQ(Count(printed, "="), 2u);
      EXPECT_NE(printed.find(std::string(" ") + setter.attribute + "=\""), std::string::npos);
    }
  }
}

TEST(MetricsDocumentTest, FillOrderDoesNotChangeThePrintedOrder) {
  CMetricsEvent document;
  CPlatformSpecifiedProcessStatusMetricsEvent &status = document.m_platform.m_processStatus;
  int32_t *fields[] = {&status.m_threadPoolModeChangedRestartCount,
                       &status.m_cmdThreadHangedRestartCount, &status.m_outOfMemRestartCount,
                       &status.m_heapMemLimitSizeInKb, &status.m_physicalMemSizeInKb,
                       &status.m_virtualMemSizeInKb, &status.m_ppid, &status.m_pid};
  // The first field in the array gets 100 and the last one, m_pid, gets 107. The expected text
  // therefore runs from pid 107 down to 100, which shows that printing follows registration order
  // and not the order of the calls.
  int32_t value = 100;
  for (int32_t *field : fields) {  // the reverse of registration order
    *field = value++;
    // Writing to the field alone does not mark it. This call finds the attribute by the address of
    // its field and marks it as present, and without it the value would not print when the flag is
    // off.
    status.SetAttributeNull(field, false);
  }
  CPlatformSpecifiedThreadPoolEvent &pools = document.m_platform.m_threadPoolEvent;
  pools.m_mode = 2;
  pools.SetAttributeNull(&pools.m_mode, false);
  CPlatformSpecifiedThreadPoolObject &single = pools.m_threadPools[kSingleThreadPool];
  // The value needs more than 32 bits, so a narrowing step anywhere on the way to the text would
  // change it. This attribute is also filled before m_minAllowedThreads, which prints ahead of it.
  single.m_totalDequeueTimeInUs = INT64_C(123456789012);
  single.SetAttributeNull(&single.m_totalDequeueTimeInUs, false);
  single.m_minAllowedThreads = 1;
  single.SetAttributeNull(&single.m_minAllowedThreads, false);
  document.m_ac.m_acScanSuccess = true;
  document.m_ac.SetAttributeNull(&document.m_ac.m_acScanSuccess, false);
  document.m_ac.m_inventoryBuildStatus = 3;
  document.m_ac.SetAttributeNull(&document.m_ac.m_inventoryBuildStatus, false);
  document.m_currentTimeInUs = INT64_C(1700000000000000);
  document.SetAttributeNull(&document.m_currentTimeInUs, false);
  // Zero is a value like any other once it is marked: KxspState="0" prints because presence
  // depends on the mark and not on the number.
  document.m_KxspState = 0;
  document.SetAttributeNull(&document.m_KxspState, false);
  std::string printed = Print(document, false);
  // Position 0 means that the text begins with the root tag, with no XML declaration before it.
  // Elements without marked attributes still print, as empty tags.
  EXPECT_EQ(printed.find("<MetricsEvent KxspState=\"0\" currentTimeInUs=\"1700000000000000\"><IM/>"
                         "<Sensor/><AC inventoryBuildStatus=\"3\" acScanSuccess=\"true\"/>"),
            0u);
  EXPECT_NE(printed.find("<ProcessStatus pid=\"107\" ppid=\"106\" virtualMemSizeInKb=\"105\" "
                         "physicalMemSizeInKb=\"104\" heapMemLimitSizeInKb=\"103\" "
                         "outOfMemRestartCount=\"102\" cmdThreadHangedRestartCount=\"101\" "
                         "threadPoolModeChangedRestartCount=\"100\"/>"),
            std::string::npos);
  EXPECT_NE(printed.find("<ThreadPoolEvent mode=\"2\"><syncThreadPool/><asyncThreadPool/>"
                         "<singleThreadPool minAllowedThreads=\"1\" "
                         "totalDequeueTimeInUs=\"123456789012\"/><syncProcessThreadPool/>"),
            std::string::npos);
  // These two were never marked, although other attributes of the same element were.
  EXPECT_FALSE(status.IsAttributePresent(&status.m_fdLeaksRestartCount));
  EXPECT_FALSE(status.IsAttributePresent(&status.m_cpuLabel));
}

TEST(MetricsDocumentTest, ScanCommonMetricsNameAndSetter) {
  CScanCommonMetrics metrics;
  EXPECT_TRUE(metrics.GetElementName().empty());
  metrics.SetMetrics(12, INT64_C(5000000000));
  EXPECT_TRUE(metrics.IsAttributePresent(&metrics.m_totalFileScanCount));
  EXPECT_TRUE(metrics.IsAttributePresent(&metrics.m_totalFileScanTimeInUs));
  // Both attributes are marked by now, but an object without an element name cannot be printed.
  // The failed call leaves the values intact, as the print after initElementName shows.
  EXPECT_FALSE(metrics.ToUTF8(nullptr, 0, false));  // no name, no print
  metrics.initElementName("odsScan");
  EXPECT_EQ(Print(metrics, false),
            "<odsScan totalFileScanCount=\"12\" totalFileScanTimeInUs=\"5000000000\"/>");
  CPlatformSpecifiedThreadPoolObject pool;
  EXPECT_TRUE(pool.GetElementName().empty());
  // A null name is accepted and leaves the name empty.
  pool.initElementName(nullptr);
  EXPECT_TRUE(pool.GetElementName().empty());
}

TEST(MetricsDocumentTest, ListsMakeCompleteItems) {
  CMetricsEvents documents;
  CAcMetricsEvents ac_list;
  EXPECT_EQ(documents.ChildElementName(), "MetricsEvent");
  EXPECT_EQ(ac_list.ChildElementName(), "AC");
  EXPECT_FALSE(documents.ConstructionFlag(0));
  EXPECT_FALSE(ac_list.ConstructionFlag(1));
  std::unique_ptr<KxaCore::XMLObject> document(documents.CreateListElement());
  std::unique_ptr<KxaCore::XMLObject> ac(ac_list.CreateListElement());
  CMetricsEvent fresh_document;
  CAcMetricsEvent fresh_ac;
  // Printing with the flag includes the unmarked attributes, so equal texts mean that the item has
  // the same elements, attributes and defaults as a directly constructed object.
  EXPECT_EQ(Print(*document, true), Print(fresh_document, true));
  EXPECT_EQ(Print(*ac, true), Print(fresh_ac, true));
  // After release() the unique_ptr no longer deletes the item, which from here on belongs to the
  // list.
  documents.AppendElement(document.release());
  // The closing bracket in the pattern keeps longer names such as MetricsEvents from matching. It
  // also requires a start tag without attributes, which is what a fresh document prints when the
  // flag is off.
  EXPECT_EQ(Count(Print(documents, false), "<MetricsEvent>"), 1u);
}

TEST(MetricsDocumentTest, BuildingPrintingAndDestroyingRepeatedlyIsClean) {
  size_t total = 0;
  // Each round builds, fills, prints and destroys a complete document, so a mistake in ownership
  // has twenty chances to show up as a crash or in a memory checker. The size check only proves
  // that something was printed.
  for (int round = 0; round < 20; ++round) {
    std::unique_ptr<CMetricsEvent> document(new CMetricsEvent());
    document->m_pexlor.SetEngineVersion("1.2.3");
    document->m_platform.m_eventProvider.m_async.m_fileEvents.SetMetrics(round, round);
    total += Print(*document, true).size();
  }
  EXPECT_GT(total, 0u);
}
