// Scan control's event entry driven directly in a scratch working
// directory: the verdict table, the configuration events with their
// generations and collections, the queries of group B and the request scans
// of real files through the test plug-in.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_workdir.h"
#include "keld_test.h"
#include "log_capture.h"
#include "orvd_dispatch.h"
#include "orvd_ids.h"
#include "orvd_pluv.h"
#include "sctrl_events.h"
#include "sctrl_module.h"
#include "sctrl_quarantine.h"
#include "sctrl_scan.h"
#include "test_config_json.h"
#include "test_ioplugin.h"

namespace {

using engine_workdir::SigLine;
using engine_workdir::WorkDir;
using engine_workdir::kNoCloud;

// ---- the verdict ------------------------------------------------------------

struct VerdictCase {
  // Result code, first action, the result of that first action (0 is success), second action and
  // event type.
  int code, a1, e1, a2, event_type;
  int action;  // after a preset of 1
  int send;
};

TEST(DispatchVerdict, EveryRowOfTheCodeAndVirusTables) {
  // For a virus, first actions 0 and 1 deny whatever their result; 2 and 4 deny on success and
  // otherwise leave it to the second action. Row {2, 4, -1, 2} denies because the second action is
  // 2, while {2, 4, -1, 25} keeps the preset 1. Clean (3) works the other way: success keeps the
  // preset, and after a failure only second actions 0, 1, 2 and 4 deny. Every virus row sets the
  // send flag, even where access is allowed.
  const VerdictCase cases[] = {
      {0, 0, 0, 0, 1, 2, 0},
      // Virus: first action deny, move, quarantine or delete.
      {2, 0, 0, 25, 1, 3, 1},   {2, 1, 0, 0, 1, 3, 1},    {2, 2, 0, 3, 1, 3, 1},
      {2, 4, 0, 25, 1, 3, 1},   {2, 4, -1, 25, 1, 1, 1},  {2, 2, 5, 25, 1, 1, 1},
      {2, 4, -1, 2, 1, 3, 1},   {2, 0, 7, 3, 1, 3, 1},    {2, 1, 7, 255, 1, 3, 1},
      // Virus: first action clean.
      {2, 3, 0, 4, 1, 1, 1},    {2, 3, -1, 3, 1, 1, 1},   {2, 3, -1, 5, 1, 1, 1},
      {2, 3, -1, 255, 1, 1, 1}, {2, 3, -1, 0, 1, 3, 1},   {2, 3, -1, 1, 1, 3, 1},
      {2, 3, -1, 2, 1, 3, 1},   {2, 3, -1, 4, 1, 3, 1},
      // Virus: no action of scan control's own.
      {2, 5, 0, 0, 1, 1, 1},    {2, 25, -1, 2, 1, 1, 1},  {2, 255, 0, 4, 1, 1, 1},
      {3, 0, 0, 0, 1, 2, 0},
      {4, 0, 0, 0, 1, 3, 1},    {4, 2, 0, 0, 1, 3, 1},    {4, 25, 0, 0, 1, 1, 0},
      {4, 3, 0, 0, 1, 1, 0},
      {5, 0, 0, 0, 1, 1, 0},    {6, 0, 0, 0, 1, 1, 0},    {7, 0, 0, 0, 1, 1, 0},
      {14, 0, 0, 0, 2, 2, 0},   {14, 0, 0, 0, 1, 1, 0},   {14, 0, 0, 0, 3, 1, 0},
      // Not found, and the codes that keep "not found".
      {1, 0, 0, 0, 1, 1, 0},    {8, 0, 0, 0, 1, 1, 0},    {9, 0, 0, 0, 1, 1, 0},
      {10, 0, 0, 0, 1, 1, 0},   {11, 0, 0, 0, 1, 1, 0},   {12, 0, 0, 0, 1, 1, 0},
      {13, 0, 0, 0, 1, 1, 0},   {16, 0, 0, 0, 1, 1, 0},
      // A process-excluded access is allowed without a verdict to cache.
      {15, 0, 0, 0, 1, 2, 0},
  };
  for (const VerdictCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " a1 " << c.a1 << " e1 " << c.e1 << " a2 " << c.a2
                                    << " event " << c.event_type);
    orvd_scan_result result = {};
    result.result_code = c.code;
    result.action_1st = static_cast<uint8_t>(c.a1);
    result.action_2nd = static_cast<uint8_t>(c.a2);
    result.action_1st_result = c.e1;
    result.event_type = static_cast<uint16_t>(c.event_type);
    result.send_flag = 7;  // whatever it held is replaced
    // The function may leave the action alone, so it needs a defined start value; rows that expect
    // 1 include those that keep this preset.
    int32_t action = ORVD_DISPATCH_ACTION_ALLOW;
    scanctrl_determine_send_dispatch_result(&result, &action);
    EXPECT_EQ(action, c.action);
    EXPECT_EQ(result.send_flag, c.send);
  }
}

// ---- the module handle in a scratch working directory ------------------------

pluv_operations *linked_table() { return get_pluv_operations(); }
void *open_fails(const char *, int) { return nullptr; }
void *symbol_missing(void *, const char *) { return nullptr; }
// The operations table comes from the library linked into this executable; opening a library or
// looking up a symbol through these resolvers gives null.
const sctrl_pluv_resolvers kLinkedCloud = {linked_table, open_fails, symbol_missing};

const char kVm[] = "vm-0001";

// One event sent straight to the entry, released at the end of its scope.
struct Ev {
  // Source and target are fixed, so a test chooses only the type and attaches a payload or a
  // record when the event needs one.
  explicit Ev(uint32_t type) : event(orvd_event_alloc(0)) {
    event->target = ORVD_MODULE_ID_SCANENGINE;
    event->source = ORVD_MODULE_ID_CORE;
    event->type = type;
  }
  // The reply in out is heap memory that passes to the receiver, hence free; it stays null when
  // the event gives no reply. Releasing the event also ends an attached payload and record, which
  // is why copying is deleted.
  ~Ev() {
    free(out);
    orvd_event_release(event);
  }
  Ev(const Ev &) = delete;
  Ev &operator=(const Ev &) = delete;
  // With a free function the event takes the payload over; with nullptr it stays the sender's, as
  // the clone request does with an array on the stack.
  void Payload(void *payload, orvd_free_fn free_fn) {
    event->payload = payload;
    event->payload_free = free_fn;
  }
  // The preset 7 is none of the verdict values 1, 2 and 3, so a test can tell a record left alone
  // from one that was answered.
  EventDispatchResult *Dispatch(int type = ORVD_DISPATCH_RESULT_TYPE_SCAN, int32_t preset = 7) {
    EventDispatchResult *record = EventDispatchResultCreate(type);
    record->action = preset;
    event->result_data = record;
    event->result_size = sizeof *record;
    event->result_free = EventDispatchResultFree;
    return record;
  }
  EventDispatchResult *record() const { return static_cast<EventDispatchResult *>(event->result_data); }
  // Needs a record attached by Dispatch first, since there is no null check; word 0 of a scan
  // record is the result code.
  int32_t word(int i) const { return static_cast<int32_t *>(record()->data)[i]; }
  _orvd_event *event;
  void *out = nullptr;
  uint64_t out_size = 0;
};

