// Version answers, metrics and telemetry, the telemetry service, the
// engine-extension scan mode and clones of an instance's handle.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <utime.h>

#include <string>
#include <thread>
#include <vector>

#include "engine_workdir.h"
#include "keld_test.h"
#include "log_capture.h"
#include "orvd_globals.h"
#include "orvd_payload_records.h"
#include "record_log_lines.h"
#include "sctrl_engine.h"

namespace {

using engine_workdir::SigLine;
using engine_workdir::WorkDir;

class EngineInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wd_.entered());
    orvd_log_mask = 0xff;
    // Taken before the test makes any handle, so TearDown() can compare against it and a handle
    // that was not released fails the test that made it.
    baseline_ = keld_test_live_handles();
  }
  void TearDown() override {
    EXPECT_EQ(keld_test_live_handles(), baseline_);
    // These switches are shared by the whole process. They go back to the values that the other
    // tests count on: nothing forced, no appliance, scan mode 0.
    sctrl_ezapix_enable = -1;
    orvd_running_on_kxva = 0;
    sctrl_ezapix_scan_mode = 0;
  }
  bool Logged(const std::string &text) const { return engine_workdir::Logged(log_, text); }
  // Sets the access and the modification time of a file in the work directory. A failed ASSERT
  // returns from this helper but does not stop the calling test.
  void SetTime(const std::string &name, time_t when) {
    struct utimbuf times = {when, when};
    ASSERT_EQ(utime((wd_.path() + "/" + name).c_str(), &times), 0);
  }

  WorkDir wd_;
  LogCapture log_;
  int baseline_ = 0;
};

TEST_F(EngineInfoTest, EngineVersionNodeTakesTheLibraryTimeOrNow) {
  // The run without the library has to come first, because the file written in the second run
  // stays in the work directory.
  for (bool library : {false, true}) {
    SCOPED_TRACE(library);
    if (library) {
      WriteWholeFile(wd_.path() + "/libezapi.so", "x");
      SetTime("libezapi.so", 1234567890);
    }
    orvd_event *event = orvd_event_alloc(0);
    // Taken before the call, so a node stamped with the current time can't be earlier than this.
    time_t before = time(nullptr);
    EXPECT_EQ(sctrl_get_engine_version(event), 0);
    auto *node = static_cast<orvd_patterns_version *>(event->result_data);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->name, "EZAPI");
    EXPECT_EQ(node->major, 1);
    EXPECT_EQ(node->minor, 12);
    EXPECT_EQ(node->build, 1047);
    EXPECT_EQ(node->next, nullptr);
    if (library) {
      EXPECT_EQ(node->time, 1234567890);
    } else {
      EXPECT_GE(node->time, before);
    }
    // The event carries free() as the release function for its result, so orvd_event_release()
    // frees the node and it must not be read afterwards.
    EXPECT_EQ(event->result_free, reinterpret_cast<orvd_free_fn>(free));
    orvd_event_release(event);
  }
}

