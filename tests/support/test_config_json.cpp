// Configuration records from JSON descriptions, by field tables over the
// records' own layouts.
#include "test_config_json.h"

#include <cjson/cJSON.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Builds the daemon's configuration records from JSON by walking tables that map a key to a
// member's kind and offset. The extern "C" functions parse the text, create a record with its
// orvd_event_new function, and pass it to apply, which finds the field for each key and lets
// apply_field write it, recursing for embedded records. Lists and weekly hours do not fit a table,
// so they are read by hand and named in a skip list. The first failure is kept in Error, the
// half-filled record is freed and the caller gets null.
enum class Kind { I8, U8, U16, I32, U32, I64, Text, Bytes, Nested };

struct Table;

// The name is the JSON key and is matched with case. The offset counts from the start of the
// record the table describes, not from the outermost one.
struct Field {
  const char *name;
  Kind kind;
  size_t offset;
  size_t count;         // Bytes: array length
  const Table *nested;  // Nested: the embedded record's fields
};

struct Table {
  const Field *fields;
  size_t count;
};

// A misspelt member does not compile, but nothing compares the kind with the member's type. A kind
// that is too wide would overwrite the neighbouring member, and Text on anything but a char
// pointer would free a bad address.
#define F(record, kind, name) {#name, Kind::kind, offsetof(record, name), 0, nullptr}
// The size comes from the member's declaration; sizeof does not evaluate the null pointer. It
// equals the element count only for arrays of one-byte elements.
#define FB(record, name) \
  {#name, Kind::Bytes, offsetof(record, name), sizeof(((record *)nullptr)->name), nullptr}
// Takes the table's address, so the embedded record's table has to be defined above the one that
// uses it.
#define FN(record, name, table) {#name, Kind::Nested, offsetof(record, name), 0, &table}
// Needs a real array: with a pointer the division would give a wrong count.
#define TABLE(fields) Table{fields, sizeof(fields) / sizeof(fields[0])}

// Serves both proxies of the global record, vorra_proxy and kxm_proxy, as the offsets are relative
// to whichever one is being filled.
const Field kProxyFields[] = {
    F(orvd_proxy_config, I32, enabled),     F(orvd_proxy_config, I32, proxy_type),
    F(orvd_proxy_config, I32, port),        F(orvd_proxy_config, I32, auth_enable),
    F(orvd_proxy_config, Text, address),    F(orvd_proxy_config, Text, user),
    F(orvd_proxy_config, Text, password),
};
const Table kProxy = TABLE(kProxyFields);

#define G(kind, name) F(orvd_global_config, kind, name)
// pluv_servers is absent on purpose: it is a list whose length the constructor needs, so
// kx_test_global_config_json reads it. A member missing here is refused as a key.
const Field kGlobalFields[] = {
    G(I32, pluv_enable), G(I32, global_server_enable), G(I32, disableVerifyPeer),
    G(Text, pluv_global_server), G(I32, pluv_proxy_enabled), G(Text, pluv_proxy_address),
    G(I32, pluv_proxy_port), G(I32, pluv_proxy_auth), G(Text, pluv_proxy_user),
    G(Text, pluv_proxy_password), G(Text, kxmGUID), G(Text, agentGUID),
    G(I32, maxQuarantinedSpaceMB), G(I32, maxGuestQuarantinedSpaceMB),
    G(I32, maxQuarantinedFileSizeBytes), G(I32, maxFileScanSize), G(I32, maxConcurrentScans),
    G(I32, conf_from_agent), G(I32, hostId), G(Text, hostGuid), G(Text, hostName),
    G(I32, tenantId), G(Text, tenantGuid), G(Text, tenantName), G(Text, companyId),
    G(U8, sapFeatureOn), G(I32, scanEnabled), G(I32, enableEzapixAssessmentMode),
    G(I32, whiteParentProcessEnabled), G(I32, fetchPatternWithNewYjid), G(Text, vorraServer),
    FN(orvd_global_config, vorra_proxy, kProxy), G(U16, enabled_features), G(Text, databaseKey),
    G(Text, agentVersion), G(I32, enableWriteDeferredScan), G(U8, enableImRealtime),
    G(U8, enableContainerFileOnAccessScan), G(I32, threadPoolMode), G(I32, enableDriverFallback),
    G(U8, multiThreadScan), G(I32, multiThreadScanCount), G(I32, agentHardening),
    G(Text, agentHardenPassword), G(I32, patternRingPaused), G(I32, eventSourceMode),
    G(Text, zqbHostGUID), G(Text, zqbTenantGUID), G(Text, zqbInvUrl),
    G(Text, zqbHardcodeDeviceKey), G(Text, zqbDeviceKey), G(Text, zqbBackendUrl),
    G(Text, zqbDeviceID), G(Text, zqbServerKey), G(U8, zqbIsWQK), G(Text, zipgate_status),
    G(I64, durationSecond), G(I64, uploadIntervalSecond), G(I64, startTime),
    G(Text, skipFileSystemTypeListForRTScan), FN(orvd_global_config, kxm_proxy, kProxy),
    G(Text, cpuUsage), G(I32, cpu_usage_level), G(I32, enableWildcardExclusion),
    G(Text, sysRootCA), G(I32, enableAutoPurgeQuarantinedFolder),
};
#undef G
const Table kGlobal = TABLE(kGlobalFields);

const Field kHashFields[] = {
    F(orvd_am_hash_config, U8, flags),
    F(orvd_am_hash_config, U32, max_file_size_mb),
};
const Table kHash = TABLE(kHashFields);

const Field kBmFields[] = {
    F(orvd_am_bm_config, U32, enabled),          F(orvd_am_bm_config, U32, report_enabled),
    F(orvd_am_bm_config, U32, action),           F(orvd_am_bm_config, U32, action_set),
    F(orvd_am_bm_config, U32, path_exclusion_enabled), F(orvd_am_bm_config, Text, path_exclusion),
    F(orvd_am_bm_config, U32, detection_level),  F(orvd_am_bm_config, U32, prevention_level),
    F(orvd_am_bm_config, Text, rule_exclusion),
};
const Table kBm = TABLE(kBmFields);

#define A(kind, name) F(orvd_am_config, kind, name)
// The hash_config and bmConfig keys take objects of their own, while the four FB entries take
// arrays of numbers, one for each byte.
const Field kProfileFields[] = {
    A(U32, config_id), A(U8, list_allow_blank_item), A(Text, extlist_ArchProcessExclude),
    A(Text, extlist_ArchProcessBlock), A(Text, extlist_ArchProcess), A(Text, extlist_ProcessExclude),
    A(Text, extlist_ProcessBlock), A(Text, extlist_Process), A(Text, scan_dir_list),
    A(Text, exception_file_list), A(Text, exception_dir_list), A(Text, exception_proc_list),
    A(U32, exception_proc_wildcard_enabled), A(U32, flags), A(U32, scanlayer_decompress),
    A(U32, scanlayer_msg), A(U32, scanlayer_ole), A(U32, scanlayer_rtf), A(U32, extract_file_count),
    A(U32, extract_file_ratio), A(U32, extract_file_size), A(U32, cfg_spyware), A(U32, cfg_greyarea),
    A(U32, cfg_product_id), A(U32, cfg_PeQuillSensitivity), A(U8, cfg_ScriptPatternOption),
    A(U8, cfg_MailQuill), A(U8, cfg_aggressive), A(U8, cfg_strip_macro), A(U16, heuristic_level),
    A(U32, memory_decompress_size), A(U32, verbose_level), A(U16, active_action_enable),
    A(U16, action_1st), A(U16, action_2nd), A(U16, action_other), A(U16, action_generic),
    FB(orvd_am_config, action_by_type), FB(orvd_am_config, action_2nd_by_type), A(U8, cfg_scanole),
    A(U8, cfg_scanole_exploit), A(U8, cfg_scan_network_directory), A(U8, cpu_limit),
    A(U32, cpu_usage_level), A(U32, apply_ext_list_in_archive), A(U32, scan_mode),
    A(Text, reserved_list_1), A(Text, reserved_list_2), A(Text, reserved_list_3),
    A(Text, mime_typelist_ProcessExclude), A(Text, mime_typelist_ProcessBlock),
    A(Text, mime_typelist_Process), A(U32, cfg_keld_detection_level),
    A(U32, cfg_keld_prevention_level), A(U32, keld_rule_exclusion_enabled),
    A(Text, keld_rule_exclusion), A(U32, cfg_keld_aggressive_level),
    FB(orvd_am_config, action_keld_aggressive), FB(orvd_am_config, action_2nd_keld_aggressive),
    A(U8, overwrite_qhw_act), A(U8, overwrite_udf_act), A(U32, soDetectionEnabled),
    A(U32, soSubmissionEnabled), FN(orvd_am_config, hash_config, kHash),
    FN(orvd_am_config, bmConfig, kBm),
};
#undef A
const Table kProfile = TABLE(kProfileFields);

const Field kSensorFields[] = {
    F(orvd_sensor_config, I32, sensorIndicatorEnabled),
    F(orvd_sensor_config, I32, sensorActivityEnabled),
    F(orvd_sensor_config, I32, calculateAllFileHashesEnabled),
    F(orvd_sensor_config, I32, activityDataFormat),
    F(orvd_sensor_config, I32, activityDebugMode),
    F(orvd_sensor_config, Text, filteringRulesOverride),
    F(orvd_sensor_config, I32, zu3KwloEnabled),
    F(orvd_sensor_config, I32, z4hqIocEnabled),
    F(orvd_sensor_config, I32, fileChmodEventEnabled),
    F(orvd_sensor_config, I32, fileDeleteEventEnabled),
    F(orvd_sensor_config, I32, fileTypesAllSupported),
};
const Table kSensor = TABLE(kSensorFields);

// The machine record's plain fields; uuid, profiles and the
// real-time hours are handled apart.
const Field kVmFields[] = {
    F(orvd_vm_config, I32, conf_from_agent),
    {"manual_scan_index", Kind::I8,
     offsetof(orvd_vm_config, assignment) + offsetof(orvd_am_assignment, manual_scan_index), 0, nullptr},
    {"schedule_scan_index", Kind::I8,
     offsetof(orvd_vm_config, assignment) + offsetof(orvd_am_assignment, schedule_scan_index), 0,
     nullptr},
    FN(orvd_vm_config, sensor, kSensor),
    F(orvd_vm_config, Text, kernel_exclude_folder),
    F(orvd_vm_config, Text, kernel_exclude_file),
    F(orvd_vm_config, Text, kernel_exclude_process),
    F(orvd_vm_config, Text, kernel_exclude_folder_all),
    F(orvd_vm_config, Text, kernel_exclude_file_all),
    F(orvd_vm_config, Text, kernel_exclude_process_all),
};
// The two scan indexes above lie inside the assignment record but are written as top-level keys,
// hence the sum of two offsets.
const Table kVm = TABLE(kVmFields);

#undef F
#undef FB
#undef FN
#undef TABLE

// Only the first reason is kept, so the most specific message, reported deepest in the walk, is
// not replaced by a later one. Long reasons are cut to the buffer, and a null or empty buffer is
// accepted. On success the buffer is not touched.
struct Error {
  char *text;
  size_t size;
  bool set = false;
  void operator()(const std::string &reason) {
    if (set) return;
    set = true;
    if (text != nullptr && size > 0) snprintf(text, size, "%s", reason.c_str());
  }
};

// Accepts whole numbers only: 2.5 becomes 2, which no longer equals 2.5, and is refused. The
// output is already overwritten by then, so use it only after a true result.
bool integer_of(const cJSON *item, int64_t *value) {
  if (!cJSON_IsNumber(item)) return false;
  *value = static_cast<int64_t>(item->valuedouble);
  return static_cast<double>(*value) == item->valuedouble;
}

template <typename T>
void store(char *at, int64_t value) {
  // Values are narrowed without a range check: 300 in a U8 field is stored as 44, and -1 as 255.
  // Copying the bytes avoids writing through a cast pointer.
  T narrowed = static_cast<T>(value);
  memcpy(at, &narrowed, sizeof narrowed);
}

// Declared ahead because apply and apply_field call each other for embedded records.
bool apply(const Table &table, const cJSON *object, void *record, const char *skip[], Error &error);

// The base must be the start of the record that the field's table describes. In the switch, break
// means the value has the wrong kind and leads to the shared error at the end; success returns
// directly.
bool apply_field(const Field &field, const cJSON *item, char *base, Error &error) {
  char *at = base + field.offset;
  int64_t value = 0;
  switch (field.kind) {
    case Kind::Text: {
      if (!cJSON_IsString(item) && !cJSON_IsNull(item)) break;
      char **slot = reinterpret_cast<char **>(at);
      // Frees the constructor's default or the value of an earlier duplicate key. The slot must
      // therefore hold null or memory from malloc, and a JSON null leaves it null.
      free(*slot);
      *slot = cJSON_IsString(item) ? strdup(item->valuestring) : nullptr;
      return true;
    }
    case Kind::Bytes: {
      // A shorter array is fine and leaves the remaining bytes as they were; a longer one would
      // run past the member and is refused.
      if (!cJSON_IsArray(item) || static_cast<size_t>(cJSON_GetArraySize(item)) > field.count) break;
      size_t index = 0;
      for (const cJSON *entry = item->child; entry != nullptr; entry = entry->next, index++) {
        if (!integer_of(entry, &value)) {
          error(std::string(field.name) + ": not a number at " + std::to_string(index));
          return false;
        }
        at[index] = static_cast<char>(value);
      }
      return true;
    }
    case Kind::Nested:
      if (!cJSON_IsObject(item)) break;
      // The address of the embedded record becomes the new base, so its own offsets apply. No skip
      // list is passed down: the outer list concerns top-level keys alone.
      return apply(*field.nested, item, at, nullptr, error);
    default:
      if (!integer_of(item, &value)) break;
      // All integer kinds share the check above and differ only in the width written. I64 is the
      // default branch, so a new kind without a case of its own would be written as eight bytes.
      switch (field.kind) {
        case Kind::I8: store<int8_t>(at, value); break;
        case Kind::U8: store<uint8_t>(at, value); break;
        case Kind::U16: store<uint16_t>(at, value); break;
        case Kind::I32: store<int32_t>(at, value); break;
        case Kind::U32: store<uint32_t>(at, value); break;
        default: store<int64_t>(at, value); break;
      }
      return true;
  }
  error(std::string(field.name) + ": value of the wrong kind");
  return false;
}

bool skipped(const char *name, const char *skip[]) {
  // The list ends with a null entry, and a null list skips nothing.
  for (size_t i = 0; skip != nullptr && skip[i] != nullptr; i++)
    if (strcmp(skip[i], name) == 0) return true;
  return false;
}

// Walks the JSON keys rather than the table, so members not mentioned keep the constructor's
// defaults and a mistyped key is an error instead of being ignored. If a key appears twice, the
// later value wins. A failure leaves the earlier keys applied, so the caller must discard the
// record.
bool apply(const Table &table, const cJSON *object, void *record, const char *skip[], Error &error) {
  for (const cJSON *item = object->child; item != nullptr; item = item->next) {
    if (skipped(item->string, skip)) continue;
    const Field *found = nullptr;
    for (size_t i = 0; i < table.count && found == nullptr; i++)
      if (strcmp(table.fields[i].name, item->string) == 0) found = &table.fields[i];
    if (found == nullptr) {
      error(std::string("no field ") + item->string);
      return false;
    }
    if (!apply_field(*found, item, static_cast<char *>(record), error)) return false;
  }
  return true;
}

// The caller owns the returned tree and must delete it. Arrays and bare values parse as JSON but
// are refused here, as the rest looks up keys.
cJSON *parse_object(const char *json, Error &error) {
  cJSON *root = json != nullptr ? cJSON_Parse(json) : nullptr;
  if (root == nullptr || !cJSON_IsObject(root)) {
    error("not a JSON object");
    cJSON_Delete(root);
    return nullptr;
  }
  return root;
}

// Used for a profile on its own and for each entry of a machine's "profiles". The caller owns the
// result; a refused one is freed here.
orvd_am_config *profile_from(const cJSON *object, Error &error) {
  if (!cJSON_IsObject(object)) {
    error("a profile is not an object");
    return nullptr;
  }
  orvd_am_config *profile = orvd_event_new_am_config();
  if (profile == nullptr) {
    error("no memory");
    return nullptr;
  }
  if (!apply(kProfile, object, profile, nullptr, error)) {
    orvd_event_free_am_config(profile);
    return nullptr;
  }
  return profile;
}

// Takes three forms: 2 fills the whole week, [2, 3] sets hours 0 and 1, and {"9": 2} sets hour 9
// alone. Hours not named keep the values they had, and an empty array or object changes nothing.
bool set_hours(orvd_vm_config *config, const cJSON *hours, Error &error) {
  int8_t *slots = config->assignment.realtime_scan_index;
  int64_t value = 0;
  if (integer_of(hours, &value)) {
    // Works because a slot is one byte: -1 fills every byte with ff, which reads back as -1.
    memset(slots, static_cast<int8_t>(value), ORVD_HOURS_PER_WEEK);
    return true;
  }
  if (cJSON_IsArray(hours) && cJSON_GetArraySize(hours) <= ORVD_HOURS_PER_WEEK) {
    int hour = 0;
    for (const cJSON *entry = hours->child; entry != nullptr; entry = entry->next, hour++) {
      if (!integer_of(entry, &value)) break;
      slots[hour] = static_cast<int8_t>(value);
    }
    // A bad entry stops the loop early, so hour stays below the array's size and control falls
    // through to the error. Slots before it are already changed; the caller frees the record.
    if (hour == cJSON_GetArraySize(hours)) return true;
  }
  if (cJSON_IsObject(hours)) {
    bool good = true;
    for (const cJSON *entry = hours->child; entry != nullptr && good; entry = entry->next) {
      char *end = nullptr;
      long hour = strtol(entry->string, &end, 10);
      // The end check refuses keys with trailing text such as "9h", and the bounds are tested
      // before the slot is written. The order matters, since hour is used as an index.
      good = *end == '\0' && hour >= 0 && hour < ORVD_HOURS_PER_WEEK && integer_of(entry, &value);
      if (good) slots[hour] = static_cast<int8_t>(value);
    }
    if (good) return true;
  }
  error("realtime_scan_index: a number, an array of at most 168 numbers or an object of hours");
  return false;
}

}  // namespace

