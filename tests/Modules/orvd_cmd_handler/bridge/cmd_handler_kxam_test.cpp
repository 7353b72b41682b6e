// The bridge's command operations over a recording receiver: what each sends
// to which module, and how the module's reply becomes the command's result
// and output. Also the notification store and the pattern links.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_handler.h"
#include "cmd_handler_events.h"
#include "cmd_handler_kxam.h"
#include "log_capture.h"
#include "orvd_dispatch.h"
#include "orvd_module_mgr.h"
#include "scratch_dir.h"
#include "status_requests.h"
#include "test_receiver.h"
#include "wx_environment.h"

namespace {

// What one delivery carried.
struct Sent {
  ORVD_MODULE_ID target, source;
  ORVD_EVENT_ID type;
  std::string payload;  // the bytes, or "<null>"
  // Stored separately because a null payload is recorded as the text "<null>", whose length says
  // nothing about the size the event declared.
  uint64_t size;
  bool plain_free;  // payload_free left empty
};

// A scripted answer: no reply, a reply int, or raw reply bytes with a size.
struct Reply {
  // kNone is the default, so an empty Reply leaves the receiver's result pointer and size
  // untouched, which is how a module that gives no answer is played.
  enum Kind { kNone, kInt, kBytes } kind = kNone;
  int value = 0;
  std::string bytes;
  // The size reported with the bytes, which need not match bytes.size(). Tests use this to report
  // UINT64_MAX for a terminated text or to cut "abcdef" down to 3.
  uint64_t size = 0;
};
Reply NoReply() { return {}; }
Reply IntReply(int v) { return {Reply::kInt, v, "", 0}; }
Reply BytesReply(const std::string &b, uint64_t size) { return {Reply::kBytes, 0, b, size}; }

// Fixture for the command tests. A test calls Script to choose the reply and forget earlier
// deliveries, runs one command, then reads sent() to see what reached the receiver. The mutex
// guards the script and the record against the delivery, which takes the same lock.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(get_orvd_ctx(), nullptr);
    // The stop flag is a process-wide global and one test below sets it, so it is cleared both
    // before and after each test. Left at 1, it would make later commands return -1 without
    // sending.
    am_cmd_handler_stop.store(0);
    // Stands in for whichever module is addressed: it records the event, then builds the scripted
    // reply. The lock is held for the whole call and is not recursive, so inspect_ must not call
    // Script or sent().
    receiver_.SetAnswer([this](_orvd_event *e, void **result, uint64_t *result_size) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The payload is copied by its declared size, not as a C string, so terminators and embedded
      // zero bytes become part of what the tests compare. "qf_0001" sent with its terminator is
      // therefore recorded as 8 bytes.
      Sent s{e->target, e->source, e->type,
             e->payload ? std::string(static_cast<char *>(e->payload), e->payload_size)
                        : std::string("<null>"),
             e->payload_size, e->payload_free == nullptr};
      sent_.push_back(s);
      // Runs while the event is still alive and before a reply is built, so a test can look at
      // pointers inside the payload or write straight into result_data.
      if (inspect_) inspect_(e);
      if (reply_.kind == Reply::kInt) {
        // Replies are allocated with malloc because ownership leaves this lambda. Some commands
        // pass the same kind of memory on to their caller, and the tests release it with free.
        auto *v = static_cast<int32_t *>(malloc(4));
        *v = reply_.value;
        *result = v;
        *result_size = 4;
      } else if (reply_.kind == Reply::kBytes) {
        // One byte more than the reply is allocated and set to zero, so a reply whose reported
        // size is UINT64_MAX still ends in a terminator and can be read as text.
        char *b = static_cast<char *>(malloc(reply_.bytes.size() + 1));
        memcpy(b, reply_.bytes.data(), reply_.bytes.size());
        b[reply_.bytes.size()] = '\0';
        *result = b;
        *result_size = reply_.size;
      }
      // Zero reports the delivery itself as successful, whatever the script says. A command result
      // such as 7 or 404 therefore comes from the reply value and not from this return.
      return 0;
    });
  }
  void TearDown() override { am_cmd_handler_stop.store(0); }

  // Clearing the record here is what lets a loop expect exactly one delivery per case. Two
  // commands run after a single Script call would add up.
  void Script(const Reply &reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = reply;
    sent_.clear();
  }
  // Returns a copy made under the lock, so the caller can index it freely and a later Script call
  // does not invalidate it.
  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

  TestReceiver receiver_;
  std::mutex mutex_;
  Reply reply_;
  std::vector<Sent> sent_;
  std::function<void(_orvd_event *)> inspect_;
};

// Builds the expected start record byte for byte. The struct is zeroed first because the test
// compares all 64 bytes, including those not set here. Copying at most sizeof - 1 characters keeps
// the id terminated, which is why 60 letters are cut to 47.
std::string ScanRecord(const char *vm, int32_t profile, int32_t scan) {
  orvd_scan_vm_request r = {};
  strncpy(r.vm_id, vm, sizeof r.vm_id - 1);
  r.profile_type = profile;
  r.scan_type = scan;
  return std::string(reinterpret_cast<char *>(&r), sizeof r);
}

