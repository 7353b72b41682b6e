// Detections: the engine's virus information turned into up to three
// detection events (UDF list, QHW list, global pattern), the final event
// with its actions, the virus-information entry, and the actions on
// archive members with the counters the whole-file decision reads.
#include <glib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "orvd_hex.h"
#include "sctrl_callbacks.h"
#include "sctrl_engine.h"
#include "sctrl_log.h"
#include "sctrl_result_lists.h"

namespace {

// Positions in the result's keld_actions: first actions of aggressive
// levels 1..4, then their second actions, then the two list overrides.
constexpr int kKeldFirst = 0;
// An aggressive level L from 1 to 4 finds its first action at L - 1 and its second at 4 + L - 1.
constexpr int kKeldSecond = 4;
constexpr int kOverwriteQhw = 8;
constexpr int kOverwriteUdf = 9;

// List hits carry no aggressive level; -1 keeps them apart from level 0, which global_detection
// treats as a plain pattern hit.
constexpr int32_t kNoLevel = -1;

// The callbacks reach their scan through UserData, which must point to a sctrl_scan_user_data.
// Without it they get NULL and return 0 without touching any state.
orvd_scan_result *result_of(const EZPFCB *pfcb) {
  if (pfcb == nullptr || pfcb->UserData == nullptr) return nullptr;
  return static_cast<sctrl_scan_user_data *>(pfcb->UserData)->result;
}

const char *text_of(const char *text) { return text != nullptr ? text : ""; }

bool starts_with(const char *text, const char *prefix) {
  return text != nullptr && strncmp(text, prefix, strlen(prefix)) == 0;
}

// The strings must come from GLib or be NULL, so a block has to be zeroed before its first use.
// Zeroing it again afterwards makes repeated clearing harmless and marks the block as free for
// in_use.
void clear_block(orvd_scan_source_info *block) {
  g_free(block->virus_name);
  g_free(block->long_name);
  g_free(block->type_name);
  g_free(block->detected_sha1);
  memset(block, 0, sizeof *block);
}

// The name doubles as the occupancy mark. fill_block stores an empty string for a missing name, so
// even a nameless hit counts as in use.
bool in_use(const orvd_scan_source_info &block) { return block.virus_name != nullptr; }

// The old content is replaced, so of several detection nodes of one kind the last one stands. All
// strings are copied, which frees the block from the lifetime of the engine's records.
void fill_block(orvd_scan_source_info *block, const char *name, const char *long_name,
                const char *type_name, uint16_t first, uint16_t second, int32_t malware_type,
                int32_t level, const uint8_t *sha1) {
  clear_block(block);
  block->virus_name = g_strdup(text_of(name));
  block->long_name = long_name != nullptr ? g_strdup(long_name) : nullptr;
  block->type_name = g_strdup(text_of(type_name));
  block->action_1st = first;
  block->action_2nd = second;
  block->malware_type = malware_type;
  block->detection_level = level;
  if (sha1 != nullptr) {
    // A 20-byte digest gives 40 hex digits, plus one byte for the terminator.
    block->detected_sha1 = static_cast<char *>(g_malloc(41));
    hash_binary_to_string(sha1, block->detected_sha1, 20, 0);
  }
}

// The first table entry whose name begins the major-type name, else the
// unknown index.
int32_t malware_type_of(const char *major) {
  // Only the entry's own length is compared, case-sensitively, so "Trojan Horse" gives index 1. An
  // empty name, as left by a failed property lookup, matches nothing and ends as unknown.
  for (int i = 0; i < SCTRL_MALWARE_TYPE_COUNT; i++) {
    const char *entry = orvd_scan_malware_type_table[i];
    if (strncmp(major, entry, strlen(entry)) == 0) return i;
  }
  return SCTRL_MALWARE_TYPE_UNKNOWN;
}

// Type and actions are settled in stages, each able to overrule the one before: the aggressive
// level or the pattern's major type, then the EZX_ setting, then assessment mode. The outcome
// lands in the global block for final_event to weigh.
void global_detection(EZHANDLE context, orvd_scan_result *result, const EZVIRUSINFO *info,
                      const EZDETECTNODE *node) {
  const char *name = node->LongName != nullptr ? node->LongName : info->VirusName;
  EZVIRUSPROPERTY property;
  memset(&property, 0, sizeof property);
  bool have_property = EZGetVirusPropertyByName(context, text_of(name), EZPP_QUERY_MAJOR, &property) == 0;
  if (!have_property) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN/%X] EZGetVirusPropertyByName(EZVPN_QUERY_MAJOR) failed.",
              result->scan_id);
    // A failed lookup may leave a partly written record; clearing it gives an empty major type.
    memset(&property, 0, sizeof property);
  }
  // The field is read as a C string below, so it is terminated whatever the engine wrote.
  property.MajorType[sizeof property.MajorType - 1] = '\0';
  const int32_t level = info->Level;
  int32_t type;
  uint16_t first;
  uint16_t second;
  // Level 3, for example, reads keld_actions[2] and keld_actions[6]. The bounds keep both indices
  // within 0 to 7, clear of the list overrides at 8 and 9.
  if (level >= 1 && level <= 4) {
    type = level == 1 ? SCTRL_MALWARE_TYPE_CVE_EXPLOIT : SCTRL_MALWARE_TYPE_HEURISTIC;
    first = result->keld_actions[kKeldFirst + level - 1];
    second = result->keld_actions[kKeldSecond + level - 1];
  } else {
    // Only level 0 is classified by the major type; a negative level or one above 4 becomes Other.
    type = level == 0 ? malware_type_of(property.MajorType) : SCTRL_MALWARE_TYPE_OTHER;
    if (result->active_action_enable) {
      SCTRL_LOG(ORVD_LOG_INFO, "Global pattern: set active action!");
      // With active action the pattern's own recommendation is used. If the property lookup failed
      // there is none, and the hit passes.
      first = have_property ? property.FirstAction : SCTRL_ACTION_PASS;
      second = have_property ? property.SecondAction : SCTRL_ACTION_PASS;
      // Generic hits are the exception to active action: a configured action replaces the
      // pattern's pair unless it is NONE.
      if (type == SCTRL_MALWARE_TYPE_GENERIC &&
          result->action_by_type[SCTRL_MALWARE_TYPE_GENERIC] != SCTRL_ACTION_NONE) {
        first = result->action_by_type[SCTRL_MALWARE_TYPE_GENERIC];
        second = result->action_2nd_by_type[SCTRL_MALWARE_TYPE_GENERIC];
      }
    } else {
      if (type == SCTRL_MALWARE_TYPE_UNKNOWN)
        SCTRL_LOG(ORVD_LOG_ERR, "Global pattern: error malware type = %d", type);
      // An unknown type borrows the configured actions of Other, but the event itself still
      // records the unknown type.
      const int index = type == SCTRL_MALWARE_TYPE_UNKNOWN ? SCTRL_MALWARE_TYPE_OTHER : type;
      first = result->action_by_type[index];
      second = result->action_2nd_by_type[index];
    }
  }
  if (starts_with(name, "EZX_")) {
    const uint8_t ezx = result->action_by_type[SCTRL_MALWARE_TYPE_EZX];
    // Only a quarantine or pass setting takes over for EZX_ names; any other value leaves the pair
    // chosen above.
    if (ezx == SCTRL_ACTION_QUARANTINE || ezx == SCTRL_ACTION_PASS) {
      first = ezx;
      second = result->action_2nd_by_type[SCTRL_MALWARE_TYPE_EZX];
    }
    // This comes last so that it beats every configured or recommended action. The detection is
    // still recorded and counted, only with pass for both actions.
    if ((sctrl_ezapix_scan_mode.load() & SCTRL_EZAPIX_ASSESSMENT) != 0) {
      SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] ezapix assessment mode enabled. Change action to pass",
                result->scan_id);
      first = second = SCTRL_ACTION_PASS;
    }
  }
  fill_block(&result->source_info[SCTRL_SOURCE_GLOBAL], info->VirusName, node->LongName,
             property.MajorType, first, second, type, level, nullptr);
}

