// Conversion of a VM's anti-malware document into orvd_vm_config.
#include "cmd_handler_convert.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "orvd_log.h"
#include "orvd_record_alloc.h"
#include "orvd_scancache.h"

using KxaPluginAm::CAmAssignment;
using KxaPluginAm::CAmConfig;
using KxaPluginAm::CAmVmConfig;

namespace cmd_handler {

// The result is false only for a non-empty text that does not convert, and |*out| then keeps what
// it held. Callers that want an empty text in that case clear it themselves. An empty input counts
// as converted.
bool narrow_text(const wxString &text, std::string *out) {
  if (text.IsEmpty()) {
    out->clear();
    return true;
  }
  // A text that does not convert comes back empty rather than NULL.
  wxCharBuffer narrow = text.mb_str(wxConvLibc);
  // Empty input has already returned above, so a zero length at this point can only mean that the
  // conversion failed.
  if (narrow.data() == nullptr || narrow.length() == 0) return false;
  *out = narrow.data();
  return true;
}

}  // namespace cmd_handler

using cmd_handler::narrow_text;

namespace {

// Guards cpuLabel, which convert_global_config replaces and every profile conversion reads. Go
// through cmd_handler_cpu_label and cmd_handler_set_cpu_label rather than touching the string
// directly.
std::mutex cpu_label_mutex;
// The value in force until a global document has been converted. Only the exact text "EL" changes
// how a profile is converted.
std::string cpuLabel = "UL";

// Actions that end the file's life or its access need no second action.
bool is_final_action(uint8_t action) { return action == 0 || action == 2 || action == 4; }

// The second action that follows |first|: none after a final action,
// quarantine after clean, |otherwise| for the rest.
uint8_t second_action(uint8_t first, uint8_t otherwise) {
  // The order of the tests matters little, but the numbering does: |first| is a record value as
  // returned by map_agent_action, not an agent value. Agent value 4 arrives here as 3 and so
  // yields 2.
  if (is_final_action(first)) return ORVD_AM_CONFIG_NO_ACTION;
  if (first == 3) return 2;
  return otherwise;
}

// Stores a copy of |text| (NULL stays NULL) in |*field|; false when the copy
// cannot be allocated.
bool copy_text(char **field, const char *text) {
  // Nothing to copy counts as success and leaves the field as it was, so an id that matches no
  // list does not fail a profile.
  if (text == nullptr) return true;
  // The copy is made before the old text is freed, so a failed allocation leaves the field with
  // its previous, still valid text.
  char *copy = orvd_record_strdup(text);
  if (copy == nullptr) {
    ORVD_LOG(ORVD_LOG_CRIT, "strdup() failed\n");
    return false;
  }
  free(*field);
  *field = copy;
  return true;
}

// Accepts 1 to 4 and replaces anything else by |fallback|, which is not itself checked. With a
// fallback of 2, a level of 0 or 5 becomes 2.
uint32_t level_in_range(int32_t level, int32_t fallback) {
  return level >= 1 && level <= 4 ? static_cast<uint32_t>(level) : static_cast<uint32_t>(fallback);
}

// Fills the action tables from the profile's own choices. First actions have to be mapped before
// the second ones, because each second action is derived from the mapped first action.
void apply_custom_actions(const CAmConfig &c, orvd_am_config *am) {
  am->active_action_enable = 0;
  am->action_1st = map_agent_action(c.m_scanCustomAction1);
  // The profile's second choice is used only when the first leaves something to do. Agent value 3
  // maps to 2, a final action, so m_scanCustomAction2 is then ignored.
  am->action_2nd = is_final_action(static_cast<uint8_t>(am->action_1st))
                       ? ORVD_AM_CONFIG_NO_ACTION
                       : map_agent_action(c.m_scanCustomAction2);
  // Both tables are cleared first because only slots 0 to 7 and 16 are assigned below; the other
  // types must end up with no action.
  memset(am->action_by_type, ORVD_AM_CONFIG_NO_ACTION, sizeof am->action_by_type);
  memset(am->action_2nd_by_type, ORVD_AM_CONFIG_NO_ACTION, sizeof am->action_2nd_by_type);
  uint8_t *first = am->action_by_type;
  // One setting can serve two slots: 0 and 7 share the action for other threats, 2 and 3 the one
  // for viruses.
  first[0] = first[7] = map_agent_action(c.m_scanCustomActionForOtherThreat);
  first[1] = map_agent_action(c.m_scanCustomActionForTrojan);
  first[2] = first[3] = map_agent_action(c.m_scanCustomActionForVirus);
  first[4] = map_agent_action(c.m_scanCustomActionForSpyware);
  first[5] = map_agent_action(c.m_scanCustomActionForPacker);
  // An unknown value for the generic type becomes the default action, whereas the neighbouring
  // calls leave the fallback to the default argument of map_agent_action.
  first[6] = map_agent_action(c.m_scanCustomActionForGeneric, ORVD_AM_CONFIG_DEFAULT_ACTION);
  first[16] = map_agent_action(c.m_scanCustomActionForEzapixPattern);
  // With no action as the alternative, a type gets a second action only if its first is 3: agent
  // value 4 gives 3 and then 2, while agent value 1 gives 25 and then none.
  for (int i = 0; i < ORVD_AM_CONFIG_MALWARE_TYPES; ++i)
    am->action_2nd_by_type[i] = second_action(first[i], ORVD_AM_CONFIG_NO_ACTION);
  const int32_t keld[ORVD_AM_CONFIG_KELD_LEVELS] = {
      c.m_scanCustomActionForKeldLevel1, c.m_scanCustomActionForKeldLevel2,
      c.m_scanCustomActionForKeldLevel3, c.m_scanCustomActionForKeldLevel4};
  for (int i = 0; i < ORVD_AM_CONFIG_KELD_LEVELS; ++i) {
    am->action_keld_aggressive[i] = map_agent_action(keld[i]);
    // The alternative passed here is the slot's present value, so a first action such as 25 leaves
    // the second action that the new record came with.
    am->action_2nd_keld_aggressive[i] =
        second_action(am->action_keld_aggressive[i], am->action_2nd_keld_aggressive[i]);
  }
}

// Used for every m_scanAction other than 2. Of the per-type tables only slot 6 is written; the
// remaining slots keep the values the new record was created with.
void apply_recommended_actions(const CAmConfig &c, orvd_am_config *am) {
  am->active_action_enable = 1;
  am->action_1st = ORVD_AM_CONFIG_DEFAULT_ACTION;
  am->action_2nd = ORVD_AM_CONFIG_DEFAULT_ACTION;
  am->action_by_type[6] = map_agent_action(c.m_scanCustomActionForGeneric);
  am->action_2nd_by_type[6] = second_action(am->action_by_type[6], am->action_2nd_by_type[6]);
  // These are record values and must not go through map_agent_action. The lowest level gets 2, the
  // three higher ones 25, and none of them has a second action.
  const uint8_t keld_first[ORVD_AM_CONFIG_KELD_LEVELS] = {2, 25, 25, 25};
  memcpy(am->action_keld_aggressive, keld_first, sizeof keld_first);
  memset(am->action_2nd_keld_aggressive, ORVD_AM_CONFIG_NO_ACTION,
         sizeof am->action_2nd_keld_aggressive);
}

// The profile's fields in table order; false when a text copy fails.
bool fill_am_config(const CAmVmConfig &doc, const CAmConfig &c, orvd_am_config *am) {
  // A false return can leave the record partly filled. That is fine for convert_am_config, which
  // frees it as a whole.
  am->config_id = static_cast<uint32_t>(c.GetId());
  // The two groups of flags exclude each other, so each branch clears the other group before
  // setting its own. Value 3 takes the same flags as 1 and adds an extension list below.
  if (c.m_filesToScan == 1 || c.m_filesToScan == 3) {
    am->flags &= ~(SFLAG_ACTIVE_SCAN | SFLAG_SMART_DECOMPRESS);
    am->flags |= SFLAG_PROCESS_ALL_FILE;
  } else {
    am->flags &= ~SFLAG_PROCESS_ALL_FILE;
    am->flags |= SFLAG_ACTIVE_SCAN | SFLAG_SMART_DECOMPRESS;
  }
  // The list is looked up and copied only for value 3; for other values the field stays as created
  // even if the document names a list.
  if (c.m_filesToScan == 3 &&
      !copy_text(&am->extlist_Process, find_items(c.m_scanFileExtList, doc.m_scanFileExtLists)))
    return false;
  // Modes 2 and 3 pass through, and any other value, including 0 and negatives, becomes 1.
  am->scan_mode = c.m_scanFilesActivity == 2 || c.m_scanFilesActivity == 3
                      ? static_cast<uint32_t>(c.m_scanFilesActivity)
                      : 1;
  if (c.m_scanCompressed)
    am->flags |= SFLAG_EXTRACT_ARCHIVE;
  else
    am->flags &= ~SFLAG_EXTRACT_ARCHIVE;
  // Megabytes to bytes in 32 bits; shifted unsigned, as a signed shift of
  // 2048 and more overflows.
  am->extract_file_size = static_cast<uint32_t>(c.m_scanCompressedSmaller) << 20;
  // Zero stands for the default of 10 files and a negative count becomes 0, so -1 gives 0, 0 gives
  // 10 and 25 stays 25.
  int32_t count = c.m_scanCompressedNumberOfFiles;
  am->extract_file_count = count == 0 ? 10 : count < 0 ? 0 : static_cast<uint32_t>(count);
  am->scanlayer_decompress = static_cast<uint32_t>(c.m_scanCompressedLayer);
  // The chain stops at the first copy that cannot be allocated. A list id without a match is no
  // failure, since find_items returns NULL and copy_text accepts it.
  if (!copy_text(&am->scan_dir_list, find_items(c.m_scanDirList, doc.m_scanDirectoryLists)) ||
      !copy_text(&am->exception_dir_list,
                 find_items(c.m_excludedScanDirList, doc.m_scanDirectoryLists)) ||
      !copy_text(&am->exception_file_list,
                 find_items(c.m_excludedScanFileList, doc.m_scanFileLists)) ||
      !copy_text(&am->extlist_ProcessExclude,
                 find_items(c.m_excludedScanFileExtList, doc.m_scanFileExtLists)) ||
      !copy_text(&am->exception_proc_list,
                 find_items(c.m_excludedScanProcessFileList, doc.m_scanFileLists)))
    return false;
  am->exception_proc_wildcard_enabled = c.m_processWildcardExclusionEnabled ? 1 : 0;
  // Exactly one of the two functions runs, and both set active_action_enable, so the flag tells
  // which set of actions the record carries.
  if (c.m_scanAction == 2)
    apply_custom_actions(c, am);
  else
    apply_recommended_actions(c, am);
  // Must be settled before the limit below, which takes its default from this level. Values other
  // than 1 and 2 become 3.
  am->cpu_usage_level = c.m_cpuUsage == 1 || c.m_cpuUsage == 2 ? static_cast<uint32_t>(c.m_cpuUsage) : 3;
  // Only the low byte counts, and 0 there means that the default of the usage level applies: 20
  // for level 1, 50 for level 2 and 100 for level 3.
  uint8_t limit = static_cast<uint8_t>(c.m_cpuLimit & 0xff);
  if (limit == 0) limit = am->cpu_usage_level == 2 ? 50 : am->cpu_usage_level == 1 ? 20 : 100;
  am->cpu_limit = limit;
  am->cfg_scanole = c.m_scanOle ? 1 : 0;
  am->cfg_scanole_exploit = c.m_scanOleExploit ? 1 : 0;
  am->scanlayer_ole = static_cast<uint32_t>(c.m_scanOleLayer);
  am->cfg_scan_network_directory = c.m_scanNetworkDirectory ? 1 : 0;
  am->action_other = map_agent_action(c.m_unScannableFileAction);
  am->action_generic = map_agent_action(c.m_scanCustomActionForGeneric);
  am->cfg_MailQuill = c.m_enableSnarewise ? 1 : 0;
  am->cfg_spyware = c.m_enableSpywareScan ? 1 : 0;
  // Level 0 is reserved for detection being off. When it is on, a level outside 1 to 4 is replaced
  // by 2 and logged, so an enabled profile never ends up with 0.
  if (!c.m_enableKeldDetection) {
    am->cfg_keld_aggressive_level = 0;
  } else if (c.m_keldDetectionLevel >= 1 && c.m_keldDetectionLevel <= 4) {
    am->cfg_keld_aggressive_level = static_cast<uint32_t>(c.m_keldDetectionLevel);
  } else {
    am->cfg_keld_aggressive_level = 2;
    ORVD_LOG(ORVD_LOG_WARNING, "GetKELDDetectionLevel out of valid range, set to default %d", 2);
  }
  am->soDetectionEnabled = doc.m_quorvaneSetting.m_soDetectionEnabled ? 1 : 0;
  am->soSubmissionEnabled = doc.m_quorvaneSetting.m_soSubmissionEnabled ? 1 : 0;
  const auto &keld = doc.m_keldRuleSetting;
  am->keld_rule_exclusion_enabled = keld.m_ruleExclusionEnabled ? 1 : 0;
  // The temporary buffer behind utf8_str() lives only to the end of this expression, so the text
  // has to be copied within it. An empty exclusion leaves the field as created.
  if (!keld.m_ruleExclusion.IsEmpty() &&
      !copy_text(&am->keld_rule_exclusion, keld.m_ruleExclusion.utf8_str().data()))
    return false;
  if (c.m_detectionLevel >= 1 && c.m_detectionLevel <= 4) {
    am->cfg_keld_detection_level = static_cast<uint32_t>(c.m_detectionLevel);
  } else {
    am->cfg_keld_detection_level = 2;
    ORVD_LOG(ORVD_LOG_WARNING, "GetDetectionLevel out of valid range, set to default %d", 2);
  }
  // Compared with the level already stored in the record, not with the raw document value, so the
  // detection step has to come first. A detection level of 9 has become 2 by now, and a prevention
  // level of 3 is then replaced.
  if (c.m_preventionLevel >= 1 &&
      static_cast<uint32_t>(c.m_preventionLevel) <= am->cfg_keld_detection_level) {
    am->cfg_keld_prevention_level = static_cast<uint32_t>(c.m_preventionLevel);
  } else {
    am->cfg_keld_prevention_level = 2;
    ORVD_LOG(ORVD_LOG_WARNING, "GetPreventionLevel out of valid range, set to default %d", 2);
  }
  const auto &hash = doc.m_fileHashSetting;
  // Bit 0 is the main switch and bits 1 to 3 pick MD5, SHA1 and SHA256. Hashing enabled with MD5
  // and SHA256 gives 1 + 2 + 8 = 11.
  uint8_t bits = (hash.m_fileHashCalculationEnabled ? 1 : 0) | (hash.m_fileHashTypeMD5Enabled ? 2 : 0) |
                 (hash.m_fileHashTypeSHA1Enabled ? 4 : 0) | (hash.m_fileHashTypeSHA256Enabled ? 8 : 0);
  // Replaces the low four bits only; the upper four keep what the new record holds.
  am->hash_config.flags = static_cast<uint8_t>((am->hash_config.flags & ~0x0f) | bits);
  am->hash_config.max_file_size_mb = static_cast<uint32_t>(hash.m_maxFileHashFileSizeMB);
  std::string label = cmd_handler_cpu_label();
  // The host-wide label "EL" overrides the profile and turns this off whatever m_hulvoEnabled
  // says. The label is read at conversion time, so a later change does not reach records already
  // built.
  am->bmConfig.enabled = label == "EL" ? 0 : (c.m_hulvoEnabled ? 1 : 0);
  ORVD_LOG(ORVD_LOG_DEBUG,
           "[BM] CpuLabel=%s, am_config->config_id=%d, am_config->bmConfig.enabled=%d",
           label.c_str(), static_cast<int>(am->config_id), static_cast<int>(am->bmConfig.enabled));
  am->bmConfig.report_enabled = c.m_hulvoReportEnabled ? 1 : 0;
  am->bmConfig.action = map_agent_action(c.m_scanCustomActionForBehaviorMonitor);
  // Derived from the mapped action in the line above, so the two must stay in this order.
  am->bmConfig.action_set = am->bmConfig.action != ORVD_AM_CONFIG_NO_ACTION ? 1 : 0;
  am->bmConfig.detection_level = level_in_range(c.m_bmDetectionLevel, 2);
  // Prevention never exceeds detection. With detection at 3, a prevention level of 1 stays 1,
  // while 0, 3 or 4 all become 3. The detection level must already be in range, as it serves as
  // both bound and fallback.
  am->bmConfig.prevention_level =
      c.m_bmPreventionLevel >= 1 &&
              static_cast<uint32_t>(c.m_bmPreventionLevel) < am->bmConfig.detection_level
          ? static_cast<uint32_t>(c.m_bmPreventionLevel)
          : am->bmConfig.detection_level;
  const auto &bm = doc.m_vandrelSetting;
  am->bmConfig.path_exclusion_enabled = bm.m_pathExclusionEnabled ? 1 : 0;
  // Copied as UTF-8, like the rule exclusion above and unlike the texts that go through
  // narrow_text.
  if (!bm.m_pathExclusion.IsEmpty() &&
      !copy_text(&am->bmConfig.path_exclusion, bm.m_pathExclusion.utf8_str().data()))
    return false;
  return true;
}

// The converted copy of |text|; |unconverted| when it does not convert.
// False when the copy cannot be allocated.
bool copy_narrow(char **field, const wxString &text, const char *unconverted) {
  // An empty text converts, so it is stored as an allocated empty string. Only a text that fails
  // to convert takes |unconverted|, and NULL there leaves the field alone.
  std::string narrow;
  return copy_text(field, narrow_text(text, &narrow) ? narrow.c_str() : unconverted);
}

// Fails only when the rules text cannot be allocated. A rules text that does not convert is stored
// as an empty string instead.
bool fill_sensor(const KxaPluginAm::CSensorDataSetting &s, orvd_sensor_config *out) {
  out->sensorIndicatorEnabled = s.m_sensorIndicatorEnabled ? 1 : 0;
  out->sensorActivityEnabled = s.m_sensorActivityEnabled ? 1 : 0;
  out->calculateAllFileHashesEnabled = s.m_calculateAllFileHashesEnabled ? 1 : 0;
  out->activityDataFormat = s.m_activityDataFormat;
  out->activityDebugMode = s.m_activityDebugMode;
  if (!copy_narrow(&out->filteringRulesOverride, s.m_filteringRulesOverride, "")) return false;
  out->zu3KwloEnabled = s.m_zu3KwloEnabled ? 1 : 0;
  out->z4hqIocEnabled = s.m_z4hqIocEnabled ? 1 : 0;
  out->fileChmodEventEnabled = s.m_fileChmodEventEnabled ? 1 : 0;
  out->fileDeleteEventEnabled = s.m_fileDeleteEventEnabled ? 1 : 0;
  out->fileTypesAllSupported = s.m_fileTypesAllSupported ? 1 : 0;
  return true;
}

bool fill_kernel_exclusions(const KxaPluginAm::CAmKernelExclusionHiddenSetting &k,
                            orvd_vm_config *vm) {
  // One exclusion list: where it comes from, where it goes and how it is named in the log. |text|
  // refers into the document and |field| points into the record, so a row must not outlive either.
  struct Row {
    const wxString &text;
    char **field;
    const char *what;
    const char *scope;
  };
  const Row rows[] = {
      {k.m_kenelExcludeFolder, &vm->kernel_exclude_folder, "folder", ""},
      {k.m_kenelExcludeFile, &vm->kernel_exclude_file, "file", ""},
      {k.m_excludeProcess, &vm->kernel_exclude_process, "process", ""},
      {k.m_excludeFolderAll, &vm->kernel_exclude_folder_all, "folder", " for all"},
      {k.m_excludeFileAll, &vm->kernel_exclude_file_all, "file", " for all"},
      {k.m_excludeProcessAll, &vm->kernel_exclude_process_all, "process", " for all"},
  };
  for (const Row &row : rows) {
    // Lists copied before a failure stay in |vm|, which the caller then frees as a whole.
    if (!copy_narrow(row.field, row.text, nullptr)) return false;
    // The field can still be unset here, as a text that did not convert is passed on as NULL and
    // is not treated as an error.
    if (*row.field != nullptr) 
      ORVD_LOG(ORVD_LOG_INFO, "%s kernel_exclusion%s: %s", row.what, row.scope, *row.field);
  }
  return true;
}

}  // namespace