// The cancel record is shorter than the start record, 52 bytes, and carries a fixed profile type
// of 2 whatever kind of scan is running.
std::string CancelRecord(const char *vm) {
  orvd_scan_vm_cancel r = {};
  strncpy(r.vm_id, vm, sizeof r.vm_id - 1);
  r.profile_type = 2;
  return std::string(reinterpret_cast<char *>(&r), sizeof r);
}

// The four bytes in the machine's own byte order, as a payload that is a plain 32-bit integer
// appears in memory.
std::string Int4(int32_t v) { return std::string(reinterpret_cast<char *>(&v), 4); }
// Includes the terminating zero, because the commands that send text count it in the payload size:
// "/tmp/p" has 6 characters and is expected as 7 bytes.
std::string Text(const char *t) { return std::string(t, strlen(t) + 1); }

const char kVm[] = "564d-aa11-bb22";
const char kBody[] = "body-bytes";
// Leaves out the terminator, giving 10. Bodies are passed as counted bytes, so a command that
// relied on a terminator would send a different size.
constexpr uint32_t kBodyLen = sizeof kBody - 1;

struct Row {
  const char *name;
  std::function<int()> call;
  Reply reply;
  int rc;
  ORVD_MODULE_ID target, source;
  ORVD_EVENT_ID type;
  std::string payload;
  uint64_t size;
};