struct ScanOptions {
  uint16_t profile_type = ORVD_SCAN_PROFILE_REALTIME;
  uint16_t event_type = 1;
  uint8_t location = 0;
  uint64_t size = 0;  // 0: asked of the plug-in
  uint32_t flags = 0;
  const char *uuid = kVm;
  const char *image_path = nullptr;
  // Borrowed: releasing the request does not free it, and the on-demand test frees its profile
  // itself.
  orvd_am_config *am_config = nullptr;
  bool plugin = true;
};

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wd_.entered());
    // Real-time profiles are chosen by local weekday and hour, so a fixed zone makes the expected
    // slots the same on every machine.
    setenv("TZ", "UTC", 1);
    tzset();
    orvd_log_mask = 0xff;
    // Taken before any module exists, so the comparison in TearDown covers every engine handle
    // opened by the test, including those of generations that were replaced.
    baseline_ = keld_test_live_handles();
    sctrl_stop_wait_seconds = 0;
  }
  void TearDown() override {
    // The manager has to go first, since its generations still hold engine handles that the last
    // check counts. The other two are process-wide values and are put back for the next test.
    if (manager_ != nullptr) scanctrl_orvd_module_destroy(manager_);
    sctrl_stop_wait_seconds = 1;
    sctrl_set_max_file_scan_size(0);
    EXPECT_EQ(keld_test_live_handles(), baseline_);
  }

  void Init(const char *args = "", const sctrl_pluv_resolvers &resolvers = kNoCloud) {
    manager_ = sctrl_module_init(args, &resolvers);
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_NE(manager_, nullptr);
  }
  void WriteMain() { wd_.WritePattern("kpf$zrq.", 11, SigLine("Test.Main", "MAINSIG")); }

  int Receive(Ev &ev) { return scanctrl_orvd_module_receive_event(manager_, ev.event, &ev.out, &ev.out_size); }
  int Global(const std::string &json) {
    char error[160] = "";
    // The configuration belongs to the local event and is freed on return, so whatever the module
    // keeps of it must have been taken during Receive. EXPECT is used because ASSERT cannot leave
    // a function that returns a value.
    orvd_global_config *config = kx_test_global_config_json(json.c_str(), error, sizeof error);
    EXPECT_NE(config, nullptr) << error;
    Ev ev(ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG);
    ev.Payload(config, reinterpret_cast<orvd_free_fn>(orvd_event_free_global_config));
    return Receive(ev);
  }
  int Vm(const std::string &json) {
    char error[160] = "";
    orvd_vm_config *config = kx_test_vm_config_json(json.c_str(), error, sizeof error);
    EXPECT_NE(config, nullptr) << error;
    Ev ev(ORVD_EVENT_DISPATCHER_VM_CONFIG);
    ev.Payload(config, reinterpret_cast<orvd_free_fn>(orvd_event_free_vm_config));
    return Receive(ev);
  }
  // A working generation and one machine whose every slot names one profile.
  void Configure(const std::string &profile = "{}", const char *args = "") {
    // The steps depend on each other: without the pattern the global configuration makes no
    // generation, and without a generation the machine configuration is refused.
    WriteMain();
    Init(args);
    ASSERT_EQ(Global(R"({"conf_from_agent": 1})"), 0);
    ASSERT_EQ(Vm(std::string(R"({"uuid": ")") + kVm +
                 R"(", "conf_from_agent": 1, "manual_scan_index": 0, "schedule_scan_index": 0,
                     "realtime_scan_index": 0, "profiles": [)" + profile + "]}"),
              0);
  }
  // A scan request event for the file; the caller attaches what it wants.
  std::unique_ptr<Ev> ScanEvent(uint32_t type, const std::string &path, const ScanOptions &o = ScanOptions()) {
    auto ev = std::make_unique<Ev>(type);
    orvd_scan_request *request = orvd_event_new_scan_request();
    strncpy(request->uuid, o.uuid, sizeof request->uuid - 1);
    request->profile_type = o.profile_type;
    request->event_type = o.event_type;
    request->location = o.location;
    request->size = o.size;
    request->flags = o.flags;
    request->path = strdup(path.c_str());
    request->process_image_path = o.image_path != nullptr ? strdup(o.image_path) : nullptr;
    request->am_config = o.am_config;
    request->scan_id = 0x51;
    // Each request gets a plug-in of its own, opened on the same path; with plugin set to false
    // the request has none.
    if (o.plugin) request->io_plugin = test_ioplugin_open(path.c_str());
    ev->Payload(request, reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_request));
    return ev;
  }
  std::string File(const std::string &name, uint64_t size) {
    std::string path = wd_.path() + "/" + name;
    // Truncated on every call, so a name can be used again. One real byte is written and ftruncate
    // extends the rest as a hole, which lets a 3 GiB file take almost no disk space.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    if (size > 0) {
      EXPECT_EQ(write(fd, "x", 1), 1);
    }
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse
    close(fd);
    return path;
  }
  _sctrl_obj *Current() const {
    // The index can mean "no generation"; the bound check turns a value outside the table into
    // null instead of a read past its end.
    return manager_->current < SCTRL_MAX_OBJS ? manager_->objs[manager_->current] : nullptr;
  }
  int PurgeLines() const {
    // Counts over the whole log of the test, so the number grows across generations and is not
    // reset by a restart.
    int n = 0;
    for (const std::string &line : log_.messages()) n += line.find("SCTRL_STATE_INIT send Purge cache event!") != std::string::npos;
    return n;
  }
  scanctrl_am_vm_t *Machine(const char *uuid) const {
    // Compares with case, so "VM-0001" does not find "vm-0001". The pointer is the live record in
    // the list and ends when the machine is deleted.
    for (GList *item = manager_->vm_manager->m_vmlist; item != nullptr; item = item->next) {
      auto *vm = static_cast<scanctrl_am_vm_t *>(item->data);
      if (strncmp(vm->uuid, uuid, ORVD_VM_UUID_SIZE) == 0) return vm;
    }
    return nullptr;
  }
  // The machine-configuration handler itself, as the entry runs it.
  int VmDirect(const std::string &json) {
    // The entry refuses a machine configuration while no generation exists; calling the handler
    // directly reaches that state. The handler expects sctrl_mutex to be held, so it is locked
    // here in place of the entry.
    orvd_vm_config *config = kx_test_vm_config_json(json.c_str(), nullptr, 0);
    EXPECT_NE(config, nullptr);
    Ev ev(ORVD_EVENT_DISPATCHER_VM_CONFIG);
    ev.Payload(config, reinterpret_cast<orvd_free_fn>(orvd_event_free_vm_config));
    pthread_mutex_lock(&sctrl_mutex);
    int rc = scanctrl_orvd_module_handle_am_assignment_event(manager_, ev.event, nullptr, nullptr);
    pthread_mutex_unlock(&sctrl_mutex);
    return rc;
  }
  int Profiles() const { return static_cast<int>(g_list_length(manager_->config_manager->m_configlist)); }

  // Destroyed only after TearDown, so the manager still shuts down inside the work directory and
  // with its log lines captured.
  WorkDir wd_;
  LogCapture log_;
  _sctrl_manager *manager_ = nullptr;
  int baseline_ = 0;
};

TEST_F(EventsTest, EntryRefusalsAndTheRoadBeforeTheFirstGlobalConfiguration) {
  Ev none(ORVD_EVENT_SCANENGINE_SCAN_SYNC);
  EXPECT_EQ(scanctrl_orvd_module_receive_event(nullptr, none.event, nullptr, nullptr), 3);
  WriteMain();
  Init();
  EXPECT_EQ(scanctrl_orvd_module_receive_event(manager_, nullptr, nullptr, nullptr), 8);
  EXPECT_TRUE(log_.contains("Event is empty."));
  std::string path = File("a.txt", 10);
  auto scan = ScanEvent(ORVD_EVENT_SCANENGINE_SCAN_SYNC, path);
  EventDispatchResult *record = scan->Dispatch();
  // Refused before the scan starts: the preset action and the zero result code are both left as
  // they were.
  EXPECT_EQ(Receive(*scan), 3);
  EXPECT_EQ(record->action, 7);
  EXPECT_EQ(scan->word(0), 0);
  for (uint32_t id : {ORVD_EVENT_SCANENGINE_QUERY_VM_CONFIG, ORVD_EVENT_DISPATCHER_QUERY_VM,
                      ORVD_EVENT_DISPATCHER_VM_CONFIG, ORVD_EVENT_DISPATCHER_GET_METRICS}) {
    Ev ev(id);
    EventDispatchResult *r = ev.Dispatch(ORVD_DISPATCH_RESULT_TYPE_QUERY_VM);
    EXPECT_EQ(Receive(ev), 3) << std::hex << id;
    EXPECT_EQ(r->action, 7);
  }
  EXPECT_TRUE(log_.contains("SCTRL object has NOT been initialized."));
}

