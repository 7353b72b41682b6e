// Detection documents: scan results and behaviour-monitoring reports as the
// agent's attributes, and the handlers sending one document per detection on
// the "am" socket of a listener of the test's own.
#include <glib.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_handler_am_event.h"
#include "cmd_handler_am_event_ipc.h"
#include "cmd_handler_events.h"
#include "log_capture.h"
#include "orvd_time.h"
#include "scratch_dir.h"
#include "wx_environment.h"

using KxaPluginAm::CSqlAmEvent;
using KxaPluginAm::CSqlVandrelEvent;

namespace {

// Turns scan and behaviour records into XML documents, reads the attributes back as a map, and
// checks what the handlers put on a Unix socket. A conversion test takes a complete record from
// RealtimeResult or BmReport, changes the fields it is about and compares the printed attributes,
// so a missing or an extra one shows. The sending tests share a directory, a listener and one
// connection through static members. Their order matters: the failure test needs the time before
// Listen, and each later test must read every document it caused, or the next one would receive
// it.
typedef std::map<std::string, std::string> Attrs;

// The attributes the document prints, which are the ones marked present.
Attrs AttributesOf(const std::string &xml) {
  // Values are taken as printed, up to the next quote, so an escaped character would stay escaped
  // in the map.
  Attrs attrs;
  std::regex attribute("([A-Za-z0-9]+)=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), attribute);
       it != std::sregex_iterator(); ++it)
    attrs[(*it)[1]] = (*it)[2];
  return attrs;
}

// Going through the printed form, and not through the object's fields, tests what a receiver would
// get, including which attributes are left out.
Attrs AttributesOf(const KxaCore::XMLObject &object) {
  std::string xml;
  EXPECT_TRUE(object.ToUTF8(&xml, 0, false));
  return AttributesOf(xml);
}

// Lets unique_ptr release a record through its own free function, which takes the texts and
// detections hung on it along. Tests must therefore attach heap memory and never literals.
struct ResultDeleter {
  void operator()(orvd_scan_result *result) const { orvd_event_free_scan_result(result); }
};
typedef std::unique_ptr<orvd_scan_result, ResultDeleter> Result;

// Appends a detection to the record, which then owns it, and returns it so that a test can change
// single fields. Head and tail are both kept up to date, since an empty list has neither.
orvd_scan_virus_info *AddDetection(orvd_scan_result *result, const char *name) {
  auto *detection = static_cast<orvd_scan_virus_info *>(calloc(1, sizeof(orvd_scan_virus_info)));
  // One byte less than the field is copied, and calloc has zeroed the rest, so a long name is cut
  // but still terminated.
  strncpy(detection->name, name, sizeof(detection->name) - 1);
  detection->kind = 1;
  // 255 is neither 3 nor 4, the member actions that can replace the file's own, so a plain
  // detection reports the file's actions.
  detection->action_1st = 255;
  detection->action_2nd = 255;
  if (result->virus_info_tail)
    result->virus_info_tail->next = detection;
  else
    result->virus_info_head = detection;
  result->virus_info_tail = detection;
  ++result->nr_virus_info;
  return detection;
}

// A real-time virus found in /data/x.exe, quarantined, with one detection.
Result RealtimeResult() {
  Result result(orvd_event_new_scan_result());
  strcpy(result->uuid, "4c4c4544-0031-3510-8052-b4c04f4e4432");
  result->profile_type = 1;
  result->scan_type = 2;
  result->location = 2;
  result->path = strdup("/data/x.exe");
  result->config_id = 7;
  result->result_code = 2;
  // Printed as "3" and "2", because actions are translated to the agent's numbers. The results
  // below are passed on as they are, and 9 is there to be recognisable.
  result->action_1st = 2;
  result->action_2nd = 4;
  result->action_1st_result = 0;
  result->action_2nd_result = 9;
  result->engine_error = 0;
  // The top bit is set so that printing it as a signed number would show: the expected text is
  // 2147483649.
  result->engine_type = 0x80000001u;
  strcpy(result->engine_version, "12.0.1004");
  strcpy(result->pattern_version, "19.871.00");
  result->pid = 4242;
  result->detection_aggressiveness = 2;
  result->detection_level = 3;
  AddDetection(result.get(), "Eicar_test_file");
  return result;
}

// Converts the record's first detection, so the list must not be empty. The caller can have the VM
// id copied out as well.
Attrs Convert(const orvd_scan_result *result, KxAm_VmId *vm_out = nullptr) {
  CSqlAmEvent event;
  KxAm_VmId vm;
  // Filled with a non-zero byte so that a missing terminator or a part left unwritten can be seen
  // afterwards.
  memset(vm, 'x', sizeof(vm));
  EXPECT_EQ(convert_am_event(result, result->virus_info_head, vm, event), 0);
  if (vm_out) memcpy(*vm_out, vm, sizeof(vm));
  return AttributesOf(event);
}

// The path conversion depends on the character type locale: "é" passes as one valid character
// under UTF-8. Resetting to "C" keeps the setting from leaking into other tests of the process.
class Utf8Locale : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
  void TearDown() override { setlocale(LC_CTYPE, "C"); }
};

