// Scan control loaded by the module manager beside the dispatcher, the
// bridge double, the real-time hook and the process-exclusion modules:
// configuration events make generations, pattern updates restart them
// through the event the module sends itself, each generation purges the
// hook module's caches once, and scan results reach the bridge.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <string>

#include "module_fixture.h"
#include "orvd_dispatch.h"
#include "orvd_ids.h"
#include "orvd_scan_records.h"
#include "pattern_file.h"
#include "test_config_json.h"
#include "test_receiver.h"

namespace {

using sctrl_module_fixture::HookCount;
using sctrl_module_fixture::ScanCtrlScenario;

const char kVm[] = "vm-0001";

void WriteMainPattern(const ScanCtrlScenario &s) {
  std::string file, error;
  ASSERT_EQ(keld::MakePatternFile("KELDPTN\t1\t1\t0\nsig\tTest.Main\tVirus\t0\t2\t0\t-\t*\t4d41494e534947\n",
                                  &file, &error),
            0)
      << error;
  // Opened as binary because the made pattern is bytes, not text; the stream closes at the end of
  // this statement, so the file is complete before a module reads it.
  std::ofstream(s.file("am/kpf$zrq.011"), std::ios::binary) << file;
}

// A synchronous event to scan control with a payload and, optionally, a
// scan verdict record; the caller reads the record before releasing.
_orvd_event *SendToScanCtrl(uint32_t type, void *payload, orvd_free_fn payload_free,
                            bool with_record = false) {
  _orvd_event *event = orvd_event_alloc(0);
  event->target = kScanCtrl;
  event->source = ORVD_MODULE_ID_CORE;
  event->type = type;
  event->payload = payload;
  event->payload_free = payload_free;
  if (with_record) {
    EventDispatchResult *record = EventDispatchResultCreate(ORVD_DISPATCH_RESULT_TYPE_SCAN);
    // Preset to a value that no test here expects, so a matching action proves that scan control
    // wrote the record.
    record->action = 9;
    event->result_data = record;
    event->result_size = sizeof *record;
    // The event now owns the record and frees it on release; a pointer taken from result_data is
    // dead after orvd_event_release.
    event->result_free = EventDispatchResultFree;
  }
  send_orvd_event_sync(event);
  return event;
}

void SendAndRelease(uint32_t type, void *payload = nullptr, orvd_free_fn payload_free = nullptr) {
  // Suits events whose answer nobody reads: the send is synchronous, so the event and its payload
  // can go as soon as it returns.
  orvd_event_release(SendToScanCtrl(type, payload, payload_free));
}

// The order matters: the global configuration makes the first generation, and a machine
// configuration that arrives before any generation is refused.
void Configure() {
  SendAndRelease(ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG,
                 kx_test_global_config_json(R"({"conf_from_agent": 1})", nullptr, 0),
                 reinterpret_cast<orvd_free_fn>(orvd_event_free_global_config));
  SendAndRelease(ORVD_EVENT_DISPATCHER_VM_CONFIG,
                 kx_test_vm_config_json(R"({"uuid": "vm-0001", "conf_from_agent": 1, "realtime_scan_index": 0,
                                            "profiles": [{}]})",
                                        nullptr, 0),
                 reinterpret_cast<orvd_free_fn>(orvd_event_free_vm_config));
}

orvd_scan_request *Request(const std::string &path, const char *image_path) {
  orvd_scan_request *request = orvd_event_new_scan_request();
  strcpy(request->uuid, kVm);
  request->profile_type = ORVD_SCAN_PROFILE_REALTIME;
  request->event_type = 1;
  request->size = 5;
  // Both paths are heap copies, because the request is handed to an event that frees it together
  // with its strings.
  request->path = strdup(path.c_str());
  request->process_image_path = image_path != nullptr ? strdup(image_path) : nullptr;
  return request;
}

int BridgeLoaded(const ScanCtrlScenario &s) {
  int loaded = 0;
  // Adds 1 for each trace line that equals the text exactly, so other events the bridge received
  // do not count.
  for (const std::string &line : s.TraceOf(kBridge)) loaded += line == "receive 0x132000 0x11900c";
  return loaded;
}

