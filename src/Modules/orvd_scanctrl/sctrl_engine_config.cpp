// One scan profile transferred onto a configured engine instance. A failed
// setting is logged and the instance is used all the same.
#include <stdlib.h>
#include <string.h>

#include "sctrl_engine.h"
#include "sctrl_log.h"

namespace {

// The shape shared by the engine's on/off calls in the two tables below: the call gets 0 or 1 and
// reports failure with a negative return.
typedef int (*flag_setter)(EZHANDLE handle, int flag);

// Ties one bit of the profile's flag word to the engine call that carries it and to the text
// logged when that call fails. set_flags() walks such rows, so another flag of this shape needs
// just a row.
struct FlagRow {
  uint32_t bit;
  flag_setter set;
  const char *failure;
};

/* Rows 1 to 11 of the settings. */
const FlagRow kLeadingFlags[] = {
    {SFLAG_ACTIVE_SCAN, EZSetActiveScanFlag, "am_engine_set_config() failed: ACTIVE_SCAN"},
    {SFLAG_BACKUP_ENCODE, EZSetBackupEncodeFlag, "am_engine_set_config() failed: BACKUP_ENCODE"},
    {SFLAG_CLEAN_BACKUP, EZSetCleanBackupFlag, "am_engine_set_config() failed: CLEAN_BACKUP"},
    {SFLAG_CLEAN_ZIP, EZSetCleanZipFlag, "am_engine_set_config() failed: CLEAN_ZIP"},
    {SFLAG_DECODE, EZSetDecodeFlag, "am_engine_set_config() failed: DECODE"},
    {SFLAG_ENCRYPT_TEMP_FILE, EZSetEncryptTempFileFlag,
     "am_engine_set_config() failed: ENCRYPT_TEMP_FILE"},
    {SFLAG_EXPAND_LITE, EZSetExpandLiteFlag, "am_engine_set_config() failed: EXPAND_LITE"},
    {SFLAG_EXTRACT_AMG, EZSetExtractAmgFlag, "am_engine_set_config() failed: EXTRACT_AMG"},
    {SFLAG_EXTRACT_ARCHIVE, EZSetExtractArchiveFlag,
     "am_engine_set_config() failed: EXTRACT_ARCHIVE"},
    {SFLAG_KEEP_DECOMPRESS_FILE, EZSetKeepDecompressFileFlag,
     "am_engine_set_config() failed: KEEP_DECOMPRESS_FILE"},
    {SFLAG_LOG, EZSetLogFlag, "am_engine_set_config() failed: LOG"},
};

/* Rows 15 to 19. */
const FlagRow kTrailingFlags[] = {
    {SFLAG_RED_ALERT, EZSetRedAlertFlag, "am_engine_set_config() failed: RED_ALERT"},
    {SFLAG_SCAN_BP, EZSetScanBPFlag, "am_engine_set_config() failed: SCAN_BP"},
    {SFLAG_SCAN_MEMORY, EZSetScanMemoryFlag, "am_engine_set_config() failed: SCAN_MEMORY"},
    {SFLAG_SMART_DECOMPRESS, EZSetSmartDecompressFlag,
     "am_engine_set_config() failed: SMART_DECOMPRESS"},
    {SFLAG_DUNMOCK, EZSetDunMockFlag, "am_engine_set_config() failed: DUNMOCK"},
};

// Walks the rows in table order and passes the engine 1 or 0 for each, so a cleared bit is sent
// too and switches off what an earlier profile may have left on. The masked value is reduced to 1
// or 0: with flags 0x6 and bit 0x4 the mask gives 4 and the setter receives 1; with flags 0x3 it
// receives 0. After a failure the next row still runs.
void set_flags(EZHANDLE handle, uint32_t flags, const FlagRow *rows, size_t count) {
  for (size_t i = 0; i < count; i++)
    if (rows[i].set(handle, (flags & rows[i].bit) != 0 ? 1 : 0) < 0)
      ORVD_LOG(ORVD_LOG_ERR, "[SCAN] %s", rows[i].failure);
}

// Feeds a null-terminated array of extension names to one engine table through the given call. A
// null array adds nothing, and after a refused name the remaining ones are still added. The text
// in name serves the log alone.
void add_ext_names(EZHANDLE handle, char **items, int (*add)(EZHANDLE, const char *),
                   const char *name) {
  for (char **item = items; item != nullptr && *item != nullptr; item++) {
    int rc = add(handle, *item);
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s(%s) return (%d)", name, *item, rc);
    if (rc < 0) SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s(%s) failed (%d)", name, *item, rc);
  }
}

// A null array and an array that starts with its terminator both count as empty.
bool has_items(char **vector) { return vector != nullptr && vector[0] != nullptr; }

/* Row 14: the extension tables applied inside archives. */
void set_archive_tables(const scanctrl_am_config_info_t *info, EZHANDLE handle) {
  // Bit 0 of list_options decides whether the extension lists apply inside archives: 3 turns it
  // on, 2 leaves it off.
  bool in_archive = (info->list_options & 1u) != 0;
  // The list of extensions to process takes precedence: when it applies, the function returns
  // before the exclusion list is looked at.
  if (has_items(info->extlist_Process_array) && in_archive) {
    SCTRL_LOG(ORVD_LOG_INFO, "[SCAN] Disable all files flag in compressed file.");
    if (EZSetProcessAllFileInArcFlag(handle, 0) < 0)
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] EZSetProcessAllFileInArcFlag(0) failed.");
    // The table is emptied before the names go in; otherwise entries from an earlier configuration
    // of the same instance would stay in it.
    if (EZClearArchProcessExtNameTable(handle) < 0)
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] EZClearArchProcessExtNameTable() failed.");
    add_ext_names(handle, info->extlist_Process_array, EZAddArchProcessExtName,
                  "EZAddArchProcessExtName");
    return;
  }
  // Reached when the process list is empty or bit 0 is clear.
  SCTRL_LOG(ORVD_LOG_INFO, "[SCAN] Enable all files flag in compressed file.");
  if (EZSetProcessAllFileInArcFlag(handle, 1) < 0)
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] EZSetProcessAllFileInArcFlag(1) failed.");
  // Cleared even when no exclusion follows, so that a profile without a list does not inherit the
  // previous one.
  if (EZClearArchProcessExcludeExtNameTable(handle) < 0)
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] EZClearArchProcessExcludeExtNameTable() failed.");
  if (has_items(info->extlist_ProcessExclude_array) && in_archive)
    add_ext_names(handle, info->extlist_ProcessExclude_array, EZAddArchProcessExcludeExtName,
                  "EZAddArchProcessExcludeExtName");
}

