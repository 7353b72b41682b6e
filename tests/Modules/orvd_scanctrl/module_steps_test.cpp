// The scan-control module's own steps driven directly: the argument rules,
// the cloud-query binding's roads, engine generations through restart and
// clean, the stop's drain with a busy generation, and the quarantine usage.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine_workdir.h"
#include "keld_test.h"
#include "log_capture.h"
#include "orvd_pluv.h"
#include "scan_ctx.h"
#include "sctrl_caps.h"
#include "sctrl_module.h"
#include "sctrl_quarantine.h"

namespace {

using engine_workdir::SigLine;
using engine_workdir::WorkDir;

// ---- arguments ------------------------------------------------------------

struct ArgCase {
  // May be null: the first case passes a null string to parse_arg and expects the defaults.
  const char *args;
  int max_objs, virus_info_count, object_info_count, ipresolve_mode, debug_read_unit, extract_count;
};

// Each row lists the complete expected state, not just the keys its string names, so a key that
// disturbs another setting fails too. The first two rows give the defaults: 8 slots, the three
// limits at kMax, resolve mode 0 and extract count -1.
TEST(ParseArg, AppliesTheRulesOfTheArgumentString) {
  // Largest 32-bit signed value, the default of the three limits checked here.
  const int kMax = 0x7FFFFFFF;
  // A rejected value leaves the default rather than being clamped: max_objs=0 and max_objs=9 both
  // end at 8, and so does an empty value. Text without digits is not rejected for
  // extract_file_count, though: "abc" stores 0 over the default -1.
  const ArgCase cases[] = {
      {nullptr, 8, kMax, kMax, 0, kMax, -1},
      {"", 8, kMax, kMax, 0, kMax, -1},
      {"max_objs=0", 8, kMax, kMax, 0, kMax, -1},
      {"max_objs=9", 8, kMax, kMax, 0, kMax, -1},
      {"max_objs=3", 3, kMax, kMax, 0, kMax, -1},
      {"pluv_ipresolve_mode=-1", 8, kMax, kMax, 0, kMax, -1},
      {"pluv_ipresolve_mode=5", 8, kMax, kMax, 0, kMax, -1},
      {"pluv_ipresolve_mode=2", 8, kMax, kMax, 2, kMax, -1},
      // An item without "=" ends the parse.
      {"virus_info_count=5,broken,max_objs=2", 8, 5, kMax, 0, kMax, -1},
      // Unknown keys are skipped, later ones applied; runs of commas separate once.
      {"nosuch=1,,,object_info_count=7,debug_read_unit=100", 8, kMax, 7, 0, 100, -1},
      // Keys are exact and case-sensitive; values read like atoi.
      {"Max_objs=2,max_objs=4x,extract_file_count=abc", 4, kMax, kMax, 0, kMax, 0},
      {"max_objs=", 8, kMax, kMax, 0, kMax, -1},
  };
  for (const ArgCase &c : cases) {
    SCOPED_TRACE(c.args != nullptr ? c.args : "(null)");
    // parse_arg leaves settings alone that its string doesn't name, so without this reset the 3
    // from "max_objs=3" would still be there in the rows that follow.
    sctrl_module_reset_settings();
    parse_arg(c.args);
    EXPECT_EQ(sctrl_max_objs, c.max_objs);
    EXPECT_EQ(sctrl_virus_info_count, c.virus_info_count);
    EXPECT_EQ(sctrl_object_info_count, c.object_info_count);
    EXPECT_EQ(sctrl_pluv_ipresolve_mode, c.ipresolve_mode);
    EXPECT_EQ(sctrl_debug_read_unit, c.debug_read_unit);
    EXPECT_EQ(sctrl_extract_file_count, c.extract_count);
  }
  // The settings are globals shared with the other tests of this program, so the last row's values
  // must not stay behind.
  sctrl_module_reset_settings();
}

TEST(ParseArg, ReadsAt511CharactersAndLogsEverySettingButTheSlotCount) {
  // The value starts at character 510 (index 509): "12" fits, the 3 is cut.
  std::string args = "x=" + std::string(489, 'a') + ",error_info_count=123";
  // Pins the arithmetic of the cut: 2 + 489 characters, then 18 for ",error_info_count=", put the
  // value at indexes 509 to 511. Reading 511 characters ends at index 510, after "12".
  ASSERT_EQ(args.size(), 512u);
  LogCapture log;
  orvd_log_mask = 0xff;
  sctrl_module_reset_settings();
  parse_arg(args.c_str());
  EXPECT_EQ(sctrl_error_info_count, 12);
  EXPECT_TRUE(log.contains("[SCAN] error_info_count=12"));
  // This setting and the next are not in the argument string; their lines show that defaults are
  // logged as well as parsed values.
  EXPECT_TRUE(log.contains("[SCAN] deep_scan_enable=1"));
  EXPECT_TRUE(log.contains("[SCAN] pluv_try_update=1"));
  EXPECT_FALSE(log.contains("max_objs="));
  sctrl_module_reset_settings();
}

// ---- cloud-query binding --------------------------------------------------

pluv_operations *no_table() { return nullptr; }
pluv_operations *linked_table() { return get_pluv_operations(); }
void *open_fails(const char *, int) { return nullptr; }
// A null name makes dlopen return a handle for the running program, so this road gets a real
// handle that can be passed to dlclose without a library file on disk.
void *open_self(const char *, int) { return dlopen(nullptr, RTLD_NOW); }
void *symbol_missing(void *library, const char *) { return dlsym(library, "no_such_symbol_at_all"); }
// Ignores the handle and the name and gives the address of the linked function, so the entry found
// this way yields a working table.
void *symbol_found(void *, const char *) { return reinterpret_cast<void *>(&get_pluv_operations); }

void *refusing_init(const pluv_init_params *) { return nullptr; }
// Has static storage because refusing_table returns its address and the manager still holds it
// after the call.
pluv_operations refusing_ops;
// Copies the real table and replaces just the init entry, so that the failure can come from
// nowhere but pluv_init.
pluv_operations *refusing_table() {
  refusing_ops = *get_pluv_operations();
  refusing_ops.pluv_init = refusing_init;
  return &refusing_ops;
}

struct PluvRoad {
  const char *name;
  sctrl_pluv_resolvers resolvers;
  // Whether the manager's table, handle and library pointers are expected to be non-null after
  // loading. They vary separately: a refused init keeps the table without a handle, and a missing
  // entry keeps the library without a table.
  bool bound, handle, library;
  // Null means that no log text is checked for this road.
  const char *logged;
};

// The resolvers are tried in order: a linked table is used as it is, otherwise the library is
// opened and its entry looked up. Replacing the three functions reaches each outcome without
// changing what is installed.
TEST(LoadPluvModule, ReachesEachRoad) {
  const PluvRoad roads[] = {
      {"linked", {linked_table, open_fails, symbol_missing}, true, true, false, nullptr},
      {"no library", {no_table, open_fails, symbol_missing}, false, false, false,
       "[SCAN] pLUV is not supporterd."},
      {"missing entry", {no_table, open_self, symbol_missing}, false, false, true,
       "[SCAN] pLUV is not supporterd."},
      {"opened", {no_table, open_self, symbol_found}, true, true, true, "dlopen(liborvd_pluv.so) success"},
      {"refusing init", {refusing_table, open_fails, symbol_missing}, true, false, false,
       "initialization pLUV module error"},
  };
  for (const PluvRoad &road : roads) {
    SCOPED_TRACE(road.name);
    LogCapture log;
    orvd_log_mask = 0xff;
    sctrl_module_reset_settings();
    // Both values differ from the defaults 1 and 0, so finding them in the init parameters below
    // proves that the settings were passed on.
    parse_arg("pluv_try_update=0,pluv_ipresolve_mode=2");
    // Starts zeroed, so a pointer that is non-null afterwards was set by load_pluv_module.
    _sctrl_manager manager = {};
    load_pluv_module(&manager, &road.resolvers);
    EXPECT_EQ(manager.pluv_ops != nullptr, road.bound);
    EXPECT_EQ(manager.pluv_handle != nullptr, road.handle);
    EXPECT_EQ(manager.pluv_library != nullptr, road.library);
    if (road.logged != nullptr) {
      EXPECT_TRUE(log.contains(road.logged));
    }
    if (manager.pluv_handle != nullptr) {
      pluv_init_params params = {};
      ASSERT_EQ(pluv_get_init_params(manager.pluv_handle, &params), 0);
      EXPECT_EQ(params.purge_cache, &scanctrl_send_purge_cache_event);
      EXPECT_EQ(params.try_update, 0);
      EXPECT_EQ(params.ipresolve_mode, 2);
      // The handle goes before the library is closed below; a table that came out of an opened
      // library needs its code still mapped for this call.
      manager.pluv_ops->pluv_destroy(manager.pluv_handle);
    }
    if (manager.pluv_library != nullptr) dlclose(manager.pluv_library);
  }
  sctrl_module_reset_settings();
}

// ---- generations ----------------------------------------------------------

const sctrl_pluv_resolvers kNoCloud = {no_table, open_fails, symbol_missing};
// Gives the manager a cloud table at once, for the test that needs a live cloud handle.
const sctrl_pluv_resolvers kLinkedCloud = {linked_table, open_fails, symbol_missing};

// Runs each test in its own working directory with one manager, and checks at the end that the
// number of live engine handles is back where it began. The helpers take sctrl_mutex around calls
// that change generations or profiles, so a test must not hold it when calling them.
class GenerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wd_.entered());
    orvd_log_mask = 0xff;
    baseline_ = keld_test_live_handles();
    // Keeps the stop from spending real seconds waiting for a generation that a test holds busy.
    sctrl_stop_wait_seconds = 0;
  }
  void TearDown() override {
    // Must come before the handle count below, since the manager's generations still hold engines
    // until then. A test that destroys the manager itself has to clear or replace manager_, or it
    // would be destroyed twice.
    if (manager_ != nullptr) scanctrl_orvd_module_destroy(manager_);
    sctrl_stop_wait_seconds = 1;
    EXPECT_EQ(keld_test_live_handles(), baseline_);
  }

  // The assertion returns from this helper alone, not from the calling test.
  void Init(const char *args, const sctrl_pluv_resolvers &resolvers = kNoCloud) {
    manager_ = sctrl_module_init(args, &resolvers);
    ASSERT_NE(manager_, nullptr);
  }
  void WriteMain() { wd_.WritePattern("kpf$zrq.", 11, SigLine("Test.Main", "MAINSIG")); }
  // Adds a profile with a fresh id and returns the manager's record of it. The local profile is
  // freed once added, so tests look at the returned info, whose engine stays null until a
  // generation exists.
  scanctrl_am_config_info_t *AddProfile(uint32_t heuristic) {
    orvd_am_config *profile = orvd_event_new_am_config();
    profile->config_id = orvd_am_config_get_new_id(manager_->config_manager);
    profile->heuristic_level = heuristic;
    pthread_mutex_lock(&sctrl_mutex);
    scanctrl_am_config_info_t *info = scanctrl_am_config_add(manager_->config_manager, profile);
    pthread_mutex_unlock(&sctrl_mutex);
    orvd_event_free_am_config(profile);
    return info;
  }
  int Restart() {
    pthread_mutex_lock(&sctrl_mutex);
    int rc = scanctrl_restart_sctrl(manager_);
    pthread_mutex_unlock(&sctrl_mutex);
    return rc;
  }
  void Clean() {
    pthread_mutex_lock(&sctrl_mutex);
    sctrl_manager_clean(manager_);
    pthread_mutex_unlock(&sctrl_mutex);
  }
  // Counts retired generations that still hold a slot as well as the current one.
  int Occupied() const {
    int n = 0;
    for (_sctrl_obj *obj : manager_->objs) n += obj != nullptr;
    return n;
  }

  WorkDir wd_;
  LogCapture log_;
  _sctrl_manager *manager_ = nullptr;
  int baseline_ = 0;
};

