// Request dispatch over recording command operations: which operation each
// code reaches, with which arguments, and how its output becomes the
// response's text or binary part.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_handler.h"
#include "cmd_handler_config.h"
#include "cmd_handler_kxam.h"
#include "log_capture.h"
#include "metrics_event.h"
#include "status_requests.h"
#include "wx_environment.h"

// The command server's flag; the server itself is not linked here.
std::atomic<int> am_cmd_handler_stop{0};
// Code 18's operation receives this value as its timeout. The fixture does not reset it, so a test
// that changes it has to put 0 back.
int timeoutEpsecScanRequest = 0;

namespace {

// One recorded invocation. vm is empty both for an operation that takes no VM and for a null VM
// pointer, so the two cannot be told apart from a Call.
struct Call {
  std::string op;
  std::string vm;
  std::string body;  // "<null>" for a null body
  // Filled by the operations with an int argument: the timeout of code 18 and the enable switch of
  // codes 20 and 41. It stays 0 elsewhere.
  int value = 0;
};

// What the next operation answers.
struct Answer {
  // Handed back through record(), so one assignment sets the result of whichever operation the
  // next request reaches.
  int rc = 0;
  std::string text;             // wxString and std::string replies
  std::string reply;            // 25, 47: text bytes; 28, 30, 45: record; 29: buffer
  bool reply_given = false;     // a null reply otherwise
  // Kept apart from reply.size() so a case can claim a size of 0 for a buffer that does hold text.
  size_t reply_size = 0;        // the size the operation reports
};

// Grows by one entry per operation reached; an unchanged size after a dispatch shows that the
// request was refused before any operation.
std::vector<Call> calls;
Answer answer;

// Built from pointer and length, so NUL bytes inside a body survive. A null body gets its own
// marker because an empty string would look the same as a body of length zero.
std::string bytes(const char *body, uint32_t len) {
  return body ? std::string(body, len) : std::string("<null>");
}

// The recorders below end here, passing __func__ as op. The tests compare op with the function's
// name as a string, so renaming an operation means changing those strings too. A null vm is turned
// into "" because a std::string cannot be built from a null pointer.
int record(const char *op, const char *vm, const std::string &body, int value = 0) {
  calls.push_back({op, vm ? vm : "", body, value});
  return answer.rc;
}

// Allocated with malloc because Dispatch releases the binary part with free(). The spare byte is
// left unset, so "abcd" reported with size 4 has no terminator behind it that a reader could count
// on; it also keeps the request above zero bytes for an empty reply.
char *reply_copy() {
  if (!answer.reply_given) return nullptr;
  char *copy = static_cast<char *>(malloc(answer.reply.size() + 1));
  memcpy(copy, answer.reply.data(), answer.reply.size());
  return copy;
}

}  // namespace

