// The real-time hook module loaded by the module manager beside the
// dispatcher and the process-exclusion module, receiving what scan control
// sends it.
#include <dlfcn.h>

#include <chrono>
#include <thread>

#include "module_scenario.h"
#include "orvd_rthook.h"

namespace {

constexpr uint32_t kRtHook = 0x319000;
constexpr uint32_t kProcExcl = 0x24B000;

int SendFromScanControl(uint32_t type, bool sync) {
  _orvd_event *event = orvd_event_alloc(0);
  EXPECT_NE(event, nullptr);
  if (event == nullptr) return -1;
  event->target = kRtHook;
  event->source = kScanCtrl;
  event->type = type;
  int rc = sync ? send_orvd_event_sync(event) : send_orvd_event_async(event);
  EXPECT_EQ(event->result_data, nullptr);  // no reply
  orvd_event_release(event);
  return rc;
}

int Lines(const LogCapture &log, const std::string &start) {
  int lines = 0;
  for (const std::string &message : log.messages()) lines += message.rfind(start, 0) == 0;
  return lines;
}

bool WaitForCount(orvd_rthook_event_count_fn count, uint32_t id, int64_t expected) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count(id) < expected && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return count(id) == expected;
}

TEST(RtHookModule, CountsPurgesAndUnloadedAnnouncements) {
  ModuleScenario s({{"CORE", "liborvd_dispatcher.so", kDispatcher, ""},
                    {"CORE", "liborvd_rthook.so", kRtHook, ""},
                    {"CORE", "liborvd_procexcl.so", kProcExcl, ""}});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    _orvd_module *module = manager.FindModule(kRtHook);
    ASSERT_TRUE(module != nullptr && module->library != nullptr);
    auto count = reinterpret_cast<orvd_rthook_event_count_fn>(dlsym(module->library, "orvd_rthook_event_count"));
    ASSERT_NE(count, nullptr);

    EXPECT_EQ(SendFromScanControl(ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE, true), 0);
    // Synchronous: counted when the send returns.
    EXPECT_EQ(count(ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE), 1);
    EXPECT_EQ(SendFromScanControl(ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE, true), 0);
    EXPECT_EQ(count(ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE), 2);
    EXPECT_EQ(SendFromScanControl(ORVD_EVENT_COMMON_SCANCTRL_UNLOADED, false), 0);
    EXPECT_TRUE(WaitForCount(count, ORVD_EVENT_COMMON_SCANCTRL_UNLOADED, 1));
    EXPECT_EQ(SendFromScanControl(0x319001, true), 0);  // another event: accepted, not counted
    EXPECT_EQ(count(0x319001), 0);
    EXPECT_EQ(count(ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE), 2);

    EXPECT_EQ(Lines(log, LogLine(5, "[RTHOOK] purge all cache requested by module 0x0047d000")), 2);
    EXPECT_EQ(Lines(log, LogLine(5, "[RTHOOK] scan control unloaded, told by module 0x0047d000")), 1);
    manager.StopAllModules();
    manager.ReleaseAllModules();
  });
}

}  // namespace