void list_detection(orvd_scan_result *result, const EZVIRUSINFO *info, const EZDETECTNODE *node) {
  const bool qhw = node->Kind == EZ_DETECT_QHW;
  const uint8_t override_action = result->keld_actions[qhw ? kOverwriteQhw : kOverwriteUdf];
  // An override of NONE lets the action stored with the list entry through; any other value
  // replaces it. The second action is pass in both cases.
  const uint16_t first = override_action != SCTRL_ACTION_NONE ? override_action : node->ListAction;
  fill_block(&result->source_info[qhw ? SCTRL_SOURCE_QHW : SCTRL_SOURCE_UDF], info->VirusName,
             node->LongName, qhw ? "QHW_DETECTION" : "UDF_DETECTION", first, SCTRL_ACTION_PASS,
             qhw ? SCTRL_MALWARE_TYPE_QHW : SCTRL_MALWARE_TYPE_UDF, kNoLevel, node->Sha1);
}

// The event whose actions stand: the user's own list first; a global hit
// that would only pass gives way to a QHW hit.
int final_event(const orvd_scan_result *result) {
  // A global hit with quarantine beats a QHW hit, but a global hit with pass loses to it. A
  // passing global hit without a QHW hit beside it still stands. Only the first action is
  // compared.
  const orvd_scan_source_info *blocks = result->source_info;
  if (in_use(blocks[SCTRL_SOURCE_UDF])) return SCTRL_SOURCE_UDF;
  if (in_use(blocks[SCTRL_SOURCE_GLOBAL]) &&
      !(blocks[SCTRL_SOURCE_GLOBAL].action_1st == SCTRL_ACTION_PASS && in_use(blocks[SCTRL_SOURCE_QHW])))
    return SCTRL_SOURCE_GLOBAL;
  if (in_use(blocks[SCTRL_SOURCE_QHW])) return SCTRL_SOURCE_QHW;
  return -1;
}