// Translates the agent's action numbers into those of the record. The two ranges overlap, so a
// value must be mapped exactly once: agent value 4 becomes 3, and mapping that again would give 2.
// Zero and unknown values take |fallback|.
uint8_t map_agent_action(int32_t agent_value, uint8_t fallback) {
  switch (agent_value) {
    case 1: return 25;
    case 2: return 4;
    case 3: return 2;
    case 4: return 3;
    case 5: return 0;
    default: return fallback;
  }
}

// Returns a copy made under the lock, so the caller can keep using it while another thread sets a
// new label.
std::string cmd_handler_cpu_label() {
  std::lock_guard<std::mutex> lock(cpu_label_mutex);
  return cpuLabel;
}

// NULL is stored as the empty text, because a std::string cannot be assigned from a null pointer.
void cmd_handler_set_cpu_label(const char *label) {
  std::lock_guard<std::mutex> lock(cpu_label_mutex);
  cpuLabel = label != nullptr ? label : "";
}

// The result points into |list| and stays owned by it; NULL means that no entry has the id.
const KxaCore::CIdObject *find_idobject(int id, const KxaCore::XMLObjectList &list) {
  int ix = get_idobject_index(id, list);
  return ix < 0 ? nullptr : static_cast<const KxaCore::CIdObject *>(list.Children()[ix]);
}