using AmEventConvert = Utf8Locale;

TEST_F(AmEventConvert, ARealtimeDetectionSetsTheStepsAttributesAndNoOthers) {
  Result result = RealtimeResult();
  result->quarantine_id = strdup("q-0001");
  // Larger than 32 bits can hold, so a narrowed size would print a different number.
  result->quarantine_size = 5000000000LL;
  result->quarantine_type = 1;
  // Nanoseconds go out as milliseconds, cut and not rounded: the second time ends in 999999999 and
  // must give 999, not the next second.
  result->virus_info_head->ctime = 1700000000123456789LL;
  result->virus_info_head->mtime = 1600000000999999999LL;
  // The record time is the clock in whole seconds, written in milliseconds. Both bounds are cut
  // the same way, so the check holds even when the second changes during the call.
  uint64_t before = ORVDTimeNsToSec(ORVDTimeGetTimeStampNS()) * 1000;
  KxAm_VmId vm;
  Attrs attrs = Convert(result.get(), &vm);
  uint64_t after = ORVDTimeNsToSec(ORVDTimeGetTimeStampNS()) * 1000;
  EXPECT_STREQ(vm, "4c4c4544-0031-3510-8052-b4c04f4e4432");
  EXPECT_EQ(vm[47], 0);
  int64_t record_time = std::stoll(attrs["recordTime"]);
  EXPECT_EQ(record_time % 1000, 0);
  EXPECT_GE(static_cast<uint64_t>(record_time), before);
  EXPECT_LE(static_cast<uint64_t>(record_time), after);
  // Removed because it differs from run to run. The rest can then be compared as a whole map,
  // which also catches attributes that should not be there.
  attrs.erase("recordTime");
  const Attrs expected = {
      {"amConfigId", "7"},
      {"malwareName", "Eicar_test_file"},
      {"infectedFilePath", "/data/x.exe"},
      {"scanType", "0"},
      {"scanResultAction1", "0"},
      {"scanResultAction2", "9"},
      {"scanAction1", "3"},
      {"scanAction2", "2"},
      {"errorCode", "0"},
      {"quarantineFileId", "q-0001"},
      {"quarantineFileSizeBytes", "5000000000"},
      {"quarantineType", "1"},
      {"virusMajorType", "1"},
      {"engineType", "2147483649"},
      {"engineVersion", "12.0.1004"},
      {"patternVersion", "19.871.00"},
      {"creationTime", "1700000000123"},
      {"modificationTime", "1600000000999"},
      {"keldDetectionLevel", "3"},
      {"detectionAggressivenessLevel", "2"},
      {"processPid", "4242"},
  };
  EXPECT_EQ(attrs, expected);
}

// The refusal comes before anything is written: the document stays empty and the VM id keeps its
// filler.
TEST_F(AmEventConvert, ANullResultFillsNothing) {
  CSqlAmEvent event;
  KxAm_VmId vm;
  memset(vm, 'x', sizeof(vm));
  orvd_scan_virus_info detection = {};
  EXPECT_EQ(convert_am_event(nullptr, &detection, vm, event), -1);
  EXPECT_TRUE(AttributesOf(event).empty());
  EXPECT_EQ(vm[0], 'x');
}