// The action the engine applies to an archive member.
void member_action(orvd_scan_result *result, int *action) {
  // Once an action has failed in this scan, further members are passed.
  if (result->nr_action_error > 0) {
    *action = SCTRL_ACTION_PASS;
    return;
  }
  const int first = result->action_1st;
  const int second = result->action_2nd;
  // Quarantine is not applied to a single member. A second action of clean or delete is used in
  // its place: quarantine then clean gives clean. With quarantine then pass only the counter
  // rises, and *action keeps the value it came in with.
  if (first == SCTRL_ACTION_QUARANTINE) {
    if (second == SCTRL_ACTION_CLEAN)
      *action = SCTRL_ACTION_CLEAN;
    else if (second == SCTRL_ACTION_DELETE)
      *action = SCTRL_ACTION_DELETE;
    else
      result->nr_action_quarantine++;
  } else if (first == SCTRL_ACTION_CLEAN) {
    *action = SCTRL_ACTION_CLEAN;
  } else if (first == SCTRL_ACTION_DELETE || second == SCTRL_ACTION_DELETE) {
    *action = SCTRL_ACTION_DELETE;
  } else if (first == SCTRL_ACTION_DENY) {
    // The delete test comes first, so deny with a second action of delete deletes the member. Deny
    // is otherwise only counted, with *action unchanged.
    result->nr_action_deny++;
  }
}

std::string archive_path(const orvd_scan_result *result, const EZPFCB *pfcb) {
  // Layer 0 is the scanned file itself, which has no path inside an archive; the empty string
  // becomes NULL in path_or_null.
  if (pfcb->CompressLayer <= 0) return std::string();
  char path[SCTRL_ARCHIVE_PATH_SIZE];
  sctrl_format_archive_path(pfcb, path, (result->flags & SCTRL_SCAN_SHORT_ARCHIVE_PATH) != 0);
  return path;
}

// The pointer lives only as long as the string, so callers keep the string in a local variable
// across the call that uses it.
const char *path_or_null(const std::string &path) { return path.empty() ? nullptr : path.c_str(); }

// Splits negative statuses into content the engine could not look into, which is counted as
// unscannable and returns 0, and real failures, which are counted as errors and return
// SCTRL_CB_ERROR. engine_error keeps the status of the latest failing object.
int engine_error(orvd_scan_result *result, const EZPFCB *pfcb) {
  // Only archive members get an error entry here, and only on request; a failure of the outer file
  // shows in engine_error and the counters.
  if (pfcb->CompressLayer > 0 && (result->flags & SCTRL_SCAN_ARCHIVE_ERRORS) != 0) {
    const std::string path = archive_path(result, pfcb);
    sctrl_scan_add_error_info(result, path_or_null(path), pfcb->Status);
  }
  result->engine_error = pfcb->Status;
  switch (pfcb->Status) {
    case EZ_ERR_ENCRYPTED:
    case EZ_ERR_NOT_SUPPORTED:
    case EZ_ERR_LAYER_LIMIT:
    case EZ_ERR_SIZE_LIMIT:
    case EZ_ERR_COUNT_LIMIT:
    case EZ_ERR_CLOUD_UNAVAILABLE:
    case EZ_ERR_CORRUPT_ARCHIVE:
      result->nr_unscannable++;
      SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN/%X] sctrl_scan_error_callback(%s(%s)) scan error = unscanable(%d)",
                result->scan_id, text_of(result->path), text_of(pfcb->FileName), pfcb->Status);
      return 0;
    default:
      result->nr_error++;
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN/%X] sctrl_scan_callback(%s(%s)) scan error = %d", result->scan_id,
                text_of(result->path), text_of(pfcb->FileName), pfcb->Status);
      return SCTRL_CB_ERROR;
  }
}