// The reply is filled before the call is recorded and whatever answer.rc says, so a text missing
// from the outcome can only have been dropped by the dispatcher.
int cmd_handler_store_global_config(const char *body, uint32_t len, std::string &reply) {
  reply = answer.text;
  return record(__func__, nullptr, bytes(body, len));
}
int cmd_handler_store_vm_config(const char *vm, const char *body, uint32_t len) {
  return record(__func__, vm, bytes(body, len));
}
// Operations that take nothing but a VM record an empty body; the plain-code table marks them body
// = false and does not compare it.
int am_scan_enqueue_scheduled(const char *vm) { return record(__func__, vm, ""); }
int am_scan_enqueue_manual(const char *vm) { return record(__func__, vm, ""); }
int am_scan_sync_manual(const char *vm, const wxString &request, wxString &reply) {
  // FromUTF8 gives an empty string for bytes that are not valid UTF-8, so answer.text has to be
  // valid for the reply to arrive at all.
  reply = wxString::FromUTF8(answer.text.c_str());
  return record(__func__, vm, std::string(request.utf8_str()));
}
int am_scan_cancel(const char *vm) { return record(__func__, vm, ""); }
// The status object is left exactly as the dispatcher made it. The object reply test relies on
// that: it expects the printing of a default-constructed object.
int am_scan_get_status(const char *vm, KxaPluginAm::CAmStatus &) { return record(__func__, vm, ""); }
int am_update_engine() { return record(__func__, nullptr, ""); }
int am_update_pattern() { return record(__func__, nullptr, ""); }
int am_get_kxva_status(KxaPluginAm::CKxvaStatus &) { return record(__func__, nullptr, ""); }
int am_delete_vm(const char *vm) { return record(__func__, vm, ""); }
int am_stop_vm(const char *vm) { return record(__func__, vm, ""); }
int am_vmotion_save(const char *vm) { return record(__func__, vm, ""); }
int am_vmotion_restore(const char *vm) { return record(__func__, vm, ""); }
int im_scan_enqueue_baseline(const char *vm) { return record(__func__, vm, ""); }
int im_scan_enqueue_incremental(const char *vm) { return record(__func__, vm, ""); }
// qid goes straight into a std::string, which needs a non-null pointer. The empty-name case
// therefore also requires the dispatcher to turn a null body into an empty text.
int am_quarantine_file_restore(const char *vm, const char *qid) { return record(__func__, vm, qid); }
int am_recommendation_scan(const char *vm, int &timeout, const wxString &request, wxString &reply) {
  reply = wxString::FromUTF8(answer.text.c_str());
  return record(__func__, vm, std::string(request.utf8_str()), timeout);
}
int am_notify(const char *vm, const char *body, uint32_t len) {
  return record(__func__, vm, bytes(body, len));
}
// The switch lands in value, not in body, so the test sees the decoded int and not the bytes it
// came from.
int am_set_sapscan_ability(int enable) { return record(__func__, nullptr, "", enable); }
int am_get_metrics(KxaPluginAm::CMetricsEvent &) { return record(__func__, nullptr, ""); }
int am_rts_schedule_check() { return record(__func__, nullptr, ""); }
int ac_build_inventory(const char *vm, const char *body, uint32_t len) {
  return record(__func__, vm, bytes(body, len));
}
// Text and size are answered separately: size is whatever the case claims, which lets the tests
// check that the dispatcher stays within it even when the buffer has no NUL.
int ac_get_inventory(const char *vm, const char *body, uint32_t len, char **text, size_t *size) {
  *text = reply_copy();
  *size = answer.reply_size;
  return record(__func__, vm, bytes(body, len));
}
int ac_set_rulesets(const char *vm, const char *body, uint32_t len) {
  return record(__func__, vm, bytes(body, len));
}
int ac_set_config(const char *vm, const char *body, uint32_t len) {
  return record(__func__, vm, bytes(body, len));
}
int ac_get_status(const char *vm, const char *body, uint32_t len, void **out, size_t *size) {
  *out = reply_copy();
  *size = answer.reply_size;
  return record(__func__, vm, bytes(body, len));
}
// The length is an int here, unlike the size_t of the other buffer operations, hence the cast; the
// tests use only 0 and 5.
int ac_get_metrics(const char *vm, char **buffer, int *length) {
  *buffer = reply_copy();
  *length = static_cast<int>(answer.reply_size);
  return record(__func__, vm, "");
}
int ac_check_running_process_status(const char *vm, const char *body, uint32_t len, void **out,
                                    size_t *size) {
  *out = reply_copy();
  *size = answer.reply_size;
  return record(__func__, vm, bytes(body, len));
}
int am_get_sensor_indicator(wxString &reply, const char *body, uint32_t len) {
  reply = wxString::FromUTF8(answer.text.c_str());
  return record(__func__, nullptr, bytes(body, len));
}
int am_get_sensor_activity(wxString &reply, const char *body, uint32_t len) {
  reply = wxString::FromUTF8(answer.text.c_str());
  return record(__func__, nullptr, bytes(body, len));
}
int rtim_set_config(const char *vm, const char *body, uint32_t len) {
  return record(__func__, vm, bytes(body, len));
}
int sensor_set_xdr_config(const char *vm, const char *body, uint32_t len) {
  return record(__func__, vm, bytes(body, len));
}
// This and the next two take a body but no VM, so their rows in the plain-code table say vm =
// false and body = true.
int am_get_rts_topn_scanned_files(const char *body, uint32_t len) {
  return record(__func__, nullptr, bytes(body, len));
}
int am_get_rts_topn_busy_process(const char *body, uint32_t len) {
  return record(__func__, nullptr, bytes(body, len));
}
int am_get_rts_topn_dir_path(const char *body, uint32_t len) {
  return record(__func__, nullptr, bytes(body, len));
}
int am_ipc_hang_test() { return record(__func__, nullptr, ""); }
int sensor_handle_command(wxString &reply, const char *body, uint32_t len) {
  reply = wxString::FromUTF8(answer.text.c_str());
  return record(__func__, nullptr, bytes(body, len));
}
int am_set_self_protection(int enable) { return record(__func__, nullptr, "", enable); }
int im_build_baseline(const char *vm, const char *body, uint32_t len) {
  return record(__func__, vm, bytes(body, len));
}
int im_scan_for_changes(const char *vm, const char *body, uint32_t len) {
  return record(__func__, vm, bytes(body, len));
}
int im_set_ruleset(const char *vm, const char *body, uint32_t len) {
  return record(__func__, vm, bytes(body, len));
}
int im_get_status(const char *vm, const char *body, uint32_t len, void **out, size_t *size) {
  *out = reply_copy();
  *size = answer.reply_size;
  return record(__func__, vm, bytes(body, len));
}
int im_migrate_baseline(const char *vm, const char *body, uint32_t len) {
  return record(__func__, vm, bytes(body, len));
}
int im_get_baseline(const char *vm, const char *body, uint32_t len, char **text, size_t *size) {
  *text = reply_copy();
  *size = answer.reply_size;
  return record(__func__, vm, bytes(body, len));
}
// The reply is set on failure as well, so the empty text expected for a failed code 48 shows the
// dispatcher withholding it.
int sap_get_status(std::string &reply) {
  reply = answer.text;
  return record(__func__, nullptr, "");
}
int am_quarantine_file_delete(const char *vm, const char *name) {
  return record(__func__, vm, name);
}
// C linkage, unlike the other operations here: the symbol name has to match the declaration the
// dispatcher was compiled against.
extern "C" int am_stop_process() { return record(__func__, nullptr, ""); }