// A linear search in document order, so the first entry wins if an id occurs twice. The position
// matters as well as the object: convert_vm_config relies on it matching the profile's slot in the
// record.
int get_idobject_index(int id, const KxaCore::XMLObjectList &list) {
  const auto &items = list.Children();
  for (size_t i = 0; i < items.size(); ++i)
    if (static_cast<const KxaCore::CIdObject *>(items[i])->GetId() == id) return static_cast<int>(i);
  return -1;
}

int count_idobject(const KxaCore::XMLObjectList &list) {
  return static_cast<int>(list.Children().size());
}

// The text belongs to the list entry. Callers that keep it beyond the document's life have to copy
// it, as fill_am_config does with copy_text.
const char *find_items(int id, const KxaCore::XMLObjectList &list) {
  const auto *item = static_cast<const KxaCore::CIdNameItemsObject *>(find_idobject(id, list));
  return item != nullptr ? item->GetItems() : nullptr;
}

const char *find_dir_items(int id, const KxaPluginAm::CAmScanDirectoryLists &list) {
  const auto *item = static_cast<const KxaPluginAm::CAmScanDirectoryList *>(find_idobject(id, list));
  return item != nullptr ? item->GetDirItems() : nullptr;
}

// The cast is unchecked, so the list may hold nothing but CSchedule entries. The text has one
// character per hour of the week.
const char *get_hour_of_week(int id, const KxaCore::CSchedules &list) {
  const auto *item = static_cast<const KxaCore::CSchedule *>(find_idobject(id, list));
  return item != nullptr ? item->GetHourOfWeek() : nullptr;
}

