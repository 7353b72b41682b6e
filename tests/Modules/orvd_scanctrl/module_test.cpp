// Scan control as the module manager loads it: the operations table, start
// and stop as the dispatcher, the bridge double and the hook module see them,
// the engine handles after destroy, and a reload from load-time values.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include "module_fixture.h"
#include "orvd_ids.h"
#include "orvd_module.h"
#include "test_receiver.h"

namespace {

using sctrl_module_fixture::HookCount;
using sctrl_module_fixture::RegistrationsOf;
using sctrl_module_fixture::ScanCtrlScenario;

// Looks the table up in the loaded module rather than calling linked code, so it checks what the
// module manager itself would get. The null calls return 3, and the crash slot is left empty.
TEST(ScanCtrlModule, TableSlotsAndIds) {
  ScanCtrlScenario s("");
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    auto entry = LoadedModuleSymbol<get_orvd_operations_t>(manager, kScanCtrl, "get_orvd_operations");
    ASSERT_NE(entry, nullptr);
    _orvd_operations *ops = entry();
    EXPECT_EQ(ops->crash, nullptr);
    EXPECT_EQ(ops->module_id(), 0x47D000u);
    EXPECT_EQ(ops->interested_event(nullptr), 0x47D000u);
    EXPECT_EQ(ops->start(nullptr), 3);
    EXPECT_EQ(ops->stop(nullptr), 3);
    // These names are looked up at run time, so renaming or hiding one would still build and fail
    // here.
    for (const char *name : {"scanctrl_so_loaded", "scanctrl_so_unloading", "topNScannedFiles",
                             "qtn_info_lock", "dedup_cache_ttl"})
      EXPECT_NE(LoadedModuleSymbol<void *>(manager, kScanCtrl, name), nullptr) << name;
    EXPECT_TRUE(log.contains("*** scanctrl_so_loaded() ***"));
    manager.StopAllModules();
    manager.ReleaseAllModules();
  });
}

// Compares the whole registration list, so an extra, missing or reordered entry fails. After the
// stop the same list must be empty, before the modules are released.
TEST(ScanCtrlModule, StartRegistersAndAnnouncesAndStopWithdraws) {
  ScanCtrlScenario s("virus_info_count=3");
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    EXPECT_EQ(RegistrationsOf(manager, kScanCtrl),
              (Lines{"0x47d000 0x119009 2 0 0", "0x47d000 0x11900a 2 0 0", "0x47d000 0x11900d 2 0 0",
                     "0x47d000 0x11900e 2 0 0", "0x47d000 0x11900f 2 0 0", "0x47d000 0x119010 2 0 0"}));
    // Events are delivered asynchronously; the queue has to drain before the trace is read, or the
    // count below could miss one still on its way.
    ASSERT_TRUE(WaitForPending(get_orvd_ctx(), 0));
    int loaded = 0;
    for (const std::string &line : s.TraceOf(kBridge)) loaded += line == "receive 0x132000 0x11900c";
    // Counted rather than searched for, so that a second announcement fails as well.
    EXPECT_EQ(loaded, 1);
    EXPECT_TRUE(log.contains("SCTRL module has started."));

    manager.StopAllModules();
    ASSERT_TRUE(WaitForPending(get_orvd_ctx(), 0));
    EXPECT_TRUE(RegistrationsOf(manager, kScanCtrl).empty());
    EXPECT_TRUE(log.contains("SCTRL module has stopped."));
    EXPECT_TRUE(log.contains("<<<check quarantine dir scheduler func rc="));
    manager.ReleaseAllModules();
    EXPECT_TRUE(log.contains("SCTRL module has destroyed."));
  });
}

// Changes a setting in the running module, reloads it and checks that the value comes from the
// arguments again: 3, not the 99 written in between.
TEST(ScanCtrlModule, AReloadAnnouncesTheUnloadAndStartsFromLoadTimeValues) {
  ScanCtrlScenario s("virus_info_count=3,debug_read_unit=64");
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    auto *count = LoadedModuleSymbol<int32_t *>(manager, kScanCtrl, "sctrl_virus_info_count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(*count, 3);
    *count = 99;  // a setting changed while running is not kept
    auto *stopping = LoadedModuleSymbol<int *>(manager, kScanCtrl, "sctrl_is_going_to_stop");
    ASSERT_NE(stopping, nullptr);
    // Pointers obtained from the module before this call must not be used after it, since the
    // reload may map its data elsewhere; count and stopping are looked up again below.
    EXPECT_TRUE(manager.ReloadModule(kScanCtrl));
    // The hook module, still started, got the unloaded announcement once.
    ASSERT_TRUE(WaitForPending(get_orvd_ctx(), 0));
    EXPECT_EQ(HookCount(manager, ORVD_EVENT_COMMON_SCANCTRL_UNLOADED), 1);
    // The reload is announced as an unload and must not also send the purge-all event.
    EXPECT_EQ(HookCount(manager, ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE), 0);
    count = LoadedModuleSymbol<int32_t *>(manager, kScanCtrl, "sctrl_virus_info_count");
    stopping = LoadedModuleSymbol<int *>(manager, kScanCtrl, "sctrl_is_going_to_stop");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(*count, 3);
    EXPECT_EQ(*stopping, 0);
    // Six again, as after a first start, so the reload neither loses registrations nor leaves the
    // old ones beside the new.
    EXPECT_EQ(RegistrationsOf(manager, kScanCtrl).size(), 6u);
    manager.StopAllModules();
    manager.ReleaseAllModules();
  });
}

}  // namespace
