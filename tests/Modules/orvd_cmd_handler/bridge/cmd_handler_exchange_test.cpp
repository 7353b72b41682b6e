// The metrics and on-demand synchronous scan commands against loaded
// modules: the dispatcher hands the get-metrics event to a module that stamps
// the record, and a module at the real-time scan's id answers (or not) the
// synchronous scan.
#include <memory>
#include <string>

#include <tinyxml2.h>

#include "cmd_handler.h"
#include "cmd_handler_kxam.h"
#include "metrics_event.h"
#include "module_scenario.h"
#include "wx_environment.h"

namespace {

// Takes the id before the file name, whereas MappingModule lists the file first; the swap happens
// here.
MappingModule Core(uint32_t id, const std::string &file, const std::string &args) {
  return {"CORE", file, id, args};
}

std::string PrintMetrics(const KxaPluginAm::CMetricsEvent &metrics) {
  std::string text;
  EXPECT_TRUE(metrics.ToUTF8(&text, 0, true));
  return text;
}

// Follows the first child of each name down from the element. A missing step or attribute gives
// the text "<missing>" instead of NULL, so a comparison fails with a readable message. The
// returned pointer belongs to the parsed document and is valid only as long as that lives.
const char *Attr(const tinyxml2::XMLElement *element, std::initializer_list<const char *> path,
                 const char *name) {
  for (const char *step : path) {
    if (element == nullptr) return "<missing>";
    element = element->FirstChildElement(step);
  }
  // The check inside the loop runs before each step, so the result of the last step still has to
  // be tested here.
  if (element == nullptr) return "<missing>";
  const char *value = element->Attribute(name);
  return value != nullptr ? value : "<missing>";
}

// Expects the command itself to return 0 even when the scan fails, because a failure is reported
// through errorCode in the reply.
std::string SyncScan(const std::string &body) {
  wxString reply;
  EXPECT_EQ(am_scan_sync_manual("vm-x", wxString::FromUTF8(body.data(), body.size()), reply), 0);
  // Copies the bytes out, since the buffer from utf8_str() is a temporary that does not outlive
  // this statement.
  return std::string(reply.utf8_str());
}

const std::string kSevenFiles =
    R"({"batchID":"b9","traceID":"t9","action":2,"fileLists":["/f0","/f1","/f2","/f3","/f4","/f5","/f6"]})";

// The metrics half reads its values out of the printed XML, so it covers the conversion of the
// record as well as the exchange of the event.
TEST(CmdHandlerExchange, MetricsFromTheStampedRecordAndAnAnsweredSyncScan) {
  // The last argument tells a test module which event to answer and with what; the dispatcher gets
  // none because it only passes events on.
  ModuleScenario s({Core(kDispatcher, "liborvd_dispatcher.so", ""),
                    Core(kScanCtrl, TestModuleFile(kScanCtrl), "reply=119010:stamp"),
                    Core(kAmScan, TestModuleFile(kAmScan), "reply=500401:odsync")});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    // A fatal failure inside the helper returns only from the helper. This wrapper makes the test
    // stop there too.
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    // The flag is global, so it is cleared here whatever value it had before.
    am_cmd_handler_stop.store(0);
    auto metrics = std::make_unique<KxaPluginAm::CMetricsEvent>();
    ASSERT_EQ(am_get_metrics(*metrics), 0);
    std::string text = PrintMetrics(*metrics);
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement *root = doc.RootElement();
    ASSERT_STREQ(root->Name(), "MetricsEvent");
    // The expected counters differ from one another, so a field filled from the wrong place in the
    // record shows up as a wrong number.
    EXPECT_STREQ(Attr(root, {"IM"}, "evtPostClose"), "328");
    EXPECT_STREQ(Attr(root, {"AC"}, "evtFilePreCreateHandled"), "16088");
    EXPECT_STREQ(Attr(root, {"AC"}, "evtPreCreateProcessHandled"), "15960");
    // fileTryChown is the ninth file operation: 720 + 32 + 8 * 256; its
    // Pexlor consumer is the record's group 4.
    EXPECT_STREQ(Attr(root, {"Platform", "EventProvider", "Sync", "FileEvents", "fileTryChown", "Pexlor"},
                      "count"),
                 "2928");
    EXPECT_STREQ(Attr(root, {"Sensor"}, "metricsReport"), "t712");
    EXPECT_STREQ(Attr(root, {"AM", "ezapi", "ezapiEngine"}, "telemetry"), "t16816");
    EXPECT_STREQ(Attr(root, {"Platform", "ThreadPoolEvent"}, "mode"), "1");
    EXPECT_STREQ(Attr(root, {"Platform", "ThreadPoolEvent", "syncThreadPool"}, "maxAllowedThreads"),
                 "64");
    EXPECT_TRUE(log.contains("Got Sensor Metrics"));

    // The reply is compared as exact text, so key order and spacing count. A file's own errorCode,
    // such as 3 for /f1, leaves the outer one at 0, and the file still counts as infected.
    EXPECT_EQ(SyncScan(kSevenFiles),
              R"({"errorCode":0,"batchID":"b9","traceID":"t9","numOfFileScanned":7,"numOfFileInfected":7,)"
              R"("infectedFiles":[)"
              R"({"eventType":"am","event":{"path":"/f0","virusName":"Probe.0","virusMajorType":0,"action":1,"quarantineID":"q0.qtn","errorCode":0}},)"
              R"({"eventType":"am","event":{"path":"/f1","virusName":"Probe.1","virusMajorType":1,"action":3,"quarantineID":"","errorCode":3}},)"
              R"({"eventType":"am","event":{"path":"/f2","virusName":"Probe.2","virusMajorType":2,"action":4,"quarantineID":"q2.qtn","errorCode":0}},)"
              R"({"eventType":"am","event":{"path":"/f3","virusName":"Probe.3","virusMajorType":3,"action":2,"quarantineID":"","errorCode":0}},)"
              R"({"eventType":"am","event":{"path":"/f4","virusName":"Probe.4","virusMajorType":4,"action":6,"quarantineID":"q4.qtn","errorCode":3}},)"
              R"({"eventType":"am","event":{"path":"/f5","virusName":"Probe.5","virusMajorType":5,"action":0,"quarantineID":"","errorCode":0}},)"
              R"({"eventType":"am","event":{"path":"/f6","virusName":"Probe.6","virusMajorType":6,"action":1,"quarantineID":"q6.qtn","errorCode":0}}]})");
    EXPECT_TRUE(log.contains("cmd_handler - start_am_scan_sync(0000-0000-0000)  done"));
    // A reply that is not UTF-8 goes back empty.
    EXPECT_EQ(SyncScan(R"({"batchID":"b","traceID":"t","action":1,"fileLists":["bad-utf8"]})"), "");
    // Stopping comes before releasing, so that no module is still at work when it is let go.
    manager.StopAllModules();
    manager.ReleaseAllModules();
  });
}

// The module is loaded but has no reply configured, so the scan request comes back without a
// result.
TEST(CmdHandlerExchange, SyncScanWithoutAnAnswerReportsNoIds) {
  ModuleScenario s({Core(kAmScan, TestModuleFile(kAmScan), "")});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    am_cmd_handler_stop.store(0);
    // The reply carries errorCode 255 and zero counts. The batchID and traceID keys are absent
    // although the request had both, so a caller cannot rely on them after a failure.
    EXPECT_EQ(SyncScan(kSevenFiles),
              R"({"errorCode":255,"numOfFileScanned":0,"numOfFileInfected":0,"infectedFiles":[]})");
    EXPECT_TRUE(log.contains("convert_ods_sync_result is NULL"));
    EXPECT_TRUE(log.contains("cmd_handler - start_am_scan_sync(0000-0000-0000)  failed: 255"));
    manager.StopAllModules();
    manager.ReleaseAllModules();
  });
}

}  // namespace