// Returns a record the caller owns, or NULL with nothing left to free. A record filled only in
// part is released here.
orvd_am_config *convert_am_config(const CAmVmConfig &doc, const CAmConfig &config) {
  orvd_am_config *am = orvd_event_new_am_config();
  if (am == nullptr) {
    ORVD_LOG(ORVD_LOG_CRIT, "orvd_event_new_am_config() failed\n");
    return nullptr;
  }
  if (!fill_am_config(doc, config, am)) {
    orvd_event_free_am_config(am);
    return nullptr;
  }
  return am;
}

// Enters one assignment into the slots of its scan type. |priority| carries the best priority per
// hour from call to call, so one array has to serve all assignments of a VM.
int convert_am_assignment(const CAmVmConfig &doc, const CAmAssignment &assignment,
                          orvd_am_assignment *slots, int8_t *priority) {
  // This can be -1 for an unknown profile and is stored as it is; convert_vm_config looks the id
  // up again and drops the whole record in that case.
  int index = get_idobject_index(assignment.m_antiMalwareId, doc.m_configs);
  switch (assignment.m_antiMalwareType) {
    case 1:
      slots->manual_scan_index = static_cast<int8_t>(index);
      return 0;
    case 2:
      slots->schedule_scan_index = static_cast<int8_t>(index);
      return 0;
    case 0: {
      const char *hours = get_hour_of_week(assignment.m_antiMalwareRealTimeScheduleId, doc.m_schedules);
      // A real-time assignment without a schedule fails the VM's conversion, as there would be no
      // hours to enter it for.
      if (hours == nullptr) {
        ORVD_LOG(ORVD_LOG_CRIT, "get_hour_of_week() failed\n");
        return -1;
      }
      // Hours a short text has no character for count as outside the schedule.
      size_t length = strlen(hours);
      int32_t prio = assignment.m_antiMalwareRealTimePriority;
      for (size_t h = 0; h < ORVD_HOURS_PER_WEEK && h < length; ++h) {
        // The lowest number wins an hour and a tie keeps the earlier assignment. If one assignment
        // with priority 5 covers the whole week and another with 3 covers hours 8 to 17, the
        // second holds those ten hours whichever comes first.
        if (hours[h] == '0' || prio >= priority[h]) continue;
        slots->realtime_scan_index[h] = static_cast<int8_t>(index);
        priority[h] = static_cast<int8_t>(prio & 0xff);
      }
      return 0;
    }
    default:
      return 0;
  }
}