TEST_F(EventsTest, WithoutAMainPatternTheGlobalConfigurationFailsAndALaterOneIsStillTaken) {
  Init();
  EXPECT_EQ(Global(R"({"conf_from_agent": 1})"), SCTRL_RC_NOT_CREATED);
  EXPECT_EQ(manager_->working, 0);
  EXPECT_EQ(manager_->current, SCTRL_NO_GENERATION);
  // A failed configuration must not be remembered as pushed; otherwise the re-applied one below,
  // with conf_from_agent 0, would be skipped like the one in the next test.
  EXPECT_EQ(manager_->conf_from_agent, 0);
  WriteMain();
  EXPECT_EQ(Global(R"({"conf_from_agent": 0})"), 0);  // re-applied, still taken
  EXPECT_EQ(manager_->working, 1);
}

TEST_F(EventsTest, GlobalConfigurationsBuildGenerationsOnlyWhenTheEngineSettingsChange) {
  WriteMain();
  Init();
  ASSERT_EQ(Global(R"({"conf_from_agent": 1, "maxFileScanSize": 10})"), 0);
  _sctrl_obj *first = Current();
  ASSERT_NE(first, nullptr);
  // Making a generation does not purge by itself; it waits in this state until another event
  // arrives.
  EXPECT_EQ(first->state, SCTRL_STATE_INIT);
  EXPECT_EQ(sctrl_get_max_file_scan_size(), 10u);
  EXPECT_EQ(manager_->conf_from_agent, 1);
  EXPECT_TRUE(log_.contains("global conf (0 -> 1) is configuring..."));

  // The next event purges the new generation once.
  EXPECT_EQ(Global(R"({"conf_from_agent": 0, "maxFileScanSize": 99})"), 0);
  // The purge happens on the way through the entry, even though the configuration that brought the
  // event is skipped.
  EXPECT_EQ(first->state, SCTRL_STATE_PURGED);
  EXPECT_EQ(PurgeLines(), 1);
  EXPECT_TRUE(log_.contains("[SCAN] global conf (1 -> 0) is configured by agent, so skip the configuration"));
  EXPECT_EQ(sctrl_get_max_file_scan_size(), 10u);  // skipped: nothing applied

  // Pushed after pushed: applied, with quarantine and size limits only.
  std::vector<std::string> pattern_info = wd_.PatternInfoLines();
  ASSERT_EQ(Global(R"({"conf_from_agent": 1, "maxFileScanSize": 20, "maxQuarantinedSpaceMB": 77,
                       "maxQuarantinedFileSizeBytes": 4096})"),
            0);
  EXPECT_EQ(sctrl_get_max_file_scan_size(), 20u);
  EXPECT_EQ(qtn_max_space_mb, 77);
  EXPECT_EQ(qtn_max_file_size, 4096);
  // Size and quarantine limits live outside the generation, so the same object goes on, nothing
  // more is purged and the pattern information is not written again.
  EXPECT_EQ(Current(), first);
  EXPECT_EQ(manager_->working, 1);
  EXPECT_EQ(PurgeLines(), 1);
  EXPECT_EQ(wd_.PatternInfoLines(), pattern_info);
  EXPECT_TRUE(log_.contains("[SCAN] max file scan size: old[10] MB -> now[20] MB"));
  EXPECT_TRUE(log_.contains("Do not need to check server, stop it!"));
}

TEST_F(EventsTest, SwitchingCloudQueryOnMakesACloudGenerationAndARefusalAppliesNothing) {
  WriteMain();
  wd_.WritePattern("pluv$oth.", 2, SigLine("Test.Cloud", "CLOUDSIG"));
  Init("", kLinkedCloud);
  ASSERT_EQ(Global(R"({"conf_from_agent": 1, "maxFileScanSize": 5})"), 0);
  _sctrl_obj *local = Current();
  ASSERT_NE(local, nullptr);
  // A cloud pattern in the work directory is not enough; the generation stays local until a
  // configuration switches cloud query on.
  EXPECT_EQ(local->cloud_query, 0);

  // Cloud query on without a server: the library refuses, nothing changes.
  EXPECT_EQ(Global(R"({"conf_from_agent": 1, "pluv_enable": 1, "maxFileScanSize": 50,
                       "maxQuarantinedSpaceMB": 33})"),
            1);
  // Still 5 and not 50: the cloud library is asked before any value is applied, so a refusal
  // cannot leave half of a configuration in force.
  EXPECT_EQ(sctrl_get_max_file_scan_size(), 5u);
  EXPECT_NE(qtn_max_space_mb, 33);
  EXPECT_EQ(manager_->cloud_query, 0);
  EXPECT_EQ(Current(), local);

  ASSERT_EQ(Global(R"({"conf_from_agent": 1, "pluv_enable": 1, "pluv_servers": ["cloud-1"]})"), 0);
  _sctrl_obj *cloud = Current();
  // The engine is bound to the cloud handle when a generation is made, so the switch needs a new
  // generation and the local one is retired.
  ASSERT_NE(cloud, local);
  EXPECT_EQ(cloud->cloud_query, 1);
  EXPECT_EQ(local->retired, 1);
  EXPECT_TRUE(log_.contains("Need to check server, start it!"));
  EXPECT_NE(pluv_server_check_running(manager_->pluv_handle), 0);
  EXPECT_EQ(cloud->engine_manager->m_ppluv_handle, pluv_get_scan_handle(manager_->pluv_handle, 0));

  // A scan result carries the handle's cloud flag.
  ASSERT_EQ(Vm(R"({"uuid": "vm-0001", "conf_from_agent": 1, "realtime_scan_index": 0, "profiles": [{}]})"), 0);
  auto scan = ScanEvent(ORVD_EVENT_COMMON_SCAN_SYNC, File("cloudy.txt", 4));
  EXPECT_EQ(Receive(*scan), 0);
  auto *result = static_cast<orvd_scan_result *>(scan->event->result_data);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->cloud_scan, 1);
}

TEST_F(EventsTest, RestartEventsSwitchGenerationsAndAFullTableKeepsScanning) {
  WriteMain();
  // A restart needs a free slot next to the working generation, so two is the smallest table in
  // which it can succeed.
  Init("max_objs=2");
  {
    Ev restart(ORVD_EVENT_SCANENGINE_RESTART);
    EXPECT_EQ(Receive(restart), 0);  // no working generation: the loaded announcement
    EXPECT_TRUE(log_.contains("scanctrl - scanctrl_loaded() ok"));
    EXPECT_EQ(manager_->working, 0);
  }
  ASSERT_EQ(Global(R"({"conf_from_agent": 1})"), 0);
  _sctrl_obj *first = Current();
  {
    Ev restart(ORVD_EVENT_SCANENGINE_RESTART);
    EXPECT_EQ(Receive(restart), 0);
  }
  // The old, idle generation ended at the end of the restart, the new one
  // works alone and is purged there: one purge per generation.
  EXPECT_NE(Current(), first);
  EXPECT_EQ(manager_->working, 1);
  EXPECT_EQ(Current()->state, SCTRL_STATE_PURGED);
  // The first generation was purged when the restart event came in, the second at the end of that
  // same event: 1 + 1 = 2.
  EXPECT_EQ(PurgeLines(), 2);
  {
    Ev update(ORVD_EVENT_DISPATCHER_PATTERN_UPDATE);
    EXPECT_EQ(Receive(update), 0);  // sends the restart to the module itself
  }
  // With one slot the only generation stays in charge and scans go on.
  scanctrl_orvd_module_destroy(manager_);
  // Cleared because Configure makes a new manager, and TearDown would destroy the old one a second
  // time if that failed.
  manager_ = nullptr;
  Configure("{}", "max_objs=1");
  {
    Ev restart(ORVD_EVENT_SCANENGINE_RESTART);
    // The refusal is returned to the sender, but the generation in the only slot keeps its place,
    // which the scan below shows.
    EXPECT_EQ(Receive(restart), SCTRL_RC_TABLE_FULL);
  }
  auto scan = ScanEvent(ORVD_EVENT_SCANENGINE_SCAN_SYNC, File("b.txt", 3));
  EventDispatchResult *record = scan->Dispatch();
  EXPECT_EQ(Receive(*scan), 0);
  EXPECT_EQ(record->action, ORVD_DISPATCH_ACTION_ALLOW);
}