/* Rows 22 to 24: the module argument wins over the profile when set. */
void set_extract_limit(EZHANDLE handle, int module_value, uint32_t profile_value,
                       int (*set)(EZHANDLE, int64_t), int (*get)(EZHANDLE, int64_t *),
                       const char *failure, const char *getter) {
  // In the module argument -1 means not set, so 0 is a real value and overrides the profile.
  bool from_module = module_value != -1;
  // Both sources are widened to 64 bits; a profile value of 4294967295 thus stays positive.
  int64_t value = from_module ? (int64_t)module_value : (int64_t)profile_value;
  if (set(handle, value) < 0) SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s", failure);
  // The read-back below serves the debug log and is made just for a module value.
  if (!from_module) return;
  int64_t in_force = 0;
  get(handle, &in_force);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s(%d)", getter, (int)in_force);
}

// Adapts the three-argument engine call to the two-argument shape set_extract_limit() expects. The
// size limit's call already has that shape and is passed directly.
int set_count_limit(EZHANDLE handle, int64_t value) {
  return EZSetExtractFileCountLimit(handle, value, nullptr);
}
int set_ratio_limit(EZHANDLE handle, int64_t value) {
  return EZSetExtractFileRatioLimit(handle, value, nullptr);
}

// Sends one numeric setting by its id. Any nonzero return counts as failure here, whereas the flag
// setters signal it with a negative one. What the engine puts in filled is dropped.
void set_config(EZHANDLE handle, uint32_t id, int32_t value, const char *failure) {
  int32_t filled = 0;
  if (EZSetConfig(handle, id, value, &filled) != 0) SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s", failure);
}

