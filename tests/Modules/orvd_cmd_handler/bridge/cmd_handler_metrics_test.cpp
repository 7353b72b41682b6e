// The metrics document filled from a stamped metrics record: every reported
// attribute must carry the value of the record field the agent expects it
// from; and the framework's and the process's values beside it.
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "child_process.h"
#include "cmd_handler.h"
#include "cmd_handler_metrics.h"
#include "log_capture.h"
#include "metrics_event.h"
#include "metrics_stamp.h"
#include "orvd_ctx.h"
#include "orvd_globals.h"
#include "orvd_prefix.h"
#include "orvd_states.h"
#include "scratch_dir.h"
#include "wx_environment.h"

using KxaPluginAm::CMetricsEvent;

namespace {

// Uses the event's own serializer, so the tests see the attributes in their printed form. A
// failure is noted but does not stop the test; the parse that follows will then report it too.
std::string Print(const CMetricsEvent &metrics) {
  std::string text;
  EXPECT_TRUE(metrics.ToUTF8(&text, 0, true));
  return text;
}

// The printed document, parsed; Attr reads "a/b/c" below the root.
class Report {
 public:
  explicit Report(const CMetricsEvent &metrics) : text_(Print(metrics)) {
    EXPECT_EQ(doc_.Parse(text_.c_str()), tinyxml2::XML_SUCCESS) << text_.substr(0, 500);
    root_ = doc_.RootElement();
    EXPECT_NE(root_, nullptr);
    // The ASSERT macros cannot be used in a constructor, so a failed parse does not end the test
    // here and the pointer has to be tested before use.
    if (root_ != nullptr) {
      EXPECT_STREQ(root_->Name(), "MetricsEvent");
    }
  }
  // Follows the path one name at a time, taking the first child of that name. An empty path yields
  // the root itself, and a missing step yields null. For "AM/ezapi/ezapiEngine" the loop looks up
  // "AM", then "ezapi", then "ezapiEngine".
  const tinyxml2::XMLElement *Element(const std::string &path) const {
    const tinyxml2::XMLElement *at = root_;
    size_t begin = 0;
    while (at != nullptr && begin < path.size()) {
      size_t end = path.find('/', begin);
      std::string name = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
      at = at->FirstChildElement(name.c_str());
      // Without a further slash, begin moves to the end of the path, which ends the loop.
      // Otherwise it skips the slash just found.
      begin = end == std::string::npos ? path.size() : end + 1;
    }
    return at;
  }
  // A missing element and a missing attribute give different texts, so a failed comparison tells
  // which it was. An empty string is returned only for an attribute that is present and empty.
  std::string Attr(const std::string &path, const char *name) const {
    const tinyxml2::XMLElement *element = Element(path);
    if (element == nullptr) return "<no element " + path + ">";
    const char *value = element->Attribute(name);
    return value != nullptr ? value : "<no attribute>";
  }