TEST_F(EventsTest, MachineConfigurationsReplaceTheRecordAndRefuseBadIndexes) {
  Configure(R"({"heuristic_level": 1})");
  scanctrl_am_vm_t *record = Machine(kVm);
  ASSERT_NE(record, nullptr);
  scanctrl_am_config_info_t *first = record->config_info[SCANCTRL_VM_SLOT_MANUAL];
  ASSERT_NE(first, nullptr);
  // One reference for the manual slot, one for the schedule slot and one for each hour of the
  // week, 7 * 24 = 168, which makes 170; the engine instance built from the profile holds one
  // more.
  EXPECT_EQ(first->ref_count.load(), 170 + 1);  // every slot and the instance

  // A second configuration for the same machine: the record stays where it
  // is, the profile only the first one used is collected with its instance.
  int live = keld_test_live_handles();
  ASSERT_EQ(Vm(R"({"uuid": "vm-0001", "conf_from_agent": 1, "manual_scan_index": 0,
                   "profiles": [{"heuristic_level": 2}]})"),
            0);
  EXPECT_EQ(Machine(kVm), record);
  EXPECT_EQ(g_list_length(manager_->vm_manager->m_vmlist), 1u);
  EXPECT_EQ(Profiles(), 1);
  // The instance of the dropped profile has ended and one for the new profile was made, so the
  // number of engine handles is unchanged.
  EXPECT_EQ(keld_test_live_handles(), live);  // one instance ended, one made
  // The new configuration replaces all slots, not only those it names: it has no real-time index,
  // so a slot filled before is empty now.
  EXPECT_EQ(record->config_info[0], nullptr);
  scanctrl_am_config_info_t *second = record->config_info[SCANCTRL_VM_SLOT_MANUAL];
  // The manual slot and the engine instance.
  EXPECT_EQ(second->ref_count.load(), 2);

  // Refusals keep the record as it was.
  const char *refused[] = {
      R"({"uuid": "vm-0001", "conf_from_agent": 1, "realtime_scan_index": {"5": 1}, "profiles": [{"heuristic_level": 9}]})",
      R"({"uuid": "vm-0001", "conf_from_agent": 1, "manual_scan_index": -2, "profiles": [{"heuristic_level": 9}]})",
      R"({"uuid": "vm-0001", "conf_from_agent": 1, "schedule_scan_index": 3, "profiles": [{"heuristic_level": 9}]})",
  };
  // Each request has one profile, so index 0 is the only one it can name: 1 and 3 lie past the end
  // and -2 is below the range. The indexes have to be checked before the record is touched, or a
  // refusal would leave it half replaced.
  for (const char *json : refused) {
    EXPECT_EQ(Vm(json), -1) << json;
    EXPECT_EQ(record->config_info[SCANCTRL_VM_SLOT_MANUAL], second);
    EXPECT_EQ(second->ref_count.load(), 2);
  }
  EXPECT_TRUE(log_.contains("n_am_configindex[1] [1]"));
  std::string many = R"({"uuid": "vm-0001", "conf_from_agent": 1, "profiles": [)";
  // One profile more than a machine may have; the first element gets no comma in front.
  for (int i = 0; i < SCTRL_MAX_VM_PROFILES + 1; i++) many += std::string(i > 0 ? "," : "") + "{}";
  EXPECT_EQ(Vm(many + "]}"), -1);
  // The three bad requests carry equal profiles and these are entered once, so the count rises
  // from 1 to 2 and not to 4. The list that was too long entered nothing.
  EXPECT_EQ(Profiles(), 2);  // the refused ones' profile waits for a collection
  EXPECT_TRUE(log_.contains("ERROR scanctrl_orvd_module_handle_am_assignment_event()"));

  // A re-applied configuration does not override the pushed one; another
  // machine's re-applied one is taken.
  EXPECT_EQ(Vm(R"({"uuid": "VM-0001", "conf_from_agent": 0, "profiles": []})"), 0);
  // Answered with 0 although nothing was taken: skipping a re-applied configuration is not an
  // error.
  EXPECT_EQ(record->config_info[SCANCTRL_VM_SLOT_MANUAL], second);
  EXPECT_EQ(Vm(R"({"uuid": "vm-0002", "conf_from_agent": 0, "manual_scan_index": 0, "profiles": [{}]})"), 0);
  EXPECT_NE(Machine("vm-0002"), nullptr);
}

TEST_F(EventsTest, CollectionKeepsProfilesStillHeldAndEndsOnlyCurrentInstances) {
  WriteMain();
  Init("max_objs=3");
  // Before any generation a profile has no instance: unused, it is
  // collected at once; used, it is kept.
  ASSERT_EQ(VmDirect(R"({"uuid": "vm-0001", "conf_from_agent": 1, "manual_scan_index": 0,
                   "profiles": [{"heuristic_level": 1}, {"heuristic_level": 2}]})"),
            0);
  // Two profiles came in but only the one named by the manual slot has a reference, so the other
  // is collected in the same call.
  EXPECT_EQ(Profiles(), 1);
  scanctrl_am_config_info_t *kept = Machine(kVm)->config_info[SCANCTRL_VM_SLOT_MANUAL];
  EXPECT_EQ(kept->engine, nullptr);
  ASSERT_EQ(Global(R"({"conf_from_agent": 1})"), 0);
  // A new generation makes engine instances for the profiles already in the list, so the reference
  // count goes from 1 to 2.
  EXPECT_NE(kept->engine, nullptr);
  EXPECT_EQ(kept->ref_count.load(), 2);

  // A retired generation still busy holds its instance of the profile: the
  // profile outlives the configuration that drops it and goes with the
  // next one after that generation ended.
  _sctrl_obj *old = Current();
  // Stands in for a scan that is still running: a generation with a count above 0 may be retired
  // but not ended.
  old->in_flight = 1;
  {
    Ev restart(ORVD_EVENT_SCANENGINE_RESTART);
    ASSERT_EQ(Receive(restart), 0);
  }
  ASSERT_NE(Current(), old);
  // The manual slot, the instance in the retired generation and the one in the current generation.
  EXPECT_EQ(kept->ref_count.load(), 3);
  ASSERT_EQ(Vm(R"({"uuid": "vm-0001", "conf_from_agent": 1, "manual_scan_index": 0,
                   "profiles": [{"heuristic_level": 3}]})"),
            0);
  EXPECT_EQ(Profiles(), 2);
  // The slot now names the new profile, 3 - 1 = 2. Both instances remain, because the collection
  // must not end one while the retired generation still holds the profile.
  EXPECT_EQ(kept->ref_count.load(), 2);
  old->in_flight = 0;
  pthread_mutex_lock(&sctrl_mutex);
  // Must run with sctrl_mutex held. The count is back at 0, so the retired generation ends and
  // takes its instance along; only the current one's reference is left.
  sctrl_manager_clean(manager_);
  pthread_mutex_unlock(&sctrl_mutex);
  EXPECT_EQ(manager_->working, 1);
  EXPECT_EQ(kept->ref_count.load(), 1);
  int live = keld_test_live_handles();
  ASSERT_EQ(Vm(R"({"uuid": "vm-0001", "conf_from_agent": 1, "manual_scan_index": 0,
                   "profiles": [{"heuristic_level": 3}]})"),
            0);
  EXPECT_EQ(Profiles(), 1);
  // The same profile is configured again, so no instance is made; the one that ends belongs to the
  // collected profile, and a single engine remains.
  EXPECT_EQ(keld_test_live_handles(), live - 1);
  EXPECT_EQ(g_list_length(Current()->engine_manager->engines), 1u);
}