// Action 0 becomes 5 for profile 1 or configuration id -1, and 1 for profiles 2 and 3 with a real
// id. Action 5 becomes 6 in one combination and 0 in the other, and 7 and 255 have no counterpart
// and give 0.
TEST_F(AmEventConvert, ActionsMapByProfileAndConfigurationId) {
  struct Row {
    uint8_t action;
    uint16_t profile;
    int32_t config_id;
    const char *agent;
  } rows[] = {
      {0, 1, 7, "5"},  {0, 2, 7, "1"},  {0, 3, 7, "1"},  {0, 1, -1, "5"}, {0, 2, -1, "5"},
      {2, 2, 7, "3"},  {3, 1, 7, "4"},  {4, 1, 7, "2"},  {5, 1, 7, "6"},  {5, 2, -1, "0"},
      {25, 1, 7, "1"}, {25, 2, -1, "1"}, {2, 2, -1, "3"}, {7, 1, 7, "0"}, {255, 2, -1, "0"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << "action " << int(row.action) << " profile " << row.profile
                                    << " config " << row.config_id);
    Result result = RealtimeResult();
    result->profile_type = row.profile;
    result->config_id = row.config_id;
    // The same value goes in both places, since both actions must follow the same mapping.
    result->action_1st = row.action;
    result->action_2nd = row.action;
    Attrs attrs = Convert(result.get());
    EXPECT_EQ(attrs["scanAction1"], row.agent);
    EXPECT_EQ(attrs["scanAction2"], row.agent);
  }
}