TEST_F(Commands, ForwardingRowsSendTheirEventAndPassTheReplyOn) {
  const ORVD_MODULE_ID B = ORVD_MODULE_ID_CMDHANDLER, C = ORVD_MODULE_ID_CORE;
  const std::string body(kBody, kBodyLen);
  std::string long_vm(60, 'v');
  // The inventory request is expected as a fixed record of 1540 bytes with the body at its start:
  // 10 body bytes followed by 1530 zeros.
  std::string inventory = body + std::string(1540 - kBodyLen, '\0');
  // Three kinds of result appear in the rc column. Some commands return the reply, as with 7 or
  // 404. Others ignore it: "stop vm" gets 9, "topn files" -5 and "xdr config" 3, and all three
  // return 0. Without a reply most rows give 0, but "ac config" and "rtim" give -1. The payload
  // also has rules of its own: "topn files" takes the first 6 characters of "/tmp/topn" plus a
  // terminator, "delete" sends a path built from machine and file name, and an empty "ac config"
  // body travels as a null payload of size 0.
  const Row rows[] = {
      {"scheduled", [] { return am_scan_enqueue_scheduled(kVm); }, NoReply(), 0,
       ORVD_MODULE_ID_VMSCAN, B, ORVD_EVENT_VMSCAN_START, ScanRecord(kVm, 3, 2), 64},
      {"manual", [] { return am_scan_enqueue_manual(kVm); }, IntReply(7), 7, ORVD_MODULE_ID_VMSCAN,
       B, ORVD_EVENT_VMSCAN_START, ScanRecord(kVm, 2, 2), 64},
      {"baseline", [] { return im_scan_enqueue_baseline(kVm); }, IntReply(0), 0,
       ORVD_MODULE_ID_VMSCAN, B, ORVD_EVENT_VMSCAN_START, ScanRecord(kVm, 4, 3), 64},
      {"incremental, id cut at 47",
       [&] { return im_scan_enqueue_incremental(long_vm.c_str()); }, NoReply(), 0,
       ORVD_MODULE_ID_VMSCAN, B, ORVD_EVENT_VMSCAN_START, ScanRecord(long_vm.c_str(), 5, 3), 64},
      {"cancel", [] { return am_scan_cancel(kVm); }, IntReply(3), 3, ORVD_MODULE_ID_VMSCAN, B,
       ORVD_EVENT_VMSCAN_CANCEL, CancelRecord(kVm), 52},
      {"stop vm", [] { return am_stop_vm(kVm); }, IntReply(9), 0, ORVD_MODULE_ID_VMSCAN, C,
       ORVD_EVENT_COMMON_STOP_VM, Text(kVm), sizeof kVm},
      {"vmotion save", [] { return am_vmotion_save(kVm); }, NoReply(), 0,
       ORVD_MODULE_ID_DISPATCHER, C, ORVD_EVENT_DISPATCHER_VMOTION_SAVE, Text(kVm), sizeof kVm},
      {"vmotion restore", [] { return am_vmotion_restore(kVm); }, NoReply(), 0,
       ORVD_MODULE_ID_RTSCAN, C, ORVD_EVENT_COMMON_VMOTION_RESTORE, Text(kVm), sizeof kVm},
      {"restore", [] { return am_quarantine_file_restore(kVm, "qf_0001"); }, IntReply(404), 404,
       ORVD_MODULE_ID_SCANENGINE, C, ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE,
       Text("qf_0001"), 8},
      {"delete", [] { return am_quarantine_file_delete(kVm, "a.exe"); }, NoReply(), 0,
       ORVD_MODULE_ID_SCANENGINE, C, ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE,
       Text("../guests/564d-aa11-bb22/quarantined/a.exe"), 43},
      {"sap ability", [] { return am_set_sapscan_ability(1); }, NoReply(), 0, ORVD_MODULE_ID_SAP,
       B, ORVD_EVENT_SAP_SET_SAPSCAN_ABILITY, Int4(1), 4},
      {"self protection", [] { return am_set_self_protection(0); }, IntReply(5), 0,
       ORVD_MODULE_ID_KERNEL_HOOK, B, ORVD_EVENT_KERNEL_HOOK_SELF_PROTECTION, Int4(0), 4},
      {"schedule check", [] { return am_rts_schedule_check(); }, NoReply(), 0,
       ORVD_MODULE_ID_DISPATCHER, B, ORVD_EVENT_DISPATCHER_RTS_SCHEDULE_CHECK, "<null>", 0},
      {"hang test", [] { return am_ipc_hang_test(); }, NoReply(), 0, ORVD_MODULE_ID_IPC, C,
       ORVD_EVENT_IPC_HANG_TEST, "<null>", 0},
      {"topn files", [] { return am_get_rts_topn_scanned_files("/tmp/topn", 6); }, IntReply(-5),
       0, ORVD_MODULE_ID_SCANENGINE, B, ORVD_EVENT_SCANENGINE_GET_TOPN_SCANNNED_FILES,
       Text("/tmp/t"), 7},
      {"topn process", [] { return am_get_rts_topn_busy_process("/tmp/p", 6); }, NoReply(), 0,
       ORVD_MODULE_ID_KERNEL_HOOK, B, ORVD_EVENT_KERNEL_HOOK_GET_TOPN_BUSY_PROCESS,
       Text("/tmp/p"), 7},
      {"topn dirs", [] { return am_get_rts_topn_dir_path("/tmp/d", 6); }, NoReply(), 0,
       ORVD_MODULE_ID_KERNEL_HOOK, B, ORVD_EVENT_KERNEL_HOOK_GET_TOPN_DIR_PATH, Text("/tmp/d"),
       7},
      {"build inventory", [] { return ac_build_inventory(kVm, kBody, kBodyLen); }, IntReply(2),
       2, ORVD_MODULE_ID_AC, B, ORVD_EVENT_AC_BUILD_INVENTORY, inventory, 1540},
      {"rulesets", [] { return ac_set_rulesets(kVm, kBody, kBodyLen); }, IntReply(0), 0,
       ORVD_MODULE_ID_AC, B, ORVD_EVENT_AC_SET_RULESETS, body, kBodyLen},
      {"ac config, no reply", [] { return ac_set_config(kVm, kBody, kBodyLen); }, NoReply(), -1,
       ORVD_MODULE_ID_AC, B, ORVD_EVENT_AC_SET_CONFIG, body, kBodyLen},
      {"ac config, empty body", [] { return ac_set_config(kVm, kBody, 0); }, IntReply(0), 0,
       ORVD_MODULE_ID_AC, B, ORVD_EVENT_AC_SET_CONFIG, "<null>", 0},
      {"rtim", [] { return rtim_set_config(kVm, kBody, kBodyLen); }, IntReply(6), 6,
       ORVD_MODULE_ID_IM, B, ORVD_EVENT_IM_RTIM_SET_CONFIG, body, kBodyLen},
      {"rtim, no reply", [] { return rtim_set_config(kVm, kBody, kBodyLen); }, NoReply(), -1,
       ORVD_MODULE_ID_IM, B, ORVD_EVENT_IM_RTIM_SET_CONFIG, body, kBodyLen},
      {"build baseline sends no body", [] { return im_build_baseline(kVm, kBody, kBodyLen); },
       IntReply(0), 0, ORVD_MODULE_ID_IM, B, ORVD_EVENT_IM_BUILD_BASELINE, "<null>", 0},
      {"scan for changes", [] { return im_scan_for_changes(kVm, kBody, kBodyLen); }, IntReply(1),
       1, ORVD_MODULE_ID_IM, B, ORVD_EVENT_IM_SCAN_FOR_CHANGES, "<null>", 0},
      {"im ruleset", [] { return im_set_ruleset(kVm, kBody, kBodyLen); }, IntReply(0), 0,
       ORVD_MODULE_ID_IM, B, ORVD_EVENT_IM_SET_RULESET, body, kBodyLen},
      {"migrate", [] { return im_migrate_baseline(kVm, kBody, kBodyLen); }, IntReply(0), 0,
       ORVD_MODULE_ID_IM, B, ORVD_EVENT_IM_MIGRATE_BASELINE, body, kBodyLen},
      {"xdr config", [] { return sensor_set_xdr_config(kVm, kBody, kBodyLen); }, IntReply(3), 0,
       ORVD_MODULE_ID_HWRL, B, ORVD_EVENT_HWRL_SET_XDR_CONFIG, body, kBodyLen},
  };
  for (const Row &row : rows) {
    Script(row.reply);
    EXPECT_EQ(row.call(), row.rc) << row.name;
    std::vector<Sent> s = sent();
    // Must stop the test on a mismatch, since the checks below read s[0]. It also shows that a
    // command does not send a second event on the side.
    ASSERT_EQ(s.size(), 1u) << row.name;
    EXPECT_EQ(s[0].target, row.target) << row.name;
    EXPECT_EQ(s[0].source, row.source) << row.name;
    EXPECT_EQ(s[0].type, row.type) << row.name;
    EXPECT_EQ(s[0].payload, row.payload) << row.name;
    EXPECT_EQ(s[0].size, row.size) << row.name;
    // None of these events names a release function of its own, so a command that starts to send
    // memory needing special release will fail here.
    EXPECT_TRUE(s[0].plain_free) << row.name;
  }
}