/* Row 45: one engine call per rule name of the ";" list. */
void add_rule_exclusions(const orvd_am_config *profile, EZHANDLE handle) {
  // The switch and the text must both be present; a list without the switch is ignored.
  if (profile->keld_rule_exclusion_enabled == 0 || profile->keld_rule_exclusion == nullptr) return;
  // strtok_r() writes terminators into the text it splits, so it works on a copy and the profile
  // keeps its full list.
  char *copy = strdup(profile->keld_rule_exclusion);
  if (copy == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] No memory allocated for adding rule exclusion setting");
    return;
  }
  // Logged before the split, because afterwards copy would read as its first name alone.
  SCTRL_LOG(ORVD_LOG_DEBUG,
            "Before adding KELD rule exlusion: keldRuleExclusion=%s, tmpRuleExclusion=%s",
            profile->keld_rule_exclusion, copy);
  char *save = nullptr;
  // Empty pieces are skipped and spaces are kept: "a;;b;" leads to two calls, with "a" and "b".
  for (char *piece = strtok_r(copy, ";", &save); piece != nullptr;
       piece = strtok_r(nullptr, ";", &save)) {
    if (EZSetConfigEx(handle, EZCFG_KELD_RULE_EXCLUSION, piece, nullptr) != 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "Add KELD rule exclusion failed, rule_name=%s", piece);
    } else {
      SCTRL_LOG(ORVD_LOG_INFO, "[SCAN] successfull set exclusion rule %s", piece);
    }
  }
  free(copy);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] Add rule exlusion done");
}

}  // namespace