// Follows a generation from none to purged: init makes no engines, the first restart fills slot 0
// with one engine per profile, and the state check then moves it from INIT to PURGED because it is
// the sole working generation.
TEST_F(GenerationTest, InitLeavesNoGenerationAndTheFirstRestartBuildsOneForEveryProfile) {
  WriteMain();
  Init("max_objs=3");
  EXPECT_EQ(manager_->max_objs, 3);
  EXPECT_EQ(manager_->current, SCTRL_NO_GENERATION);
  EXPECT_EQ(manager_->working, 0);
  EXPECT_EQ(manager_->config_manager->sctrl_manager, manager_);
  EXPECT_EQ(manager_->vm_manager->sctrl_manager, manager_);
  scanctrl_am_config_info_t *a = AddProfile(1);
  scanctrl_am_config_info_t *b = AddProfile(3);
  EXPECT_EQ(a->engine, nullptr);  // no generation yet

  ASSERT_EQ(Restart(), SCTRL_RC_OK);
  ASSERT_EQ(manager_->current, 0);
  EXPECT_EQ(manager_->working, 1);
  _sctrl_obj *obj = manager_->objs[0];
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->state, SCTRL_STATE_INIT);
  EXPECT_EQ(obj->sctrl_manager, manager_);
  EXPECT_EQ(g_list_length(obj->engine_manager->engines), 2u);
  EXPECT_NE(a->engine, nullptr);
  EXPECT_NE(b->engine, nullptr);

  // A profile added later gets its instance on the current generation.
  scanctrl_am_config_info_t *c = AddProfile(4);
  EXPECT_NE(c->engine, nullptr);
  EXPECT_EQ(g_list_length(obj->engine_manager->engines), 3u);

  pthread_mutex_lock(&sctrl_mutex);
  sctrl_manager_check_state(manager_);
  pthread_mutex_unlock(&sctrl_mutex);
  EXPECT_EQ(obj->state, SCTRL_STATE_PURGED);
  EXPECT_TRUE(log_.contains("SCTRL_STATE_INIT send Purge cache event!"));
}

