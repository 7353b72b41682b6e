// Files the tests make scanned through scan control's event entry, as the
// outside modules ask for them: the result of 0xFFFFC0D for clean, detected,
// skipped, unreadable and unscannable files, real-time scans in the top-N
// report and the metrics, the capped detection list, and the timing line.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine_workdir.h"
#include "keld_fixture.h"
#include "keld_test.h"
#include "log_capture.h"
#include "orvd_dispatch.h"
#include "orvd_ids.h"
#include "orvd_pluv.h"
#include "sctrl_caps.h"
#include "sctrl_events.h"
#include "sctrl_module.h"
#include "sctrl_scan.h"
#include "test_config_json.h"
#include "test_ioplugin.h"

namespace {

using engine_workdir::ActionSigLine;
using engine_workdir::WorkDir;
using engine_workdir::kNoCloud;

const char kVm[] = "vm-road";
const char kTrojan[] = "TROJAN-MARK-5678";
const char kPacp[] = "PACP-MARK-9999";

// The write callback of libarchive: it collects the archive in a string, and returning the full
// size reports the whole block as written.
la_ssize_t Append(struct archive *, void *out, const void *block, size_t size) {
  static_cast<std::string *>(out)->append(static_cast<const char *>(block), size);
  return static_cast<la_ssize_t>(size);
}

// A zip of (name, data) members, encrypted when asked.
std::string Zip(const std::vector<std::pair<std::string, std::string>> &members, bool encrypted = false) {
  std::string out;
  struct archive *a = archive_write_new();
  archive_write_set_format_zip(a);
  if (encrypted) {
    // Encryption and passphrase are settings of the writer, so they are made before the archive is
    // opened and the first header is written.
    archive_write_set_format_option(a, "zip", "encryption", "zipcrypt");
    archive_write_set_passphrase(a, "secret");
  }
  archive_write_open(a, &out, nullptr, Append, nullptr);
  for (const auto &m : members) {
    struct archive_entry *e = archive_entry_new();
    archive_entry_set_pathname(e, m.first.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size goes into the entry before its header is written, and the data that follows has
    // exactly that length.
    archive_entry_set_size(e, static_cast<la_int64_t>(m.second.size()));
    archive_write_header(a, e);
    archive_write_data(a, m.second.data(), m.second.size());
    archive_entry_free(e);
  }
  // Closing writes the end of the zip through Append, so it has to happen before the string is
  // returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// What a test may vary in a scan; the defaults describe a manual scan with an open plug-in.
// Without the plug-in, the scan gets only a path and the size given here.
struct Request {
  uint16_t profile_type = ORVD_SCAN_PROFILE_MANUAL;
  uint16_t event_type = 1;
  uint64_t size = 0;
  bool plugin = true;
};

// SetUp writes the pattern, Configure starts the module and gives it its settings, and Scan sends
// a file through the same event entry as Send. Configure has to run before Send or Scan, which use
// the manager it makes.
class ScanRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wd_.entered());
    orvd_log_mask = 0xff;
    // Zero spares each test the wait when the module is destroyed; TearDown puts back 1.
    sctrl_stop_wait_seconds = 0;
    // Three signatures: the standard test file, a Trojan marker and a packer marker. The number 11
    // comes back in the results as pattern version "1.011.00".
    wd_.WritePattern("kpf$zrq.", 11,
                     "sig\tKELD_Test_File\tTest_Virus\t0\t2\t0\taw\t0\t" +
                         keld_fixture::Hex(keld_fixture::TestFileText()) + "\t128\n" +
                         ActionSigLine("Troj.Inner", kTrojan, "Trojan", 4, 2) +
                         ActionSigLine("PACP_Thing", kPacp, "Packer", 25, 25));
  }
  void TearDown() override {
    // Null when Configure was not reached or failed, in which case there is nothing to destroy.
    if (manager_ != nullptr) scanctrl_orvd_module_destroy(manager_);
    sctrl_stop_wait_seconds = 1;
    sctrl_virus_info_count = SCTRL_INFO_COUNT_UNLIMITED;
  }