bool office_macro(const char *name) {
  if (name == nullptr) return false;
  // The whole name must match, ignoring case; a longer name that merely starts with an entry does
  // not count.
  for (const char *macro : office_macros)
    if (strcasecmp(name, macro) == 0) return true;
  return false;
}

}  // namespace

extern "C" {

// The position is the malware type code, because malware_type_of returns the index it matched.
// Entries must therefore keep the order of the SCTRL_MALWARE_TYPE_ values.
const char *const orvd_scan_malware_type_table[SCTRL_MALWARE_TYPE_COUNT] = {
    "Joke",           "Trojan",        "Virus",           "Test_Virus",  "Spyware",
    "Packer",         "Generic",       "Other",           "Active Content",
    "Blocked File Type", "CVE Exploit", "Heuristic File", "QHW_",        "UDF_",
    "Vandrel",        "Vandrel Adc",   "Predictive Detection"};

// Indexed by the winning source block, so the order must follow the SCTRL_SOURCE_ values.
const char *const orvd_scan_virus_detection_type_table[ORVD_SCAN_SOURCE_BLOCKS] = {"UDF", "QHW",
                                                                                   "GLOBAL"};

const char *const office_macros[SCTRL_OFFICE_MACRO_COUNT] = {
    "GenericMac",       "GenericMac5_WM",   "GenericMac7_WM",  "GenericMac7_XM", "GenericMac8_P97M",
    "GenericMac8_W97M", "GenericMac8_X97M", "GenericMac_W97M", "GenericMac_XM"};

// detected_sha1 borrows a string from one of the blocks, so it is reset together with them and
// never left pointing at freed memory.
void sctrl_clear_source_info(orvd_scan_result *result) {
  if (result == nullptr) return;
  for (orvd_scan_source_info &block : result->source_info) clear_block(&block);
  result->detected_sha1 = nullptr;
}

// Handles one scanned object, the file or an archive member. Errors and office macros leave early;
// otherwise the detection nodes fill the source blocks, final_event picks one, and that one
// supplies the actions, the virus-information entry and the counters. For a member the chosen
// action is also handed back through *action.
int sctrl_scan_callback(EZHANDLE context, EZPFCB *pfcb, int *action) {
  orvd_scan_result *result = result_of(pfcb);
  if (result == nullptr) return 0;
  if (pfcb->CompressLayer > result->max_compress_layer)
    result->max_compress_layer = pfcb->CompressLayer;
  // Every object starts without events: the blocks of an earlier member must
  // not stand for a later clean one, which would be recorded as another
  // detection and handed a clean or delete by the engine.
  sctrl_clear_source_info(result);

  if (pfcb->Status < 0) return engine_error(result, pfcb);

  const EZVIRUSINFO *info = pfcb->VirusInfo;
  // Office macros count as active content and leave before any source block is filled. The scan
  // gets result code 12 and an entry, while nr_virus, virus_found and *action stay as they were.
  if (pfcb->Status > 0 && info != nullptr && (result->flags & SCTRL_SCAN_ACTIVE_CONTENT) != 0 &&
      office_macro(info->VirusName)) {
    const std::string path = archive_path(result, pfcb);
    sctrl_scan_add_virus_info(result, path_or_null(path), info->VirusName, 12,
                              SCTRL_MALWARE_TYPE_ACTIVE_CONTENT);
    result->result_code = 12;
    SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN/%X] sctrl_scan_callback(%s(%s)) scan ok: found office_macros",
              result->scan_id, text_of(result->path), text_of(pfcb->FileName));
    return 0;
  }

  // A positive status without virus information is treated like a clean one.
  if (pfcb->Status == 0 || info == nullptr) {
    if (!in_use(result->source_info[SCTRL_SOURCE_UDF]) &&
        !in_use(result->source_info[SCTRL_SOURCE_QHW])) {
      result->nr_clean++;
      SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] sctrl_scan_callback(%s(%s)) scan ok: layer(%d)",
                result->scan_id, text_of(result->path), text_of(pfcb->FileName),
                pfcb->CompressLayer);
      return 0;
    }
  } else if (info->Version >= EZ_VIRUSINFO_VERSION) {
    // The list is read only from records of a sufficient version. One object can fill all three
    // blocks, since each kind has its own.
    for (const EZDETECTNODE *node = info->DetectionList; node != nullptr; node = node->Next) {
      if (node->Valid == 0) continue;
      if (node->Kind == EZ_DETECT_GLOBAL)
        global_detection(context, result, info, node);
      else if (node->Kind == EZ_DETECT_QHW || node->Kind == EZ_DETECT_UDF)
        list_detection(result, info, node);
    }
  }

  // No event remains when the record is too old for a list, or when its nodes are all invalid or
  // of another kind. Such an object is logged and counted with the clean ones.
  const int final = final_event(result);
  if (final < 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN/%X] No virus detection event found for judging final action! Target=%s",
              result->scan_id, text_of(result->path));
    result->nr_clean++;
    return 0;
  }
  // This refers into source_info, so the blocks must stay uncleared until the closing log line has
  // used it.
  const orvd_scan_source_info &event = result->source_info[final];
  result->action_1st = (uint8_t)event.action_1st;
  result->action_2nd = (uint8_t)event.action_2nd;
  result->detection_level = event.detection_level;
  // The hash is lent only for the call that adds the virus entry and withdrawn right after it.
  // Global events carry none.
  if (final != SCTRL_SOURCE_GLOBAL) result->detected_sha1 = event.detected_sha1;

  const char *name = event.long_name != nullptr ? event.long_name : event.virus_name;
  // These names are counted separately but still go on to be recorded as detections.
  if (starts_with(name, "PACP_")) {
    result->nr_pacp++;
    if (starts_with(name, "PACP_CORRUPTPE.STD")) {
      result->corrupted_file = 1;
      SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] Found corrupted file %s", result->scan_id,
                text_of(result->path));
    }
  }
  const std::string path = archive_path(result, pfcb);
  // The entry has to exist before any action is reported, since sctrl_scan_set_action_result
  // writes into the entry at the tail of the list.
  sctrl_scan_add_virus_info(result, path_or_null(path), name, 2, event.malware_type);
  result->detected_sha1 = nullptr;
  result->nr_virus++;
  result->virus_found = 1;

  // For the outer file *action is left alone; its actions wait in action_1st and action_2nd.
  if (pfcb->CompressLayer > 0) {
    result->nr_virus_in_compressed_file++;
    if (action != nullptr) {
      member_action(result, action);
      SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN/%X] compressed layer= %d, nr_action_error(%d) action=%d",
                result->scan_id, pfcb->CompressLayer, result->nr_action_error, *action);
    }
  }
  SCTRL_LOG(ORVD_LOG_NOTICE,
            "[SCAN/%X] [Virus Found]: %s %s (%s) (%s) (keld_detection_level=%d) (action: %d, %d)",
            result->scan_id, orvd_scan_virus_detection_type_table[final], text_of(name),
            text_of(result->path), text_of(pfcb->FileName), event.detection_level,
            result->action_1st, result->action_2nd);
  return 0;
}