// A failed build must leave no trace: no slot is taken and current keeps its no-generation value,
// so a later restart starts from the same point.
TEST_F(GenerationTest, WithoutAMainPatternNoGenerationIsMade) {
  Init("");
  EXPECT_EQ(Restart(), SCTRL_RC_NOT_CREATED);
  EXPECT_EQ(Occupied(), 0);
  EXPECT_EQ(manager_->current, SCTRL_NO_GENERATION);
  EXPECT_TRUE(log_.contains("Create new SCTRL object failed. (unable to restart)"));
  EXPECT_TRUE(log_.contains("ERROR scanctrl_restart_sctrl()"));
}

TEST_F(GenerationTest, RetiredGenerationsPileUpWhileTheOldestIsBusyAndEndAtTheFirstCleanAfter) {
  WriteMain();
  Init("max_objs=3");
  AddProfile(1);
  ASSERT_EQ(Restart(), SCTRL_RC_OK);
  _sctrl_obj *first = manager_->objs[0];
  // Set by hand in place of a real scan; a non-zero count is what keeps a retired generation from
  // being cleaned.
  first->in_flight = 1;  // a scan runs on it
  ASSERT_EQ(Restart(), SCTRL_RC_OK);
  EXPECT_EQ(first->retired, 1);
  Clean();
  EXPECT_EQ(manager_->objs[0], first);  // busy: kept
  ASSERT_EQ(Restart(), SCTRL_RC_OK);  // retires generation 1, which is idle
  Clean();
  EXPECT_EQ(manager_->objs[1], nullptr);
  EXPECT_EQ(manager_->objs[0], first);
  // Slots 0 and 2 are in use, so working is 2 although just one generation is current.
  EXPECT_EQ(manager_->current, 2);
  EXPECT_EQ(manager_->working, 2);
  // The purge waits for the new generation to work alone.
  pthread_mutex_lock(&sctrl_mutex);
  sctrl_manager_check_state(manager_);
  pthread_mutex_unlock(&sctrl_mutex);
  EXPECT_EQ(manager_->objs[2]->state, SCTRL_STATE_INIT);

  first->in_flight = 0;
  Clean();
  EXPECT_EQ(manager_->objs[0], nullptr);
  EXPECT_EQ(manager_->working, 1);
}