TEST_F(EngineInfoTest, PatternListRunsInReverseTableOrderAndSkipsMissingRows) {
  // The number after the name comes back as the minor version, and the last two arguments as major
  // and build: 345, 12 and 67 are reported as 12.345.67.
  wd_.WritePattern("kpf$zrq.", 345, SigLine("Test.Main", "MAINSIG"), 12, 67);
  wd_.WritePattern("qvwhite.", 2, SigLine("Test.White", "WHITESIG"), 3, 4);
  wd_.WritePattern("zqwpat.", 7, SigLine("Test.Script", "SCRIPTSIG"), 0, 0);
  // An old, fixed time on one file shows that the reported time belongs to the pattern file. The
  // other two were just written, so their times must be greater.
  SetTime("kpf$zrq.345", 1000000);
  scanctrl_am_engine_manager_t *manager = am_engine_manager_new(0, nullptr);
  ASSERT_NE(manager, nullptr);
  // A newer file that the generation did not load changes nothing.
  wd_.WritePattern("qvblack.", 9, SigLine("Test.Black", "BLACKSIG"));
  orvd_event *event = orvd_event_alloc(0);
  time_t before = time(nullptr);
  EXPECT_EQ(sctrl_get_patterns_version(manager, event), 0);
  struct Seen {
    std::string name;
    int major, minor, build;
  };
  std::vector<Seen> seen;
  std::vector<int64_t> times;
  for (auto *n = static_cast<orvd_patterns_version *>(event->result_data); n != nullptr; n = n->next) {
    seen.push_back({n->name, n->major, n->minor, n->build});
    times.push_back(n->time);
  }
  // Three files were present when the manager was made. The file written later is not reported, so
  // the answer describes the loaded patterns and not the directory.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].name, "Spyware Active Monitoring Pattern");
  EXPECT_EQ(seen[0].minor, 7);
  EXPECT_EQ(seen[1].name, "Snarewise Exception Pattern");
  EXPECT_EQ(seen[1].major, 3);
  EXPECT_EQ(seen[1].minor, 2);
  EXPECT_EQ(seen[1].build, 4);
  EXPECT_EQ(seen[2].name, "Virus Pattern");
  EXPECT_EQ(seen[2].major, 12);
  EXPECT_EQ(seen[2].minor, 345);
  EXPECT_EQ(seen[2].build, 67);
  EXPECT_EQ(times[2], 1000000);
  EXPECT_GT(times[1], 1000000);
  // 0XFFFFFFF7 is -9 as a signed 32-bit value. A row whose query fails is logged and left out of
  // the list, and the call still returns 0.
  EXPECT_TRUE(Logged("EZGetPatternProperty() failed = 0XFFFFFFF7"));
  orvd_event_release(event);

  // Without a manager every row fails and the list is empty.
  event = orvd_event_alloc(0);
  EXPECT_EQ(sctrl_get_patterns_version(nullptr, event), 0);
  EXPECT_EQ(event->result_data, nullptr);
  orvd_event_release(event);
  (void)before;
  am_engine_manager_delete(manager);
}

// The type is read before the tree is deleted. cJSON_Delete() accepts null, so text that can't be
// parsed needs no separate path.
bool ParsesAsJson(const char *text) {
  cJSON *parsed = cJSON_Parse(text);
  bool ok = parsed != nullptr && cJSON_IsObject(parsed);
  cJSON_Delete(parsed);
  return ok;
}

TEST_F(EngineInfoTest, TelemetryStatusBitsFollowTheOutputsAsked) {
  sctrl_ezapix_scan_mode = 3;
  // Bits 0, 1 and 2 of the mask choose which of the three outputs are asked for, so the loop
  // covers all eight combinations. With mask 5 the metrics pointer is null and the status is
  // 0x80000002: the bit for the missing output plus the top bit, which is set as soon as one
  // output is missing.
  for (int mask = 0; mask < 8; mask++) {
    SCOPED_TRACE(mask);
    // Both start at a value the call is not expected to give, so the 3 and the 0 checked below
    // must have been written by it.
    uint32_t scan_mode = 99, reason = 99;
    bool enabled = true;
    char *metrics = nullptr, *telemetry = nullptr;
    uint32_t status = am_engine_get_telemetry(&scan_mode, &reason, (mask & 1) ? &enabled : nullptr,
                                              (mask & 2) ? &metrics : nullptr,
                                              (mask & 4) ? &telemetry : nullptr);
    uint32_t expected = 0;
    if (!(mask & 1)) expected |= 0x80000001u;
    if (!(mask & 2)) expected |= 0x80000002u;
    if (!(mask & 4)) expected |= 0x80000004u;
    EXPECT_EQ(status, expected);
    EXPECT_EQ(scan_mode, 3u);
    EXPECT_EQ(reason, 0u);
    if (mask & 1) {
      EXPECT_FALSE(enabled);  // the process-wide switch is off
    }
    if (mask & 2) {
      EXPECT_TRUE(metrics != nullptr && ParsesAsJson(metrics));
    }
    if (mask & 4) {
      EXPECT_TRUE(telemetry != nullptr && ParsesAsJson(telemetry));
    }
    // The caller owns both strings. For outputs that were not asked for they are still null, which
    // free() ignores.
    free(metrics);
    free(telemetry);
  }
  EXPECT_TRUE(Logged("am_engine_get_telemetry(): failed to get ezapix TelemetryEnabled. Error: -1."));
  EXPECT_TRUE(Logged("am_engine_get_telemetry(): Result=0x80000007"));
  EXPECT_EQ(sctrl_get_telemetry(nullptr, nullptr, nullptr, nullptr, nullptr), 0x80000007u);
}

