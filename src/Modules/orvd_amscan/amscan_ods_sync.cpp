// The pieces of a synchronous on-demand scan: a copy of the VM's
// manual-scan configuration, a forced custom action on it, and the
// conversion of scan results into the response records.
#include "amscan_ods_sync.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "amscan_core.h"
#include "orvd_am_config.h"
#include "orvd_ids.h"
#include "orvd_log.h"
#include "orvd_payload_records.h"
#include "orvd_record_alloc.h"
#include "orvd_scan_records.h"

namespace {

constexpr uint32_t kScanControl = 0x47D000;
constexpr size_t kDupConfigPayloadSize = 56;
constexpr int32_t kProfileManual = 2;
// 255 has two uses: as the requested action it means that no custom action is wanted, and in the
// configuration it fills the slots that get no action. It still fits the 8-bit tables.
constexpr int kNoAction = 255;
constexpr int kActionDeny = 0;
constexpr int kActionQuarantine = 2;
constexpr int kActionClean = 3;
constexpr int kActionDelete = 4;
// The first eight malware types take the forced action; the rest none.
constexpr int kTypesWithAction = 8;
// The two volume bytes of a result (path kind 0, volume known 1) read as
// one word: the path begins with the volume's prefix.
constexpr uint16_t kVolumeRelativePath = 0x100;
constexpr int32_t kResultVirus = 2;
constexpr int32_t kResultScanError = 3;
constexpr int32_t kResultUnscannable = 4;

bool IsCleanOrDelete(int action) { return action == kActionClean || action == kActionDelete; }

// The action reported for one detection, and whether the detection's own
// clean or delete (of a compressed member) replaced the result's.
int DetectionAction(const orvd_scan_result *result, const orvd_scan_virus_info *info, bool *own) {
  *own = false;
  int action = 0;
  // A result field of 0 means that the action succeeded. The first successful action is reported,
  // the second only when the first failed, and 0 stays when neither worked.
  if (result->action_1st_result == 0)
    action = result->action_1st;
  else if (result->action_2nd_result == 0)
    action = result->action_2nd;
  // The detection's own actions count only for a virus result with compressed layers and no action
  // error; otherwise the action of the whole file stands.
  bool inner_layer = result->result_code == kResultVirus && result->max_compress_layer != 0 &&
                     result->action_error == 0;
  if (!inner_layer) return action;
  if (info->action_1st_result == 0) {
    // If the file was quarantined (2) but this member was cleaned (3), 3 is reported and own is
    // set. A successful member action other than clean or delete leaves the file's action in
    // place.
    if (IsCleanOrDelete(info->action_1st)) {
      *own = true;
      return info->action_1st;
    }
  } else if (info->action_2nd_result == 0) {
    if (IsCleanOrDelete(info->action_2nd)) {
      *own = true;
      return info->action_2nd;
    }
  } else {
    // Both actions on the member failed, so 0 is reported even if the action on the whole file
    // succeeded.
    return 0;
  }
  return action;
}

// The reported path: volume name, the path (past the volume prefix for a
// volume-relative path) and the member location.
char *InfectedPath(const orvd_scan_result *result, const orvd_scan_virus_info *info) {
  const char *path = result->path != nullptr ? result->path : "";
  // Path kind 0 with flag 1 gives 0x100, the only combination that strips the prefix; kind 1 with
  // flag 1 gives 0x101 and keeps the path whole.
  uint16_t volume_bytes = (uint16_t)(result->location | (result->dos_volume_flag << 8));
  // The offset must lie within the path; one equal to its length is allowed and leaves an empty
  // path. With volume "C:", path "/vol/a.txt" and offset 4, the report says "C:/a.txt".
  if (volume_bytes == kVolumeRelativePath && result->path_offset > 0 &&
      (size_t)result->path_offset <= strlen(path))
    path += result->path_offset;
  // The volume field may be filled to its last byte without a terminator, so it is copied into a
  // buffer one byte longer before strlen sees it.
  char volume[sizeof result->dos_volume + 1];
  memcpy(volume, result->dos_volume, sizeof result->dos_volume);
  volume[sizeof result->dos_volume] = '\0';
  const char *member = info->member_path != nullptr ? info->member_path : "";
  size_t length = strlen(volume) + strlen(path) + strlen(member) + 1;
  char *text = static_cast<char *>(orvd_record_calloc(1, length));
  if (text != nullptr) snprintf(text, length, "%s%s%s", volume, path, member);
  return text;
}

}  // namespace

// Overwrites the actions in the caller's configuration, so it is meant for a private copy such as
// the one from GetDupManualScanConfig. Action 255 returns 0 before config is looked at, so NULL is
// an error (-2) only with a real action.
int SetScanSyncCustomAction(orvd_am_config *config, int action) {
  if (action == kNoAction) {
    ORVD_LOG(ORVD_LOG_NOTICE, "[AMSCAN] custom_action is %d, don't use custom action", action);
    return 0;
  }
  if (config == nullptr) return -2;
  config->active_action_enable = 0;
  config->action_1st = (uint16_t)action;
  config->action_2nd = kNoAction;
  for (int i = 0; i < ORVD_AM_CONFIG_MALWARE_TYPES; ++i) {
    config->action_by_type[i] = (uint8_t)(i < kTypesWithAction ? action : kNoAction);
    // Clean is the one action that gets a fallback, quarantine. With action 3 the first eight
    // types get 3 then 2, and the rest 255 and 255; with action 4 the first eight get 4 then 255.
    config->action_2nd_by_type[i] = config->action_by_type[i] == kActionClean ? kActionQuarantine : kNoAction;
  }
  for (int i = 0; i < ORVD_AM_CONFIG_KELD_LEVELS; ++i) {
    uint8_t first = (uint8_t)action;
    // Every level takes the action here, with no cut-off as for the malware types. An action other
    // than 0, 2, 3 or 4 leaves the level's second action as it was.
    config->action_keld_aggressive[i] = first;
    if (first == kActionClean)
      config->action_2nd_keld_aggressive[i] = kActionQuarantine;
    else if (first == kActionDeny || first == kActionQuarantine || first == kActionDelete)
      config->action_2nd_keld_aggressive[i] = kNoAction;
  }
  ORVD_LOG(ORVD_LOG_NOTICE, "[AMSCAN] set custom_action to %d", action);
  return 0;
}