// The new generation needs a free slot while the old one still holds its own, so with one slot
// even an idle generation blocks a restart. The refusal comes before anything is retired.
TEST_F(GenerationTest, AFullTableRefusesTheRestartAndKeepsTheCurrentGeneration) {
  WriteMain();
  Init("max_objs=1");
  ASSERT_EQ(Restart(), SCTRL_RC_OK);
  EXPECT_EQ(Restart(), SCTRL_RC_TABLE_FULL);
  EXPECT_TRUE(log_.contains("SCTRL Object table is full. (Couldn't restart now)"));
  EXPECT_EQ(manager_->current, 0);
  EXPECT_EQ(manager_->objs[0]->retired, 0);
}

TEST_F(GenerationTest, BusyGenerationsFillEverySlotAndTheNextRestartIsRefused) {
  WriteMain();
  Init("max_objs=3");
  for (int slot = 0; slot < 3; ++slot) {
    ASSERT_EQ(Restart(), SCTRL_RC_OK) << slot;
    manager_->objs[manager_->current]->in_flight = 1;  // a scan runs on each
  }
  EXPECT_EQ(Occupied(), 3);
  EXPECT_EQ(Restart(), SCTRL_RC_TABLE_FULL);
  EXPECT_EQ(manager_->current, 2);
  EXPECT_EQ(manager_->objs[2]->retired, 0);
  // Once the scans end, the retired ones go and a restart finds room again.
  for (int slot = 0; slot < 3; ++slot) manager_->objs[slot]->in_flight = 0;
  // Frees slots 0 and 1, which were retired; slot 2 is idle too but stays because it is current.
  Clean();
  EXPECT_EQ(Occupied(), 1);
  EXPECT_EQ(Restart(), SCTRL_RC_OK);
}