namespace {

// One dispatch and what came out of it.
struct Outcome {
  int rc;
  std::string text;
  std::string binary;
  // Tells a null binary pointer from a binary part of length zero, which both leave the binary
  // string empty.
  bool has_binary;
};

// Runs one request through do_rq and copies the result out. With null_body the pointer is null but
// the length is still body.size(), so callers pass an empty body along with it.
Outcome Dispatch(uint32_t code, const std::string &body, const char *vm = "vm-1",
                 bool null_body = false) {
  // Zeroed first: strncpy copies at most one byte less than the field, and the zero left at the
  // end terminates an id of any length.
  KxAmRqHdr hdr{};
  hdr.code = code;
  strncpy(hdr.vm_id, vm, sizeof(hdr.vm_id) - 1);
  std::string text;
  // Starts as null, so a code that produces no binary part leaves has_binary false.
  char *bin = nullptr;
  int bin_len = 0;
  int rc = do_rq(hdr, null_body ? nullptr : body.data(), static_cast<uint32_t>(body.size()), text,
                 &bin, &bin_len);
  Outcome out{rc, text, bin ? std::string(bin, static_cast<size_t>(bin_len)) : "", bin != nullptr};
  // The caller owns the binary part. It is copied into the Outcome before this, and free() accepts
  // the null of a request without one.
  free(bin);
  return out;
}

class DoRq : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    // Back to result 0, empty texts and a null reply, so a case sets only what it needs.
    answer = Answer();
  }
  const Call &Last() {
    // Returned when nothing was recorded, because back() on an empty vector is undefined; a failed
    // comparison then prints "<no call>".
    static const Call none{"<no call>", "", "", 0};
    return calls.empty() ? none : calls.back();
  }
};