// On entry *action is the action tried and Status its outcome; on return *action is what follows.
// A failed member action falls back to the second action where that suits a member, and otherwise
// raises nr_action_error and passes.
int sctrl_action_callback(EZHANDLE /*context*/, EZPFCB *pfcb, int *action) {
  orvd_scan_result *result = result_of(pfcb);
  if (result == nullptr || action == nullptr) return 0;
  const int32_t status = pfcb->Status;
  // The outer file's status is kept even on success, and no entry is updated for it.
  if (pfcb->CompressLayer <= 0) {
    result->action_error = status;
    if (status != 0) {
      result->nr_action_error++;
      *action = SCTRL_ACTION_PASS;
    }
    return 0;
  }
  // The attempt is recorded before the branches below overwrite *action.
  sctrl_scan_set_action_result(result, 2, (uint8_t)*action, (uint32_t)status);
  int rc = 0;
  if (result->nr_action_error > 0) {
    *action = SCTRL_ACTION_PASS;
  } else if (status == 0) {
    // A successful pass is not counted, so nr_virus_acted reflects only members cleaned or
    // deleted.
    if (*action == SCTRL_ACTION_CLEAN || *action == SCTRL_ACTION_DELETE) result->nr_virus_acted++;
  } else if (result->action_2nd == SCTRL_ACTION_DENY) {
    result->nr_action_deny++;
    *action = SCTRL_ACTION_PASS;
  } else if (result->action_2nd == SCTRL_ACTION_PASS) {
    *action = SCTRL_ACTION_PASS;
  } else if (result->action_1st == SCTRL_ACTION_CLEAN &&
             result->action_2nd == SCTRL_ACTION_QUARANTINE) {
    SCTRL_LOG(ORVD_LOG_DEBUG,
              "[SCAN/%X] Clean compressed file failed (%d) and break EZAPI scanning to take 2nd "
              "action to quarantine master file!",
              result->scan_id, status);
    // With clean then quarantine, the second action concerns the whole file, so the scan is
    // stopped. The raised count also makes member_action pass any later member.
    result->nr_action_error++;
    *action = SCTRL_ACTION_PASS;
    rc = EZ_STOP_SCAN;
  } else if (*action == SCTRL_ACTION_DELETE) {
    // Delete was the action that failed, so there is nothing stronger to fall back to.
    result->nr_action_error = 1;
    *action = SCTRL_ACTION_PASS;
  } else if (result->action_1st == SCTRL_ACTION_DELETE || result->action_2nd == SCTRL_ACTION_DELETE) {
    *action = SCTRL_ACTION_DELETE;
    // With clean then delete, a failed clean arrives here: the entry keeps the failed first
    // result, *action becomes delete and SCTRL_CB_APPLY is returned with it.
    rc = SCTRL_CB_APPLY;
  } else {
    // This catches pairs without a usable fallback, such as quarantine then clean, where the
    // member was cleaned under the second action and that failed.
    result->nr_action_error = 1;
    *action = SCTRL_ACTION_PASS;
  }
  SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN/%X] compressed layer=%d, nr_action_error(%d) action=%d",
            result->scan_id, pfcb->CompressLayer, result->nr_action_error, *action);
  return rc;
}