TEST_F(Commands, RefusedOrUnsafeRequestsSendNothing) {
  std::string long_path = std::string(1100, 'x');
  const struct {
    const char *name;
    // A case has no expected result because refusal looks the same for all of them: -1 and no
    // delivery. The file names refused are empty, "." or "..", or contain a slash, and a slash in
    // the machine id is refused too.
    std::function<int()> call;
  } cases[] = {
      {"restore of ..", [] { return am_quarantine_file_restore(kVm, ".."); }},
      {"restore of a path", [] { return am_quarantine_file_restore(kVm, "../x"); }},
      {"restore of nothing", [] { return am_quarantine_file_restore(kVm, ""); }},
      {"delete of ../", [] { return am_quarantine_file_delete(kVm, "../etc"); }},
      {"delete of .", [] { return am_quarantine_file_delete(kVm, "."); }},
      {"delete in a vm path", [] { return am_quarantine_file_delete("a/b", "f"); }},
      {"topn without path", [] { return am_get_rts_topn_busy_process(nullptr, 5); }},
      {"topn of length 0", [] { return am_get_rts_topn_dir_path("/tmp/x", 0); }},
      {"rtim with empty body", [] { return rtim_set_config(kVm, kBody, 0); }},
      {"sensor command without body",
       [] {
         wxString out;
         return sensor_handle_command(out, nullptr, 0);
       }},
  };
  for (const auto &c : cases) {
    // The scripted answer is a success, so a request that slipped through would return 0. The -1
    // can then come only from the command's own check.
    Script(IntReply(0));
    EXPECT_EQ(c.call(), -1) << c.name;
    EXPECT_TRUE(sent().empty()) << c.name;
  }

  // After the stop every command is refused before anything is sent.
  am_cmd_handler_stop.store(1);
  Script(IntReply(0));
  wxString text;
  std::string json;
  // These five commands reach their results by different routes, among them a text output, a JSON
  // output and the notification store, yet all must test the stop flag first.
  EXPECT_EQ(am_scan_enqueue_manual(kVm), -1);
  EXPECT_EQ(am_update_pattern(), -1);
  EXPECT_EQ(am_get_sensor_activity(text, kBody, kBodyLen), -1);
  EXPECT_EQ(sap_get_status(json), -1);
  EXPECT_EQ(am_notify(kVm, "x", 1), -1);
  // Script is not called between the five commands, so this single check covers the deliveries of
  // all of them.
  EXPECT_TRUE(sent().empty());
}

