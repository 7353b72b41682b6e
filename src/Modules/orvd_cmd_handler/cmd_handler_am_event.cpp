// Detection documents for the host agent: the conversion of scan control's
// results and of behaviour-monitoring reports, their handlers and senders.
#include "cmd_handler_am_event.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "cmd_handler_am_event_ipc.h"
#include "cmd_handler_event.h"
#include "cmd_handler_events.h"
#include "orvd_log.h"
#include "orvd_time.h"

using KxaPluginAm::CSqlAmEvent;
using KxaPluginAm::CSqlVandrelEvent;

namespace {

const char kDefaultBmMalwareName[] = "VO_RADEZIR_EROVEDOZ";
// handle_am_event sends no document for a detection whose name begins with this.
const char kUnreportedPrefix[] = "PACP_";

// The result's path kind and volume-known flag, read together: path kind 0
// with a known volume means the path starts with the volume's mount prefix.
const uint16_t kVolumeKnownWord = 0x100;

// For log arguments: a null passed to %s is undefined behaviour.
const char *or_empty(const char *text) { return text ? text : ""; }

// A fixed text field of a record, which may fill its whole width.
std::string field_text(const char *field, size_t width) {
  return std::string(field, strnlen(field, width));
}

template <size_t N>
std::string field_text(const char (&field)[N]) {
  // Takes the width from the array type, so it cannot drift from the record's declaration. A
  // pointer needs the overload with an explicit width.
  return field_text(field, N);
}

void copy_vm(KxAm_VmId &out, const char *field, size_t width) {
  // Zeroing first terminates and pads the id. At most one byte less than the target is copied, and
  // never more than the source field's width, even if that has no terminator.
  memset(out, 0, sizeof(KxAm_VmId));
  size_t limit = width < sizeof(KxAm_VmId) - 1 ? width : sizeof(KxAm_VmId) - 1;
  memcpy(out, field, strnlen(field, limit));
}

int64_t record_time_ms() {
  // The time at which the document is built, in milliseconds but with whole-second resolution: the
  // last three digits are always 000.
  return static_cast<int64_t>(ORVDTimeNsToSec(ORVDTimeGetTimeStampNS())) * 1000;
}

// A number as the agent's level text, which holds at most four characters.
std::string level_text(int32_t value) {
  // Four characters and the terminator: "-100" fits, while 12345 is cut to "1234".
  char text[5];
  snprintf(text, sizeof(text), "%d", value);
  return text;
}

// Stores the value and clears the attribute's null mark, so a field never passed here keeps the
// mark it had. Both arguments deduce Member, so the value must have exactly the field's type; that
// is why some callers cast.
template <class Member>
void set_number(KxaCore::XMLObject &event, Member *member, Member value) {
  *member = value;
  event.SetAttributeNull(member, false);
}

// These are the scan result's own action codes, before convert_scan_action renumbers them.
bool is_clean_or_delete(uint8_t action) { return action == 3 || action == 4; }

// A virus inside a compressed member whose own action succeeded on the
// member while the outer file needed none: the member's actions are the
// ones to report.
bool member_actions_apply(const orvd_scan_result &result, const orvd_scan_virus_info &detection) {
  if (result.result_code != 2 || result.max_compress_layer == 0 || result.action_error != 0)
    return false;
  // A first action that succeeded decides alone; the second counts only when the first failed.
  // First action 3 with result 1 and second action 4 with result 0 gives true; first action 0 with
  // result 0 gives false whatever the second was.
  if (detection.action_1st_result == 0) return is_clean_or_delete(detection.action_1st);
  return detection.action_2nd_result == 0 && is_clean_or_delete(detection.action_2nd);
}

int scan_type_of(const orvd_scan_result &result) {
  // Scan type 3 is settled before the profile constants are looked at: profile 5 gives 1, any
  // other gives 0.
  if (result.scan_type == 3) return result.profile_type == 5 ? 1 : 0;
  if (result.profile_type == ORVD_SCAN_PROFILE_MANUAL) return 1;
  if (result.profile_type == ORVD_SCAN_PROFILE_SCHEDULED) return 2;
  return 0;
}

// Builds the reported path from the volume text, the path without its mount prefix and, for a
// detection inside an archive, the member's path.
void fill_infected_path(const orvd_scan_result &result, const orvd_scan_virus_info *detection,
                        CSqlAmEvent &event) {
  const char *path = result.path;
  uint16_t volume_word;
  // Copies two adjacent one-byte fields into one word; memcpy avoids an unaligned or wrongly typed
  // read.
  memcpy(&volume_word, &result.location, sizeof(volume_word));
  if (volume_word == kVolumeKnownWord && result.path_offset > 0) {
    // A prefix longer than the path leaves nothing of it rather than
    // reading past its end.
    size_t length = strlen(path);
    // An offset of 4 turns "/mnt/a/b" into "/a/b"; an offset of 20 is capped at the length 8 and
    // leaves an empty string.
    size_t skip = static_cast<size_t>(result.path_offset);
    path += skip < length ? skip : length;
  }
  std::string text = field_text(result.dos_volume);
  text += path;
  if (detection && detection->member_path) text += detection->member_path;
  event.SetInfectedFilePath(cmd_handler_locale_text(text.c_str()));
  if (result.container_id) event.SetContainerId(result.container_id);
}

}  // namespace