  // The module with a generation and one machine whose every slot names
  // the profile.
  void Configure(const char *args = "", const std::string &profile = "{}") {
    manager_ = sctrl_module_init(args, &kNoCloud);
    ASSERT_NE(manager_, nullptr);
    orvd_global_config *global = kx_test_global_config_json(R"({"conf_from_agent": 1})", nullptr, 0);
    // The global settings go first and the machine's second. Each payload travels with its own
    // free function, so the event owns it once sent.
    ASSERT_EQ(Send(ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG, global,
                   reinterpret_cast<orvd_free_fn>(orvd_event_free_global_config)),
              0);
    // All three scan indexes are 0 and the list holds a single profile, so manual, scheduled and
    // real-time scans share the one the test passes.
    orvd_vm_config *vm = kx_test_vm_config_json(
        (std::string(R"({"uuid": ")") + kVm +
         R"(", "conf_from_agent": 1, "manual_scan_index": 0, "schedule_scan_index": 0,
             "realtime_scan_index": 0, "profiles": [)" + profile + "]}")
            .c_str(),
        nullptr, 0);
    ASSERT_NE(vm, nullptr);
    ASSERT_EQ(Send(ORVD_EVENT_DISPATCHER_VM_CONFIG, vm, reinterpret_cast<orvd_free_fn>(orvd_event_free_vm_config)), 0);
  }

  int Send(uint32_t type, void *payload, orvd_free_fn free_fn, _orvd_event **kept = nullptr) {
    _orvd_event *event = orvd_event_alloc(0);
    event->target = ORVD_MODULE_ID_SCANENGINE;
    event->source = ORVD_MODULE_ID_CORE;
    event->type = type;
    event->payload = payload;
    event->payload_free = free_fn;
    void *out = nullptr;
    uint64_t out_size = 0;
    int rc = scanctrl_orvd_module_receive_event(manager_, event, &out, &out_size);
    free(out);
    // A caller that passes kept takes over the event and has to release it; otherwise it is
    // released here, along with its payload and result.
    if (kept != nullptr)
      *kept = event;
    else
      orvd_event_release(event);
    return rc;
  }

  std::string File(const std::string &name, const std::string &data) {
    const std::string path = wd_.path() + "/" + name;
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before a scan can open it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    return path;
  }

  // The scan's code; the result stays with the event, released with the test.
  orvd_scan_result *Scan(const std::string &path, int *rc, const Request &r = Request()) {
    orvd_scan_request *request = orvd_event_new_scan_request();
    strncpy(request->uuid, kVm, sizeof request->uuid - 1);
    request->profile_type = r.profile_type;
    request->event_type = r.event_type;
    request->size = r.size;
    request->path = strdup(path.c_str());
    request->scan_id = 0x77;
    if (r.plugin) request->io_plugin = test_ioplugin_open(path.c_str());
    _orvd_event *event = nullptr;
    *rc = Send(ORVD_EVENT_COMMON_SCAN_SYNC, request, reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_request),
               &event);
    // The returned result belongs to the event. Keeping the event here lets a test hold several
    // results at once and compare them until it ends.
    events_.emplace_back(event, orvd_event_release);
    return static_cast<orvd_scan_result *>(event->result_data);
  }

  WorkDir wd_;
  LogCapture log_;
  _sctrl_manager *manager_ = nullptr;
  // Declared last and so destroyed first: the events go after TearDown has destroyed the module,
  // but before the log capture and the working directory.
  std::vector<std::unique_ptr<_orvd_event, int (*)(_orvd_event *)>> events_;
};