TEST_F(GenerationTest, ACloudModeRestartBuildsOnTheCloudLibrarysScanHandle) {
  WriteMain();
  wd_.WritePattern("pluv$oth.", 2, SigLine("Test.Cloud", "CLOUDSIG"));
  Init("", kLinkedCloud);
  ASSERT_NE(manager_->pluv_handle, nullptr);
  // Set before the restart, because the generation takes its cloud mode when it is built.
  manager_->cloud_query = 1;
  ASSERT_EQ(Restart(), SCTRL_RC_OK);
  _sctrl_obj *obj = manager_->objs[manager_->current];
  EXPECT_EQ(obj->cloud_query, 1);
  EXPECT_EQ(obj->engine_manager->m_ppluv_handle, pluv_get_scan_handle(manager_->pluv_handle, 0));
}

// With the wait set to 0 the stop gives up on the busy generation yet still reports OK, having
// retired it and left it in its slot.
TEST_F(GenerationTest, StopWithABusyGenerationReturnsAfterItsPassesAndDestroyLeavesIt) {
  WriteMain();
  Init("");
  ASSERT_EQ(Restart(), SCTRL_RC_OK);
  _sctrl_obj *busy = manager_->objs[0];
  busy->in_flight = 1;
  EXPECT_EQ(scanctrl_orvd_module_stop(manager_), SCTRL_RC_OK);
  EXPECT_EQ(manager_->shutting_down, 1);
  EXPECT_EQ(busy->retired, 1);
  EXPECT_EQ(manager_->objs[0], busy);
  EXPECT_TRUE(log_.contains("SCTRL module stop pending..."));
  scanctrl_orvd_module_destroy(manager_);
  // Keeps TearDown from destroying the manager a second time.
  manager_ = nullptr;
  EXPECT_TRUE(log_.contains("destroy leaves busy object 0"));
  // What the scan would do when it finishes; the generation is still whole.
  EXPECT_EQ(busy->engine_manager->type_tag, scanctrl_am_engine_manager_t_str);
  // Ending the scan has to release the generation that destroy left alone, otherwise TearDown
  // would find its engine handles still live.
  sctrl_do_end(busy);
}

TEST_F(GenerationTest, NullHandlesGetTheirCodes) {
  EXPECT_EQ(scanctrl_orvd_module_start(nullptr), SCTRL_RC_NO_HANDLE);
  EXPECT_EQ(scanctrl_orvd_module_stop(nullptr), SCTRL_RC_NO_HANDLE);
  EXPECT_EQ(sctrl_do_start(nullptr, nullptr), SCTRL_RC_NO_HANDLE);
  EXPECT_EQ(sctrl_do_stop(nullptr), SCTRL_RC_NO_HANDLE);
  scanctrl_orvd_module_destroy(nullptr);
  EXPECT_TRUE(log_.contains("scanctrl_orvd_module_destroy(): sctrl_M is null."));
  EXPECT_EQ(scanctrl_orvd_module_notify_stop(nullptr), 0);
  // The stop flag is raised even though the handle is null.
  EXPECT_EQ(sctrl_is_going_to_stop, 1);
  EXPECT_EQ(scanctrl_orvd_module_id(), 0x47D000u);
  EXPECT_EQ(scanctrl_orvd_module_interested_event(nullptr), 0x47D000u);
}