 private:
  std::string text_;
  tinyxml2::XMLDocument doc_;
  // Points into doc_ and lives as long as it does. It stays null when parsing fails, and lookups
  // then return the missing-element text.
  const tinyxml2::XMLElement *root_ = nullptr;
};

// One line of the expected report: the element's path below the root, the attribute, and its
// printed value.
struct Expected {
  std::string path;
  std::string attr;
  std::string value;
};

// A run of 64-bit counters starting at |offset|.
void Counters(std::vector<Expected> &out, const std::string &path, size_t offset,
              const std::vector<const char *> &names) {
  // A stamped counter is expected to hold its own byte offset, so the offset is also the expected
  // value. Starting at 328, the first name must print 328 and the second 336. An attribute filled
  // from a neighbouring field is off by at least 8.
  for (const char *name : names) {
    out.push_back({path, name, std::to_string(offset)});
    offset += 8;
  }
}

// The order of the names is the order of the operation blocks in the record, since ProviderBlock
// turns the index into an offset. Inserting or moving a name shifts the expected values of those
// after it.
const std::vector<const char *> kFileOps = {
    "fileCreated",  "fileTryOpen",  "fileOpened",  "fileModified", "fileTryDelete", "fileDeleted",
    "fileTryChmod", "fileChmoded", "fileTryChown", "fileChowned", "fileTryRename", "fileRenamed"};
const std::vector<const char *> kProcOps = {
    "procCommon",     "procCreatePre",     "procCreatePost",   "procClonePre",     "procClonePost",
    "procTerminatePre", "procTerminatePost", "procMmapPre",    "procMmapPost",     "procModifyPre",
    "procModifyMemPre", "procModifyRegsPre", "procModifyProcPre"};
const std::vector<const char *> kNetOps = {"netDnsQueryPre", "netConnectPre", "netListenPost",
                                           "netAcceptPost"};

// One event-provider block: the group's four counters, then 256 bytes per
// operation holding eight four-counter groups (the seven consumers in the
// record's order, then the operation itself).
void ProviderBlock(std::vector<Expected> &out, const std::string &path, size_t offset,
                   const std::vector<const char *> &operations) {
  // The header's attribute names differ from those of the operations: totalCount and
  // otherNsTotalCount here, count and otherNsCount below. Its four counters take the first 32
  // bytes of the block.
  Counters(out, path, offset,
           {"totalCount", "totalTimeInUs", "otherNsTotalCount", "otherNsTotalTimeInUs"});
  // The null entry stands for the operation's own counters, which come last in the record but
  // print on the operation element itself, without a child.
  const char *groups[] = {"Am", "Ac", "Im", "Sensor", "Pexlor", "BmEngine", "Vorra", nullptr};
  for (size_t op = 0; op < operations.size(); ++op) {
    // In the block at 720, fileTryOpen has index 1, so its base is 720 + 32 + 256 = 1008. Its Am
    // count is then expected to be 1008, and its own count, in the eighth group, 1008 + 224 =
    // 1232.
    size_t base = offset + 32 + 256 * op;
    for (size_t g = 0; g < 8; ++g) {
      std::string element = path + "/" + operations[op];
      if (groups[g] != nullptr) element += std::string("/") + groups[g];
      Counters(out, element, base + 32 * g,
               {"count", "totalTimeInUs", "otherNsCount", "otherNsTotalTimeInUs"});
    }
  }
}

std::vector<Expected> StampedExpectations() {
  // The expected values follow from the stamps: a number prints its byte offset, a text prints "t"
  // and its offset, and a flag prints as true. A change to the record's layout therefore moves the
  // numbers here, even when the mapping is still right.
  std::vector<Expected> e;
  e.push_back({"Platform/AM/OdsScan", "mtOdsEnabled", "true"});
  e.push_back({"Platform/AM/OdsScan", "numOfThreadScanCount", "316"});
  e.push_back({"Platform/AM/OdsScan", "numOfQueuedTask", "320"});
  e.push_back({"Platform/AM/OdsScan", "numOfBypassScan", "324"});
  Counters(e, "IM", 328,
           {"evtPostClose", "evtPostRename", "evtPostDelete", "evtPostCHOWN", "evtPostCHMOD",
            "evtQFullDropped", "evtDedupDropped", "filterExtension", "filterFolder",
            "filterExclusion", "ctrlSendReport", "ctrlSendReportError", "scanSuccess",
            "scanRetries", "scanFailedDirs"});
  // The 15 counters before it take 120 bytes from 328, so this text field starts at 448.
  e.push_back({"IM", "imengine", "t448"});
  e.push_back({"Pexlor", "engineVersion", "t456"});
  Counters(e, "Pexlor", 488,
           {"numOfCacheQuery", "numOfCacheMiss", "numOfCacheHit", "numOfCachePartialHit",
            "numOfCacheOutOfDate", "numOfCacheNodeWipeOut", "numOfFileTypeCacheHit",
            "numOfFileTypeCacheMiss", "numOfFileTypeCacheOutOfDate",
            "numOfFileTypeCacheNodeWipeOut", "numOfFileTypeHelpFuncCalled"});
  e.push_back({"Pexlor", "processTableVersion", "t576"});
  Counters(e, "Pexlor", 608,
           {"numOfProcessClone", "numOfProcessCreate", "numOfProcessNode", "numOfProcessQuery",
            "numOfProcessQueryMiss", "numOfProcessMemError", "numOfProcessTerminateNotRecv",
            "numOfProcessTerminateNotFound", "numOfProcessEventBypass", "numOfProcessActive",
            "numOfProcessInfoTableRebuild", "numOfHelpFuncCalled", "numOfWaitInHashCalculation"});
  e.push_back({"Sensor", "metricsReport", "t712"});
  const std::string provider = "Platform/EventProvider/";
  // The six blocks follow one another without a gap. Twelve file operations need 32 + 12 * 256 =
  // 3104 bytes, which leads from 720 to 3824; thirteen process operations need 3360, leading to
  // 7184; four network operations need 1056, leading to 8240, where the Async half begins in the
  // same order.
  ProviderBlock(e, provider + "Sync/FileEvents", 720, kFileOps);
  ProviderBlock(e, provider + "Sync/ProcessEvents", 3824, kProcOps);
  ProviderBlock(e, provider + "Sync/NetworkEvents", 7184, kNetOps);
  ProviderBlock(e, provider + "Async/FileEvents", 8240, kFileOps);
  ProviderBlock(e, provider + "Async/ProcessEvents", 11344, kProcOps);
  ProviderBlock(e, provider + "Async/NetworkEvents", 14704, kNetOps);
  e.push_back({"AC", "inventoryBuildStatus", "15760"});
  Counters(e, "AC", 15768, {"inventoryScanTimeStart", "inventoryScanTimeEnd"});
  // The two times before this end at 15784, while this run starts at 15792, so the 8 bytes between
  // them have no expected attribute.
  Counters(e, "AC", 15792,
           {"inventoryDriveVisited", "inventoryAdsVisited", "inventoryCloudFileVisited",
            "inventoryFolderVisited", "inventoryItemsVisited", "inventoryItemsInventoried",
            "inventoryBytesInventoried", "inventoryAborted", "inventoryHashError",
            "inventoryStoreItemError", "importCount", "importSuccess", "importFail",
            "inventoryReportSent", "inventoryReportError", "eventReportSent", "eventReportError",
            "eventReportDedup", "eventReportDropped", "eventReportInQueue", "evtPreCreateProcess",
            "evtPreCreateProcessHandled"});
  // This run continues the previous one directly: 22 counters of 8 bytes lead from 15792 to 15968,
  // and the 17 here lead on to 16104. A name added to one run must be matched by the next start.
  Counters(e, "AC", 15968,
           {"evtPreMmapProcess", "evtPreMmapProcessHandled", "evtPreCreateProcessWithCmdLine",
            "acProcessAllowCache", "acProcessAllowBuilding", "acProcessAllowImportingRuleset",
            "acProcessErrorHash", "acProcessErrorSid", "acProcessErrorFileInfo",
            "acProcessErrorLongPath", "acProcessAllow", "acProcessBlock",
            "acProcessAllowUnrecognizedDetectOnly", "acProcessBlockUnrecognized",
            "evtFilePreCreate", "evtFilePreCreateHandled", "evtFilePostClose"});
  Counters(e, "AC", 16104,
           {"evtFilePostChmod", "evtFileRename", "evtFileCloudFileIgnore",
            "evtFileRemoteFileIgnore", "evtFileCloudFileExecution", "evtFileRemoteFileExecution",
            "evtFileNotInterestedFile", "acFileAllowCache", "acFileAllowBuilding",
            "acFileAllowImportingRuleset", "acFileAllow", "acFileBlock",
            "acFileUnrecognizedLockdown", "acFileUnrecognizedDetectOnly", "acFileDrift",
            "acFileErrorHash", "acFileProcessImgPath", "acFileErrorFileInfo",
            "evtFilePreCreateFromContainer", "evtFilePostCloseFromContainer",
            "evtFilePostChmodFromContainer", "evtFilePostRenameFromContainer",
            "evtPreCreateProcessFromContainer", "evtPreMmapProcessFromContainer",
            "ctrlInterpreterMatched", "ctrlMsiInstallationMatched", "ctrlNotInFixedDriveForWL",
            "engStart", "engStartError", "engStop", "engStopError", "engStoreItem",
            "engStoreItemError", "engAppCtl", "engAppCtlError", "engGetInventory",
            "engGetInventoryError", "engSetRuleset", "engSetRulesetError", "engGetMetrics",
            "engGetMetricsError", "engSetConfig", "engSetConfigError", "engPurgeDb",
            "engPurgeDbError", "engFlushDbBuffer", "engFlushDbBufferError"});
  // The 47 counters before it end at 16480. The flag lies there, ahead of the two counters that
  // start again at 16488.
  e.push_back({"AC", "acScanSuccess", "true"});
  Counters(e, "AC", 16488, {"acScanRetries", "acScanFailedDirs"});
  e.push_back({"AC", "acengine", "t16504"});
  const std::string rts = "AM/scanConfiguration/realtimeScan";
  e.push_back({rts + "/machineLearning", "soraqxFileScanEnabled", "true"});
  e.push_back({rts + "/behaviorMonitor", "hulvoEnabled", "true"});
  e.push_back({rts + "/behaviorMonitor", "hulvoReportEnabled", "true"});
  e.push_back({rts, "scanEnabled", "true"});
  e.push_back({rts, "scanSchedule", "t16588"});
  e.push_back({"Platform/Telemetry", "topNScannedFiles", "t16760"});
  e.push_back({"Platform/Telemetry", "topNBusyProcess", "t16768"});
  e.push_back({"Platform/Telemetry", "topNDirPath", "t16776"});
  const std::string ezapi = "AM/ezapi/ezapiEngine";
  e.push_back({ezapi, "scanFlag", "16792"});
  e.push_back({ezapi, "disableReason", "16796"});
  // Unlike the flags above, this one is expected as the number 1 and not as the word true.
  e.push_back({ezapi, "telemetryEnable", "1"});
  e.push_back({ezapi, "metrics", "t16808"});
  e.push_back({ezapi, "telemetry", "t16816"});
  return e;
}

// The record is released through the module's own function rather than a plain free, so the smart
// pointer needs this deleter.
struct RecordDeleter {
  void operator()(orvd_dispatch_metrics *record) const { EventDispatchMetricsFree(record); }
};
// Starts as all zero bytes, with null text pointers and zero counters. A test either stamps it or
// uses it as it is to stand for modules that reported nothing.
std::unique_ptr<orvd_dispatch_metrics, RecordDeleter> NewRecord() {
  return std::unique_ptr<orvd_dispatch_metrics, RecordDeleter>(
      static_cast<orvd_dispatch_metrics *>(calloc(1, sizeof(orvd_dispatch_metrics))));
}

TEST(CmdHandlerMetrics, EveryMappedAttributeCarriesItsOwnRecordField) {
  LogCapture log;
  orvd_log_mask = 0xff;
  auto record = NewRecord();
  StampMetricsRecord(record.get());
  auto metrics = std::make_unique<CMetricsEvent>();
  // Fills the document from the record, and adds values that do not come from it, such as the
  // start time checked below.
  cmd_handler_fill_metrics(*record, *metrics);
  Report report(*metrics);
  for (const Expected &e : StampedExpectations())
    EXPECT_EQ(report.Attr(e.path, e.attr.c_str()), e.value) << e.path << " " << e.attr;
  EXPECT_EQ(report.Attr("", "KxspState"), "0");
  // Taken from the process-wide start time and not from the record, so it is compared with the
  // global instead of an offset.
  EXPECT_EQ(report.Attr("", "startTimeInUs"), std::to_string(orvd_started_time_us));
  EXPECT_TRUE(log.contains("Got Sensor Metrics"));
  // 712 is the offset of the sensor text in the record, the same field that appears as
  // metricsReport in the document.
  EXPECT_TRUE(log.contains("sensor_metrics_data: t712"));
}

TEST(CmdHandlerMetrics, ZeroRecordKeepsDefaultsAndLogsTheMissingSensorText) {
  LogCapture log;
  orvd_log_mask = 0xff;
  auto record = NewRecord();
  auto metrics = std::make_unique<CMetricsEvent>();
  cmd_handler_fill_metrics(*record, *metrics);
  Report report(*metrics);
  EXPECT_TRUE(log.contains("No Sensor Metrics"));
  EXPECT_FALSE(log.contains("Got Sensor Metrics"));
  // The attribute is still printed when its text is null, with an empty value. Were it left out,
  // Attr would return "<no attribute>" instead.
  EXPECT_EQ(report.Attr("Sensor", "metricsReport"), "");
  EXPECT_EQ(report.Attr("IM", "imengine"), "");
  EXPECT_EQ(report.Attr("AM/ezapi/ezapiEngine", "metrics"), "");
  EXPECT_EQ(report.Attr("Platform/EventProvider/Async/FileEvents/fileTryChown/Vorra", "count"), "0");
  // The record is all zero here, so a positive time shows that this value has another source.
  EXPECT_GT(std::stoll(report.Attr("", "currentTimeInUs")), 0);
}

// Sizes the test hands to the process-status reader, in order.
std::vector<std::pair<ProcessSizeRead, std::pair<int, int>>> planned_sizes;
// Has the signature of the real reader and uses up one planned entry per call. The plan must hold
// an entry for every request, since taking the front of an empty vector is undefined.
ProcessSizeRead PlannedSizes(int *virtual_kb, int *resident_kb) {
  // A copy, because the next line erases the entry it came from.
  auto next = planned_sizes.front();
  planned_sizes.erase(planned_sizes.begin());
  *virtual_kb = next.second.first;
  *resident_kb = next.second.second;
  return next.first;
}

TEST(CmdHandlerMetrics, ProcessStatusKeepsTheLargestSizesAcrossRequests) {
  LogCapture log;
  orvd_log_mask = 0xff;
  // The maxima outlive a single request, so values left by an earlier test would otherwise change
  // the expected numbers.
  cmd_handler_reset_memory_maxima();
  const int saved_limit = orvd_mem_limit;
  // The limit is in bytes and is reported in whole kilobytes. 5 MiB is 5120 KiB, and the extra
  // 1023 bytes must be cut off, not rounded up to 5121.
  orvd_mem_limit = 5 * 1024 * 1024 + 1023;
  planned_sizes = {{ProcessSizeRead::kRead, {4000, 300}},
                   {ProcessSizeRead::kRead, {3000, 200}},
                   {ProcessSizeRead::kMissingFields, {77, 77}},
                   {ProcessSizeRead::kUnreadable, {77, 77}},
                   {ProcessSizeRead::kRead, {3500, 900}}};
  struct Row {
    int size_virtual, max_virtual, size_resident, max_resident;
    const char *line;
  };
  // The second reading is smaller and leaves the maxima at 4000 and 300. The two failed readings
  // report size 0 and keep the maxima; the 77 that the reader wrote must not appear. The last one
  // raises only the resident maximum, from 300 to 900, so the two are tracked apart.
  const Row rows[] = {{4000, 4000, 300, 300, nullptr},
                      {3000, 4000, 200, 300, nullptr},
                      {0, 4000, 0, 300, "[ORVD_PROC_STATUS] Convert memory metrics failed"},
                      {0, 4000, 0, 300, "[ORVD_PROC_STATUS] Execute memory metrics command failed"},
                      {3500, 4000, 900, 900, nullptr}};
  // The reader is a global function pointer. The real one is kept so that it can be put back and
  // then called directly at the end.
  const process_size_reader_fn real_reader = cmd_handler_process_size_reader;
  cmd_handler_process_size_reader = PlannedSizes;
  for (const Row &row : rows) {
    auto metrics = std::make_unique<CMetricsEvent>();
    get_orvd_process_status_metrics(metrics->m_platform.m_processStatus);
    Report report(*metrics);
    const std::string path = "Platform/ProcessStatus";
    EXPECT_EQ(report.Attr(path, "virtualMemSizeInKb"), std::to_string(row.size_virtual));
    EXPECT_EQ(report.Attr(path, "virtualMemMaxSizeInKb"), std::to_string(row.max_virtual));
    EXPECT_EQ(report.Attr(path, "physicalMemSizeInKb"), std::to_string(row.size_resident));
    EXPECT_EQ(report.Attr(path, "physicalMemMaxSizeInKb"), std::to_string(row.max_resident));
    EXPECT_EQ(report.Attr(path, "heapMemLimitSizeInKb"), "5120");
    EXPECT_EQ(report.Attr(path, "pid"), std::to_string(getpid()));
    EXPECT_EQ(report.Attr(path, "ppid"), std::to_string(getppid()));
    if (row.line != nullptr) {
      EXPECT_TRUE(log.contains(row.line)) << row.line;
    }
  }
  // The line for the last request: after the limit of 5120 come the virtual size and its maximum,
  // then the resident size and its maximum.
  EXPECT_TRUE(log.contains("[ORVD_PROC_STATUS] 0, 0, 0, 0, 5120, 3500, 4000, 900, 900, "));

  // The process's own sizes, as the kernel reports them.
  cmd_handler_process_size_reader = real_reader;
  int virtual_kb = 0, resident_kb = 0;
  ASSERT_EQ(real_reader(&virtual_kb, &resident_kb), ProcessSizeRead::kRead);
  EXPECT_GT(resident_kb, 0);
  // Exact sizes cannot be known in advance, but resident memory is part of the virtual size and
  // cannot exceed it.
  EXPECT_GE(virtual_kb, resident_kb);
  // The limit is a global too, and is put back for the tests that follow.
  orvd_mem_limit = saved_limit;
}

// The thread counts are held as text because they are compared with printed attributes.
struct PoolCase {
  int mode;
  const char *pool;
  const char *min_threads;
  const char *max_threads;
};

// The context is built once per process in the mode then in force, so each
// mode runs in a child of its own.
TEST(CmdHandlerMetrics, ThreadPoolsOfTheModeInForce) {
  // Both modes print the pools of the other one as well, with zero threads. The rows for
  // syncProcessThreadPool in mode 1 and syncThreadPool in mode 2 check that.
  const PoolCase cases[] = {
      {1, "syncThreadPool", "8", "64"},         {1, "asyncThreadPool", "8", "32"},
      {1, "singleThreadPool", "1", "1"},        {1, "syncProcessThreadPool", "0", "0"},
      {2, "syncProcessThreadPool", "8", "8"},   {2, "syncFileThreadPool", "8", "8"},
      {2, "asyncCommonThreadPool", "16", "16"}, {2, "singleThreadPool", "1", "1"},
      {2, "syncThreadPool", "0", "0"},
  };
  ScratchDir dir;
  for (int mode : {1, 2}) {
    ChildResult child = RunInChild(dir.path(), [&] {
      // Has to be set before the first get_orvd_ctx call in the child, because the pools are
      // created for the mode found at that time.
      orvd_thread_pool_mode = mode;
      orvd_ctx *ctx = get_orvd_ctx();
      EXPECT_NE(ctx, nullptr);
      // EXPECT does not leave the lambda, so a missing context is turned into a failing exit value
      // before it is used.
      if (ctx == nullptr) return 1;
      // Planted values that differ from each other, so that the report shows both that the serial
      // statistics feed singleThreadPool and that count and time are not swapped.
      ctx->stat_serial.count = 41;
      ctx->stat_serial.total_us = 42;
      auto record = NewRecord();
      auto metrics = std::make_unique<CMetricsEvent>();
      cmd_handler_fill_metrics(*record, *metrics);
      Report report(*metrics);
      const std::string base = "Platform/ThreadPoolEvent";
      EXPECT_EQ(report.Attr(base, "mode"), std::to_string(mode));
      EXPECT_EQ(report.Attr(base, "maxConcurrentEventCount"), std::to_string(orvd_max_event));
      for (const PoolCase &c : cases) {
        if (c.mode != mode) continue;
        EXPECT_EQ(report.Attr(base + "/" + c.pool, "minAllowedThreads"), c.min_threads) << c.pool;
        EXPECT_EQ(report.Attr(base + "/" + c.pool, "maxAllowedThreads"), c.max_threads) << c.pool;
      }
      EXPECT_EQ(report.Attr(base + "/singleThreadPool", "totalDequeueCount"), "41");
      EXPECT_EQ(report.Attr(base + "/singleThreadPool", "totalDequeueTimeInUs"), "42");
      EXPECT_EQ(report.Attr(base + "/singleThreadPool", "currentThreads"), "1");
      EXPECT_EQ(report.Attr("Platform/IPCStatus", "numOfActiveCmdThreads"), "0");
      return 0;
    });
    EXPECT_CHILD_OK(child);
  }
}

// The restart counters live in the installation's state block, which a
// monitor zeroes and the worker counts into.
TEST(CmdHandlerMetrics, RestartCountersComeFromTheStateBlock) {
  const std::string path = ORVDPrefix::GetInstance().GetUnixSHMPath();
  ASSERT_EQ(system(("mkdir -p '" + ORVDPrefix::GetInstance().GetWorkDir() + "'").c_str()), 0);
  // A state block left by an earlier run would bring its own counts along, so it is removed before
  // the first child starts.
  unlink(path.c_str());
  ScratchDir dir;
  // The order matters: the monitor sets up a zeroed block, and the worker then counts into it.
  // Each role gets its own process, because ORVDStates is a single instance that holds one process
  // type.
  for (auto role : {ORVDStates::PROCESS_TYPE_MONITOR, ORVDStates::PROCESS_TYPE_WORKER}) {
    ChildResult child = RunInChild(dir.path(), [&] {
      ORVDStates &states = ORVDStates::GetInstance();
      // The role and the working folder are set before InitStates, which depends on the role to
      // decide how the block is treated.
      states.SetProcessType(role);
      states.SetWorkingFolder(dir.path().c_str());
      EXPECT_TRUE(states.InitStates());
      if (role == ORVDStates::PROCESS_TYPE_MONITOR) return 0;
      // One, two and three calls for the first three reasons, so their counters end at different
      // values and a mixed-up pair of attributes would be noticed.
      for (ORVD_RESTART_REASON reason :
           {ORVD_RESTART_REASON_OOM, ORVD_RESTART_REASON_IPC_HANG, ORVD_RESTART_REASON_IPC_HANG,
            ORVD_RESTART_REASON_CHANGE_THREAD_POOL, ORVD_RESTART_REASON_CHANGE_THREAD_POOL,
            ORVD_RESTART_REASON_CHANGE_THREAD_POOL, ORVD_RESTART_REASON_FD_LEAKS})
        EXPECT_TRUE(states.SetRestartReason(reason));
      auto metrics = std::make_unique<CMetricsEvent>();
      get_orvd_process_status_metrics(metrics->m_platform.m_processStatus);
      Report report(*metrics);
      const std::string status = "Platform/ProcessStatus";
      EXPECT_EQ(report.Attr(status, "outOfMemRestartCount"), "1");
      EXPECT_EQ(report.Attr(status, "cmdThreadHangedRestartCount"), "2");
      EXPECT_EQ(report.Attr(status, "threadPoolModeChangedRestartCount"), "3");
      EXPECT_EQ(report.Attr(status, "fdLeaksRestartCount"), "0");
      states.DeinitStates();
      return 0;
    });
    EXPECT_CHILD_OK(child);
  }
  // The block is a file outside the scratch directory, so it has to be removed by hand to keep its
  // counts from reaching another test.
  unlink(path.c_str());
}

}  // namespace