// Translates scan control's action codes into the agent's numbering. Code 0 depends on the
// profile: 5 for real-time scans, 1 otherwise. Codes not listed, such as 1, become 0.
int convert_scan_action(uint32_t action, int profile_type) {
  switch (action) {
    case 0:
      return profile_type == ORVD_SCAN_PROFILE_REALTIME ? 5 : 1;
    case 2:
      return 3;
    case 3:
      return 4;
    case 4:
      return 2;
    case 5:
      return 6;
    case 25:
      return 1;
    default:
      return 0;
  }
}

// For results without a configuration. Differs from the real-time conversion in code 5, which
// becomes 0 here instead of 6; 0 becomes 5 in both.
int convert_scan_action_unconfigured(uint32_t action) {
  if (action == 0) return 5;
  if (action == 5) return 0;
  return convert_scan_action(action, ORVD_SCAN_PROFILE_REALTIME);
}

// Fills vm and event from one result and, if given, one of its detections. Without a detection the
// name, the virus type and the file times are left unset. A null result returns -1 before either
// output is touched.
int convert_am_event(const orvd_scan_result *result, const orvd_scan_virus_info *detection,
                     KxAm_VmId &vm, CSqlAmEvent &event) {
  if (!result) return -1;
  copy_vm(vm, result->uuid, sizeof(result->uuid));
  set_number(event, &event.m_amConfigId, result->config_id);
  set_number(event, &event.m_recordTime, record_time_ms());
  if (detection) event.SetMalwareName(field_text(detection->name).c_str());
  if (result->path) fill_infected_path(*result, detection, event);
  set_number(event, &event.m_scanType, scan_type_of(*result));

  // Exactly one branch supplies the actions, so the results and the actions in a document come
  // from the same source, the detection or the whole file.
  if (detection && member_actions_apply(*result, *detection)) {
    set_number(event, &event.m_scanResultAction1, detection->action_1st_result);
    set_number(event, &event.m_scanResultAction2, detection->action_2nd_result);
    set_number(event, &event.m_scanAction1,
               convert_scan_action(detection->action_1st, result->profile_type));
    set_number(event, &event.m_scanAction2,
               convert_scan_action(detection->action_2nd, result->profile_type));
    set_number(event, &event.m_errorCode, result->engine_error);
  } else {
    set_number(event, &event.m_scanResultAction1, result->action_1st_result);
    set_number(event, &event.m_scanResultAction2, result->action_2nd_result);
    // A config_id of -1 marks a result without a configuration and selects the other action table.
    bool unconfigured = result->config_id == -1;
    set_number(event, &event.m_scanAction1,
               unconfigured ? convert_scan_action_unconfigured(result->action_1st)
                            : convert_scan_action(result->action_1st, result->profile_type));
    set_number(event, &event.m_scanAction2,
               unconfigured ? convert_scan_action_unconfigured(result->action_2nd)
                            : convert_scan_action(result->action_2nd, result->profile_type));
    set_number(event, &event.m_errorCode, result->engine_error);
    // Quarantine data is set just in this branch, where the outer file's actions are reported, and
    // its size and type only together with an id.
    if (result->quarantine_id) {
      event.SetQuarantineFileId(result->quarantine_id);
      set_number(event, &event.m_quarantineFileSizeBytes, result->quarantine_size);
      set_number(event, &event.m_quarantineType, result->quarantine_type);
    }
  }

  if (detection) set_number(event, &event.m_virusMajorType, detection->kind);
  set_number(event, &event.m_engineType, static_cast<int64_t>(result->engine_type));
  event.SetEngineVersion(field_text(result->engine_version).c_str());
  event.SetPatternVersion(field_text(result->pattern_version).c_str());
  if (detection) {
    // The record holds nanoseconds and the document milliseconds.
    set_number(event, &event.m_creationTime,
               static_cast<int64_t>(ORVDTimeNsToMs(static_cast<uint64_t>(detection->ctime))));
    set_number(event, &event.m_modificationTime,
               static_cast<int64_t>(ORVDTimeNsToMs(static_cast<uint64_t>(detection->mtime))));
    if (detection->detected_sha1)
      event.SetDetectedSHA1(cmd_handler_locale_text(detection->detected_sha1));
  }
  if (result->file_md5) event.SetFileMD5(result->file_md5);
  if (result->file_sha1) event.SetFileSHA1(result->file_sha1);
  if (result->file_sha256) event.SetFileSHA256(result->file_sha256);
  set_number(event, &event.m_keldDetectionLevel, result->detection_level);
  std::string level;
  // An aggressiveness of 0 falls back to the detection level, and -100 yields an empty text. With
  // level 3, the values 0, 2 and -100 give "3", "2" and "".
  if (result->detection_aggressiveness == 0)
    level = level_text(result->detection_level);
  else if (result->detection_aggressiveness != -100)
    level = level_text(result->detection_aggressiveness);
  event.SetDetectionAggressivenessLevel(level.c_str());
  set_number(event, &event.m_processPid, result->pid);
  if (result->process_image_path) event.SetProcessImagePath(result->process_image_path);
  return 0;
}