extern "C" {

// The caller owns the returned record. The server list is checked completely before anything is
// allocated, because the constructor needs its length.
orvd_global_config *kx_test_global_config_json(const char *json, char *error_text, size_t error_size) {
  Error error{error_text, error_size};
  cJSON *root = parse_object(json, error);
  if (root == nullptr) return nullptr;
  const cJSON *servers = cJSON_GetObjectItemCaseSensitive(root, "pluv_servers");
  // Stays 0 for a missing or empty list and becomes -1 for a value that is not an array or holds
  // anything but texts.
  int count = 0;
  if (servers != nullptr) {
    count = cJSON_IsArray(servers) ? cJSON_GetArraySize(servers) : -1;
    for (const cJSON *entry = count > 0 ? servers->child : nullptr; entry != nullptr; entry = entry->next)
      if (!cJSON_IsString(entry)) count = -1;
  }
  orvd_global_config *config = nullptr;
  if (count < 0) {
    error("pluv_servers: an array of texts");
  } else if ((config = orvd_event_new_global_config(count)) == nullptr) {
    error("no memory");
  } else {
    config->n_pluv_servers = count;
    int index = 0;
    // The texts are copied because the JSON tree that holds them is deleted before returning.
    for (const cJSON *entry = count > 0 ? servers->child : nullptr; entry != nullptr; entry = entry->next)
      config->pluv_servers[index++] = strdup(entry->valuestring);
    // Without this entry, apply would refuse the key as unknown, although it has been handled
    // above.
    const char *skip[] = {"pluv_servers", nullptr};
    if (!apply(kGlobal, root, config, skip, error)) {
      orvd_event_free_global_config(config);
      config = nullptr;
    }
  }
  cJSON_Delete(root);
  return config;
}

orvd_am_config *kx_test_am_config_json(const char *json, char *error_text, size_t error_size) {
  Error error{error_text, error_size};
  cJSON *root = parse_object(json, error);
  if (root == nullptr) return nullptr;
  orvd_am_config *profile = profile_from(root, error);
  cJSON_Delete(root);
  return profile;
}

// The uuid is required; profiles and hours may be left out. A missing profile list counts as size
// 0, since cJSON reports that for a null array. The caller owns the returned record.
orvd_vm_config *kx_test_vm_config_json(const char *json, char *error_text, size_t error_size) {
  Error error{error_text, error_size};
  cJSON *root = parse_object(json, error);
  if (root == nullptr) return nullptr;
  const cJSON *uuid = cJSON_GetObjectItemCaseSensitive(root, "uuid");
  const cJSON *profiles = cJSON_GetObjectItemCaseSensitive(root, "profiles");
  const cJSON *hours = cJSON_GetObjectItemCaseSensitive(root, "realtime_scan_index");
  orvd_vm_config *config = nullptr;
  if (!cJSON_IsString(uuid)) {
    error("uuid: a text");
  } else if (profiles != nullptr && !cJSON_IsArray(profiles)) {
    error("profiles: an array");
  } else if ((config = orvd_event_new_vm_config(uuid->valuestring, cJSON_GetArraySize(profiles))) ==
             nullptr) {
    error("no memory");
  } else {
    bool good = true;
    int index = 0;
    for (const cJSON *entry = profiles != nullptr ? profiles->child : nullptr; entry != nullptr && good;
         entry = entry->next, index++) {
      // The slot is filled before the check, so profiles built so far belong to the machine
      // record. The first refused one ends the loop, leaving its slot null.
      config->am_config[index] = profile_from(entry, error);
      good = config->am_config[index] != nullptr;
    }
    const char *skip[] = {"uuid", "profiles", "realtime_scan_index", nullptr};
    // Each step runs only if the one before succeeded, so the reason reported is that of the first
    // failure.
    good = good && apply(kVm, root, config, skip, error) &&
           (hours == nullptr || set_hours(config, hours, error));
    if (!good) {
      orvd_event_free_vm_config(config);
      config = nullptr;
    }
  }
  cJSON_Delete(root);
  return config;
}

// Reports each record through the callback and hands it over without freeing it. The index is -1
// for the global record and counts from 0 for machines. The result is the number of refused parts,
// or -1 when the whole text is no object: a good global record and three machines with the second
// refused give four calls and return 1.
int kx_test_config_description_json(const char *json, kx_test_config_part_fn part, void *arg,
                                    char *error_text, size_t error_size) {
  cJSON *root = cJSON_Parse(json != nullptr ? json : "");
  if (!cJSON_IsObject(root)) {
    cJSON_Delete(root);
    // The error buffer is used for this case alone; a refused part sends its reason through the
    // callback.
    if (error_size > 0) snprintf(error_text, error_size, "not a JSON object");
    return -1;
  }
  int refused = 0;
  char reason[256] = "";
  cJSON *global = cJSON_GetObjectItemCaseSensitive(root, "global");
  if (global != nullptr) {
    // Printing the part back to text lets it go through the same public function as a description
    // passed alone, with the same checks.
    char *text = cJSON_PrintUnformatted(global);
    orvd_global_config *config = kx_test_global_config_json(text, reason, sizeof reason);
    cJSON_free(text);
    refused += config == nullptr;
    part(arg, -1, config, nullptr, config == nullptr ? reason : "");
  }
  int index = 0;
  cJSON *machine = nullptr;
  // A missing "machines" key yields null, for which the macro runs no iterations.
  cJSON_ArrayForEach(machine, cJSON_GetObjectItemCaseSensitive(root, "machines")) {
    char *text = cJSON_PrintUnformatted(machine);
    orvd_vm_config *config = kx_test_vm_config_json(text, reason, sizeof reason);
    cJSON_free(text);
    refused += config == nullptr;
    // The index advances for refused machines too, so it matches the position in the array. The
    // reason buffer may still hold an earlier refusal, so a good machine gets an empty text
    // instead.
    part(arg, index++, nullptr, config, config == nullptr ? reason : "");
  }
  cJSON_Delete(root);
  return refused;
}

}  // extern "C"
