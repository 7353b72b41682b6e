// The active-content scanner's life inside the scan-control module: built
// at init (a failed vocabulary record does not stop the module), freed at
// destroy and by an init that fails later, kept while a scan still runs in
// it, and the module's read-unit argument reaching the scanner.
#include <gtest/gtest.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "bt_internal.h"
#include "bt_vocabulary.h"
#include "engine_workdir.h"
#include "keld.h"
#include "keld_test.h"
#include "log_capture.h"
#include "orvd_pluv.h"
#include "orvd_scan_records.h"
#include "scan_ctx.h"
#include "scratch_dir.h"
#include "sctrl_ac_bridge.h"
#include "sctrl_config_mgr.h"
#include "sctrl_module.h"
#include "test_ioplugin.h"

// One nothrow allocation of the given size fails: the configuration
// manager's, to fail an init after the scanner started.
namespace {
// Zero means that no failure is armed. It is atomic because the replaced operator serves the whole
// program, including threads the tests do not control.
std::atomic<size_t> fail_nothrow_size{0};
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  size_t want = size;
  // A match swaps the armed size back to 0, so exactly one request fails even when threads race.
  // On a mismatch the exchange overwrites its first argument, which is why it works on a copy and
  // leaves size intact for the real allocation.
  if (fail_nothrow_size.compare_exchange_strong(want, 0)) return nullptr;
  try {
    // Memory comes from the ordinary throwing form, so the usual delete matches it. The function
    // is noexcept, so an exception that got past the catch would end the program.
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using engine_workdir::WorkDir;
using engine_workdir::kNoCloud;

// Whether the vocabulary is built: an event-handler keyword set has rows.
bool VocabularyBuilt() { return bt_gstrs_html_event_tags[0].count != 0; }

class BridgeModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wd_.entered());
    orvd_log_mask = 0xff;
    // One test destroys the module while a scan is held, and lets that scan go only after the
    // destroy has returned. The wait is therefore set to zero here and put back to 1 in TearDown.
    sctrl_stop_wait_seconds = 0;
  }
  void TearDown() override {
    // Tests that destroy the module themselves set manager_ to null, so it is not destroyed twice.
    // For the others this is the destroy, and the check below then requires the vocabulary to be
    // gone after every test.
    if (manager_ != nullptr) scanctrl_orvd_module_destroy(manager_);
    sctrl_stop_wait_seconds = 1;
    keld_test_clear_data_types();
    EXPECT_FALSE(VocabularyBuilt());
  }

  WorkDir wd_;
  LogCapture log_;
  _sctrl_manager *manager_ = nullptr;
};

TEST_F(BridgeModuleTest, InitBuildsTheVocabularyAndDestroyFreesIt) {
  manager_ = sctrl_module_init("", &kNoCloud);
  ASSERT_NE(manager_, nullptr);
  EXPECT_TRUE(VocabularyBuilt());
  scanctrl_orvd_module_destroy(manager_);
  manager_ = nullptr;
  EXPECT_FALSE(VocabularyBuilt());
  EXPECT_TRUE(log_.contains("sapscan_scan_fini() done"));
}

TEST_F(BridgeModuleTest, AFailedVocabularyRecordIsLoggedAndTheModuleStarts) {
  // The allocation failure is armed around the init alone and switched off before any assertion
  // can leave the test, so it cannot reach later allocations.
  bt_test_alloc_fail(0, 1);
  manager_ = sctrl_module_init("", &kNoCloud);
  bt_test_alloc_fail(-1, 0);
  ASSERT_NE(manager_, nullptr);
  EXPECT_TRUE(log_.contains("[kx_am/3] | [SCAN] sapscan_scan_init() failed: -1"));
}

TEST_F(BridgeModuleTest, AnInitThatFailsAfterTheScannerStartedFreesTheVocabulary) {
  // The failure is chosen by size alone: the first nothrow request of exactly this many bytes
  // returns null. Resetting it after the init keeps an unused failure from hitting a later test.
  fail_nothrow_size = sizeof(scanctrl_am_config_manager_t);
  _sctrl_manager *manager = sctrl_module_init("", &kNoCloud);
  fail_nothrow_size = 0;
  // With no manager returned, the caller has nothing to destroy, so the failed init itself must
  // have freed the vocabulary by now.
  EXPECT_EQ(manager, nullptr);
  EXPECT_TRUE(log_.contains("[SCAN] scanctrl_orvd_module_init"));
  EXPECT_FALSE(VocabularyBuilt());
}