// Drops the profiles that no slot refers to and closes the gaps. With three profiles and only 0
// and 2 in use, profile 1 is freed, profile 2 moves to position 1 and slots holding 2 are
// rewritten to 1.
void compact_vm_config(orvd_vm_config *vm) {
  int n = vm->n_am_config;
  std::vector<int> uses(n > 0 ? n : 0, 0);
  orvd_am_assignment &a = vm->assignment;
  auto count = [&](int8_t slot) {
    // Slots outside the range, such as -1, refer to no profile and are skipped here and in the
    // renumbering.
    if (slot >= 0 && slot < n) ++uses[slot];
  };
  count(a.manual_scan_index);
  count(a.schedule_scan_index);
  for (int8_t slot : a.realtime_scan_index) count(slot);
  std::vector<int> renumbered(uses.size(), -1);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    orvd_am_config *profile = vm->am_config[i];
    // Cleared before the move, so no profile is listed twice and the positions after the last kept
    // one end up NULL. |kept| never runs ahead of |i|, so no unread entry is overwritten.
    vm->am_config[i] = nullptr;
    if (uses[i] > 0) {
      renumbered[i] = kept;
      vm->am_config[kept++] = profile;
    } else {
      orvd_event_free_am_config(profile);
    }
  }
  vm->n_am_config = kept;
  auto renumber = [&](int8_t &slot) {
    // A slot within the range was counted above, so its profile was kept and has a new number. The
    // test uses the old count |n|, not the reduced one.
    if (slot >= 0 && slot < n) slot = static_cast<int8_t>(renumbered[slot]);
  };
  renumber(a.manual_scan_index);
  renumber(a.schedule_scan_index);
  for (int8_t &slot : a.realtime_scan_index) renumber(slot);
}