// Codes whose reply is the result alone: the operation, and whether it gets
// the VM and the body as they came.
TEST_F(DoRq, PlainCodesReachTheirOperationWithVmAndBody) {
  struct Row {
    uint32_t code;
    const char *op;
    // False for vm or body means the value is not compared, not that it must be empty.
    bool vm;
    bool body;
  };
  const Row rows[] = {
      {2, "cmd_handler_store_vm_config", true, true},
      {3, "am_scan_enqueue_scheduled", true, false},
      {4, "am_scan_enqueue_manual", true, false},
      {6, "am_scan_cancel", true, false},
      {8, "am_update_engine", false, false},
      {9, "am_update_pattern", false, false},
      {11, "am_delete_vm", true, false},
      {12, "am_stop_vm", true, false},
      {13, "am_vmotion_save", true, false},
      {14, "am_vmotion_restore", true, false},
      {15, "im_scan_enqueue_baseline", true, false},
      {16, "im_scan_enqueue_incremental", true, false},
      {19, "am_notify", true, true},
      {23, "am_rts_schedule_check", false, false},
      {24, "ac_build_inventory", true, true},
      {26, "ac_set_rulesets", true, true},
      {27, "ac_set_config", true, true},
      {33, "am_stop_process", false, false},
      {34, "rtim_set_config", true, true},
      {35, "sensor_set_xdr_config", true, true},
      {36, "am_get_rts_topn_scanned_files", false, true},
      {37, "am_get_rts_topn_busy_process", false, true},
      {38, "am_get_rts_topn_dir_path", false, true},
      {39, "am_ipc_hang_test", false, false},
      {42, "im_build_baseline", true, true},
      {43, "im_scan_for_changes", true, true},
      {44, "im_set_ruleset", true, true},
      {46, "im_migrate_baseline", true, true},
  };
  // Neither 0 nor -1, so the check on out.rc shows the operation's own result passing through
  // unchanged.
  answer.rc = 7;
  answer.text = "ignored";
  for (const Row &row : rows) {
    SCOPED_TRACE(row.code);
    // Cleared for each row, so the size check of 1 counts this dispatch alone.
    calls.clear();
    // The length is spelled out because the literal alone would end at its NUL and give the
    // one-byte body "a".
    Outcome out = Dispatch(row.code, std::string("a\0b", 3));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(Last().op, row.op);
    EXPECT_EQ(out.rc, 7);
    if (row.vm) {
      EXPECT_EQ(Last().vm, "vm-1");
    }
    if (row.body) {
      EXPECT_EQ(Last().body, std::string("a\0b", 3));
    }
    EXPECT_TRUE(out.text.empty());
    EXPECT_FALSE(out.has_binary);
  }
  // An empty request reaches the operation as a null body.
  Dispatch(19, "", "vm-1", true);
  EXPECT_EQ(Last().body, "<null>");
}

TEST_F(DoRq, GlobalConfigurationRepliesWithItsText) {
  answer.text = "UpdateComponent";
  Outcome out = Dispatch(1, "<AmGlobalConfig/>");
  EXPECT_EQ(Last().op, "cmd_handler_store_global_config");
  EXPECT_EQ(Last().body, "<AmGlobalConfig/>");
  EXPECT_EQ(out.text, "UpdateComponent");
}

TEST_F(DoRq, QuarantineNamesArriveAsNewTextEndingAtTheFirstNul) {
  struct Case {
    std::string body;
    std::string seen;
  };
  // The five bytes "ab\0cd" must be seen as "ab". Without the explicit 5 the string would already
  // be "ab" before the dispatch and the case would prove nothing.
  const Case cases[] = {{"0123456789", "0123456789"}, {std::string("ab\0cd", 5), "ab"}, {"", ""}};
  for (uint32_t code : {17u, 49u}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.seen);
      Outcome out = Dispatch(code, c.body, "vm-9", c.body.empty());
      EXPECT_EQ(Last().op, code == 17 ? "am_quarantine_file_restore" : "am_quarantine_file_delete");
      EXPECT_EQ(Last().vm, "vm-9");
      EXPECT_EQ(Last().body, c.seen);
      EXPECT_EQ(out.rc, 0);
    }
  }
}