TEST_F(ScanRoadTest, ResultsOfTheCommonScanRequest) {
  // action_other 0 shows up again at the locked archive below, as its first action.
  Configure("", R"({"action_other": 0})");
  int rc = -1;

  orvd_scan_result *clean = Scan(File("clean.txt", "nothing here\n"), &rc);
  ASSERT_NE(clean, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(clean->result_code, 1);
  EXPECT_EQ(clean->engine_scanned, 1);
  EXPECT_EQ(clean->nr_virus_info, 0);

  orvd_scan_result *found = Scan(File("test.com", keld_fixture::TestFileText()), &rc);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(found->result_code, 2);
  ASSERT_EQ(found->nr_virus_info, 1);
  EXPECT_STREQ(found->virus_info_head->name, "KELD_Test_File");
  EXPECT_EQ(found->virus_info_head->type, 2);
  EXPECT_EQ(found->virus_info_head->kind, 3);
  EXPECT_STREQ(found->pattern_version, "1.011.00");
  EXPECT_NE(found->engine_version[0], '\0');
  // The profile's engine actions for the detection.
  EXPECT_EQ(found->action_1st, 2);
  EXPECT_EQ(found->action_2nd, 0);

  orvd_scan_result *packed = Scan(File("packed.bin", std::string("--") + kPacp), &rc);
  ASSERT_NE(packed, nullptr);
  // A packer match gets result code 8, not the 2 of a detection. It carries actions 25 and 255 but
  // adds nothing to the detection list.
  EXPECT_EQ(packed->result_code, 8);
  EXPECT_EQ(packed->action_1st, 25);
  EXPECT_EQ(packed->action_2nd, 255);
  EXPECT_EQ(packed->nr_virus_info, 0);

  Request no_plugin;
  no_plugin.plugin = false;
  no_plugin.size = 10;
  // No file and no plug-in, only a claimed size of 10. The scan still gives a result: code 3 with
  // the engine's error, and one list entry of type 3 for the failure.
  orvd_scan_result *missing = Scan(wd_.path() + "/not-there", &rc, no_plugin);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->result_code, 3);
  EXPECT_EQ(missing->engine_error, -16);
  ASSERT_EQ(missing->nr_virus_info, 1);
  EXPECT_EQ(missing->virus_info_head->type, 3);

  // The member is encrypted and the scan has no passphrase, so the archive is reported as
  // unscannable, code 4 with a list entry of type 4, and not as clean.
  orvd_scan_result *locked = Scan(File("locked.zip", Zip({{"a.txt", "secret"}}, true)), &rc);
  ASSERT_NE(locked, nullptr);
  EXPECT_EQ(locked->result_code, 4);
  EXPECT_EQ(locked->action_1st, 0);  // the other action
  EXPECT_EQ(locked->action_2nd, 25);
  ASSERT_EQ(locked->nr_virus_info, 1);
  EXPECT_EQ(locked->virus_info_head->type, 4);
}

TEST_F(ScanRoadTest, RealTimeScansReachTheTopNAndTheCapLeavesTheCount) {
  // The cap of 1 limits the list, not the counting: both members carry the marker, so nr_virus is
  // 2 while nr_virus_info is 1.
  Configure("virus_info_count=1,audit_performance=1");
  int rc = -1;
  Request realtime;
  realtime.profile_type = ORVD_SCAN_PROFILE_REALTIME;
  const std::string two = File("two.zip", Zip({{"a.bin", kTrojan}, {"b.bin", std::string("x") + kTrojan}}));
  orvd_scan_result *result = Scan(two, &rc, realtime);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->result_code, 2);
  EXPECT_EQ(result->nr_virus, 2);
  EXPECT_EQ(result->nr_virus_info, 1);
  // The timing goes to the log line checked next; the result itself carries none.
  EXPECT_EQ(result->time_info, nullptr);
  EXPECT_TRUE(log_.contains("[SCAN] (119) time:("));

  // A manual scan is no real-time access and stays out of the report.
  Scan(File("manual.txt", "plain"), &rc);

  const std::string top = wd_.path() + "/top.txt";
  // The payload is the path the report is written to, a heap copy because the event releases it
  // with free.
  ASSERT_EQ(Send(ORVD_EVENT_SCANENGINE_GET_TOPN_SCANNNED_FILES, strdup(top.c_str()), free), 0);
  std::ifstream in(top);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(report.find(two), std::string::npos) << report;
  EXPECT_EQ(report.find("manual.txt"), std::string::npos) << report;

  // A metrics request brings its own record for the module to fill, which Send cannot attach, so
  // the event is built by hand here.
  EventDispatchResult *record = EventDispatchResultCreate(ORVD_DISPATCH_RESULT_TYPE_METRICS);
  _orvd_event *metrics = orvd_event_alloc(0);
  metrics->target = ORVD_MODULE_ID_SCANENGINE;
  metrics->type = ORVD_EVENT_DISPATCHER_GET_METRICS;
  metrics->result_data = record;
  metrics->result_size = sizeof *record;
  metrics->result_free = EventDispatchResultFree;
  void *out = nullptr;
  uint64_t out_size = 0;
  EXPECT_EQ(scanctrl_orvd_module_receive_event(manager_, metrics, &out, &out_size), 0);
  const auto *m = static_cast<const orvd_dispatch_metrics *>(record->data);
  ASSERT_NE(m->topn_scanned_files_text, nullptr);
  EXPECT_NE(std::string(m->topn_scanned_files_text).find(two), std::string::npos);
  // Released last: the record and the text that m points to go with the event.
  orvd_event_release(metrics);
}

}  // namespace