TEST_F(Commands, LentBodiesStayTheCallersAndRecordsAreHandedOver) {
  char body[] = "lent-request";
  const uint32_t len = sizeof body - 1;
  const struct {
    const char *name;
    // A common shape for the four commands, so that one loop can check them. The machine id and
    // the body are bound inside each lambda.
    std::function<int(void **, size_t *)> call;
    ORVD_MODULE_ID target;
    ORVD_EVENT_ID type;
  } cases[] = {
      {"ac status", [&](void **r, size_t *n) { return ac_get_status(kVm, body, len, r, n); },
       ORVD_MODULE_ID_AC, ORVD_EVENT_AC_GET_STATUS},
      {"running process",
       [&](void **r, size_t *n) { return ac_check_running_process_status(kVm, body, len, r, n); },
       ORVD_MODULE_ID_AC, ORVD_EVENT_AC_CHECK_RUNNING_PROCESS_STATUS},
      {"im status", [&](void **r, size_t *n) { return im_get_status(kVm, body, len, r, n); },
       ORVD_MODULE_ID_IM, ORVD_EVENT_IM_GET_STATUS},
      {"baseline",
       [&](void **r, size_t *n) {
         // im_get_baseline hands back a char pointer, so a local of that type receives it and is
         // then copied into the caller's void pointer. Starting from null keeps the no-reply case
         // visible.
         char *text = nullptr;
         int rc = im_get_baseline(kVm, body, len, &text, n);
         *r = text;
         return rc;
       },
       ORVD_MODULE_ID_IM, ORVD_EVENT_IM_GET_BASELINE},
  };
  for (const auto &c : cases) {
    const void *seen_payload = nullptr;
    // Keeps the address rather than the contents. Comparing it with body below shows that the
    // command passed the caller's own memory and did not make a copy.
    inspect_ = [&](_orvd_event *e) { seen_payload = e->payload; };
    // Size 7 is the six letters of "record" plus the terminator, and the command must report that
    // size unchanged.
    Script(BytesReply("record", 7));
    void *record = nullptr;
    size_t size = 0;
    EXPECT_EQ(c.call(&record, &size), 0) << c.name;
    EXPECT_EQ(seen_payload, body) << c.name;
    std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 1u) << c.name;
    EXPECT_EQ(s[0].target, c.target) << c.name;
    EXPECT_EQ(s[0].type, c.type) << c.name;
    EXPECT_EQ(s[0].size, len) << c.name;
    ASSERT_NE(record, nullptr) << c.name;
    EXPECT_EQ(size, 7u) << c.name;
    EXPECT_STREQ(static_cast<char *>(record), "record") << c.name;
    free(record);  // freed once here: ASan reports a second free

    // Having no reply is not an error for these commands: they return 0 and leave the record
    // pointer null, so a caller has to test the pointer as well as the result.
    Script(NoReply());
    record = nullptr;
    EXPECT_EQ(c.call(&record, &size), 0) << c.name;
    EXPECT_EQ(record, nullptr) << c.name;
  }
  // The last lambda refers to seen_payload, a local of the loop body that no longer exists, so it
  // must be dropped before another delivery could run it.
  inspect_ = nullptr;
  // The body is an array on the stack, so a command that released or overwrote it would show up
  // here or crash earlier.
  EXPECT_STREQ(body, "lent-request");
}