// Takes the outcome of the second attempt. No fallback is left after it, so a failure is only
// counted, and for a member *action is not changed.
int sctrl_action2_callback(EZHANDLE /*context*/, EZPFCB *pfcb, int *action) {
  orvd_scan_result *result = result_of(pfcb);
  if (result == nullptr || action == nullptr) return 0;
  const int32_t status = pfcb->Status;
  // Unlike the first callback, this one leaves action_error as it was and only counts a failure.
  if (pfcb->CompressLayer <= 0) {
    if (status != 0) {
      result->nr_action_error++;
      *action = SCTRL_ACTION_PASS;
    }
    return 0;
  }
  sctrl_scan_set_action_result(result, 3, (uint8_t)*action, (uint32_t)status);
  if (status != 0)
    result->nr_action_error++;
  else if (*action == SCTRL_ACTION_CLEAN || *action == SCTRL_ACTION_DELETE)
    result->nr_virus_acted++;
  return 0;
}

int sctrl_scan_set_action_result(orvd_scan_result *result, int type, uint8_t action,
                                 uint32_t action_result) {
  // Without a recorded detection there is no entry to update; the callbacks ignore the -1.
  if (result == nullptr || result->virus_info_tail == nullptr) return -1;
  orvd_scan_virus_info *entry = result->virus_info_tail;
  // Results travel as the low byte of the engine's code, sign-extended.
  const int32_t stored = (int8_t)(action_result & 0xFFu);
  // Passed as 0xFFFFFFF6, a status of -10 is cut to 0xF6 and stored as -10 again; values from -128
  // to 127 survive this unchanged. A type other than 2 or 3 changes nothing and still returns 0.
  if (type == 2) {
    entry->action_1st = action;
    entry->action_1st_result = stored;
  } else if (type == 3) {
    entry->action_2nd = action;
    entry->action_2nd_result = stored;
  }
  SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] sctrl_scan_set_action_result(%d(%d),%d(%d)) done",
            result->scan_id, entry->action_1st, entry->action_1st_result, entry->action_2nd,
            entry->action_2nd_result);
  return 0;
}

}  // extern "C"