// The prefix is skipped just for kind 0 with the volume flag set: 8 bytes off
// "/mnt/vm1/Windows/x.exe" leave "/Windows/x.exe", and "C:" goes in front. In the other rows the
// whole path follows whatever volume name there is. A prefix of 99 on a shorter path leaves the
// volume alone, and -3 counts as no prefix.
TEST_F(AmEventConvert, TheVolumeWordDecidesWhetherTheMountPrefixIsSkipped) {
  struct Row {
    const char *what;
    uint8_t location, volume_known;
    const char *volume;
    int32_t prefix;
    const char *path;
    const char *member;
    const char *expected;
  } rows[] = {
      {"volume known", 0, 1, "C:", 8, "/mnt/vm1/Windows/x.exe", "(a.zip)", "C:/Windows/x.exe(a.zip)"},
      {"other path kind", 2, 0, "C:", 8, "/mnt/vm1/Windows/x.exe", "(a.zip)",
       "C:/mnt/vm1/Windows/x.exe(a.zip)"},
      {"no volume name", 2, 0, "", 8, "/mnt/vm1/Windows/x.exe", "(a.zip)",
       "/mnt/vm1/Windows/x.exe(a.zip)"},
      {"kind 1 with volume known", 1, 1, "D:", 8, "/mnt/vm1/y", nullptr, "D:/mnt/vm1/y"},
      {"kind 0 without volume", 0, 0, "", 8, "/mnt/vm1/y", "(b.rar)(c.exe)", "/mnt/vm1/y(b.rar)(c.exe)"},
      {"prefix past the end", 0, 1, "E:", 99, "/short", nullptr, "E:"},
      {"negative prefix", 0, 1, "E:", -3, "/short", nullptr, "E:/short"},
      {"five-byte volume", 2, 0, "VOLUM", 0, "/z", nullptr, "VOLUM/z"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Result result = RealtimeResult();
    result->location = row.location;
    result->dos_volume_flag = row.volume_known;
    // Copied without a terminator, relying on the field being zeroed. A name that fills the field
    // completely has none, so the conversion has to limit its read by the field's size.
    memcpy(result->dos_volume, row.volume, strnlen(row.volume, sizeof(result->dos_volume)));
    result->path_offset = row.prefix;
    // The record owns its path, so the old one is freed before it is replaced.
    free(result->path);
    result->path = strdup(row.path);
    if (row.member) result->virus_info_head->member_path = strdup(row.member);
    EXPECT_EQ(Convert(result.get())["infectedFilePath"], row.expected);
  }
}

// Two invalid bytes give two marks, the valid "é" is kept, and the first two bytes of an
// unfinished three-byte character give two more.
TEST_F(AmEventConvert, InvalidPathBytesBecomeOneQuestionMarkEach) {
  Result result = RealtimeResult();
  free(result->path);
  // The literal is split after \xfe because the letter a is a hex digit and would be read as part
  // of the escape.
  result->path = strdup("/d/\xff\xfe" "a\xc3\xa9" "\xe2\x82");
  EXPECT_EQ(Convert(result.get())["infectedFilePath"], "/d/??a\xc3\xa9??");
}

TEST_F(AmEventConvert, TheContainerIdGoesOnlyWithAPath) {
  Result result = RealtimeResult();
  result->container_id = strdup("c0ffee");
  EXPECT_EQ(Convert(result.get())["containerId"], "c0ffee");
  free(result->path);
  // Cleared so that the record's free function does not release the path a second time.
  result->path = nullptr;
  Attrs attrs = Convert(result.get());
  EXPECT_EQ(attrs.count("containerId"), 0u);
  EXPECT_EQ(attrs.count("infectedFilePath"), 0u);
}

// A member's own actions are reported when the file is in an archive, the outer action did not
// fail and the member's 3 or 4 succeeded, either as the first action or as the second after a
// failed first. In the third row 3 fails with 5 and 4 succeeds, so the results read 5 and 0. A
// quarantine of the member, action 2, does not qualify.
TEST_F(AmEventConvert, ACleanedArchiveMemberReportsItsOwnActions) {
  struct Row {
    const char *what;
    int32_t max_layer, action_error;
    uint8_t first, second;
    int32_t first_result, second_result;
    bool member;
  } rows[] = {
      {"first action cleaned", 1, 0, 3, 255, 0, 0, true},
      {"first action deleted", 2, 0, 4, 255, 0, 7, true},
      {"failed first, deleted second", 1, 0, 3, 4, 5, 0, true},
      {"failed first, failed second", 1, 0, 3, 4, 5, 6, false},
      {"first action quarantine", 1, 0, 2, 255, 0, 0, false},
      {"not inside an archive", 0, 0, 3, 255, 0, 0, false},
      {"outer action failed", 1, 1, 3, 255, 0, 0, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Result result = RealtimeResult();
    result->quarantine_id = strdup("q-1");
    result->engine_error = 11;
    result->max_compress_layer = row.max_layer;
    result->action_error = row.action_error;
    orvd_scan_virus_info *detection = result->virus_info_head;
    detection->action_1st = row.first;
    detection->action_2nd = row.second;
    detection->action_1st_result = row.first_result;
    detection->action_2nd_result = row.second_result;
    Attrs attrs = Convert(result.get());
    // The error code stays that of the engine in both cases; the member's data does not replace
    // it.
    EXPECT_EQ(attrs["errorCode"], "11");
    if (row.member) {
      // The expected text comes from the mapping function itself with the record's profile 1, as
      // the mapping has its own test.
      EXPECT_EQ(attrs["scanAction1"], std::to_string(convert_scan_action(row.first, 1)));
      EXPECT_EQ(attrs["scanAction2"], std::to_string(convert_scan_action(row.second, 1)));
      EXPECT_EQ(attrs["scanResultAction1"], std::to_string(row.first_result));
      EXPECT_EQ(attrs["scanResultAction2"], std::to_string(row.second_result));
      // What was done to the member is no quarantine of the file, so all three attributes must be
      // absent and not just empty.
      EXPECT_EQ(attrs.count("quarantineFileId") + attrs.count("quarantineType") +
                    attrs.count("quarantineFileSizeBytes"),
                0u);
    } else {
      // The file's own action 2 in the agent's numbering, with the 9 from RealtimeResult to show
      // that the second result was not replaced either.
      EXPECT_EQ(attrs["scanAction1"], "3");
      EXPECT_EQ(attrs["scanResultAction2"], "9");
      EXPECT_EQ(attrs["quarantineFileId"], "q-1");
      EXPECT_EQ(attrs["quarantineType"], "0");
    }
  }
  // Only a virus found looks inside.
  Result result = RealtimeResult();
  // Everything else here would qualify. With the member's action the text would be "4", so "3"
  // shows that the result code decides.
  result->result_code = 1;
  result->max_compress_layer = 1;
  result->virus_info_head->action_1st = 3;
  result->virus_info_head->action_1st_result = 0;
  EXPECT_EQ(Convert(result.get())["scanAction1"], "3");
}

// Scan type 3 gives 1 with profile 5 and 0 with the other profiles tried. For the other scan types
// the profile decides: 2 gives 1, 3 gives 2, and 1 and 5 give 0.
TEST_F(AmEventConvert, ScanTypesFollowTheProfileAndTheIntegrityScan) {
  struct Row {
    uint16_t scan_type, profile;
    const char *expected;
  } rows[] = {{3, 5, "1"}, {3, 4, "0"}, {3, 2, "0"}, {2, 2, "1"}, {2, 3, "2"},
              {2, 1, "0"}, {2, 5, "0"}, {0, 3, "2"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << row.scan_type << "/" << row.profile);
    Result result = RealtimeResult();
    result->scan_type = row.scan_type;
    result->profile_type = row.profile;
    EXPECT_EQ(Convert(result.get())["scanType"], row.expected);
  }
}

// The text holds at most four characters and the sign is one of them, so -12345 becomes "-123". A
// zero takes the other level's value and cuts it in the same way, 98765 to "9876", while that
// level's own attribute is printed in full.
TEST_F(AmEventConvert, AggressivenessTextTakesTheKeldLevelForZeroAndIsCutToFour) {
  struct Row {
    int32_t aggressiveness, keld;
    const char *expected;
  } rows[] = {{0, 3, "3"}, {-100, 3, ""}, {123456, 3, "1234"}, {-12345, 3, "-123"},
              {0, 98765, "9876"}, {4, 3, "4"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.aggressiveness);
    Result result = RealtimeResult();
    result->detection_aggressiveness = row.aggressiveness;
    result->detection_level = row.keld;
    Attrs attrs = Convert(result.get());
    // Checked before the lookup, because operator[] would add a missing key with an empty value
    // and the -100 row, which expects a present but empty attribute, would pass by mistake.
    ASSERT_EQ(attrs.count("detectionAggressivenessLevel"), 1u);
    EXPECT_EQ(attrs["detectionAggressivenessLevel"], row.expected);
    EXPECT_EQ(attrs["keldDetectionLevel"], std::to_string(row.keld));
  }
}

// An unset pointer must leave its attribute out altogether. The first half therefore counts names,
// and the second sets the texts on the same record and converts it again.
TEST_F(AmEventConvert, HashesAndTheImagePathOnlyWhenPresent) {
  Result result = RealtimeResult();
  Attrs attrs = Convert(result.get());
  for (const char *name : {"fileMD5", "fileSHA1", "fileSHA256", "detectedSHA1", "processImagePath",
                           "quarantineFileId", "containerId"})
    EXPECT_EQ(attrs.count(name), 0u) << name;
  result->file_md5 = strdup("44d88612fea8a8f36de82e1278abb02f");
  result->file_sha1 = strdup("3395856ce81f2b7382dee72602f798b642f14140");
  result->file_sha256 = strdup("275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f");
  result->process_image_path = strdup("/usr/bin/cp");
  result->virus_info_head->detected_sha1 = g_strdup("cf8bd9dfddff007f75adf4c2be48005cea317c62");
  attrs = Convert(result.get());
  EXPECT_EQ(attrs["fileMD5"], result->file_md5);
  EXPECT_EQ(attrs["fileSHA1"], result->file_sha1);
  EXPECT_EQ(attrs["fileSHA256"], result->file_sha256);
  EXPECT_EQ(attrs["processImagePath"], "/usr/bin/cp");
  EXPECT_EQ(attrs["detectedSHA1"], "cf8bd9dfddff007f75adf4c2be48005cea317c62");
}

// Same arrangement as for scan results: the report's free function also releases the texts a test
// has attached.
struct ReportDeleter {
  void operator()(orvd_bm_report_event_t *report) const { orvd_event_bm_report_free(report); }
};
typedef std::unique_ptr<orvd_bm_report_event_t, ReportDeleter> Report;

// A report with the malware name left unset on purpose, so the conversion has to supply its fixed
// default. Optional texts are left out as well, which keeps the first comparison short.
Report BmReport() {
  Report report(orvd_event_bm_report_new());
  report->amConfigId = 3;
  strcpy(report->uuid, "vm-bm");
  strcpy(report->engineVersion, "1.2");
  strcpy(report->patternVersion, "3.4");
  strcpy(report->processName, "sh");
  report->infectedFilePath = strdup("/tmp/evil.sh");
  report->target = strdup("/etc/shadow");
  report->targetType = 2;
  report->scanAction = 0;
  report->scanResultAction = 1;
  report->uid = 1000;
  report->gid = 100;
  report->detectionAggressivenessLevel = 2;
  return report;
}

TEST_F(AmEventConvert, ABehaviourReportSetsItsAttributes) {
  Report report = BmReport();
  CSqlVandrelEvent event;
  KxAm_VmId vm;
  EXPECT_EQ(convert_bm_event(report.get(), vm, event), 0);
  EXPECT_STREQ(vm, "vm-bm");
  Attrs attrs = AttributesOf(event);
  EXPECT_EQ(std::stoll(attrs["recordTime"]) % 1000, 0);
  // Taken out before the whole-map comparison because it depends on the clock.
  attrs.erase("recordTime");
  const Attrs expected = {
      {"amConfigId", "3"},          {"malwareName", "VO_RADEZIR_EROVEDOZ"},
      {"scanType", "0"},            {"patternVersion", "3.4"},
      {"engineVersion", "1.2"},     {"scanAction", "5"},
      {"scanResultAction", "1"},    {"errorCode", "0"},
      {"processName", "sh"},        {"infectedFilePath", "/tmp/evil.sh"},
      {"target", "/etc/shadow"},    {"targetType", "2"},
      {"detectionAggressivenessLevel", "2"},
      {"userSid", "1000"},          {"groupId", "100"},
  };
  EXPECT_EQ(attrs, expected);

  // Every text the report carries, full-width fixed fields and cut levels.
  report->malwareName = strdup("BM.Ransom");
  report->sectionId = strdup("s1");
  report->policyId = strdup("p1");
  report->commandLine = strdup("sh -c x");
  report->cve = strdup("CVE-1");
  report->mitre = strdup("T1486");
  report->userName = strdup("joe");
  report->groupName = strdup("users");
  report->fileMD5 = strdup("m");
  report->fileSHA1 = strdup("s");
  report->fileSHA256 = strdup("t");
  report->targetMD5 = strdup("tm");
  report->targetSHA1 = strdup("ts");
  report->targetSHA256 = strdup("tt");
  // Fills the arrays to the last byte, leaving no terminator. The 16 characters expected below
  // show that reading stops at the end of the field and does not run into the next one.
  memset(report->processName, 'p', sizeof(report->processName));
  memset(report->engineVersion, 'e', sizeof(report->engineVersion));
  // Cut to four characters as in scan results, giving "6543".
  report->detectionAggressivenessLevel = 654321;
  // Ids are printed as signed numbers, so -2 must not turn into a large positive value.
  report->uid = -2;
  CSqlVandrelEvent full;
  convert_bm_event(report.get(), vm, full);
  attrs = AttributesOf(full);
  EXPECT_EQ(attrs["malwareName"], "BM.Ransom");
  EXPECT_EQ(attrs["processName"], std::string(16, 'p'));
  EXPECT_EQ(attrs["engineVersion"], std::string(16, 'e'));
  EXPECT_EQ(attrs["detectionAggressivenessLevel"], "6543");
  EXPECT_EQ(attrs["userSid"], "-2");
  for (const char *name : {"sectionId", "policyId", "commandLine", "cve", "mitre", "userName",
                           "groupName", "fileMD5", "fileSHA1", "fileSHA256", "targetMD5",
                           "targetSHA1", "targetSHA256"})
    EXPECT_EQ(attrs.count(name), 1u) << name;
  // The 13 are the names listed above and the 1 is recordTime, which was erased from the first map
  // but not from this one. The malware name was already counted, as its default was present
  // before.
  EXPECT_EQ(attrs.size(), expected.size() + 13 + 1);
}

// Action 0 gives 5 and action 5 gives 6 with no profile or configuration id taken into account,
// unlike scan results. Values without a counterpart, here 1 and -1, give 0.
TEST_F(AmEventConvert, BehaviourActionsIgnoreProfiles) {
  const std::pair<int32_t, const char *> rows[] = {{0, "5"}, {2, "3"}, {3, "4"}, {4, "2"},
                                                   {5, "6"}, {25, "1"}, {1, "0"}, {-1, "0"}};
  for (const auto &row : rows) {
    Report report = BmReport();
    report->scanAction = row.first;
    CSqlVandrelEvent event;
    KxAm_VmId vm;
    convert_bm_event(report.get(), vm, event);
    EXPECT_EQ(AttributesOf(event)["scanAction"], row.second) << row.first;
  }
}

// The handlers against a listener on the channel's "am" socket.
class AmEventSend : public Utf8Locale {
 protected:
  // Writing to a connection whose other end has closed raises SIGPIPE, which would end the
  // process, so it is ignored. The directory has to exist before it can become the current one,
  // and the options are parsed once that is in place.
  static void SetUpTestSuite() {
    signal(SIGPIPE, SIG_IGN);
    dir_ = new ScratchDir("kxamevt");
    mkdir((*dir_ / "am").c_str(), 0700);
    cwd_ = new ScopedCurrentDir(*dir_ / "am");
    cmd_handler_parse_options("");
  }
  // The current directory is restored before the scratch directory is removed, as the process
  // would otherwise be standing in a directory that is going away.
  static void TearDownTestSuite() {
    if (connection_ >= 0) close(connection_);
    if (listener_ >= 0) close(listener_);
    delete cwd_;
    delete dir_;
  }
  // Safe to call from every test that needs it, since a second call finds the listener open. It is
  // not part of the suite's setup because the first test needs sends to fail.
  static void Listen() {
    if (listener_ >= 0) return;
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The socket sits next to the "am" directory, one level above the current one. The path must
    // fit sun_path, which is a short fixed array.
    strcpy(addr.sun_path, (*dir_ / "event_socket_am").c_str());
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(listener_, 4), 0);
  }
  // The next event on the channel's connection, within five seconds.
  static bool Next(KxAmEvtHdr *hdr, std::string *body) {
    // Accepted once and then kept, because the channel goes on using the same connection in later
    // tests. The handlers may connect and write before this runs: the kernel queues the connection
    // and buffers the data until it is read here.
    if (connection_ < 0) {
      struct timeval wait = {5, 0};
      setsockopt(listener_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
      connection_ = accept(listener_, nullptr, nullptr);
      if (connection_ < 0) return false;
      // An accepted socket needs its own timeout, so that a missing document fails the test
      // instead of blocking it.
      setsockopt(connection_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    }
    // A stream may hand over a message in pieces, so reading goes on until n bytes are there. End
    // of connection, an error or the timeout returns false.
    auto read_all = [](void *buf, size_t n) {
      for (size_t got = 0; got < n;) {
        ssize_t r = read(connection_, static_cast<char *>(buf) + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
      }
      return true;
    };
    if (!read_all(hdr, sizeof(*hdr))) return false;
    // The header comes first and gives the body's length, which is the only thing separating one
    // document from the next on the stream.
    body->assign(hdr->data_len, '\0');
    return hdr->data_len == 0 || read_all(&(*body)[0], hdr->data_len);
  }
  // The next event's document, checked for its type, VM and element.
  template <class Document>
  static Attrs NextDocument(uint32_t type, const char *vm, size_t *size = nullptr) {
    // Parsing the body back into the expected class checks that it is a document of that kind. The
    // attributes are then taken from the received bytes, not from the parsed object. The class
    // cannot be deduced from the arguments and has to be named in the call.
    KxAmEvtHdr hdr;
    std::string body;
    EXPECT_TRUE(Next(&hdr, &body));
    EXPECT_EQ(hdr.type, type);
    EXPECT_STREQ(hdr.vm_id, vm);
    Document back;
    EXPECT_EQ(back.FromXMLBuffer(body.data(), body.size(), nullptr), 0) << body;
    if (size) *size = body.size();
    return AttributesOf(body);
  }
  // A zeroed event that just borrows its payload: no free function is set, so the unique_ptr in
  // the test remains the owner and must outlive the event.
  static _orvd_event EventWith(void *payload) {
    _orvd_event event = {};
    event.payload = payload;
    return event;
  }

  // Static because the channel's connection lasts longer than a single test and each test gets a
  // new fixture object.
  static ScratchDir *dir_;
  static ScopedCurrentDir *cwd_;
  static int listener_;
  static int connection_;
};
ScratchDir *AmEventSend::dir_ = nullptr;
ScopedCurrentDir *AmEventSend::cwd_ = nullptr;
// -1 marks a descriptor that is not open yet. Listen, Next and the teardown all rely on it, as 0
// would be a valid descriptor.
int AmEventSend::listener_ = -1;
int AmEventSend::connection_ = -1;

// Runs before any listener exists.
TEST_F(AmEventSend, AFailedSendLosesOnlyItsDetection) {
  LogCapture log;
  orvd_log_mask = 0xff;
  Result result = RealtimeResult();
  AddDetection(result.get(), "Second");
  _orvd_event event = EventWith(result.get());
  // Both sends fail, yet the call returns 0 and logs a line for each, so the loop goes on after
  // the first failure. The behaviour handler sends a single document and does return the -1.
  EXPECT_EQ(handle_am_event(&event), 0);
  EXPECT_TRUE(log.contains("kxam_amEvent(4c4c4544-0031-3510-8052-b4c04f4e4432,'Eicar_test_file',1) failed: -1"));
  EXPECT_TRUE(log.contains("kxam_amEvent(4c4c4544-0031-3510-8052-b4c04f4e4432,'Second',1) failed: -1"));
  Report report = BmReport();
  event = EventWith(report.get());
  EXPECT_EQ(handle_bm_report(&event), -1);
  EXPECT_TRUE(log.contains("kxam_bmEvent(vm-bm, '/tmp/evil.sh', '/etc/shadow', , 2) failed: -1"));
}

TEST_F(AmEventSend, MissingPayloadsAreRefusedWithALine) {
  LogCapture log;
  orvd_log_mask = 0xff;
  // Reading the number does not use it up, as the equal value at the end shows. An unchanged
  // number means that nothing was sent.
  uint32_t seq = kxam_evt_next_seq();
  _orvd_event event = EventWith(nullptr);
  EXPECT_EQ(handle_am_event(&event), -1);
  EXPECT_EQ(handle_am_event(nullptr), -1);
  EXPECT_TRUE(log.contains("Receive scan result error: invalid event format"));
  EXPECT_EQ(handle_bm_report(&event), -1);
  EXPECT_TRUE(log.contains("Receive BM report error: invalid event format"));
  EXPECT_EQ(kxam_evt_next_seq(), seq);
}

TEST_F(AmEventSend, EveryReportedDetectionGoesAsOneDocumentInListOrder) {
  Listen();
  LogCapture log;
  orvd_log_mask = 0xff;
  Result result = RealtimeResult();
  // Names starting with "PACP_" are skipped, so three detections make two documents.
  AddDetection(result.get(), "PACP_inside");
  AddDetection(result.get(), "Third")->kind = 4;
  result->process_image_path = strdup("/bin/cat");
  _orvd_event event = EventWith(result.get());
  EXPECT_EQ(handle_am_event(&event), 0);
  EXPECT_TRUE(log.contains("kxam_amEvent(4c4c4544-0031-3510-8052-b4c04f4e4432,'Third',4, 4242, /bin/cat)"));
  std::vector<std::string> names;
  // Reads exactly what was sent. A document left over would reach the next test first and fail
  // there on its type.
  for (int i = 0; i < 2; ++i) {
    Attrs attrs = NextDocument<CSqlAmEvent>(2, "4c4c4544-0031-3510-8052-b4c04f4e4432");
    names.push_back(attrs["malwareName"]);
    EXPECT_EQ(attrs["processImagePath"], "/bin/cat");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Eicar_test_file", "Third"}));
  // An empty list sends nothing.
  Result empty(orvd_event_new_scan_result());
  // The number staying the same is used as proof here, since waiting for a document that should
  // not come would take the full timeout.
  uint32_t seq = kxam_evt_next_seq();
  event = EventWith(empty.get());
  EXPECT_EQ(handle_am_event(&event), 0);
  EXPECT_EQ(kxam_evt_next_seq(), seq);
}

TEST_F(AmEventSend, ABehaviourReportGoesAsOneVandrelDocument) {
  Listen();
  LogCapture log;
  orvd_log_mask = 0xff;
  Report report = BmReport();
  _orvd_event event = EventWith(report.get());
  int rc = handle_bm_report(&event);
  // On success the handler returns the length of the document, which is compared with the received
  // body below, and not 0 as for scan results.
  EXPECT_GT(rc, 0);
  EXPECT_TRUE(log.contains("Receive BM report: (vm-bm, '/tmp/evil.sh', '/etc/shadow', , 2)"));
  size_t size = 0;
  Attrs attrs = NextDocument<CSqlVandrelEvent>(17, "vm-bm", &size);
  EXPECT_EQ(rc, static_cast<int>(size));
  EXPECT_EQ(attrs["malwareName"], "VO_RADEZIR_EROVEDOZ");
  EXPECT_EQ(attrs["userSid"], "1000");
  EXPECT_EQ(attrs["scanAction"], "5");
}

}  // namespace