TEST_F(EngineInfoTest, TelemetryServiceStartsStopsAndSwitchesTheEngine) {
  EXPECT_EQ(sctrl_do_start_telemetry(3, 1), 3);
  EXPECT_TRUE(Logged("am_engine_start_telemetry_service(): 3 worker threads for Telemetry."));
  bool enabled = false;
  // The metrics and telemetry pointers are null here, so their status bits are set. Masking with 1
  // looks at the one bit that tells whether the switch was read.
  EXPECT_EQ(am_engine_get_telemetry(nullptr, nullptr, &enabled, nullptr, nullptr) & 1u, 0u);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(sctrl_do_stop_telemetry(3), 0);

  // The second argument reaches the engine's switch. The start still returns its 2 workers, but
  // telemetry now reads as disabled.
  EXPECT_EQ(am_engine_start_telemetry_service(2, 0), 2);
  EXPECT_EQ(am_engine_get_telemetry(nullptr, nullptr, &enabled, nullptr, nullptr) & 1u, 0u);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(am_engine_stop_telemetry_service(3), 0);

  // No workers: no setting either.
  EZSetConfig(0, EZCFG_ENGINE_TLM_CFG, 0, nullptr);
  // With 0 workers the call returns 0 and does not pass on the 1. The setting was put to 0 just
  // before, and reading it back below shows that neither this call nor the failing one changed it.
  EXPECT_EQ(am_engine_start_telemetry_service(0, 1), 0);
  // A negative count makes the service start fail. The engine's error code is returned and a
  // warning is logged.
  EXPECT_EQ(am_engine_start_telemetry_service(-5, 1), EZ_ERR_BAD_PARAMETER);
  EXPECT_TRUE(Logged(
      "[SCAN] am_engine_start_telemetry_service(): EZStartService() failed. Telemetry data might be missing!"));
  // Starts at -1 so that the 0 expected below must come from the engine.
  int32_t value = -1;
  EZGetConfig(0, EZCFG_ENGINE_TLM_CFG, &value);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(am_engine_stop_telemetry_service(1), 0);
}

TEST_F(EngineInfoTest, EngineExtensionModeRules) {
  struct Case {
    int kxva, forced, scan_enabled, assessment;
    uint32_t stored_before, want_mode;
    int want_changed;
  };
  // Scanning gives bit 0 and assessment adds bit 1, so both on give 3. Values are cut to two bits:
  // scan_enabled 5 is 101 in binary and leaves 1, a forced 6 is 110 and leaves 2. A forced value
  // of 0 or more replaces the configuration and reports no change even when the stored mode moves
  // from 0 to 3. The appliance flag overrides both.
  const Case cases[] = {
      {0, -1, 1, 0, 0, 1, 1},
      {0, -1, 1, 1, 0, 3, 1},
      {0, -1, 0, 1, 0, 0, 0},   // assessment needs scanning on
      {0, -1, 1, 1, 3, 3, 0},   // no change
      {0, -1, 5, 0, 1, 1, 0},   // only the two low bits are kept
      {0, -1, 0, 0, 3, 0, 1},
      {0, 3, 0, 0, 0, 3, 0},    // forced on, reported as no change
      {0, 0, 1, 1, 3, 0, 0},
      {0, 6, 1, 0, 0, 2, 0},
      {1, 3, 1, 1, 3, 0, 0},    // virtual appliance: always off
      {1, -1, 1, 1, 0, 0, 0},
  };
  orvd_global_config *config = orvd_event_new_global_config(0);
  ASSERT_NE(config, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kxva << "/" << c.forced << "/" << c.scan_enabled << "/"
                                      << c.assessment << "/" << c.stored_before);
    orvd_running_on_kxva = c.kxva;
    sctrl_ezapix_enable = c.forced;
    // Both the stored mode and the switches have to be set before the call, because the return
    // value depends on the mode the call finds there.
    sctrl_ezapix_scan_mode = c.stored_before;
    config->scanEnabled = c.scan_enabled;
    config->enableEzapixAssessmentMode = c.assessment;
    EXPECT_EQ(on_ezapix_config_change(config), c.want_changed);
    EXPECT_EQ(sctrl_ezapix_scan_mode.load(), c.want_mode);
  }
  orvd_event_free_global_config(config);
}