// Produces a text in which profiles that differ only in the fields listed below come out alike.
// convert_vm_config hands it to the scan cache along with the policy.
std::string normalise_am_config(const CAmConfig &config) {
  CAmConfig copy;
  // The fields are nulled in a copy, as the document's own profile is const and still in use by
  // the caller.
  copy.CopyFrom(config);
  // The fields are identified by their addresses, which must be taken from |copy|, the object
  // SetAttributeNull is called on.
  const void *left_out[] = {
      &copy.m_name, &copy.m_id, &copy.m_scanFileExtList, &copy.m_scanNetworkDirectory,
      &copy.m_scanFilesActivity, &copy.m_scanDirList, &copy.m_excludedScanDirList,
      &copy.m_excludedScanFileList, &copy.m_excludedScanFileExtList,
      &copy.m_excludedScanProcessFileList, &copy.m_scanAction, &copy.m_scanCustomAction1,
      &copy.m_scanCustomAction2, &copy.m_unScannableFileAction, &copy.m_scanCustomActionForVirus,
      &copy.m_scanCustomActionForTrojan, &copy.m_scanCustomActionForPacker,
      &copy.m_scanCustomActionForSpyware, &copy.m_scanCustomActionForGeneric,
      &copy.m_scanCustomActionForCookie, &copy.m_scanCustomActionForOtherThreat, &copy.m_cpuUsage};
  for (const void *member : left_out) copy.SetAttributeNull(member, true);
  return std::string(copy.toString(false).utf8_str().data());
}