// Runs the settings in a fixed order, from flags and extension tables through limits to numeric
// options and paths. An unusable info, profile or engine ends it silently, and no result is
// returned, so a caller learns of failed settings from the log alone.
extern "C" void am_engine_set_config(scanctrl_am_config_info_t *info,
                                     scanctrl_am_engine_t *engine) {
  if (am_config_info_check(info) == nullptr || info->am_config == nullptr ||
      am_engine_check(engine) == nullptr)
    return;
  orvd_am_config *p = info->am_config;
  EZHANDLE h = engine->handle;
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s(%p, %ld)", "-->am_engine_set_config",
            static_cast<void *>(p), (long)h);

  set_flags(h, p->flags, kLeadingFlags, sizeof kLeadingFlags / sizeof kLeadingFlags[0]);
  // Outside archives no extension filter is set up here: the all-files flag goes on and the
  // exclusion table is emptied.
  if (EZSetProcessAllFileFlag(h, 1) < 0)
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] EZSetProcessAllFileFlag(1) failed.");
  if (EZClearProcessExcludeExtNameTable(h) < 0)
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] EZClearProcessExcludeExtNameTable() failed.");
  set_archive_tables(info, h);
  set_flags(h, p->flags, kTrailingFlags, sizeof kTrailingFlags / sizeof kTrailingFlags[0]);

  // The layer count is passed on unclamped; the engine's return decides whether it was acceptable.
  if (EZSetDecompressLayer(h, (int)p->scanlayer_decompress) < 0)
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s%d",
              "am_engine_set_config(): EZSetDecompressLayer() failed. (It should be 1~20) value: ",
              (int)p->scanlayer_decompress);
  if (EZSetOleEmbedScanLayer(h, (int)p->scanlayer_ole) < 0)
    SCTRL_LOG(ORVD_LOG_ERR, "am_engine_set_config(): EZSetOleEmbedScanLayer() failed.");
  set_extract_limit(h, sctrl_extract_file_count, p->extract_file_count, set_count_limit,
                    EZGetExtractFileCountLimit,
                    "am_engine_set_config():  EZSetExtractFileCountLimit() failed.",
                    "EZGetExtractFileCountLimit");
  set_extract_limit(h, sctrl_extract_file_ratio, p->extract_file_ratio, set_ratio_limit,
                    EZGetExtractFileRatioLimit,
                    "am_engine_set_config(): EZSetExtractFileRatioLimit() failed.",
                    "EZGetExtractFileRatioLimit");
  set_extract_limit(h, sctrl_extract_file_size, p->extract_file_size, EZSetExtractFileSizeLimit,
                    EZGetExtractFileSizeLimit,
                    "am_engine_set_config(): EZSetExtractFileSizeLimit() failed.",
                    "EZGetExtractFileSizeLimit");

  // The profile's switch becomes one of two values: 0 stays 0, anything else becomes 255.
  int32_t grey = p->cfg_spyware != 0 ? 255 : 0;
  set_config(h, EZCFG_GREY_FLAG, grey, "am_engine_set_config(): EZSetConfig() failed - EZCFG_GREY_FLAG");
  // Written back into the profile, replacing whatever cfg_greyarea held, even if the engine
  // refused the value.
  p->cfg_greyarea = (uint32_t)grey;
  set_config(h, EZCFG_PRODUCT_ID, (int32_t)p->cfg_product_id,
             "am_engine_set_config(): EZSetConfig() failed - EZCFG_PRODUCT_ID");
  set_config(h, EZCFG_PEQUILL_SENSITIVITY, (int32_t)p->cfg_PeQuillSensitivity,
             "am_engine_set_config(): EZSetConfig() failed - EZCFG_PEQUILL_SENSITIVITY");
  set_config(h, EZCFG_PTN_OPTION_FLAG, p->cfg_ScriptPatternOption,
             "am_engine_set_config(): EZSetConfig() failed - EZCFG_PTN_OPTION_FLAG");
  set_config(h, EZCFG_MAILQUILL_FLAG, p->cfg_MailQuill,
             "am_engine_set_config(): EZSetConfig() failed - EZCFG_MAILQUILL_FLAG");
  set_config(h, EZCFG_AGGRESSIVE_FLAG, p->cfg_aggressive,
             "am_engine_set_config(): EZSetConfig() failed - EZCFG_AGGRESSIVE_FLAG");
  set_config(h, EZCFG_POLICY_CATEGORY_FLAG, 1,
             "am_engine_set_config(): EZSetConfig() failed - EZCFG_POLICY_CATEGORY_FLAG");
  // From here to the strip-macro call any nonzero return is a failure, not just a negative one.
  if (EZSetVirusHospitalPath(h, p->path_hospital) != 0)
    SCTRL_LOG(ORVD_LOG_ERR, "am_engine_set_config(): EZSetVirusHospitalPath() failed.");
  if (EZSetTempPath(h, p->path_tmp) != 0)
    SCTRL_LOG(ORVD_LOG_ERR, "am_engine_set_config(): EZSetTempPath() failed.");
  if (EZSetHeuristicLevel(h, p->heuristic_level) != 0)
    SCTRL_LOG(ORVD_LOG_ERR, "am_engine_set_config(): EZSetHeuristicLevel() failed.");
  if (EZSetMemoryDecompressSize(h, p->memory_decompress_size) != 0)
    SCTRL_LOG(ORVD_LOG_ERR, "am_engine_set_config(): EZSetMemoryDecompressSize() failed.");
  if (EZSetEZVerboseLevel(h, (int)p->verbose_level) != 0)
    SCTRL_LOG(ORVD_LOG_ERR, "am_engine_set_config(): EZSetEZVerboseLevel() failed.");
  if (EZSetStripMacroFlag(h, p->cfg_strip_macro) != 0)
    SCTRL_LOG(ORVD_LOG_ERR, "am_engine_set_config(): EZSetStripMacroFlag() failed.");
  int keep = 0;
  EZGetKeepDecompressFileFlag(h, &keep);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] EZGetKeepDecompressFileFlag= %d", keep);
  // Kept in the engine record; no engine call carries it here.
  engine->scan_mode = p->scan_mode;
  int scan_macro = p->cfg_scanole != 0 ? 1 : 0;
  if (EZSetScanMacroFlag(h, scan_macro) < 0)
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] EZSetScanMacroFlag(%d) failed.", scan_macro);
  // A zero makes no call at all, so this step can turn the setting on but not off.
  if (p->soDetectionEnabled != 0)
    set_config(h, EZCFG_TAILORWARD_FLAG, 1, "EZSetConfig() failed - EZCFG_TAILORWARD_FLAG");
  set_config(h, EZCFG_ENABLE_MULTI_DETECTION_FLAG, 1,
             "EZSetConfig() failed - EZCFG_ENABLE_MULTI_DETECTION_FLAG");
  set_config(h, EZCFG_KELD_AGGRESSIVE_LEVEL, (int32_t)p->cfg_keld_aggressive_level,
             "EZSetConfig() failed - EZCFG_KELD_AGGRESSIVE_LEVEL");
  set_config(h, EZCFG_AFI_EVENT_ENABLE, 25,
             "EZSetConfig() failed - EZCFG_AFI_EVENT_ENABLE, AFI_PW_PROTECT_ID");
  add_rule_exclusions(p, h);
  SCTRL_LOG(ORVD_LOG_DEBUG, "<--am_engine_set_config()");
}