TEST_F(Commands, CopiedRepliesOfInventoryAndMetrics) {
  // 15 is the 14 characters of the text plus its terminator.
  Script(BytesReply("inventory-text", 15));
  char *text = nullptr;
  size_t size = 0;
  EXPECT_EQ(ac_get_inventory(kVm, kBody, kBodyLen, &text, &size), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "inventory-text");
  EXPECT_EQ(sent()[0].payload, std::string(kBody, kBodyLen));
  free(text);

  // The explicit length of 4 is needed because the second byte is zero. Building the string from
  // the literal alone would stop after "m", and the test could not show that metrics are handled
  // as binary data.
  Script(BytesReply(std::string("m\0\1\2", 4), 4));
  char *buffer = nullptr;
  int length = 0;
  EXPECT_EQ(ac_get_metrics(kVm, &buffer, &length), 0);
  ASSERT_EQ(length, 4);
  EXPECT_EQ(std::string(buffer, 4), std::string("m\0\1\2", 4));
  EXPECT_EQ(sent()[0].payload, "<null>");
  free(buffer);

  Script(NoReply());
  // Both pointers were freed above, so they are reset. The checks that follow can then tell an
  // untouched null from a stale address.
  text = nullptr;
  buffer = nullptr;
  EXPECT_EQ(ac_get_inventory(kVm, nullptr, 0, &text, &size), 0);
  EXPECT_EQ(ac_get_metrics(kVm, &buffer, &length), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(Commands, SensorAndRecommendationRepliesFollowTheirSize) {
  const struct {
    const char *name;
    // The reported size decides how a reply is read. UINT64_MAX means up to the terminator, while
    // 3 takes "abc" from "abcdef". A single invalid byte empties the whole output instead of
    // keeping "ab", and no reply leaves the caller's text as it was. The result is 0 in all four
    // cases.
    Reply reply;
    const char *expected;
  } cases[] = {
      {"terminated text", BytesReply("caf\xc3\xa9 ok", UINT64_MAX), "caf\xc3\xa9 ok"},
      {"counted text", BytesReply("abcdef", 3), "abc"},
      {"invalid UTF-8", BytesReply("ab\xff", 3), ""},
      {"no reply", NoReply(), "before"},
  };
  for (const auto &c : cases) {
    for (int which = 0; which < 3; ++which) {
      Script(c.reply);
      wxString out = "before";
      int rc;
      int timeout = 33;
      if (which == 0)
        rc = am_get_sensor_indicator(out, kBody, kBodyLen);
      else if (which == 1)
        rc = am_get_sensor_activity(out, kBody, kBodyLen);
      else
        rc = am_recommendation_scan(kVm, timeout, wxString::FromUTF8("scan this"), out);
      EXPECT_EQ(rc, 0) << c.name << which;
      // Compared as UTF-8 bytes, so the accented character must survive the conversion into
      // wxString and back.
      EXPECT_EQ(std::string(out.utf8_str()), c.expected) << c.name << which;
      std::vector<Sent> s = sent();
      ASSERT_EQ(s.size(), 1u);
      if (which < 2) {
        EXPECT_EQ(s[0].target, ORVD_MODULE_ID_HWRL);
        EXPECT_EQ(s[0].type, which == 0 ? ORVD_EVENT_HWRL_GET_SENSOR_INDICATOR
                                        : ORVD_EVENT_HWRL_GET_SENSOR_ACTIVITY);
        EXPECT_EQ(s[0].payload, std::string(kBody, kBodyLen));
      } else {
        EXPECT_EQ(s[0].target, ORVD_MODULE_ID_RECOMMENDATION);
        EXPECT_EQ(s[0].source, ORVD_MODULE_ID_CORE);
        // For the third command only the size is checked here. The contents of its record are
        // examined separately below, from inside a delivery.
        EXPECT_EQ(s[0].size, 64u);
      }
    }
  }

  // The recommendation record names the machine, the time-out and the lent
  // request text.
  std::string seen_vm, seen_text;
  int seen_timeout = 0;
  // The fields are copied into strings during the delivery, so nothing in the record is read after
  // the command has returned and its request text may be gone.
  inspect_ = [&](_orvd_event *e) {
    auto *r = static_cast<orvd_recommendation_request *>(e->payload);
    seen_vm = r->vm_id;
    seen_timeout = r->timeout;
    seen_text = r->request;
  };
  Script(NoReply());
  wxString out;
  int timeout = 570;
  EXPECT_EQ(am_recommendation_scan(kVm, timeout, wxString::FromUTF8("q\xc3\xa9"), out), 0);
  EXPECT_EQ(seen_vm, kVm);
  EXPECT_EQ(seen_timeout, 570);
  EXPECT_EQ(seen_text, "q\xc3\xa9");

  // The sensor command lends its body and converts the counted bytes.
  char body[] = "cmd";
  const void *seen_payload = nullptr;
  inspect_ = [&](_orvd_event *e) { seen_payload = e->payload; };
  // Five bytes are supplied but 4 are reported, so the output must be "done". Reading on to the
  // terminator would give "done!".
  Script(BytesReply("done!", 4));
  EXPECT_EQ(sensor_handle_command(out, body, 3), 0);
  EXPECT_EQ(seen_payload, body);
  EXPECT_EQ(std::string(out.utf8_str()), "done");
  EXPECT_EQ(sent()[0].type, ORVD_EVENT_HWRL_HANDLE_COMMAND);
  inspect_ = nullptr;
}

TEST_F(Commands, SapStatusPrintsTheSixCounters) {
  // Distinct values show a swapped pair of counters, and the negative last one shows that they are
  // printed as signed numbers.
  int64_t counters[6] = {1, 2, 3, 1700000000, 5, -6};
  Script(BytesReply(std::string(reinterpret_cast<char *>(counters), sizeof counters),
                    sizeof counters));
  std::string json = "old";
  EXPECT_EQ(sap_get_status(json), 0);
  EXPECT_EQ(json,
            "{\"session\":1,\"sessionRejected\":2,\"sessionTotal\":3,\"sessionLastTime\":"
            "1700000000,\"scanTotal\":5,\"scanLastTime\":-6}");
  EXPECT_EQ(sent()[0].target, ORVD_MODULE_ID_SAP);
  EXPECT_EQ(sent()[0].type, ORVD_EVENT_SAP_GET_STATUS);

  // A missing reply and one of 5 bytes, far short of the 48 that six counters need, are both
  // refused. The output is emptied rather than left at "old", so a failed call cannot pass off an
  // earlier status as current.
  for (const Reply &r : {NoReply(), BytesReply("short", 5)}) {
    Script(r);
    json = "old";
    EXPECT_EQ(sap_get_status(json), -1);
    EXPECT_EQ(json, "");
  }
}

TEST_F(Commands, ScanStatusMapsEveryWord) {
  // Words: profile, status, im profile, im status, rc status, flag, sap,
  // driver reason, fallback.
  const struct {
    const char *name;
    bool answer;
    // The rows fix the conversion. Profiles 2 and 3 become scan types 1 and 2, and 4 becomes 0; IM
    // profile 5 becomes 1, while 1 and 9 become 0. A status of 5 is kept, but 6, 7 and -1 turn
    // into 4. Driver reasons 2, 4 and 10 gain 5, giving 7, 9 and 15; 0 and 1 stay as they are, and
    // 11 falls back to 1.
    int32_t words[9];
    int scan_status, scan_type, im_status, rc_status, im_type, reason;
    // Any nonzero word counts as true, as the words 7, 2 and 3 of one row show. The order here
    // differs from the words, where sap comes before fallback.
    bool flag, fallback, sap;
  } cases[] = {
      {"preset", false, {}, 4, 2, 4, 5, 0, 0, false, false, false},
      {"in range", true, {2, 1, 5, 0, 3, 1, 1, 4, 1}, 1, 1, 0, 3, 1, 9, true, true, true},
      {"out of range", true, {4, 6, 9, -1, 7, 0, 0, 11, 0}, 4, 0, 4, 4, 0, 1, false, false, false},
      {"reasons 1 and 10", true, {3, 5, 1, 2, 0, 7, 2, 1, 3}, 5, 2, 2, 0, 0, 1, true, true, true},
      {"reason 10", true, {0, 0, 0, 0, 0, 0, 0, 10, 0}, 0, 0, 0, 0, 0, 15, false, false, false},
      {"reason 2", true, {0, 0, 0, 0, 0, 0, 0, 2, 0}, 0, 0, 0, 0, 0, 7, false, false, false},
  };
  for (const auto &c : cases) {
    std::string seen_vm;
    // This query is answered in place, through the result block the event carries, and not through
    // a reply. That is why the script is NoReply. When answer is false the block is left alone, so
    // the expected numbers are those the command filled in before sending.
    inspect_ = [&](_orvd_event *e) {
      seen_vm = static_cast<char *>(e->payload);
      auto *result = static_cast<EventDispatchResult *>(e->result_data);
      ASSERT_NE(result, nullptr);
      if (c.answer) memcpy(result->data, c.words, sizeof c.words);
    };
    Script(NoReply());
    KxaPluginAm::CAmStatus status;
    EXPECT_EQ(am_scan_get_status(kVm, status), 0) << c.name;
    EXPECT_EQ(seen_vm, kVm);
    EXPECT_EQ(sent()[0].target, ORVD_MODULE_ID_DISPATCHER);
    EXPECT_EQ(sent()[0].type, ORVD_EVENT_DISPATCHER_QUERY_VM);
    EXPECT_EQ(status.m_scanStatus, c.scan_status) << c.name;
    EXPECT_EQ(status.m_scanType, c.scan_type) << c.name;
    EXPECT_EQ(status.m_imScanStatus, c.im_status) << c.name;
    EXPECT_EQ(status.m_rcScanStatus, c.rc_status) << c.name;
    EXPECT_EQ(status.m_imScanType, c.im_type) << c.name;
    EXPECT_EQ(status.m_driverOfflineReason, c.reason) << c.name;
    EXPECT_EQ(status.m_statusFlag, c.flag) << c.name;
    EXPECT_EQ(status.m_driverFallback, c.fallback) << c.name;
    EXPECT_EQ(status.m_sapAdapterOutOfDate, c.sap) << c.name;
    // The presence mark matters apart from the value: a false or zero field must still count as
    // set, also when the module wrote nothing.
    EXPECT_TRUE(status.IsAttributePresent(&status.m_driverFallback)) << c.name;
    EXPECT_TRUE(status.IsAttributePresent(&status.m_scanStatus)) << c.name;
  }

  // A result the answering module spoiled is refused.
  inspect_ = [](_orvd_event *e) {
    // Changes the type the command put in the result block. The data is untouched, so the refusal
    // comes from checking the type alone.
    static_cast<EventDispatchResult *>(e->result_data)->type = 3;
  };
  Script(NoReply());
  KxaPluginAm::CAmStatus status;
  EXPECT_EQ(am_scan_get_status(kVm, status), -1);
  inspect_ = nullptr;
}

TEST_F(Commands, EngineUpdateQueuesTheReloadForTheCore) {
  _orvd_ctx *ctx = get_orvd_ctx();
  Script(NoReply());
  EXPECT_EQ(am_update_engine(), 0);
  // The command queues its event for the core's main loop instead of delivering it, so the test
  // takes the event off the queue itself. The time-out is in microseconds, here five seconds, and
  // a null result means nothing arrived.
  void *popped = g_async_queue_timeout_pop(ctx->main_queue, 5 * G_USEC_PER_SEC);
  ASSERT_NE(popped, nullptr);
  auto *event = static_cast<_orvd_event *>(popped);
  EXPECT_EQ(event->type, ORVD_EVENT_CORE_RELOAD_MODULE);
  EXPECT_EQ(event->source, ORVD_MODULE_ID_CORE);
  ASSERT_EQ(event->payload_size, 4u);
  EXPECT_EQ(*static_cast<uint32_t *>(event->payload), ORVD_MODULE_ID_SCANENGINE);
  // Whoever takes an event off the queue must release it. The pending count checked next is
  // expected to return to 0 after that.
  orvd_event_release(event);
  EXPECT_TRUE(WaitForPending(ctx, 0));
}

TEST_F(Commands, ApplianceStatusFollowsTheModules) {
  KxaPluginAm::CKxvaStatus status;
  EXPECT_EQ(am_get_kxva_status(status), 0);
  // Compared with the module manager's answer at this moment, because whether the modules are
  // ready depends on the process and not on this test.
  EXPECT_EQ(status.m_kxamModulesReady, ModuleMgr::GetInstance().ActiveModulesReady());
  EXPECT_TRUE(status.IsAttributePresent(&status.m_kxamModulesReady));
}

TEST_F(Commands, NotificationsAreKeptOnceUpToAHundredAndMovedInOrder) {
  LogCapture log;
  orvd_log_mask = 0xff;
  // The exact counts in the log lines need a store that starts empty, so this machine id must not
  // be used for notifications by another test.
  const char vm[] = "notify-vm";
  EXPECT_EQ(am_notify(vm, "first", 5), 0);
  EXPECT_EQ(am_notify(vm, "first", 5), 0);
  EXPECT_TRUE(log.contains("vm[notify-vm] notifications before:1 after:1 duplicate:1"));
  EXPECT_EQ(am_notify(vm, "", 0), 0);
  for (int i = 0; i < 98; ++i) {
    std::string t = "text " + std::to_string(i);
    am_notify(vm, t.data(), static_cast<uint32_t>(t.size()));
  }
  // Before this call the store holds "first", the empty text and "text 0" to "text 97", 100 in
  // all. The log counts the new entry before the oldest is dropped, hence 101. The length 6
  // includes the embedded zero, which must be kept.
  EXPECT_EQ(am_notify(vm, "last\0x", 6), 0);  // the 101st: "first" goes
  EXPECT_TRUE(log.contains("before:100 after:101 duplicate:0"));

  std::list<std::string> out = {"mine"};
  EXPECT_EQ(kxam_get_notifications(vm, &out), 0);
  // 100 stored texts plus the "mine" already in the list. The stored ones are placed in front of
  // it, oldest first, so the empty text leads.
  ASSERT_EQ(out.size(), 101u);
  EXPECT_EQ(out.front(), "");
  EXPECT_EQ(*std::next(out.begin()), "text 0");
  EXPECT_EQ(*std::prev(out.end(), 2), std::string("last\0x", 6));
  EXPECT_EQ(out.back(), "mine");

  std::list<std::string> again;
  EXPECT_EQ(kxam_get_notifications(vm, &again), 0);
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(kxam_get_notifications("never-seen", &again), 0);
  EXPECT_TRUE(again.empty());

  // Deleting the machine drops what it still had.
  am_notify(vm, "pending", 7);
  Script(NoReply());
  EXPECT_EQ(am_delete_vm(vm), 0);
  EXPECT_EQ(kxam_get_notifications(vm, &again), 0);
  EXPECT_TRUE(again.empty());
}

// Runs the link builder in <dir>/work beside <dir>/patterns.
class PatternLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The link builder works with paths relative to the current directory, so the test has to
    // change it, and the old one is kept to be restored.
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(mkdir((dir_ / "work").c_str(), 0755), 0);
    ASSERT_EQ(chdir((dir_ / "work").c_str()), 0);
  }
  // The current directory belongs to the whole process, so without this later tests would run
  // inside the scratch directory.
  void TearDown() override { ASSERT_EQ(chdir(saved_), 0); }
  static std::string Link(const char *name) {
    char target[256] = {};
    ssize_t n = readlink(name, target, sizeof target - 1);
    return n < 0 ? std::string("<none>") : std::string(target, n);
  }
  ScratchDir dir_{"kx_patterns"};
  char saved_[PATH_MAX];
};

