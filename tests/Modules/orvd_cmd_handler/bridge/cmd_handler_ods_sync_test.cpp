// The on-demand synchronous scan command: the request's JSON into the
// request record, the answer into the reply, and the command's outcomes
// without a real-time scan module.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_handler.h"
#include "cmd_handler_kxam.h"
#include "cmd_handler_ods_sync.h"
#include "log_capture.h"
#include "orvd_payload_records.h"
#include "wx_environment.h"

namespace {

struct RequestDeleter {
  // The record is released by its own free function, so a failed ASSERT that leaves a test early
  // still frees it.
  void operator()(orvd_ods_sync_request *request) const { orvd_event_free_ods_sync_request(request); }
};
using RequestPtr = std::unique_ptr<orvd_ods_sync_request, RequestDeleter>;

std::string Long(size_t n) { return std::string(n, 'p'); }

// One row: the request text and what the record must hold afterwards. The action is the record's
// value, not the number in the JSON, and an empty string in files stands for a slot that holds no
// path.
struct RequestCase {
  std::string text;
  int rc;
  const char *batch;  // nullptr: none kept
  std::string trace;
  int action;
  std::vector<std::string> files;
};

TEST(OdsSyncRequest, ConvertsValidDocumentsAndRefusesEveryFaultyMember) {
  const std::string ok_files = R"("fileLists":["/a","/b c"])";
  // The accepted rows fix the action mapping: 1 gives 25, 2 gives 4, 3 gives 2, 4 gives 3, 5 gives
  // 0, and the unlisted 9 gives 255. In the cut trace id, 46 letters plus two bytes make 48;
  // keeping 47 would split the character, so 46 remain. Rows that expect a null batch show that
  // member names (case included) and types are checked before anything is stored: even a number as
  // the second list item leaves the record empty.
  const RequestCase cases[] = {
      {R"({"batchID":"b1","traceID":"t1","action":1,)" + ok_files + "}", 0, "b1", "t1", 25,
       {"/a", "/b c"}},
      {R"({"batchID":"b","traceID":"t","action":2,"fileLists":[]})", 0, "b", "t", 4, {}},
      {R"({"batchID":"b","traceID":"t","action":3,"fileLists":[]})", 0, "b", "t", 2, {}},
      {R"({"batchID":"b","traceID":"t","action":4,"fileLists":[]})", 0, "b", "t", 3, {}},
      {R"({"batchID":"b","traceID":"t","action":5,"fileLists":[]})", 0, "b", "t", 0, {}},
      {R"({"batchID":"b","traceID":"t","action":9,"fileLists":[]})", 0, "b", "t", 255, {}},
      {R"({"batchID":"b","traceID":")" + Long(60) + R"(","action":1,"fileLists":[]})", 0, "b",
       Long(47), 25, {}},
      // Cut before a two-byte character that would straddle the limit.
      {R"({"batchID":"b","traceID":")" + Long(46) + "\xc3\xa9" + R"(","action":1,"fileLists":[]})",
       0, "b", Long(46), 25, {}},
      {R"({"batchID":"b","traceID":"t","action":1,"fileLists":[")" + Long(1023) + R"("]})", 0, "b",
       "t", 25, {Long(1023)}},
      // Too long an item: the ids and the items before it stay in the record.
      {R"({"batchID":"b","traceID":"t","action":1,"fileLists":["/x",")" + Long(1024) + R"("]})",
       -1, "b", "t", 25, {"/x", ""}},
      {"not json", -1, nullptr, "", 0, {}},
      {"", -1, nullptr, "", 0, {}},
      {R"(["batchID"])", -1, nullptr, "", 0, {}},
      {R"({"traceID":"t","action":1,)" + ok_files + "}", -1, nullptr, "", 0, {}},
      {R"({"batchID":"b","action":1,)" + ok_files + "}", -1, nullptr, "", 0, {}},
      {R"({"batchID":"b","traceID":"t",)" + ok_files + "}", -1, nullptr, "", 0, {}},
      {R"({"batchID":"b","traceID":"t","action":1})", -1, nullptr, "", 0, {}},
      {R"({"batchID":1,"traceID":"t","action":1,)" + ok_files + "}", -1, nullptr, "", 0, {}},
      {R"({"batchID":"b","traceID":null,"action":1,)" + ok_files + "}", -1, nullptr, "", 0, {}},
      {R"({"batchID":"b","traceID":"t","action":"1",)" + ok_files + "}", -1, nullptr, "", 0, {}},
      {R"({"batchID":"b","traceID":"t","action":1,"fileLists":"/a"})", -1, nullptr, "", 0, {}},
      {R"({"batchID":"b","traceID":"t","action":1,"fileLists":["/a",3]})", -1, nullptr, "", 0, {}},
      {R"({"BatchID":"b","traceID":"t","action":1,)" + ok_files + "}", -1, nullptr, "", 0, {}},
  };
  for (const RequestCase &c : cases) {
    // A new record for each row keeps values of the row before from passing as results of this
    // one.
    RequestPtr request(orvd_event_new_ods_sync_request());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(convert_ods_sync_request(request.get(), c.text.c_str()), c.rc) << c.text;
    if (c.batch == nullptr) {
      EXPECT_EQ(request->batch_id, nullptr) << c.text;
    } else {
      EXPECT_STREQ(request->batch_id, c.batch) << c.text;
    }
    EXPECT_EQ(std::string(request->trace_id), c.trace) << c.text;
    EXPECT_EQ(request->action, c.action) << c.text;
    // This must be an ASSERT, because the loop below indexes the record's list by the expected
    // count and would read past a shorter one.
    ASSERT_EQ(request->n_files, c.files.size()) << c.text;
    for (size_t i = 0; i < c.files.size(); ++i) {
      // An item that is too long is counted but not stored: "/x" and 1024 letters give a count of
      // 2 with nothing in the second slot. Null and empty both pass here.
      const char *kept = request->files[i];
      EXPECT_EQ(std::string(kept != nullptr ? kept : ""), c.files[i]) << c.text;
    }
  }
  EXPECT_EQ(convert_ods_sync_request(nullptr, "{}"), -1);
  RequestPtr request(orvd_event_new_ods_sync_request());
  EXPECT_EQ(convert_ods_sync_request(request.get(), nullptr), -1);
}

// Builds one list node with heap copies of the strings, so the literals passed in are not what the
// record later frees. Null arguments stay null, to reach the report's handling of absent strings.
// Nested calls build the list from its tail, and the outermost call returns the head.
orvd_ods_sync_infected_file *Infected(const char *path, const char *name, int type, int action,
                                      const char *quarantine, int code,
                                      orvd_ods_sync_infected_file *next) {
  orvd_ods_sync_infected_file *file = orvd_event_new_ods_sync_infected_file();
  file->path = path != nullptr ? strdup(path) : nullptr;
  file->virus_name = name != nullptr ? strdup(name) : nullptr;
  file->virus_major_type = type;
  file->action = action;
  file->quarantine_id = quarantine != nullptr ? strdup(quarantine) : nullptr;
  file->error_code = code;
  file->next = next;
  return file;
}

TEST(OdsSyncReport, ListsMembersInOrderAndMapsActionsAndCodes) {
  RequestPtr request(orvd_event_new_ods_sync_request());
  request->batch_id = strdup("b7");
  strcpy(request->trace_id, "t7");
  orvd_ods_sync_response *response = orvd_event_new_ods_sync_response();
  response->numOfFileScanned = 9;
  response->numOfFileInfected = 3;
  // The three nodes differ on purpose. Error code 2 is reported as 0 while 3 stays 3; actions 0, 5
  // and 7 become 1, 6 and 0; a quarantine id gains ".qtn", but an absent one stays empty without
  // the suffix.
  response->infected_files = Infected(
      "/v1", "Eicar", 4, 0, "q1", 2,
      Infected(nullptr, nullptr, 1, 5, nullptr, 3, Infected("/v3", "X", 2, 7, "q3", 0, nullptr)));
  EXPECT_EQ(convert_ods_sync_report(0, request.get(), response),
            R"({"errorCode":0,"batchID":"b7","traceID":"t7","numOfFileScanned":9,)"
            R"("numOfFileInfected":3,"infectedFiles":[)"
            R"({"eventType":"am","event":{"path":"/v1","virusName":"Eicar","virusMajorType":4,)"
            R"("action":1,"quarantineID":"q1.qtn","errorCode":0}},)"
            R"({"eventType":"am","event":{"path":"","virusName":"","virusMajorType":1,)"
            R"("action":6,"quarantineID":"","errorCode":3}},)"
            R"({"eventType":"am","event":{"path":"/v3","virusName":"X","virusMajorType":2,)"
            R"("action":0,"quarantineID":"q3.qtn","errorCode":0}}]})");
  // The converter leaves the response with its caller, so it is freed here, together with the
  // nodes linked to it.
  orvd_event_free_ods_sync_response(response);

  // Pairs of record action and reported action. 25, 4, 2 and 3 turn back into the request's 1, 2,
  // 3 and 4, but 0 is reported as 1 although a request's 5 is stored as 0. Values without a
  // mapping, such as 1 and -1, give 0.
  const int actions[][2] = {{0, 1}, {25, 1}, {2, 3}, {3, 4}, {4, 2}, {5, 6}, {1, 0}, {-1, 0}};
  for (const auto &pair : actions) {
    orvd_ods_sync_response *one = orvd_event_new_ods_sync_response();
    one->infected_files = Infected("/p", "n", 0, pair[0], nullptr, 0, nullptr);
    std::string text = convert_ods_sync_report(0, nullptr, one);
    // The comma ends the number in the searched text, so an expected 1 cannot match a longer
    // number such as 10.
    EXPECT_NE(text.find("\"action\":" + std::to_string(pair[1]) + ","), std::string::npos)
        << pair[0] << " " << text;
    orvd_event_free_ods_sync_response(one);
  }
  // Without a request both ids are left out, and without a response the counters are 0 and the
  // list is empty, so the reader still gets a complete object.
  EXPECT_EQ(convert_ods_sync_report(255, nullptr, nullptr),
            R"({"errorCode":255,"numOfFileScanned":0,"numOfFileInfected":0,"infectedFiles":[]})");
}

// Runs the command and returns its reply as UTF-8. The command itself must return 0 whatever
// happens, since failures are told by errorCode inside the reply; the preset "unset" would show up
// if the reply were not written.
std::string SyncScan(const std::string &body, const char *vm = "vm-1") {
  wxString reply = "unset";
  wxString request = wxString::FromUTF8(body.data(), body.size());
  EXPECT_EQ(am_scan_sync_manual(vm, request, reply), 0);
  return std::string(reply.utf8_str());
}

TEST(OdsSyncCommand, ReportsEveryOutcomeInsideTheReply) {
  LogCapture log;
  orvd_log_mask = 0xff;
  // The stop flag is global to the process; left at 1 by another test, it would turn the first
  // answers into 247.
  am_cmd_handler_stop.store(0);
  const std::string valid = R"({"batchID":"b","traceID":"t","action":1,"fileLists":["/a"]})";
  // No real-time scan module runs in this process.
  EXPECT_EQ(SyncScan(valid), R"({"errorCode":251,"batchID":"b","traceID":"t","numOfFileScanned":0,)"
                        R"("numOfFileInfected":0,"infectedFiles":[]})");
  EXPECT_TRUE(log.contains("cmd_handler - start_am_scan_sync doing"));
  EXPECT_TRUE(log.contains("cmd_handler - start_am_scan_sync(0000-0000-0000)  failed: 251"));
  EXPECT_TRUE(log.contains("am_scan_sync_manual('vm-1') with request " +
                           std::to_string(valid.size()) + " bytes"));
  // The missing action is found before the ids are stored. The null batch id is therefore left out
  // of the reply, while the trace id, an array inside the record, appears as an empty string.
  EXPECT_EQ(SyncScan(R"({"batchID":"b","traceID":"t","fileLists":[]})"),
            R"({"errorCode":254,"traceID":"","numOfFileScanned":0,"numOfFileInfected":0,)"
            R"("infectedFiles":[]})");
  EXPECT_TRUE(log.contains("convert_ods_sync_request() failed"));
  // The same code 254, but this request fails later, while its paths are copied, so both ids are
  // already in the record and reach the reply.
  EXPECT_EQ(SyncScan(R"({"batchID":"b","traceID":"t","action":1,"fileLists":[")" + Long(1024) + "\"]}"),
            R"({"errorCode":254,"batchID":"b","traceID":"t","numOfFileScanned":0,)"
            R"("numOfFileInfected":0,"infectedFiles":[]})");

  am_cmd_handler_stop.store(1);
  // The stop check comes before the request is read: the body is valid, yet its ids are missing
  // from the answer.
  EXPECT_EQ(SyncScan(valid),
            R"({"errorCode":247,"numOfFileScanned":0,"numOfFileInfected":0,"infectedFiles":[]})");
  EXPECT_TRUE(log.contains("cmd_handler - Ingore am_scan_sync_manual() since ORVD is not at ready "
                           "state"));
  // The 79 bytes are the length of the 247 answer expected above, so a change to that text changes
  // this number too.
  EXPECT_TRUE(log.contains("am_scan_sync_manual('vm-1') return with response 79 bytes cause kx_am "
                           "is going to shutdown"));
  am_cmd_handler_stop.store(0);
}

}  // namespace