TEST_F(GenerationTest, InitStartsFromLoadTimeValues) {
  Init("virus_info_count=4,ezapix_enable=1");
  EXPECT_EQ(sctrl_virus_info_count, 4);
  // Dirties globals that the argument string doesn't cover, so the second Init has to restore them
  // itself and not just parse again.
  sctrl_is_going_to_stop = 1;
  sctrl_ezapix_scan_mode = 3;
  scanctrl_orvd_module_destroy(manager_);
  Init(nullptr);
  EXPECT_EQ(sctrl_virus_info_count, SCTRL_INFO_COUNT_UNLIMITED);
  EXPECT_EQ(sctrl_ezapix_enable, -1);
  EXPECT_EQ(sctrl_is_going_to_stop, 0);
  EXPECT_EQ(sctrl_ezapix_scan_mode.load(), 0u);
}

// ---- quarantine accounting --------------------------------------------------

void WriteBytes(const std::string &path, size_t size) {
  // The temporary stream closes at the end of the statement, so the full size is on disk before
  // the usage is counted.
  std::ofstream(path, std::ios::binary) << std::string(size, 'q');
}

TEST(QuarantineUsage, CountsFourKilobyteBlocksOfRegularFilesUnderEveryMachine) {
  ScratchDir dir("sctrl_qtn");
  ASSERT_EQ(mkdir((dir / "am").c_str(), 0700), 0);
  for (const char *machine : {"0000-0000-0000", "guest-1"})
    ASSERT_EQ(system(("mkdir -p '" + dir.path() + "/guests/" + machine + "/quarantined/sub'").c_str()), 0);
  // quarantine_check_usage takes no path, so the test stands in "am", next to "guests", for the
  // walk to find the tree.
  ScopedCurrentDir inside(dir / "am");
  const std::string host = dir.path() + "/guests/0000-0000-0000/quarantined/";
  const std::string guest = dir.path() + "/guests/guest-1/quarantined/";
  WriteBytes(host + "a.qtn", 1);      // 4
  WriteBytes(host + "a.meta", 4096);  // 4
  WriteBytes(guest + "b.qtn", 4097);  // 8
  WriteBytes(guest + "sub/x", 9000);  // below: not counted
  // Following the link would add another 8 KB for b.qtn.
  ASSERT_EQ(symlink((guest + "b.qtn").c_str(), (guest + "link").c_str()), 0);
  ASSERT_EQ(system(("touch '" + dir.path() + "/guests/plainfile'").c_str()), 0);

  quarantine_reset_settings();
  quarantine_check_usage();
  // 4 + 4 + 8 KB. Counting sub/x would add 12, its 9000 bytes taking three blocks.
  EXPECT_EQ(qtn_info.usage_kb.load(), 16);
  EXPECT_GT(qtn_info.last_update, 0);

  orvd_global_config *config = orvd_event_new_global_config(0);
  config->maxQuarantinedFileSizeBytes = -1;
  config->maxQuarantinedSpaceMB = 20;
  config->enableAutoPurgeQuarantinedFolder = 1;
  quarantine_set_config(config);
  orvd_event_free_global_config(config);
  EXPECT_EQ(qtn_max_file_size, -1);
  EXPECT_EQ(qtn_max_space_mb, 20);
  // A value the tree can't produce, so a walk that did run would show by replacing it with 16.
  qtn_info.usage_kb = 99;
  quarantine_check_usage();  // auto-purge skips the walk
  EXPECT_EQ(qtn_info.usage_kb.load(), 99);
  quarantine_reset_settings();
}

// Each call moves the state one step, so a full state of 1 needs two calls to get back to 0, and 0
// stays where it is.
TEST(QuarantineUsage, ResetStatusStepsOneTwoZero) {
  quarantine_reset_settings();
  const int32_t steps[][2] = {{0, 0}, {1, 2}, {2, 0}};
  for (const auto &step : steps) {
    qtn_info.full_state = step[0];
    quarantine_reset_status();
    EXPECT_EQ(qtn_info.full_state.load(), step[1]) << "from " << step[0];
  }
}

}  // namespace