TEST_F(EventsTest, ProfileSelectionBySlotAndExactMachineId) {
  WriteMain();
  Init();
  ASSERT_EQ(Global(R"({"conf_from_agent": 1})"), 0);
  ASSERT_EQ(Vm(R"({"uuid": "vm-0001", "conf_from_agent": 1, "manual_scan_index": 1, "schedule_scan_index": 2,
                   "realtime_scan_index": {"0": 0, "167": 3},
                   "profiles": [{"config_id": 10}, {"config_id": 11}, {"config_id": 12}, {"config_id": 13}]})"),
            0);
  _sctrl_obj *obj = Current();
  // Hour slots count from Sunday midnight: Sunday 00:30 is slot 0 with config 10, and Saturday
  // 23:59 is 6 * 24 + 23 = 167 with config 13. One hour after the first, at 01:30, slot 1 is empty
  // and no profile is found.
  const time_t sunday_0030 = 1766277000;    // 2025-12-21 00:30 UTC, a Sunday
  const time_t saturday_2359 = 1766275140;  // 2025-12-20 23:59 UTC
  const struct {
    const char *uuid;
    int type;
    time_t when;
    int config_id;  // -1: none
  } cases[] = {
      {"vm-0001", 1, sunday_0030, 10}, {"vm-0001", 1, saturday_2359, 13}, {"vm-0001", 1, sunday_0030 + 3600, -1},
      {"vm-0001", 2, 0, 11},           {"vm-0001", 3, 0, 12},             {"vm-0001", 4, 0, -1},
      {"VM-0001", 2, 0, -1},           {"vm-9999", 2, 0, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.uuid << " type " << c.type << " at " << c.when);
    scanctrl_am_config_info_t *info = sctrl_am_get_config_info_at(obj, c.uuid, c.type, c.when);
    EXPECT_EQ(info != nullptr ? static_cast<int>(info->am_config->config_id) : -1, c.config_id);
    // A profile found comes back with a reference of its own, which must be given back after the
    // last use; for the cases without a profile this is called with null.
    am_config_info_ref_dec(info);
  }
  // The logged weekday starts at 1 for Sunday, while the hour starts at 0.
  EXPECT_TRUE(log_.contains("[SCAN] sctrl_am_get_config_info_by_uuid()weekday:1, hour:1"));
  EXPECT_TRUE(log_.contains("[SCAN] sctrl_am_get_config_info_by_uuid(): unknown profile type: 4"));
  EXPECT_TRUE(log_.contains("[SCAN] ERROR sctrl_am_get_vm_by_uuid(VM-0001) can not found vm."));
  EXPECT_EQ(sctrl_am_get_config_info_at(nullptr, "vm-0001", 2, 0), nullptr);
}

// ---- group A and B answers ----------------------------------------------------

orvd_dup_ms_config_request *Query(const char *uuid, int type) {
  // Zeroed memory and a copy one byte shorter than the field keep the id terminated. It comes from
  // calloc, so free is the right function to hand over with the payload.
  auto *query = static_cast<orvd_dup_ms_config_request *>(calloc(1, sizeof(orvd_dup_ms_config_request)));
  strncpy(query->uuid, uuid, sizeof query->uuid - 1);
  query->profile_type = type;
  return query;
}

TEST_F(EventsTest, QueriesAnswerByTheMachinesProfiles) {
  Configure(R"({"config_id": 42, "extlist_Process": "exe,dll", "scan_dir_list": "/srv",
               "extlist_ProcessExclude": "log", "exception_dir_list": "/tmp,/var/tmp",
               "exception_proc_list": "/usr/bin/x", "cfg_scan_network_directory": 0})");
  struct Asked {
    uint32_t id;
    const char *uuid;
    int type;
  };
  // 0x47D008: the config id, or -2.
  for (const Asked &a : {Asked{ORVD_EVENT_SCANENGINE_QUERY_VM_CONFIG, kVm, 2},
                         Asked{ORVD_EVENT_SCANENGINE_QUERY_VM_CONFIG, "vm-none", 2},
                         Asked{ORVD_EVENT_SCANENGINE_QUERY_VM_CONFIG, nullptr, 0}}) {
    Ev ev(a.id);
    if (a.uuid != nullptr) ev.Payload(Query(a.uuid, a.type), free);
    EXPECT_EQ(Receive(ev), 0);
    ASSERT_EQ(ev.out_size, 4u);
    // An unknown machine and a missing payload give the same -2, in the reply and not in the
    // return code, which stays 0. The test compares pointers, which works because the table holds
    // kVm itself.
    EXPECT_EQ(*static_cast<int32_t *>(ev.out), a.uuid == kVm ? 42 : -2);
  }
  // 0x47D00F: a copy of the profile, or -2 and nothing attached.
  {
    Ev ev(ORVD_EVENT_SCANENGINE_GET_DUP_MS_CONFIG);
    ev.Payload(Query(kVm, 3), free);
    EXPECT_EQ(Receive(ev), 0);
    auto *copy = static_cast<orvd_am_config *>(ev.event->result_data);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->config_id, 42u);
    EXPECT_STREQ(copy->extlist_Process, "exe,dll");
    // The copy belongs to the event and is freed with it; without this function the strings inside
    // the profile would be lost.
    EXPECT_EQ(ev.event->result_free, reinterpret_cast<orvd_free_fn>(orvd_event_free_am_config));
  }
  for (const char *uuid : {"vm-none", static_cast<const char *>(nullptr)}) {
    Ev ev(ORVD_EVENT_SCANENGINE_GET_DUP_MS_CONFIG);
    if (uuid != nullptr) ev.Payload(Query(uuid, 2), free);
    // Unlike the config id query, a miss is told by the return code here.
    EXPECT_EQ(Receive(ev), -2);
    EXPECT_EQ(ev.event->result_data, nullptr);
  }
  // 0xFFFFC09: the real-time filter of the profile.
  {
    Ev ev(ORVD_EVENT_COMMON_START_ODS);
    ev.Payload(Query(kVm, 2), free);
    EXPECT_EQ(Receive(ev), 0);
    auto *filter = static_cast<orvd_rtscan_filter *>(ev.event->result_data);
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(filter->nr_include_ext, 2);
    EXPECT_STREQ(filter->include_exts[1], "dll");
    ASSERT_EQ(filter->nr_include_dir, 1);
    EXPECT_STREQ(filter->include_dirs[0], "/srv");
    ASSERT_EQ(filter->nr_exclude_ext, 1);
    ASSERT_EQ(filter->nr_exclude_dir, 2);
    EXPECT_STREQ(filter->exclude_dirs[1], "/var/tmp");
    // The profile does name a process exception, but it is not carried into this filter.
    EXPECT_EQ(filter->nr_exclude_proc, 0);
    // The sense is turned round: a profile with cfg_scan_network_directory 0 gives a filter with 1
    // for "not scan".
    EXPECT_EQ(filter->cfg_not_scan_network_directory, 1);
  }
  {
    Ev ev(ORVD_EVENT_COMMON_START_ODS);
    EXPECT_EQ(Receive(ev), 0);
    EXPECT_EQ(ev.event->result_data, nullptr);
  }
  // 0x47D00B: the generation's pattern versions.
  {
    Ev ev(ORVD_EVENT_SCANENGINE_GET_PATTERNS_VER);
    EXPECT_EQ(Receive(ev), 0);
    auto *versions = static_cast<orvd_patterns_version *>(ev.event->result_data);
    ASSERT_NE(versions, nullptr);
    EXPECT_STREQ(versions->name, "Virus Pattern");
  }
  // 0x47D013: a clone of the real-time profile's engine into the sender's
  // handle; the machine id stays the sender's.
  {
    Ev ev(ORVD_EVENT_SCANENGINE_CLONE_EZC);
    // Lives on the stack, so it is attached without a free function; the handler also has to
    // detach it from the event before it returns.
    char machine[16];
    strcpy(machine, kVm);
    ev.Payload(machine, nullptr);
    auto *handle = static_cast<EZHANDLE *>(calloc(1, sizeof(EZHANDLE)));
    ev.event->result_data = handle;
    EXPECT_EQ(Receive(ev), 0);
    EXPECT_EQ(ev.event->payload, nullptr);
    EXPECT_NE(*handle, 0u);
    // The clone belongs to the sender and is not ended with the generation; if it stayed open, the
    // handle count in TearDown would not match.
    EZQuit(*handle);
  }
  {
    Ev ev(ORVD_EVENT_SCANENGINE_CLONE_EZC);
    char machine[] = "vm-none";
    ev.Payload(machine, nullptr);
    EXPECT_EQ(Receive(ev), -2);
  }
  // 0x119009 and 0xFFFFC04 step the quarantine-full state; 0xFFFFC0C only logs.
  qtn_info.full_state = SCTRL_QTN_FULL_SENT;
  for (uint32_t id : {ORVD_EVENT_DISPATCHER_QUERY_VM, ORVD_EVENT_COMMON_QUERY_VM}) {
    Ev ev(id);
    EXPECT_EQ(Receive(ev), 0);
  }
  // The state is process-wide and is set by hand above; the two query events together bring it
  // from "sent" back to "none".
  EXPECT_EQ(qtn_info.full_state.load(), SCTRL_QTN_FULL_NONE);
  {
    Ev ev(ORVD_EVENT_COMMON_STOP_ODS);
    EXPECT_EQ(Receive(ev), 0);
    EXPECT_TRUE(log_.contains("[SCAN] <<Receive Event: ORVD_EVENT_COMMON_STOP_ODS"));
  }
  // Each answer that uses a generation has to give its hold back on every path, also when the
  // machine is unknown; a hold left over would keep the generation from ever being ended.
  EXPECT_EQ(Current()->in_flight, 0u);
}