TEST(ScanCtrlEvents, PatternUpdatesRestartThroughTheModuleItselfAndPurgeOncePerGeneration) {
  ScanCtrlScenario s("");
  SKIP_WITHOUT_MODULES(s);
  WriteMainPattern(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    ASSERT_TRUE(WaitForPending(get_orvd_ctx(), 0));
    // No generation yet: the restart ends in another loaded announcement.
    SendAndRelease(ORVD_EVENT_DISPATCHER_PATTERN_UPDATE);
    ASSERT_TRUE(WaitForPending(get_orvd_ctx(), 0));
    // One announcement from the start of the modules and one from this restart, which found no
    // generation to replace.
    EXPECT_EQ(BridgeLoaded(s), 2);

    Configure();
    // The global configuration only makes the generation; the event after it, here the machine
    // configuration, sends the purge.
    EXPECT_EQ(HookCount(manager, ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE), 1);  // at the machine configuration
    for (int update = 1; update <= 2; update++) {
      SendAndRelease(ORVD_EVENT_DISPATCHER_PATTERN_UPDATE);
      ASSERT_TRUE(WaitForPending(get_orvd_ctx(), 0));
      // Each update replaces the generation and the new one purges once: 1 + 1 = 2 after the first
      // update, 1 + 2 = 3 after the second. The wait before it is needed because the restart is a
      // further event that the module sends to itself.
      EXPECT_EQ(HookCount(manager, ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE), 1 + update);
    }
    // Further events purge nothing more.
    SendAndRelease(ORVD_EVENT_SCANENGINE_QUARANTINE_SIZE_CALC);
    EXPECT_EQ(HookCount(manager, ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE), 3);
    // Still 2: a restart that replaces a working generation does not announce the module as loaded
    // again.
    EXPECT_EQ(BridgeLoaded(s), 2);
    EXPECT_TRUE(log.contains("sctrl_manager_clean() - Cleaning objects: "));
    manager.StopAllModules();
    manager.ReleaseAllModules();
  });
}

TEST(ScanCtrlEvents, WithEverySlotFilledTheRestartIsRefusedAndScansGoOn) {
  // A restart builds the new generation beside the old one, so with a single slot there is no room
  // and the working generation has to stay.
  ScanCtrlScenario s("max_objs=1");
  SKIP_WITHOUT_MODULES(s);
  WriteMainPattern(s);
  std::string path = s.file("am/plain.txt");
  std::ofstream(path) << "plain";
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    Configure();
    SendAndRelease(ORVD_EVENT_DISPATCHER_PATTERN_UPDATE);
    ASSERT_TRUE(WaitForPending(get_orvd_ctx(), 0));
    EXPECT_TRUE(log.contains("SCTRL Object table is full. (Couldn't restart now)"));
    EXPECT_TRUE(log.contains("<<Receive Event: ORVD_EVENT_SCANENGINE_RESTART"));
    // The one purge belongs to the first generation; a refused restart makes no generation and so
    // purges nothing.
    EXPECT_EQ(HookCount(manager, ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE), 1);
    _orvd_event *scan = SendToScanCtrl(ORVD_EVENT_SCANENGINE_SCAN_SYNC, Request(path, nullptr),
                                       reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_request), true);
    // The preset of 9 has become allow, so the scan really ran on the generation that was kept.
    EXPECT_EQ(static_cast<EventDispatchResult *>(scan->result_data)->action, ORVD_DISPATCH_ACTION_ALLOW);
    orvd_event_release(scan);
    manager.StopAllModules();
    manager.ReleaseAllModules();
  });
}

TEST(ScanCtrlEvents, AnExcludedProcessIsAllowedWithoutAVerdictAndResultsWithoutARecordReachTheBridge) {
  // Declared outside the scenario because the results file is read after Run has returned.
  TempDir place;
  std::string record = place.file("results.jsonl");
  ScanCtrlScenario s("", "/usr/sbin/backupd", "record=" + record);
  SKIP_WITHOUT_MODULES(s);
  WriteMainPattern(s);
  std::string path = s.file("am/data.bin");
  std::ofstream(path) << "some data";
  s.Run([&](ModuleMgr &manager, LogCapture &) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    Configure();
    // Both processes open the same file, so the difference in code and action comes from the image
    // path alone.
    const struct {
      const char *image_path;
      int32_t code, action;
    } cases[] = {{"/usr/sbin/backupd", 15, ORVD_DISPATCH_ACTION_ALLOW_NO_VERDICT},
                 {"/usr/bin/cat", 1, ORVD_DISPATCH_ACTION_ALLOW}};
    for (const auto &c : cases) {
      SCOPED_TRACE(c.image_path);
      _orvd_event *scan = SendToScanCtrl(ORVD_EVENT_SCANENGINE_SCAN_SYNC, Request(path, c.image_path),
                                         reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_request), true);
      auto *answer = static_cast<EventDispatchResult *>(scan->result_data);
      // The first 32-bit word of the record's data is the scan's result code.
      EXPECT_EQ(static_cast<int32_t *>(answer->data)[0], c.code);
      EXPECT_EQ(answer->action, c.action);
      orvd_event_release(scan);
    }
    // No record: the result goes to the bridge whatever its verdict.
    SendAndRelease(ORVD_EVENT_SCANENGINE_SCAN_SYNC, Request(path, "/usr/sbin/backupd"),
                   reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_request));
    // The result travels to the bridge as an event of its own; stopping the modules before the
    // queue is empty could lose it.
    ASSERT_TRUE(WaitForPending(get_orvd_ctx(), 0));
    manager.StopAllModules();
    manager.ReleaseAllModules();
  });
  std::vector<std::string> lines = ReadLines(record);
  // Three scans but one line: the two that carried a dispatch record were answered through it and
  // sent nothing to the bridge.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("source":"0x232000","code":15,"uuid":"vm-0001","path":")" + path + "\""),
            std::string::npos)
      << lines[0];
}

}  // namespace
