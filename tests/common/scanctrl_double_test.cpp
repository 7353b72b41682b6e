// Scan control's double loaded by the module manager, fed with scan
// requests built for real files: its verdicts, what it writes into the
// dispatch result and what it journals.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "module_scenario.h"
#include "orvd_am_config.h"
#include "orvd_dispatch.h"
#include "orvd_file_events.h"
#include "orvd_scan_records.h"
#include "test_ioplugin.h"

namespace {

constexpr const char *kDouble = "liborvd_scanctrl_double.so";

void WriteText(const std::string &path, const std::string &text) {
  FILE *out = fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  fputs(text.c_str(), out);
  fclose(out);
}

// A synchronous event from real-time scan to scan control carrying payload.
_orvd_event *ToScanControl(uint32_t type, void *payload, uint64_t size, orvd_free_fn payload_free) {
  _orvd_event *event = orvd_event_alloc(0);
  EXPECT_NE(event, nullptr);
  event->target = kScanCtrl;
  event->source = kAmScan;
  event->type = type;
  event->payload = payload;
  event->payload_size = size;
  event->payload_free = payload_free;
  return event;
}

struct ScanAnswer {
  int32_t action = -1;
  int32_t data[3] = {-1, -1, -1};
  bool result_left = false;  // a result of another type came back untouched
};

// Sends 0x47D00C for the file like real-time scan does, with a result of
// result_type attached.
ScanAnswer Scan(const std::string &path, uint32_t flags, int result_type = ORVD_DISPATCH_RESULT_TYPE_SCAN) {
  ScanAnswer answer;
  orvd_file_access access = orvd_file_access_of(path.c_str());
  orvd_scan_request *request = orvd_scan_request_build(&access, test_ioplugin_open(path.c_str()));
  EXPECT_NE(request, nullptr);
  if (request == nullptr) return answer;
  request->flags = flags;
  _orvd_event *event = ToScanControl(ORVD_EVENT_SCANENGINE_SCAN_SYNC, request, sizeof *request,
                                     reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_request));
  EventDispatchResult *result = EventDispatchResultCreate(result_type);
  event->result_data = result;
  event->result_size = sizeof *result;
  event->result_free = EventDispatchResultFree;
  send_orvd_event_sync(event);
  EXPECT_EQ(event->result_data, result);  // not replaced
  answer.action = result->action;
  if (result_type == ORVD_DISPATCH_RESULT_TYPE_SCAN) {
    memcpy(answer.data, result->data, sizeof answer.data);
  } else {
    answer.result_left = result->action == 0;
    const auto *bytes = static_cast<const unsigned char *>(result->data);
    for (uint64_t i = 0; i < result->size; ++i) answer.result_left = answer.result_left && bytes[i] == 0;
  }
  orvd_event_release(event);
  return answer;
}

// 0x47D00F for a VM and profile type; the answered config_id, or -1.
int64_t AskConfig(const char *uuid, int32_t profile_type) {
  auto *request = static_cast<orvd_dup_ms_config_request *>(calloc(1, sizeof(orvd_dup_ms_config_request)));
  snprintf(request->uuid, sizeof request->uuid, "%s", uuid);
  request->profile_type = profile_type;
  _orvd_event *event = ToScanControl(ORVD_EVENT_SCANENGINE_GET_DUP_MS_CONFIG, request, sizeof *request, nullptr);
  send_orvd_event_sync(event);
  int64_t id = -1;
  if (event->result_data != nullptr) {
    EXPECT_EQ(event->result_size, sizeof(orvd_am_config));
    id = static_cast<orvd_am_config *>(event->result_data)->config_id;
  }
  orvd_event_release(event);  // frees the copy with its own free function
  return id;
}

// The double's journal lines that begin with op.
Lines JournalOf(const ModuleScenario &s, const std::string &op) {
  Lines lines;
  for (const std::string &line : ReadLines(s.trace_path()))
    if (line.rfind(op + " 0x47d000 ", 0) == 0) lines.push_back(line.substr(op.size() + 10));
  return lines;
}

TEST(ScanCtrlDouble, VerdictsFromContentMarkerAndVerdictFile) {
  TempDir files;
  std::string marked = files.file("marked"), clean = files.file("clean"), verdict = files.file("verdict");
  WriteText(marked, std::string(70000, 'x') + "MARK-DENY tail");  // past one read
  WriteText(clean, "nothing to see");
  ModuleScenario s({{"CORE", kDouble, kScanCtrl, "deny_marker=MARK-DENY,verdict_file=" + verdict + ",config_id=7"}});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    ScanAnswer denied = Scan(marked, 0);
    EXPECT_EQ(denied.action, ORVD_DISPATCH_ACTION_DENY);
    EXPECT_EQ(denied.data[0], 0);
    EXPECT_EQ(denied.data[1], 0);
    EXPECT_EQ(denied.data[2], 1);
    EXPECT_EQ(Scan(clean, 0).action, ORVD_DISPATCH_ACTION_ALLOW);
    // The verdict file decides each scan of the same file anew.
    WriteText(verdict, "3\n");
    EXPECT_EQ(Scan(clean, 0).action, ORVD_DISPATCH_ACTION_DENY);
    WriteText(verdict, "2\n");
    EXPECT_EQ(Scan(clean, 0).action, ORVD_DISPATCH_ACTION_ALLOW_NO_VERDICT);
    unlink(verdict.c_str());
    EXPECT_EQ(Scan(clean, 0).action, ORVD_DISPATCH_ACTION_ALLOW);

    // An asynchronous file event is not scanned and its result not written.
    ScanAnswer skipped = Scan(clean, ORVD_SCAN_REQUEST_ASYNC_EVENT | 0x4);
    EXPECT_EQ(skipped.action, 0);
    EXPECT_EQ(skipped.data[2], 0);
    EXPECT_TRUE(log.contains("Skip scanning for async file event, target=" + clean));
    // A result of another type is left alone.
    EXPECT_TRUE(Scan(marked, 0, ORVD_DISPATCH_RESULT_TYPE_QUERY_VM).result_left);

    EXPECT_EQ(AskConfig("vm-a", 2), 7);
    manager.StopAllModules();
    manager.ReleaseAllModules();
  });
  Lines scans = JournalOf(s, "scan");
  ASSERT_EQ(scans.size(), 7u);
  EXPECT_EQ(scans[0].rfind("action=3 flags=0x0 profile=1 thread=", 0), 0u) << scans[0];
  EXPECT_NE(scans[0].find(" path=\"" + marked + "\""), std::string::npos) << scans[0];
  EXPECT_EQ(scans[5].rfind("action=skip flags=0x1004 profile=1 ", 0), 0u) << scans[5];
  EXPECT_EQ(JournalOf(s, "ms_config"), Lines({"uuid=\"vm-a\" profile=2 answered=1"}));
}

TEST(ScanCtrlDouble, DelayHoldsTheSenderAndConfigCanBeWithheld) {
  TempDir files;
  std::string clean = files.file("clean");
  WriteText(clean, "plain");
  ModuleScenario s({{"CORE", kDouble, kScanCtrl, "verdict=2,delay_ms=300,ms_config=none"}});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Scan(clean, 0).action, ORVD_DISPATCH_ACTION_ALLOW_NO_VERDICT);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
    EXPECT_EQ(AskConfig("vm-b", 1), -1);
    manager.StopAllModules();
    manager.ReleaseAllModules();
  });
  EXPECT_EQ(JournalOf(s, "ms_config"), Lines({"uuid=\"vm-b\" profile=1 answered=0"}));
}

}  // namespace