orvd_am_config *AmscanCore::GetDupManualScanConfig(const char *uuid) {
  auto *payload = static_cast<orvd_dup_ms_config_request *>(calloc(1, kDupConfigPayloadSize));
  if (payload == nullptr) return nullptr;
  // Copies at most one byte less than the field holds; calloc has zeroed the payload, so a long
  // uuid is cut but still terminated. Without a uuid the field stays empty.
  if (uuid != nullptr) strncpy(payload->uuid, uuid, sizeof payload->uuid - 1);
  payload->profile_type = kProfileManual;
  _orvd_event *event = orvd_event_alloc(0);
  if (event == nullptr) {
    free(payload);
    ORVD_LOG(ORVD_LOG_CRIT, "[AMSCAN] orvd_event_alloc() failed");
    return nullptr;
  }
  event->target = kScanControl;
  event->source = AMSCAN_MODULE_ID;
  event->type = ORVD_EVENT_SCANENGINE_GET_DUP_MS_CONFIG;
  event->payload = payload;
  event->payload_size = kDupConfigPayloadSize;
  // From here the event carries the payload together with its free function, so the paths below
  // release only the event. Before this point the payload had to be freed by hand.
  event->payload_free = free;
  int rc = send_orvd_event_sync(event);
  if (rc != 0) {
    ORVD_LOG(ORVD_LOG_CRIT, "[AMSCAN] send_orvd_event_sync(GET_DUP_MS_CONFIG) failed: %d", rc);
    orvd_event_release(event);
    return nullptr;
  }
  // The copy is taken out before the release, which would free it.
  auto *copy = static_cast<orvd_am_config *>(event->result_data);
  // Clearing all three result fields hands the copy over to the caller. If the request succeeded
  // without a result, copy is NULL and is returned as such.
  event->result_data = nullptr;
  event->result_size = 0;
  event->result_free = nullptr;
  orvd_event_release(event);
  ORVD_LOG(ORVD_LOG_NOTICE, "[AMSCAN] orvd_event_release(GET_DUP_MS_CONFIG) done: %p", (void *)copy);
  return copy;
}

int AmscanCore::ConvertScanResult(const orvd_scan_result *result, orvd_ods_sync_response *response) {
  if (result == nullptr || response == nullptr) return -2;
  // Counts the file before its detections are read, so a clean file counts too, and the count
  // stays raised when -12 is returned.
  ++response->numOfFileScanned;
  int infected = 0;
  orvd_ods_sync_infected_file **tail = &response->infected_files;
  while (*tail != nullptr) tail = &(*tail)->next;
  int rc = 0;
  for (const orvd_scan_virus_info *info = result->virus_info_head; info != nullptr; info = info->next) {
    // Detections whose name starts with "PACP_" are neither reported nor counted as infected.
    if (strncmp(info->name, "PACP_", 5) == 0) continue;
    ++infected;
    // The detection has already been counted, so with other result codes it raises the infected
    // total without adding an entry.
    if (result->result_code != kResultVirus && result->result_code != kResultScanError &&
        result->result_code != kResultUnscannable)
      continue;
    orvd_ods_sync_infected_file *entry = orvd_event_new_ods_sync_infected_file();
    bool own = false;
    if (entry != nullptr) {
      entry->path = InfectedPath(result, info);
      entry->virus_name = orvd_record_strdup(info->name);
      entry->virus_major_type = info->kind;
      entry->error_code = info->type;
      entry->action = DetectionAction(result, info, &own);
      // The quarantine id belongs to the action on the whole file, so it is left out when the
      // member's own clean or delete is reported instead.
      if (!own && result->quarantine_id != nullptr) entry->quarantine_id = orvd_record_strdup(result->quarantine_id);
    }
    if (entry == nullptr || entry->path == nullptr || entry->virus_name == nullptr ||
        (!own && result->quarantine_id != nullptr && entry->quarantine_id == nullptr)) {
      // The failed entry is not linked into the list yet. Entries added before it remain in the
      // response and still belong to it.
      orvd_event_free_ods_sync_infected_files(entry);
      rc = -12;
      break;
    }
    *tail = entry;
    tail = &entry->next;
    ORVD_LOG(ORVD_LOG_INFO, "[AMSCAN] convert new am event (%s/%s/%d/%d)", entry->path, entry->virus_name,
             entry->virus_major_type, entry->action);
  }
  if (rc != 0) return rc;
  // Reached only when every entry was built. The sum is per detection: a virus result with
  // "PACP_x", "A" and "B" adds two entries and raises the total by 2.
  response->numOfFileInfected += infected;
  return 0;
}