TEST_F(BridgeModuleTest, TheReadUnitArgumentReachesTheScanner) {
  manager_ = sctrl_module_init("debug_read_unit=7", &kNoCloud);
  ASSERT_NE(manager_, nullptr);
  ScratchDir dir("sctrl_ac_unit");
  const std::string file = dir / "page.html";
  WriteWholeFile(file, "<html><body><p onclick=\"go()\">hello</p></body></html>\n");
  EZHANDLE handle = 0;
  ASSERT_EQ(EZInit(0, "ORV", 0, &handle), 0);
  keld_test_force_data_type("", 28, 1);
  EZIOPlugIn *plugin = test_ioplugin_open(file.c_str());
  ASSERT_NE(plugin, nullptr);
  test_ioplugin_record_calls(plugin, 0);
  orvd_scan_result *result = orvd_event_new_scan_result();
  result->path = strdup(file.c_str());
  result->flags = SCTRL_FLAG_ACTIVE_CONTENT | 1;
  // The type check has to come first, since it stores the data type by which the active-content
  // scan chooses what to do.
  EXPECT_EQ(am_engine_check_mime_type(handle, plugin, result), 0);
  ASSERT_EQ(result->result_code, 0);
  EXPECT_EQ(am_engine_scan_active_content(plugin, result), 0);
  EXPECT_EQ(result->result_code, 12);
  ASSERT_EQ(result->nr_virus_info, 1);
  EXPECT_STREQ(result->virus_info_head->name, "QV_ACTIVE_CONTENT_JAVASCRIPT_HTML");
  EXPECT_EQ(result->virus_info_head->type, 12);
  EXPECT_EQ(result->virus_info_head->kind, 8);
  const std::string calls = test_ioplugin_calls(plugin);
  // The module argument must have cut the reads to 7 bytes. A read of 4032 bytes, the length used
  // when no unit is set, would mean that the argument got lost on the way.
  EXPECT_NE(calls.find("read len=7 got=7"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("read len=4032"), std::string::npos) << calls;
  orvd_event_free_scan_result(result);
  test_ioplugin_free(plugin);
  EZQuit(handle);
}

// A plug-in whose first read waits until the test lets it go.
struct BlockingRead {
  // The mutex guards both flags: inside is set by the scan thread and awaited by the test,
  // released the other way round. One condition variable serves both directions.
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false, released = false;
  EZIOReadFunc read = nullptr;
  void *user_data = nullptr;
};
// The plug-in takes a plain function pointer, and its user data must still reach the original
// read, so the gate is passed through this global instead.
BlockingRead *blocking = nullptr;

int blocking_read(void *user_data, void *buffer, uint32_t length, uint32_t *count) {
  {
    std::unique_lock<std::mutex> lock(blocking->mutex);
    blocking->inside = true;
    blocking->changed.notify_all();
    // The predicate copes with spurious wake-ups and also lets reads after the release pass
    // straight through, so only reads before it are held.
    blocking->changed.wait(lock, [] { return blocking->released; });
  }
  // The original read runs after the lock is dropped, so file access never happens under the
  // gate's mutex.
  return blocking->read(user_data, buffer, length, count);
}

TEST_F(BridgeModuleTest, DestroyUnderARunningScanKeepsTheVocabularyItReads) {
  manager_ = sctrl_module_init("", &kNoCloud);
  ASSERT_NE(manager_, nullptr);
  ScratchDir dir("sctrl_ac_busy");
  const std::string file = dir / "page.html";
  WriteWholeFile(file, "<p onmouseover=\"go()\">hello</p>\n");
  EZIOPlugIn *plugin = test_ioplugin_open(file.c_str());
  ASSERT_NE(plugin, nullptr);
  BlockingRead gate;
  gate.read = plugin->cf_Read;
  blocking = &gate;
  // The original function is saved and the global set before the swap, and all of it before the
  // thread starts, because the first read uses both.
  plugin->cf_Read = blocking_read;
  orvd_scan_result *result = orvd_event_new_scan_result();
  result->data_type = 28;
  result->data_subtype = 1;
  std::thread scan([&] { am_engine_scan_active_content(plugin, result); });
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    // Waiting until the scan is inside its first read makes the count of 1 below certain instead
    // of a matter of timing.
    gate.changed.wait(lock, [&] { return gate.inside; });
  }
  EXPECT_EQ(am_engine_sap_scans_in_flight(), 1);
  scanctrl_orvd_module_destroy(manager_);
  manager_ = nullptr;
  EXPECT_TRUE(log_.contains("[kx_am/3] | [SCAN] sapscan_scan_fini() skipped: 1 scans still running"));
  EXPECT_TRUE(VocabularyBuilt());
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.released = true;
    gate.changed.notify_all();
  }
  // The gate and the result live in this test and the thread uses both, so it must be joined
  // before the result is read or anything is freed.
  scan.join();
  EXPECT_EQ(am_engine_sap_scans_in_flight(), 0);
  EXPECT_EQ(result->result_code, 12);
  // The scan read the vocabulary after the destroy; a scan that starts now
  // finds it being taken down and does nothing.
  orvd_scan_result *late = orvd_event_new_scan_result();
  late->data_type = 28;
  late->data_subtype = 1;
  // Recording starts only now, so the empty call list further down speaks for the late scan alone.
  test_ioplugin_record_calls(plugin, 0);
  plugin->cf_Read = gate.read;
  // A scan turned away this way is not an error: it returns 0, leaves the result code at 0 and
  // does not touch the plug-in.
  EXPECT_EQ(am_engine_scan_active_content(plugin, late), 0);
  EXPECT_EQ(late->result_code, 0);
  EXPECT_STREQ(test_ioplugin_calls(plugin), "");
  orvd_event_free_scan_result(late);
  orvd_event_free_scan_result(result);
  test_ioplugin_free(plugin);
  blocking = nullptr;
  // The next life of the module rebuilds it; its destroy frees it.
  manager_ = sctrl_module_init("", &kNoCloud);
  // The new manager is left in manager_ on purpose: TearDown destroys it and checks that the
  // vocabulary is freed this time, with no scan running.
  ASSERT_NE(manager_, nullptr);
  EXPECT_TRUE(VocabularyBuilt());
}

}  // namespace