// Profiles are converted first, then the assignments that refer to them by position, and unused
// profiles are dropped last. The caller owns the result. Every failure frees the record with all
// it holds and returns NULL.
orvd_vm_config *convert_vm_config(const KxAm_VmId vm_id, const CAmVmConfig &doc,
                                  int conf_from_agent) {
  const int n = count_idobject(doc.m_configs);
  orvd_vm_config *vm = orvd_event_new_vm_config(vm_id, n);
  if (vm == nullptr) {
    ORVD_LOG(ORVD_LOG_CRIT, "orvd_event_new_vm_config() failed\n");
    return nullptr;
  }
  vm->conf_from_agent = conf_from_agent;
  // Keeps the source of each profile by position, because the cache key is made from the
  // document's form and not from the converted record.
  std::vector<const CAmConfig *> elements(n, nullptr);
  for (int i = 0; i < n; ++i) {
    // Record and document positions must agree until compact_vm_config runs, since the assignment
    // slots are filled with document positions.
    vm->am_config[i] = convert_am_config(doc, *doc.m_configs.At(i));
    if (vm->am_config[i] == nullptr) {
      ORVD_LOG(ORVD_LOG_CRIT, "convert_am_config() failed\n");
      orvd_event_free_vm_config(vm);
      return nullptr;
    }
    elements[i] = doc.m_configs.At(i);
  }
  const uint32_t tenant = static_cast<uint32_t>(doc.m_tenantId);
  const auto &policy_of = doc.m_scanCachePolicyAssignment;
  int8_t priority[ORVD_HOURS_PER_WEEK];
  // 127 is the highest value an int8_t holds, so the first assignment with a lower number takes
  // the hour. One with priority 127 or more never does.
  memset(priority, 127, sizeof priority);
  for (size_t k = 0; k < doc.m_assignments.Count(); ++k) {
    const CAmAssignment &as = *doc.m_assignments.At(k);
    int rc = convert_am_assignment(doc, as, &vm->assignment, priority);
    if (rc != 0) {
      ORVD_LOG(ORVD_LOG_CRIT, "convert_am_assignment() failed: %d\n", rc);
      orvd_event_free_vm_config(vm);
      return nullptr;
    }
    int ix = get_idobject_index(as.m_antiMalwareId, doc.m_configs);
    // An assignment naming a profile the document does not have rejects the whole VM, so no stored
    // -1 from such an assignment reaches the result.
    if (ix < 0 || ix >= n) {
      ORVD_LOG(ORVD_LOG_CRIT, "Get object index failed: GetAntiMalwareId=%d, ix=%d, count=%d\n",
               as.m_antiMalwareId, ix, n);
      orvd_event_free_vm_config(vm);
      return nullptr;
    }
    if (elements[ix] == nullptr) {
      ORVD_LOG(ORVD_LOG_CRIT, "Invalid AmConfig found, ix=%d, count=%d\n", ix, n);
      orvd_event_free_vm_config(vm);
      return nullptr;
    }
    // These values stay in place for an unrecognised assignment type, which is still registered
    // with the cache.
    int kind = 4;
    int32_t policy = 0;
    switch (as.m_antiMalwareType) {
      // The cache numbers its kinds differently from the assignment types: 0, 1 and 2 become kinds
      // 2, 0 and 1.
      case 0: kind = 2; policy = policy_of.m_amRealTime; break;
      case 1: kind = 0; policy = policy_of.m_amOnDemand; break;
      case 2: kind = 1; policy = policy_of.m_amScheduled; break;
      default: break;
    }
    scancache_vm_cfg_set(vm->uuid, static_cast<scancache_type_t>(kind), static_cast<uint32_t>(policy),
                         tenant, normalise_am_config(*elements[ix]).c_str());
  }
  for (size_t k = 0; k < doc.m_scanCachePolicys.Count(); ++k) {
    const auto &p = *doc.m_scanCachePolicys.At(k);
    std::string includes, excludes;
    // Lists that do not convert are passed on as empty ones, so one bad text does not fail the VM.
    if (!narrow_text(p.m_includes, &includes)) includes.clear();
    if (!narrow_text(p.m_excludes, &excludes)) excludes.clear();
    scancache_policy_set(tenant, static_cast<uint32_t>(p.GetId()),
                         static_cast<uint32_t>(p.m_expiryTimeSecs), p.m_useUSN ? 1 : 0,
                         includes.c_str(), excludes.c_str());
  }
  // Kind 3 takes its policy from the document directly and has no profile behind it, so it is set
  // once outside the assignment loop with an empty text.
  scancache_vm_cfg_set(vm->uuid, static_cast<scancache_type_t>(3),
                       static_cast<uint32_t>(policy_of.m_im), tenant, "");
  // Has to wait until the loop above is done, as that loop still uses document positions.
  // Afterwards the positions in |vm| no longer match doc.m_configs.
  compact_vm_config(vm);
  if (!fill_sensor(doc.m_sensorDataSetting, &vm->sensor) ||
      !fill_kernel_exclusions(doc.m_kernelExclusionHiddenSetting, vm)) {
    orvd_event_free_vm_config(vm);
    return nullptr;
  }
  return vm;
}