// Returns 0 for a null report too and then fills nothing, so the caller has to test the pointer
// first, as handle_bm_report does.
int convert_bm_event(const orvd_bm_report_event_t *report, KxAm_VmId &vm,
                     CSqlVandrelEvent &event) {
  if (!report) return 0;
  set_number(event, &event.m_amConfigId, report->amConfigId);
  copy_vm(vm, report->uuid, sizeof(report->uuid));
  set_number(event, &event.m_recordTime, record_time_ms());
  // The name is set in every document; most other optional texts are skipped when the report has
  // none.
  event.SetMalwareName(report->malwareName ? report->malwareName : kDefaultBmMalwareName);
  set_number(event, &event.m_scanType, 0);
  if (report->sectionId) event.SetSectionId(report->sectionId);
  if (report->policyId) event.SetPolicyId(report->policyId);
  event.SetPatternVersion(field_text(report->patternVersion).c_str());
  event.SetEngineVersion(field_text(report->engineVersion).c_str());
  // Behaviour monitoring has no profiles: deny access is always 5.
  set_number(event, &event.m_scanAction,
             convert_scan_action(static_cast<uint32_t>(report->scanAction),
                                 ORVD_SCAN_PROFILE_REALTIME));
  set_number(event, &event.m_scanResultAction, report->scanResultAction);
  set_number(event, &event.m_errorCode, report->errorCode);
  if (report->fileMD5) event.SetFileMD5(report->fileMD5);
  if (report->fileSHA1) event.SetFileSHA1(report->fileSHA1);
  if (report->fileSHA256) event.SetFileSHA256(report->fileSHA256);
  event.SetProcessName(field_text(report->processName).c_str());
  if (report->infectedFilePath) event.SetInfectedFilePath(report->infectedFilePath);
  if (report->commandLine) event.SetCommandLine(report->commandLine);
  if (report->target) event.SetTarget(report->target);
  set_number(event, &event.m_targetType, report->targetType);
  if (report->cve) event.SetCVE(report->cve);
  if (report->mitre) event.SetMITRE(report->mitre);
  event.SetDetectionAggressivenessLevel(level_text(report->detectionAggressivenessLevel).c_str());
  // The numeric user id, and below it the group id, are sent as decimal text.
  event.SetUserSid(std::to_string(report->uid).c_str());
  event.SetGroupID(std::to_string(report->gid).c_str());
  if (report->userName) event.SetUserName(report->userName);
  if (report->groupName) event.SetGroupName(report->groupName);
  if (report->targetMD5) event.SetTargetMD5(report->targetMD5);
  if (report->targetSHA1) event.SetTargetSHA1(report->targetSHA1);
  if (report->targetSHA256) event.SetTargetSHA256(report->targetSHA256);
  return 0;
}