TEST_F(DoRq, SwitchesTakeAFourByteIntAndRefuseShortBodies) {
  LogCapture log;
  orvd_log_mask = 0xff;
  for (uint32_t code : {20u, 41u}) {
    SCOPED_TRACE(code);
    calls.clear();
    int one = 1;
    // Four bytes of the int in host order and five of "extra" make a 9-byte body: the first four
    // are taken and the surplus is no error.
    Outcome out = Dispatch(code, std::string(reinterpret_cast<char *>(&one), 4) + "extra");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(Last().op, code == 20 ? "am_set_sapscan_ability" : "am_set_self_protection");
    EXPECT_EQ(Last().value, 1);
    EXPECT_EQ(out.rc, 0);
    // Three bytes are one short of an int. answer.rc is 0 here, so the -1 comes from the
    // dispatcher.
    EXPECT_EQ(Dispatch(code, "abc").rc, -1);
    EXPECT_EQ(Dispatch(code, "", "", true).rc, -1);
    // Still the single call of the full body: neither refused request reached the operation.
    EXPECT_EQ(calls.size(), 1u);
  }
  // The expected text stops after "0x" because the address differs from run to run. The null body
  // further down prints as "(nil)", with enable shown as 0.
  EXPECT_TRUE(log.contains("[AMCMDIPC] do_rq(SAPSCAN_ABILITY) -- set enable to (valid:0x"));
  EXPECT_TRUE(log.contains("(enable:1)"));
  EXPECT_TRUE(log.contains("[AMCMDIPC] do_rq(SELF_PROTECTION) -- set enable to (valid:(nil)), "
                           "(enable:0)"));
}

TEST_F(DoRq, TextRepliesAreWrittenWhateverTheResultExceptSapStatus) {
  struct Row {
    uint32_t code;
    const char *op;
  };
  const Row rows[] = {{5, "am_scan_sync_manual"},     {18, "am_recommendation_scan"},
                      {31, "am_get_sensor_indicator"}, {32, "am_get_sensor_activity"},
                      {40, "sensor_handle_command"}};
  // The accented letter is two bytes in UTF-8, so a conversion through another encoding on the way
  // to or from wxString would change the text.
  answer.text = "r\xC3\xA9ply";
  timeoutEpsecScanRequest = 45;
  for (int rc : {0, -1}) {
    answer.rc = rc;
    for (const Row &row : rows) {
      SCOPED_TRACE(row.code);
      Outcome out = Dispatch(row.code, "{\"q\":\"\xC3\xA9\"}");
      EXPECT_EQ(Last().op, row.op);
      EXPECT_EQ(Last().body, "{\"q\":\"\xC3\xA9\"}");
      EXPECT_EQ(out.rc, rc);
      EXPECT_EQ(out.text, answer.text);
    }
  }
  // Sent again because the last recorded call of the loop belongs to code 40, whose value is 0.
  Dispatch(18, "x");
  EXPECT_EQ(Last().value, 45);
  timeoutEpsecScanRequest = 0;

  answer.text = "{\"session\":1}";
  answer.rc = 0;
  EXPECT_EQ(Dispatch(48, "").text, answer.text);
  // Same text, failing result: unlike the five codes above, code 48 sends its text only with
  // result 0.
  answer.rc = -1;
  Outcome refused = Dispatch(48, "");
  EXPECT_EQ(refused.rc, -1);
  EXPECT_TRUE(refused.text.empty());
}

TEST_F(DoRq, ObjectRepliesArePrintedOnlyOnSuccess) {
  std::string status, kxva, metrics;
  ASSERT_TRUE(KxaPluginAm::CAmStatus().ToUTF8(&status, 0, false));
  ASSERT_TRUE(KxaPluginAm::CKxvaStatus().ToUTF8(&kxva, 0, false));
  // The metrics object is printed with true as its last argument, the two before it with false.
  // The expected texts must use the same arguments as the dispatcher or they will not compare
  // equal.
  ASSERT_TRUE(KxaPluginAm::CMetricsEvent().ToUTF8(&metrics, 0, true));
  struct Row {
    uint32_t code;
    const char *op;
    std::string printed;
  };
  const Row rows[] = {{7, "am_scan_get_status", status},
                      {10, "am_get_kxva_status", kxva},
                      {22, "am_get_metrics", metrics}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.code);
    answer.rc = 0;
    Outcome out = Dispatch(row.code, "");
    EXPECT_EQ(Last().op, row.op);
    EXPECT_EQ(out.text, row.printed);
    EXPECT_FALSE(out.text.empty());
    // A positive result counts as failure too: only 0 lets the printed object through.
    answer.rc = 3;
    out = Dispatch(row.code, "");
    EXPECT_EQ(out.rc, 3);
    EXPECT_TRUE(out.text.empty());
  }
}