TEST_F(EventsTest, DeleteVmBothIdsIgnoringCase) {
  Configure();
  ASSERT_EQ(Vm(R"({"uuid": "vm-0002", "conf_from_agent": 1, "manual_scan_index": 0, "profiles": [{}]})"), 0);
  {
    Ev ev(ORVD_EVENT_DISPATCHER_DELETE_VM);
    ev.Payload(strdup("VM-0001"), free);
    EXPECT_EQ(Receive(ev), 0);
  }
  // Deleting ignores case, while the choice of a profile for a scan compares the id exactly.
  EXPECT_EQ(Machine(kVm), nullptr);
  EXPECT_TRUE(log_.contains("[SCAN] vm found, and delete[vm-0001]"));
  {
    Ev ev(ORVD_EVENT_COMMON_DELETE_VM);
    ev.Payload(strdup("vm-0003"), free);
    // Deleting a machine that is not there only logs a line and still returns 0.
    EXPECT_EQ(Receive(ev), 0);
    EXPECT_TRUE(log_.contains("[SCAN] vm not found vm-0003"));
  }
  {
    Ev ev(ORVD_EVENT_COMMON_DELETE_VM);
    ev.Payload(strdup("vm-0002"), free);
    EXPECT_EQ(Receive(ev), 0);
  }
  EXPECT_EQ(manager_->vm_manager->m_vmlist, nullptr);
}

TEST_F(EventsTest, MetricsQuarantineSizeAndTopN) {
  Configure();
  {
    Ev ev(ORVD_EVENT_DISPATCHER_GET_METRICS);
    EventDispatchResult *record = ev.Dispatch(ORVD_DISPATCH_RESULT_TYPE_METRICS, 0);
    EXPECT_EQ(Receive(ev), 0);
    auto *metrics = static_cast<orvd_dispatch_metrics *>(record->data);
    ASSERT_NE(metrics->topn_scanned_files_text, nullptr);
    // Nothing was scanned in this test, so the list is an empty JSON array and not a null text.
    EXPECT_STREQ(metrics->topn_scanned_files_text, "[]");
    EXPECT_TRUE(log_.contains("scanctrl_orvd_module_receive_event(): ezapix TelemetryEnabled: "));
  }
  {
    Ev ev(ORVD_EVENT_DISPATCHER_GET_METRICS);
    ev.Dispatch(ORVD_DISPATCH_RESULT_TYPE_SCAN);
    // The type of the record is checked before its data is written, because another type has
    // another layout behind data.
    EXPECT_EQ(Receive(ev), SCTRL_RC_BAD_RESULT);
    EXPECT_TRUE(log_.contains("Invalide dispatch result pointer"));
  }
  // The mutex was released once: the next event gets it.
  EXPECT_EQ(pthread_mutex_trylock(&sctrl_mutex), 0);
  pthread_mutex_unlock(&sctrl_mutex);
  {
    Ev ev(ORVD_EVENT_SCANENGINE_QUARANTINE_SIZE_CALC);
    EXPECT_EQ(Receive(ev), 0);
  }
  std::string top = wd_.path() + "/top.txt";
  {
    Ev ev(ORVD_EVENT_SCANENGINE_GET_TOPN_SCANNNED_FILES);
    ev.Payload(strdup(top.c_str()), free);
    // The payload is the name of the file to write, which appears even though nothing was scanned.
    EXPECT_EQ(Receive(ev), 0);
  }
  EXPECT_EQ(access(top.c_str(), F_OK), 0);
  {
    Ev ev(ORVD_EVENT_SCANENGINE_GET_ENGINE_VER);
    EXPECT_EQ(Receive(ev), 0);
    EXPECT_NE(ev.event->result_data, nullptr);
  }
}

// The quarantine requests answer a 4-byte value through the out-values; their
// own roads are tested with the quarantine.
TEST_F(EventsTest, QuarantineRestoreAndDeleteRepliesThroughTheOutValues) {
  Configure();
  // Refused rows have no payload or a name that is not a plain id or a path in the quarantine. The
  // accepted rows have the right form but nothing exists under them, so they end in some non-zero
  // value.
  struct Case {
    uint32_t id;
    const char *payload;  // nullptr: none
    bool refused;         // answers -1
    const char *line;
  } cases[] = {
      {ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE, nullptr, true, "NULL == qid"},
      {ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE, "../../etc/passwd", true, nullptr},
      {ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE, "AbC123", false, nullptr},
      {ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE, nullptr, true, "NULL == file_path"},
      {ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE, "/etc/passwd", true, nullptr},
      {ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE, "../guests/0000-0000-0000/quarantined/AbC123", false,
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.payload != nullptr ? c.payload : "(none)");
    Ev ev(c.id);
    if (c.payload != nullptr) {
      ev.Payload(strdup(c.payload), free);
      // The size counts the terminating zero as well.
      ev.event->payload_size = strlen(c.payload) + 1;
    }
    // Even a refusal returns 0 here; the outcome is found only in the 4-byte reply.
    EXPECT_EQ(Receive(ev), 0);
    ASSERT_EQ(ev.out_size, 4u);
    ASSERT_NE(ev.out, nullptr);
    int32_t value;
    memcpy(&value, ev.out, sizeof value);
    if (c.refused) {
      EXPECT_EQ(value, -1);
    } else {
      EXPECT_NE(value, 0);  // nothing to restore or delete in this work dir
    }
    if (c.line != nullptr) {
      EXPECT_TRUE(log_.contains(c.line));
    }
  }
  // Every reply left the mutex free.
  EXPECT_EQ(pthread_mutex_trylock(&sctrl_mutex), 0);
  pthread_mutex_unlock(&sctrl_mutex);
}

TEST_F(EventsTest, GlobalConfigurationDumpLeavesEverySecretOut) {
  orvd_log_mask = 0xff;
  orvd_global_config *config = kx_test_global_config_json(
      R"({"pluv_proxy_password": "S1-proxy", "agentHardenPassword": "S2-harden", "databaseKey": "S3-db",
          "zqbHardcodeDeviceKey": "S4-hard", "zqbDeviceKey": "S5-dev", "zqbServerKey": "S6-srv",
          "vorra_proxy": {"password": "S7-vorra"}, "kxm_proxy": {"password": "S8-kxm"},
          "pluv_proxy_user": "visible-user", "pluv_servers": ["srv-a"]})",
      nullptr, 0);
  ASSERT_NE(config, nullptr);
  dump_global_config(config);
  orvd_event_free_global_config(config);
  // Values that may be shown are looked up first: they prove that the dump was really written and
  // captured, without which the missing texts below would mean nothing.
  EXPECT_TRUE(log_.contains("visible-user"));
  EXPECT_TRUE(log_.contains("srv-a"));
  EXPECT_TRUE(log_.contains("[Quarantine Setting]"));
  for (const char *secret : {"S1-proxy", "S2-harden", "S3-db", "S4-hard", "S5-dev", "S6-srv", "S7-vorra", "S8-kxm"})
    EXPECT_FALSE(log_.contains(secret)) << secret;
}