int kxam_amEvent(const KxAm_VmId &vm, const CSqlAmEvent &event) {
  return kxam_xmlEvent(vm, KxAmEvtHdr::kAmDetection, event);
}

int kxam_bmEvent(const KxAm_VmId &vm, const CSqlVandrelEvent &event) {
  return kxam_xmlEvent(vm, KxAmEvtHdr::kBmDetection, event);
}

// Sends one document per detection in the result's list. A result without detections sends
// nothing, and 0 is returned even when a send fails, so -1 means an unusable event.
int handle_am_event(_orvd_event *event) {
  if (!event || !event->payload) {
    ORVD_LOG(ORVD_LOG_ERR, "Receive scan result error: invalid event format");
    return -1;
  }
  // The event's free function releases the result with the event.
  const auto *result = static_cast<const orvd_scan_result *>(event->payload);
  for (const orvd_scan_virus_info *detection = result->virus_info_head; detection;
       detection = detection->next) {
    // A new document for each detection, so no optional field of the previous one can carry over.
    CSqlAmEvent document;
    std::string name = field_text(detection->name);
    // Compares the prefix without its terminator, five characters. A shorter name cannot match.
    if (name.compare(0, sizeof(kUnreportedPrefix) - 1, kUnreportedPrefix) == 0) continue;
    KxAm_VmId vm;
    convert_am_event(result, detection, vm, document);
    ORVD_LOG(ORVD_LOG_NOTICE, "kxam_amEvent(%s,'%s',%d, %d, %s)", vm, name.c_str(),
             detection->kind, result->pid, or_empty(result->process_image_path));
    int rc = kxam_amEvent(vm, document);
    // A failed send is logged and the loop goes on, so one failure does not hold back the
    // remaining detections.
    if (rc < 0)
      ORVD_LOG(ORVD_LOG_NOTICE, "kxam_amEvent(%s,'%s',%d) failed: %d", vm, name.c_str(),
               detection->kind, rc);
  }
  return 0;
}

// Unlike handle_am_event, this returns the result of the send, since a report makes exactly one
// document.
int handle_bm_report(_orvd_event *event) {
  if (!event || !event->payload) {
    ORVD_LOG(ORVD_LOG_ERR, "Receive BM report error: invalid event format");
    return -1;
  }
  const auto *report = static_cast<const orvd_bm_report_event_t *>(event->payload);
  CSqlVandrelEvent document;
  // The uuid field may fill its whole width without a terminator, so the log gets a bounded copy.
  std::string vm_text = field_text(report->uuid);
  ORVD_LOG(ORVD_LOG_NOTICE, "Receive BM report: (%s, '%s', '%s', %s, %d)", vm_text.c_str(),
           or_empty(report->infectedFilePath), or_empty(report->target),
           or_empty(report->sectionId), report->targetType);
  KxAm_VmId vm;
  convert_bm_event(report, vm, document);
  int rc = kxam_bmEvent(vm, document);
  if (rc < 0)
    ORVD_LOG(ORVD_LOG_ERR, "kxam_bmEvent(%s, '%s', '%s', %s, %d) failed: %d", vm,
             or_empty(report->infectedFilePath), or_empty(report->target),
             or_empty(report->sectionId), report->targetType, rc);
  return rc;
}