TEST_F(PatternLinks, OldLinksGoOtherLinksStayAndEveryPatternIsLinked) {
  ASSERT_EQ(mkdir("../patterns", 0755), 0);
  for (const char *name : {"../patterns/p1", "../patterns/p2", "../elsewhere"})
    fclose(fopen(name, "w"));
  // This link points into ../patterns at a file that does not exist, so it must go. The next one
  // points elsewhere and must stay: the target decides, not the name.
  ASSERT_EQ(symlink("../patterns/gone", "gone"), 0);
  ASSERT_EQ(symlink("../elsewhere", "mine"), 0);
  EXPECT_EQ(build_pattern_softlinks(), 0);
  EXPECT_EQ(Link("p1"), "../patterns/p1");
  EXPECT_EQ(Link("p2"), "../patterns/p2");
  EXPECT_EQ(Link("gone"), "<none>");
  EXPECT_EQ(Link("mine"), "../elsewhere");
  // A second run replaces its own links.
  EXPECT_EQ(build_pattern_softlinks(), 0);
  EXPECT_EQ(Link("p1"), "../patterns/p1");
}

TEST_F(PatternLinks, AFileInTheWayStopsAndNoPatternsReturnsZero) {
  ASSERT_EQ(symlink("../patterns/old", "old"), 0);
  // Old links are removed even when there is no pattern directory to build new ones from, and that
  // still counts as success.
  EXPECT_EQ(build_pattern_softlinks(), 0);  // no ../patterns
  EXPECT_EQ(Link("old"), "<none>");

  ASSERT_EQ(mkdir("../patterns", 0755), 0);
  fclose(fopen("../patterns/p1", "w"));
  fclose(fopen("p1", "w"));
  // A regular file already holds the name p1. The builder must report failure and leave the file,
  // because it may replace only its own links.
  EXPECT_EQ(build_pattern_softlinks(), -1);
  struct stat st;
  // lstat looks at the name itself. With stat, a link to the pattern file would also appear as a
  // regular file, and a replaced p1 would go unnoticed.
  ASSERT_EQ(lstat("p1", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