TEST_F(EventsTest, MachineFilterSetAndScanReport) {
  orvd_vm_config *config = kx_test_vm_config_json(
      R"({"uuid": "vm-f", "manual_scan_index": 1, "realtime_scan_index": {"3": 0},
          "sensor": {"sensorActivityEnabled": 1}, "profiles": [{}, {}]})",
      nullptr, 0);
  ASSERT_NE(config, nullptr);
  // The array runs in step with the configuration's profiles: filter 0 is made from infos[0] and
  // filter 1 from infos[1].
  scanctrl_am_config_info_t *infos[2] = {
      wd_.Profile([](orvd_am_config *p) { engine_workdir::SetText(&p->extlist_Process, "exe,,com"); }),
      wd_.Profile([](orvd_am_config *p) { p->cfg_scan_network_directory = 0; })};
  orvd_rtscan_config *made = generate_rtscan_config(config, infos);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->uuid, "vm-f");
  ASSERT_EQ(made->nr_config, 2);
  // "exe,,com" gives two entries and not three, because the empty piece between the commas is
  // dropped; "com" is therefore at index 1.
  ASSERT_EQ(made->filters[0]->nr_include_ext, 2);
  EXPECT_STREQ(made->filters[0]->include_exts[1], "com");
  EXPECT_EQ(made->filters[0]->cfg_not_scan_network_directory, 0);
  EXPECT_EQ(made->filters[1]->cfg_not_scan_network_directory, 1);
  EXPECT_EQ(made->ms_idx, 1);
  // A slot that the configuration does not name is passed on as -1, never as 0, since 0 is a valid
  // profile index.
  EXPECT_EQ(made->ss_idx, -1);
  EXPECT_EQ(made->rts_idx[3], 0);
  EXPECT_EQ(made->rts_idx[4], -1);
  // Two bits are set, 0x4 + 0x1. Below, the sensor setting and the only real-time index are
  // cleared, and the value falls to 0.
  EXPECT_EQ(made->rtFeaturesOn, 0x5);
  rtscan_config_delete(made);
  config->sensor.sensorActivityEnabled = 0;
  config->assignment.realtime_scan_index[3] = -1;
  made = generate_rtscan_config(config, infos);
  EXPECT_EQ(made->rtFeaturesOn, 0);
  rtscan_config_delete(made);
  orvd_event_free_vm_config(config);
  // No profile gives no filter, and callers have to expect the null.
  EXPECT_EQ(generate_rtscan_filter(nullptr), nullptr);

  sctrl_scan_report(1, "found");
  sctrl_scan_report(2, "failed");
  sctrl_scan_report(9, "other");
  EXPECT_TRUE(log_.contains("[Scan Report][VIRUS] found"));
  EXPECT_TRUE(log_.contains("[Scan Report][ERROR] failed"));
  EXPECT_TRUE(log_.contains("[Scan Report][UNKNOWN] other"));
}

// ---- request scans ------------------------------------------------------------

struct Scanned {
  int rc;
  int32_t action;
  int32_t code;
};

class ScanTest : public EventsTest {
 protected:
  Scanned Scan(const std::string &path, const ScanOptions &o = ScanOptions()) {
    auto ev = ScanEvent(ORVD_EVENT_SCANENGINE_SCAN_SYNC, path, o);
    EventDispatchResult *record = ev->Dispatch(ORVD_DISPATCH_RESULT_TYPE_SCAN, 9);
    int rc = Receive(*ev);
    // The values are copied into the return value before ev ends and frees the record they come
    // from. The action starts at 9, so a 9 that comes back means no verdict was written.
    return {rc, record->action, ev->word(0)};
  }
  // A scan answered with the result itself (0xFFFFC0D).
  orvd_scan_result *ScanResult(const std::string &path, const ScanOptions &o, std::unique_ptr<Ev> &ev, int *rc) {
    // No record is attached, so the result itself stays on the event. The event is handed back
    // through ev because the returned pointer is only good while it lives.
    ev = ScanEvent(ORVD_EVENT_COMMON_SCAN_SYNC, path, o);
    *rc = Receive(*ev);
    return static_cast<orvd_scan_result *>(ev->event->result_data);
  }
};

TEST_F(ScanTest, SizeLimitsWithSparseFiles) {
  Configure();
  const uint64_t mb = 1 << 20;
  // The limit itself is still scanned: 100 MB passes and one byte more is skipped. With 0 the
  // bound is 2 GiB, and a larger setting does not lift it: with 4096 MB a 3 GiB file is skipped
  // although 3 is below 4. Exactly 2 GiB gets past the limit and fails only when the scan asks the
  // plug-in for the size. An empty file is skipped under any of these limits.
  const struct {
    const char *name;
    int32_t max_mb;
    uint64_t size;
    int code;  // 1 scanned (clean), 8 skipped, 3 scanned but the plug-in cannot give its size
    int rc;
  } cases[] = {
      {"at_limit", 100, 100 * mb, 1, 0},        {"one_over", 100, 100 * mb + 1, 8, 0},
      {"limit_0_small", 0, 10, 1, 0},           {"limit_0_3gib", 0, 3ull << 30, 8, 0},
      {"limit_0_2gib", 0, 2ull << 30, 3, EZ_ERR_BAD_SIZE},
      {"limit_0_2gib_1", 0, (2ull << 30) + 1, 8, 0},
      {"limit_4096_3gib", 4096, 3ull << 30, 8, 0}, {"empty", 100, 0, 8, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Global(std::string(R"({"conf_from_agent": 1, "maxFileScanSize": )") + std::to_string(c.max_mb) + "}"), 0);
    std::string path = File(c.name, c.size);
    ScanOptions o;
    // 2 GiB is 2^31, the first size that the request has to state itself. The empty file also
    // passes 0 here and so has its size asked of the plug-in.
    o.size = c.size >= (1ull << 31) ? c.size : 0;  // the plug-in's size is 32 bits wide
    std::unique_ptr<Ev> ev;
    int rc = 0;
    orvd_scan_result *result = ScanResult(path, o, ev, &rc);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(result->result_code, c.code);
    EXPECT_EQ(result->size, c.size);
    if (c.code == 8) {
      // A skip for size is also reported as one error node; the other cases, even the failed one,
      // leave the list empty.
      ASSERT_NE(result->error_info_head, nullptr);
      EXPECT_EQ(result->error_info_head->status, -89);
      EXPECT_EQ(result->nr_scan_error, 1);
    } else {
      EXPECT_EQ(result->error_info_head, nullptr);
    }
  }
}

TEST_F(ScanTest, EventFilterLocationsMachinesAndProfileTypes) {
  Configure(R"({"scan_mode": 1, "cfg_scan_network_directory": 0, "extlist_ProcessExclude": "log",
               "extlist_ProcessBlock": "bad",
               "exception_file_list": "/never/skip.me"})");
  ASSERT_EQ(Vm(R"({"uuid": "vm-net", "conf_from_agent": 1, "manual_scan_index": 0,
                   "profiles": [{"cfg_scan_network_directory": 1}]})"),
            0);
  ASSERT_EQ(Vm(R"({"uuid": "vm-close", "conf_from_agent": 1, "realtime_scan_index": 0,
                   "profiles": [{"scan_mode": 2}]})"),
            0);
  std::string plain = File("plain.txt", 5);
  // The record starts at 9, but rows that keep the preset expect 1, because the entry sets allow
  // before the verdict is decided. Code 14 turns into action 2 for a close event and keeps that 1
  // for an open event. The event filter works for real-time requests only, so the manual close is
  // scanned. Without a profile the entry returns 12 with action 2 and no result code.
  const struct {
    const char *name;
    std::string path;
    uint16_t profile_type, event_type;
    uint8_t location;
    const char *uuid;
    int rc, code;
    int32_t action;
  } cases[] = {
      {"open", plain, 1, 1, 0, kVm, 0, 1, 1},
      {"close skipped by scan_mode 1", plain, 1, 2, 0, kVm, 0, 14, 2},
      {"open skipped by scan_mode 2 keeps the preset", plain, 1, 1, 0, "vm-close", 0, 14, 1},
      {"dirty open scanned", plain, 1, 3, 0, kVm, 0, 1, 1},
      {"other event type scanned", plain, 1, 9, 0, kVm, 0, 1, 1},
      {"manual close not filtered", plain, 2, 2, 0, kVm, 0, 1, 1},
      {"network directory skipped", plain, 2, 1, 2, kVm, 0, 8, 1},
      {"network directory scanned by its profile", plain, 2, 1, 2, "vm-net", 0, 1, 1},
      {"excluded extension", File("x.log", 4), 3, 1, 0, kVm, 0, 5, 1},
      {"blocked extension", File("x.bad", 4), 3, 1, 0, kVm, 0, 9, 1},
      {"unknown machine", plain, 1, 1, 0, "vm-none", 12, 0, 2},
      {"unknown profile type", plain, 4, 1, 0, kVm, 12, 0, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScanOptions o;
    o.profile_type = c.profile_type;
    o.event_type = c.event_type;
    o.location = c.location;
    o.uuid = c.uuid;
    std::unique_ptr<Ev> ev = ScanEvent(ORVD_EVENT_SCANENGINE_SCAN_SYNC, c.path, o);
    EventDispatchResult *record = ev->Dispatch(ORVD_DISPATCH_RESULT_TYPE_SCAN, 9);
    EXPECT_EQ(Receive(*ev), c.rc);
    EXPECT_EQ(ev->word(0), c.code);
    EXPECT_EQ(record->action, c.action);
  }
  // The skip nodes.
  for (const auto &skip : {std::make_pair("y.log", "QV_EXCLUDED_EXTENSION"), std::make_pair("y.bad", "QV_BLOCKED_EXTENSION")}) {
    // A file passed over for its extension still gets a node in the virus list, with the reason as
    // its name, and the result carries the engine type and versions like that of a scanned file.
    ScanOptions o;
    o.profile_type = 2;
    std::unique_ptr<Ev> ev;
    int rc = 0;
    orvd_scan_result *result = ScanResult(File(skip.first, 4), o, ev, &rc);
    ASSERT_NE(result, nullptr);
    ASSERT_NE(result->virus_info_head, nullptr);
    EXPECT_STREQ(result->virus_info_head->name, skip.second);
    EXPECT_EQ(result->virus_info_head->kind, 9);
    EXPECT_EQ(result->engine_type, SCTRL_DETECTED_ENGINE_TYPE);
    EXPECT_NE(result->pattern_version[0], '\0');
    EXPECT_NE(result->engine_version[0], '\0');
  }
  EXPECT_TRUE(log_.contains("write mode - scanning on file dirty open event"));
}

