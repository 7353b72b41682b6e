// The pieces of a synchronous on-demand scan: the forced custom action on a
// configuration copy, the conversion of scan results into the response, and
// the configuration copy asked from scan control's double.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "amscan_core.h"
#include "amscan_ods_sync.h"
#include "child_process.h"
#include "log_capture.h"
#include "orvd_am_config.h"
#include "orvd_ids.h"
#include "orvd_log.h"
#include "orvd_module.h"
#include "orvd_payload_records.h"
#include "orvd_record_alloc.h"
#include "orvd_scan_records.h"
#include "test_receiver.h"

namespace {

// Checks the steps of a synchronous scan by calling them directly, without running a scan. Bytes,
// Repeat and Join turn raw action arrays into vectors that can be compared and printed whole,
// while Result builds a scan record and Entries flattens the response's linked list for the same
// purpose. The configuration tests load a shared library to play the peer, and TestReceiver passes
// it the events the core sends, so Start has to run before the core asks. The tests own their
// records and release them through the matching free functions.
std::vector<int> Bytes(const uint8_t *bytes, size_t count) { return std::vector<int>(bytes, bytes + count); }

std::vector<int> Repeat(int value, size_t count) { return std::vector<int>(count, value); }

std::vector<int> Join(std::vector<int> a, const std::vector<int> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each row forces one action on a fresh configuration. Action 3 brings second action 2 with it for
// both the threat types and the detection levels, 0, 2 and 4 bring 255, and 25 and 7 set the
// levels' first action but leave their second action alone.
TEST(ScanSyncCustomAction, TheActionIsForcedWhereItAppliesAndSecondActionsFollowIt) {
  const struct {
    int action;
    int type_second;      // second action of the first eight threat types
    int level_second;     // second action of the detection levels (77: left)
  } cases[] = {{3, 2, 2}, {0, 255, 255}, {2, 255, 255}, {4, 255, 255}, {25, 255, 77}, {7, 255, 77}};
  for (const auto &one : cases) {
    SCOPED_TRACE(one.action);
    LogCapture log;
    orvd_log_mask = 0xff;
    orvd_am_config *config = orvd_event_new_am_config();
    // Start from values the call has to change: the enable flag must drop to 0 and the general
    // second action must go from 9 to 255 whatever action is forced.
    config->active_action_enable = 1;
    config->action_2nd = 9;
    // 77 is a marker that no row forces, so finding it afterwards proves the array was not
    // written, which a fresh default could not show.
    memset(config->action_2nd_keld_aggressive, 77, sizeof config->action_2nd_keld_aggressive);
    EXPECT_EQ(SetScanSyncCustomAction(config, one.action), 0);
    EXPECT_EQ(config->active_action_enable, 0);
    EXPECT_EQ(config->action_1st, one.action);
    EXPECT_EQ(config->action_2nd, 255);
    // Only the first eight of the seventeen types take the action. For action 3 the array reads
    // eight times 3, then nine times 255.
    EXPECT_EQ(Bytes(config->action_by_type, 17), Join(Repeat(one.action, 8), Repeat(255, 9)));
    EXPECT_EQ(Bytes(config->action_2nd_by_type, 17), Join(Repeat(one.type_second, 8), Repeat(255, 9)));
    EXPECT_EQ(Bytes(config->action_keld_aggressive, 4), Repeat(one.action, 4));
    EXPECT_EQ(Bytes(config->action_2nd_keld_aggressive, 4), Repeat(one.level_second, 4));
    EXPECT_TRUE(log.contains("[kx_am/5] | [AMSCAN] set custom_action to " + std::to_string(one.action) + " | "));
    orvd_event_free_am_config(config);
  }
  // 255 is tested before the configuration.
  LogCapture log;
  orvd_log_mask = 0xff;
  orvd_am_config *config = orvd_event_new_am_config();
  // A value other than the 255 under test, so that an unwanted write of the custom action would
  // show.
  config->action_1st = 4;
  config->action_by_type[0] = 4;
  EXPECT_EQ(SetScanSyncCustomAction(config, 255), 0);
  EXPECT_EQ(config->action_1st, 4);
  EXPECT_EQ(config->action_by_type[0], 4);
  EXPECT_TRUE(log.contains("[kx_am/5] | [AMSCAN] custom_action is 255, don't use custom action | "));
  // The order of the two tests matters to callers: a null configuration is accepted with 255,
  // which needs no configuration, and refused with -2 for any real action such as 3.
  EXPECT_EQ(SetScanSyncCustomAction(nullptr, 255), 0);
  EXPECT_EQ(SetScanSyncCustomAction(nullptr, 3), -2);
  orvd_event_free_am_config(config);
}

// One detection in the short form the tables use. A null member means the threat is in the file
// itself, and the actions and results are those applied to the member, not to the outer file.
struct Detection {
  const char *name;
  const char *member;
  uint8_t action_1st, action_2nd;
  int32_t result_1st, result_2nd;
};

// Builds a heap record the caller must free with orvd_event_free_scan_result. The file's own
// actions are fixed at 2 first and 4 second, so an expected action of 2 or 4 tells which of them
// was reported.
orvd_scan_result *Result(int32_t code, const std::vector<Detection> &detections) {
  orvd_scan_result *result = orvd_event_new_scan_result();
  result->result_code = code;
  result->path = strdup("/mnt/vm1/Windows/x.exe");
  // 8 is the length of "/mnt/vm1". Skipping it and putting the volume in front gives
  // "C:/Windows/x.exe".
  result->path_offset = 8;
  strcpy(result->dos_volume, "C:");
  result->action_1st = 2;
  result->action_2nd = 4;
  // Points at the link to fill next, first the head and then the last node's next field, so the
  // first detection needs no special case and the table's order is kept.
  orvd_scan_virus_info **tail = &result->virus_info_head;
  for (const Detection &d : detections) {
    auto *info = static_cast<orvd_scan_virus_info *>(calloc(1, sizeof(orvd_scan_virus_info)));
    strcpy(info->name, d.name);
    if (d.member != nullptr) info->member_path = strdup(d.member);
    // These two come back in the expected entries as error code 70 and major type 5. They differ
    // so that swapping them would fail.
    info->type = 70;
    info->kind = 5;
    info->action_1st = d.action_1st;
    info->action_2nd = d.action_2nd;
    info->action_1st_result = d.result_1st;
    info->action_2nd_result = d.result_2nd;
    *tail = info;
    result->virus_info_tail = info;
    tail = &info->next;
    ++result->nr_virus_info;
  }
  return result;
}

// A response entry by value, so that expectations can be written as literals and still be compared
// after the response is freed.
struct Entry {
  std::string path, name, quarantine;
  int major, action, error;
  // EXPECT_EQ on two vectors of entries needs this, and it covers every field, so a difference in
  // any one of them fails the row.
  bool operator==(const Entry &o) const {
    return path == o.path && name == o.name && quarantine == o.quarantine && major == o.major &&
           action == o.action && error == o.error;
  }
};

// Found by the test library through the argument's namespace. Without it a mismatch would be
// printed as raw bytes.
std::ostream &operator<<(std::ostream &out, const Entry &e) {
  return out << e.path << "/" << e.name << "/q=" << e.quarantine << "/" << e.major << "/" << e.action << "/"
             << e.error;
}

std::vector<Entry> Entries(const orvd_ods_sync_response *response) {
  std::vector<Entry> entries;
  // A missing quarantine id is a null pointer, which std::string must not be built from, so it is
  // shown as "(none)". Path and virus name are taken as present.
  for (const orvd_ods_sync_infected_file *f = response->infected_files; f != nullptr; f = f->next)
    entries.push_back({f->path, f->virus_name, f->quarantine_id != nullptr ? f->quarantine_id : "(none)",
                       f->virus_major_type, f->action, f->error_code});
  return entries;
}

TEST(ConvertScanResult, EachDetectionBecomesAnEntryWithItsPathActionAndQuarantineId) {
  const std::string kRelative = "C:/Windows/x.exe";
  // After the name come the result code, the detections, the path kind and volume flag, the
  // results of the file's first and second action, the archive layer, the outer status, the number
  // to add to the infected count, and the entries. A member's own action replaces the file's when
  // the code is 2, the layer is above 0, the outer status is 0 and a 3 or 4 succeeded; the
  // quarantine id is then dropped. Example: member action 3 failing and 4 succeeding gives action
  // 4 and "(none)".
  const struct {
    const char *name;
    int32_t code;
    std::vector<Detection> detections;
    uint8_t location, volume_known;
    int32_t result_1st, result_2nd, layer, outer_status;
    int infected;
    std::vector<Entry> entries;
  } cases[] = {
      {"volume-relative path with member", 2, {{"Eicar", "(a.zip)", 0, 0, 1, 1}}, 0, 1, 0, 0, 0, 0, 1,
       {{kRelative + "(a.zip)", "Eicar", "q1", 5, 2, 70}}},
      {"network path keeps the whole path", 2, {{"Eicar", "(a.zip)", 0, 0, 1, 1}}, 2, 0, 0, 0, 0, 0, 1,
       {{"C:/mnt/vm1/Windows/x.exe(a.zip)", "Eicar", "q1", 5, 2, 70}}},
      {"second action when the first failed", 3, {{"V", nullptr, 0, 0, 1, 1}}, 0, 1, 1, 0, 0, 0, 1,
       {{kRelative, "V", "q1", 5, 4, 70}}},
      {"both failed", 4, {{"V", nullptr, 0, 0, 1, 1}}, 0, 1, 1, 1, 0, 0, 1, {{kRelative, "V", "q1", 5, 0, 70}}},
      {"PACP detections are neither listed nor counted", 2,
       {{"PACP_x", nullptr, 0, 0, 0, 0}, {"PACPy", nullptr, 0, 0, 1, 1}}, 0, 1, 0, 0, 0, 0, 1,
       {{kRelative, "PACPy", "q1", 5, 2, 70}}},
      {"code 1: counted, not listed", 1, {{"A", nullptr, 0, 0, 0, 0}, {"B", nullptr, 0, 0, 0, 0}}, 0, 1, 0, 0, 0, 0,
       2, {}},
      {"inner layer: the member's clean", 2, {{"V", "(m)", 3, 0, 0, 1}}, 0, 1, 0, 0, 1, 0, 1,
       {{kRelative + "(m)", "V", "(none)", 5, 3, 70}}},
      {"inner layer: the member's second, delete", 2, {{"V", "(m)", 3, 4, 1, 0}}, 0, 1, 0, 0, 2, 0, 1,
       {{kRelative + "(m)", "V", "(none)", 5, 4, 70}}},
      {"inner layer: the member's actions both failed", 2, {{"V", "(m)", 3, 4, 1, 1}}, 0, 1, 0, 0, 2, 0, 1,
       {{kRelative + "(m)", "V", "q1", 5, 0, 70}}},
      {"inner layer: a member's quarantine is not its own", 2, {{"V", "(m)", 2, 0, 0, 1}}, 0, 1, 0, 0, 2, 0, 1,
       {{kRelative + "(m)", "V", "q1", 5, 2, 70}}},
      {"outer action failed: no override", 2, {{"V", "(m)", 3, 0, 0, 1}}, 0, 1, 0, 0, 2, 1, 1,
       {{kRelative + "(m)", "V", "q1", 5, 2, 70}}},
      {"no layer on a scan error: no override", 3, {{"V", "(m)", 3, 0, 0, 1}}, 0, 1, 0, 0, 2, 0, 1,
       {{kRelative + "(m)", "V", "q1", 5, 2, 70}}},
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.name);
    LogCapture log;
    orvd_log_mask = 0xff;
    orvd_scan_result *result = Result(one.code, one.detections);
    result->location = one.location;
    result->dos_volume_flag = one.volume_known;
    result->action_1st_result = one.result_1st;
    result->action_2nd_result = one.result_2nd;
    result->max_compress_layer = one.layer;
    result->action_error = one.outer_status;
    // Set for every row, so "(none)" in an entry means the conversion left the id out.
    result->quarantine_id = strdup("q1");
    orvd_ods_sync_response *response = orvd_event_new_ods_sync_response();
    // The counters start above zero to show that the call adds to them: 4 scanned becomes 5, one
    // file per result, while infected grows by the number of counted detections.
    response->numOfFileScanned = 4;
    response->numOfFileInfected = 1;
    ASSERT_EQ(AmscanCore::ConvertScanResult(result, response), 0);
    EXPECT_EQ(response->numOfFileScanned, 5);
    EXPECT_EQ(response->numOfFileInfected, 1 + one.infected);
    EXPECT_EQ(Entries(response), one.entries);
    // The logged action is the one finally chosen for the entry, so the line is checked with the
    // entry's values and not with the record's.
    for (const Entry &e : one.entries)
      EXPECT_TRUE(log.contains("[kx_am/6] | [AMSCAN] convert new am event (" + e.path + "/" + e.name + "/5/" +
                               std::to_string(e.action) + ") | "));
    orvd_event_free_ods_sync_response(response);
    orvd_event_free_scan_result(result);
  }
}

// The response is a running total over several results: a later call must extend the list and the
// counters, and a failure part of the way must leave a list that can still be read and freed.
TEST(ConvertScanResult, EntriesAreAppendedAndAFailedAllocationKeepsWhatCameBefore) {
  orvd_ods_sync_response *response = orvd_event_new_ods_sync_response();
  orvd_scan_result *first = Result(2, {{"A", nullptr, 0, 0, 0, 0}});
  orvd_scan_result *second = Result(2, {{"B", nullptr, 0, 0, 0, 0}, {"C", nullptr, 0, 0, 0, 0}});
  ASSERT_EQ(AmscanCore::ConvertScanResult(first, response), 0);
  ASSERT_EQ(AmscanCore::ConvertScanResult(second, response), 0);
  std::vector<std::string> names;
  for (const Entry &e : Entries(response)) names.push_back(e.name);
  EXPECT_EQ(names, std::vector<std::string>({"A", "B", "C"}));
  // The second detection's entry (after one entry with its two texts) fails.
  for (int allowed : {0, 3}) {
    SCOPED_TRACE(allowed);
    // With 0 the first allocation fails and nothing is added. With 3, B's entry, path and name
    // succeed and C's entry fails, so one more B stays in the list.
    orvd_record_alloc_fail_after(allowed);
    EXPECT_EQ(AmscanCore::ConvertScanResult(second, response), -12);
    // Lifts the limit again, or later allocations in this process would fail too.
    orvd_record_alloc_fail_after(-1);
  }
  names.clear();
  for (const Entry &e : Entries(response)) names.push_back(e.name);
  EXPECT_EQ(names, std::vector<std::string>({"A", "B", "C", "B"}));
  // Two good calls and two failed ones make 4 scanned, so a file counts even when its conversion
  // fails. Infected stays at 3, A and then B and C, because the failed calls add nothing there.
  EXPECT_EQ(response->numOfFileScanned, 4);
  EXPECT_EQ(response->numOfFileInfected, 3);
  EXPECT_EQ(AmscanCore::ConvertScanResult(nullptr, response), -2);
  EXPECT_EQ(AmscanCore::ConvertScanResult(first, nullptr), -2);
  EXPECT_EQ(response->numOfFileScanned, 4);
  orvd_event_free_scan_result(first);
  orvd_event_free_scan_result(second);
  orvd_event_free_ods_sync_response(response);
}

// Scan control's double loaded into the test process; the receiver hands it
// what is sent to scan control.
class DupManualScanConfig : public testing::Test {
 protected:
  // RTLD_LOCAL keeps the library's symbols from being used to resolve those of libraries loaded
  // later, so its entry point is looked up by name. The answer reads ops_ and handle_ when an
  // event arrives, which lets Start create the handle after this has run.
  void SetUp() override {
    library_ = dlopen(SCANCTRL_DOUBLE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    auto get = reinterpret_cast<_orvd_operations *(*)()>(dlsym(library_, "get_orvd_operations"));
    ASSERT_NE(get, nullptr);
    ops_ = get();
    receiver_.SetAnswer([this](_orvd_event *event, void **result, uint64_t *size) {
      if (event->target != 0x47D000) return -1;
      // Copied while the event is in hand, since it has been released by the time the test looks.
      last_payload_size_ = event->payload_size;
      last_source_ = event->source;
      return ops_->receive_event(handle_, event, result, size);
    });
  }
  // The handle is destroyed first because its code lives in the library that dlclose may unmap.
  // Both checks matter when SetUp stopped early.
  void TearDown() override {
    if (handle_ != nullptr) ops_->destroy(handle_);
    if (library_ != nullptr) dlclose(library_);
  }
  void Start(const std::string &args) { handle_ = ops_->init(args.c_str()); }

  TestReceiver receiver_;
  void *library_ = nullptr;
  _orvd_operations *ops_ = nullptr;
  void *handle_ = nullptr;
  uint64_t last_payload_size_ = 0;
  uint32_t last_source_ = 0;
  TempDir dir_;
};

TEST_F(DupManualScanConfig, TheCopyIsTakenOutOfTheReplyAndTheDoubleSeesTheVmAndTheManualProfile) {
  Start("trace=" + dir_.file("scanctrl") + ",config_id=42");
  AmscanCore core;
  LogCapture log;
  orvd_log_mask = 0xff;
  // 60 characters do not fit the request: the peer sees the first 47, and the call still succeeds
  // instead of refusing the name.
  std::string long_uuid(60, 'u');
  for (const std::string &uuid : {std::string("vm-1"), long_uuid}) {
    orvd_am_config *copy = core.GetDupManualScanConfig(uuid.c_str());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->config_id, 42u);
    // Formatted with %p as in the log, and before the copy is freed. Finding the copy's address in
    // the release line ties that line to this request.
    char address[32];
    snprintf(address, sizeof address, "%p", (void *)copy);
    EXPECT_TRUE(log.contains(std::string("[kx_am/5] | [AMSCAN] orvd_event_release(GET_DUP_MS_CONFIG) done: ") +
                             address + " | "));
    // The copy has outlived the event that brought it, so it belongs to the caller and is freed
    // here.
    orvd_event_free_am_config(copy);
    EXPECT_EQ(last_payload_size_, 56u);
    EXPECT_EQ(last_source_, 0x500400u);
  }
  std::vector<std::string> asked;
  // The trace can hold other lines as well. rfind with position 0 matches at the start of the line
  // alone.
  for (const std::string &line : ReadLines(dir_.file("scanctrl")))
    if (line.rfind("ms_config ", 0) == 0) asked.push_back(line);
  EXPECT_EQ(asked, std::vector<std::string>({"ms_config 0x47d000 uuid=\"vm-1\" profile=2 answered=1",
                                             "ms_config 0x47d000 uuid=\"" + std::string(47, 'u') +
                                                 "\" profile=2 answered=1"}));
}

// The peer is told to answer without a configuration. The caller gets null, and the release line
// shows that the event is let go on this path too.
TEST_F(DupManualScanConfig, WithoutACopyTheResultIsNull) {
  Start("ms_config=none");
  AmscanCore core;
  LogCapture log;
  orvd_log_mask = 0xff;
  EXPECT_EQ(core.GetDupManualScanConfig("vm-1"), nullptr);
  EXPECT_TRUE(log.contains("[AMSCAN] orvd_event_release(GET_DUP_MS_CONFIG) done: "));
}

TEST(OdsSyncEvent, IsAcceptedAndLeavesTheResultEmpty) {
  AmscanCore core;
  _orvd_event *event = orvd_event_alloc(0);
  event->type = ORVD_EVENT_AMSCAN_MS_SYNC;
  event->payload = orvd_event_new_ods_sync_request();
  // The event owns its payload from here on: releasing it calls this function, so the request is
  // not freed separately.
  event->payload_free = reinterpret_cast<orvd_free_fn>(orvd_event_free_ods_sync_request);
  EXPECT_EQ(core.RecvEvent(event, nullptr, nullptr), 0);
  EXPECT_EQ(event->result_data, nullptr);
  orvd_event_release(event);
}

}  // namespace