TEST_F(DoRq, ReturnedTextsAreMeasuredWithinTheirSizeAndSentWithTheirNul) {
  struct Case {
    const char *what;
    std::string reply;
    bool given;
    size_t size;
    bool sent;
    std::string binary;
  };
  // For "NUL inside", ab\0zz has its first NUL at index 2, so 3 bytes go out and the rest is cut.
  // "abcd" with size 4 has none, so 4 characters and an added NUL make 5. Size zero sends nothing
  // although the pointer is not null.
  const Case cases[] = {
      {"three characters", std::string("abc\0", 4), true, 4, true, std::string("abc\0", 4)},
      {"NUL inside", std::string("ab\0zz", 5), true, 5, true, std::string("ab\0", 3)},
      {"no NUL within size", "abcd", true, 4, true, std::string("abcd\0", 5)},
      {"size zero", "abc", true, 0, false, ""},
      {"null text", "", false, 0, false, ""},
  };
  for (uint32_t code : {25u, 47u}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(code) + " " + c.what);
      answer.reply = c.reply;
      answer.reply_given = c.given;
      answer.reply_size = c.size;
      Outcome out = Dispatch(code, "req");
      EXPECT_EQ(Last().op, code == 25 ? "ac_get_inventory" : "im_get_baseline");
      EXPECT_EQ(Last().body, "req");
      EXPECT_EQ(out.has_binary, c.sent);
      EXPECT_EQ(out.binary, c.binary);
    }
  }
}

TEST_F(DoRq, RecordsAreSentAsLongAsTheirOwnLengthFieldWithinTheirSize) {
  struct Row {
    uint32_t code;
    const char *op;
    // Byte offset of the 4-byte length field inside the record; it differs for each of the three
    // codes.
    size_t length_at;
  };
  const Row rows[] = {{28, "ac_get_status", 56},
                      {30, "ac_check_running_process_status", 8},
                      {45, "im_get_status", 52}};
  struct Case {
    const char *what;
    size_t size;
    uint32_t declared;
    size_t sent;  // 0: nothing
  };
  for (const Row &row : rows) {
    // Built per row because two sizes depend on length_at. For code 28 the field covers bytes 56
    // to 59: a 60-byte record holds it and sends the declared 2 bytes, a 59-byte one lacks its
    // last byte and sends nothing. A declared 1000 is cut to the 64 bytes there are.
    const Case cases[] = {
        {"declared length", 64, 60, 60},
        {"longer than the record", 64, 1000, 64},
        {"zero length", 64, 0, 0},
        {"field just inside", row.length_at + 4, 2, 2},
        {"field outside", row.length_at + 3, 2, 0},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(row.code) + " " + c.what);
      std::string record(c.size, '\x5a');
      // Skipped when the field does not fit, since the copy would run past the end of the string;
      // the record then holds only filler.
      if (c.size >= row.length_at + 4) memcpy(&record[row.length_at], &c.declared, 4);
      answer.reply = record;
      answer.reply_given = true;
      answer.reply_size = c.size;
      Outcome out = Dispatch(row.code, "req");
      EXPECT_EQ(Last().op, row.op);
      EXPECT_EQ(Last().body, "req");
      EXPECT_EQ(out.binary.size(), c.sent);
      EXPECT_EQ(out.has_binary, c.sent != 0);
      if (c.sent) {
        // The bytes are sent from the record's start, so the length field itself is included
        // whenever the declared length reaches it.
        EXPECT_EQ(out.binary, record.substr(0, c.sent));
      }
    }
  }
}

TEST_F(DoRq, MetricsBufferGoesWithItsLengthAndNothingForLengthZero) {
  // The NUL at index 1 shows that the reported length decides what is sent, not the first NUL as
  // for codes 25 and 47.
  answer.reply = std::string("m\0etr", 5);
  answer.reply_given = true;
  answer.reply_size = 5;
  Outcome out = Dispatch(29, "");
  EXPECT_EQ(Last().op, "ac_get_metrics");
  EXPECT_EQ(out.binary, answer.reply);
  // The buffer is still given, so it is the zero length alone that suppresses the binary part.
  answer.reply_size = 0;
  EXPECT_FALSE(Dispatch(29, "").has_binary);
}

}  // namespace