TEST_F(ScanTest, StopFlagAsyncBitNoResultAndOnDemandProfiles) {
  Configure();
  std::string path = File("c.txt", 8);
  sctrl_is_going_to_stop = 1;
  Scanned stopped = Scan(path);
  // Cleared before the checks because the flag is process-wide and the scans that follow would be
  // passed over too.
  sctrl_is_going_to_stop = 0;
  EXPECT_EQ(stopped.rc, 0);
  // The request is answered without a scan: return code 0, but action and result code are as the
  // sender left them.
  EXPECT_EQ(stopped.action, 9);
  EXPECT_EQ(stopped.code, 0);
  ScanOptions async;
  async.flags = ORVD_SCAN_REQUEST_ASYNC_EVENT;
  Scanned skipped = Scan(path, async);
  EXPECT_EQ(skipped.action, 9);
  EXPECT_TRUE(log_.contains("Skip scanning for async file event, target=" + path));
  {
    auto ev = ScanEvent(ORVD_EVENT_COMMON_SCAN_NO_RESULT, path);
    EXPECT_EQ(Receive(*ev), 0);
    EXPECT_EQ(ev->event->result_data, nullptr);
  }
  {
    Ev ev(ORVD_EVENT_SCANENGINE_SCAN_SYNC);
    // An event without a scan request gives the same 12 as a request for which no profile is
    // found.
    EXPECT_EQ(Receive(ev), 12);
    EXPECT_TRUE(log_.contains("Couldn't load scan request."));
  }
  // 0x47D010 attaches the result with its verdict decided.
  {
    auto ev = ScanEvent(ORVD_EVENT_SCANENGINE_SCAN_010, path);
    EXPECT_EQ(Receive(*ev), 0);
    auto *result = static_cast<orvd_scan_result *>(ev->event->result_data);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->send_flag, 0);
    EXPECT_EQ(result->flags & 1u, 1u);
    EXPECT_EQ(result->detection_aggressiveness, -100);
  }
  // An on-demand request brings its own profile: pinned for the scan, then
  // held only by its instance, and collected by the next machine
  // configuration.
  orvd_am_config *own = kx_test_am_config_json(R"({"config_id": 77, "heuristic_level": 4})", nullptr, 0);
  // The machine has no record at all, so a successful scan shows that the profile in the request
  // was used instead of a lookup.
  ScanOptions on_demand;
  on_demand.profile_type = 2;
  on_demand.uuid = "vm-unconfigured";
  on_demand.am_config = own;
  std::unique_ptr<Ev> ev;
  int rc = -1;
  orvd_scan_result *result = ScanResult(path, on_demand, ev, &rc);
  EXPECT_EQ(rc, 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->config_id, 77);
  // The reference that held the profile during the scan has been given back before the result is
  // handed out, so the receiver has nothing to release.
  EXPECT_EQ(result->config_ref, nullptr);
  EXPECT_EQ(Profiles(), 2);
  // The newest profile is at the front of the list. Its count of 1 is the engine instance, as no
  // machine slot names it.
  scanctrl_am_config_info_t *pinned =
      static_cast<scanctrl_am_config_info_t *>(g_list_first(manager_->config_manager->m_configlist)->data);
  EXPECT_EQ(pinned->am_config->config_id, 77u);
  EXPECT_EQ(pinned->ref_count.load(), 1);
  // The test's own copy can go now; the profile in the list is still there and is collected by the
  // configuration that follows.
  orvd_event_free_am_config(own);
  ASSERT_EQ(Vm(std::string(R"({"uuid": ")") + kVm + R"(", "conf_from_agent": 1, "manual_scan_index": 0,
                   "profiles": [{}]})"),
            0);
  EXPECT_EQ(Profiles(), 1);
}

TEST_F(ScanTest, ManyThreadsScanWhileConfigurationsAndRestartsArrive) {
  Configure();
  std::string path = File("busy.txt", 64);
  std::atomic<bool> stop{false};
  std::atomic<int> scans{0};
  std::vector<std::thread> scanners;
  for (int t = 0; t < 6; t++) {
    // The thread number is captured by value because the loop variable changes and ends while the
    // threads run; everything else is shared by reference and outlives them.
    scanners.emplace_back([&, t] {
      while (!stop) {
        ScanOptions o;
        // Profile types 1, 2 and 3, each used by two of the six threads.
        o.profile_type = static_cast<uint16_t>(1 + t % 3);
        Scanned s = Scan(path, o);
        // Only counted, not asserted for each scan, since the generation and the profiles are
        // being replaced meanwhile.
        if (s.rc == 0 && s.action == ORVD_DISPATCH_ACTION_ALLOW) scans++;
      }
    });
  }
  for (int round = 0; round < 12; round++) {
    // A restart in rounds 0, 3, 6 and 9. Its result is not checked, as it may be refused while
    // busy generations still fill the table.
    if (round % 3 == 0) {
      Ev restart(ORVD_EVENT_SCANENGINE_RESTART);
      Receive(restart);
    }
    // A new size limit each round, from 10 to 21 MB, which is applied without replacing the
    // generation.
    Global(std::string(R"({"conf_from_agent": 1, "maxFileScanSize": )") + std::to_string(10 + round) + "}");
    // The heuristic level cycles through 0 to 3, so the profile changes in every round and the one
    // before it is collected while scans may still hold it.
    Vm(std::string(R"({"uuid": ")") + kVm + R"(", "conf_from_agent": 1, "manual_scan_index": 0,
         "schedule_scan_index": 0, "realtime_scan_index": 0, "profiles": [{"heuristic_level": )" +
       std::to_string(round % 4) + "}]}");
  }
  stop = true;
  for (std::thread &t : scanners) t.join();
  // Guards against a run in which every scan was turned away and the checks below would pass
  // without having tested anything.
  EXPECT_GT(scans.load(), 0);
  pthread_mutex_lock(&sctrl_mutex);
  for (_sctrl_obj *obj : manager_->objs)
    if (obj != nullptr) {
      // With all scanners joined no generation may still be held, whether current or retired; a
      // count left above 0 would mean a scan that did not give its hold back.
      EXPECT_EQ(obj->in_flight, 0u);
    }
  pthread_mutex_unlock(&sctrl_mutex);
}

}  // namespace