TEST_F(EngineInfoTest, ClonesShareTheInstancesPatternsAndBelongToTheCaller) {
  wd_.WritePattern("kpf$zrq.", 11, SigLine("Test.Main", "MAINSIG"));
  scanctrl_am_engine_manager_t *manager = am_engine_manager_new(0, nullptr);
  ASSERT_NE(manager, nullptr);
  scanctrl_am_engine_t *engine = am_engine_new(manager, wd_.Profile());
  ASSERT_NE(engine, nullptr);
  // Counted with the manager and the instance alive, so the later checks measure the clones alone.
  int with_instance = keld_test_live_handles();

  EZHANDLE clone = 0;
  ASSERT_EQ(am_engine_clone_ezc(&clone, engine), 0);
  ASSERT_NE(clone, 0u);
  uint32_t version = 0;
  // Nothing was loaded into the clone by this test, yet it answers for the pattern, so it uses
  // what the instance loaded.
  EXPECT_EQ(EZGetPatternProperty(clone, EZPP_QUERY_VERSION, "kpf$zrq.", &version), 0);
  EXPECT_EQ(version, 101100u);
  // A clone costs exactly one handle. It belongs to the caller, who has to end it with EZQuit().
  EXPECT_EQ(keld_test_live_handles(), with_instance + 1);
  EXPECT_EQ(EZQuit(clone), 0);

  // Starts at a non-zero value to show that a failed call clears the output and does not leave an
  // old handle in it.
  EZHANDLE none = 77;
  EXPECT_EQ(am_engine_clone_ezc(&none, nullptr), 14);
  EXPECT_EQ(none, 0u);

  // Sixteen threads making and quitting clones of one instance.
  std::vector<std::thread> threads;
  // Atomic because sixteen threads may add to it at once. gtest checks are left to the main thread
  // after the joins.
  std::atomic<int> failures{0};
  for (int t = 0; t < 16; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; i++) {
        EZHANDLE h = 0;
        // The quit runs when the clone call succeeded, so a failed clone counts once and no
        // invalid handle is passed on. In total 16 * 50 = 800 clones are made, and the handle
        // count below must be back where it was.
        if (am_engine_clone_ezc(&h, engine) != 0 || EZQuit(h) != 0) failures++;
      }
    });
  }
  // The threads hold references to locals of this test, so they must all have ended before it goes
  // on.
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(keld_test_live_handles(), with_instance);

  // An instance whose handle the engine refuses as a parent, or whose
  // handle is none: no clone, the output cleared, no handle left.
  EZHANDLE saved = engine->handle;
  struct Broken {
    EZHANDLE handle;
    const char *logged;
  };
  // The two rows fail at different steps. The first parent is refused by EZIinit(). With handle 0
  // that step passes and reading the pattern fails, so the handle made by then has to be given
  // back, which the live count checks.
  const Broken broken[] = {
      {0xFFFFFFFFu, "sctrl_engine_scanfile_local(): EZIinit() failed. error code: -4"},
      {0, "sctrl_engine_scanfile_local(): EZReadVirusPattern() failed. error code: -3"},
  };
  for (const Broken &b : broken) {
    engine->handle = b.handle;
    clone = 5;
    EXPECT_EQ(am_engine_clone_ezc(&clone, engine), 14);
    EXPECT_EQ(clone, 0u);
    EXPECT_TRUE(log_.contains(b.logged)) << b.logged;
    EXPECT_EQ(keld_test_live_handles(), with_instance);
  }
  // The real handle must be back before the manager is deleted. With the broken value still in
  // place it could not be released, and the baseline check in TearDown() would fail.
  engine->handle = saved;
  am_engine_manager_delete(manager);
}

}  // namespace
