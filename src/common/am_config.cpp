/*
 * Creates, deep-copies, compares, logs and frees the orvd_am_config record for C callers. The
 * record mixes plain values, heap texts that it owns and path pointers that it only borrows. One
 * table of member pointers drives both the duplication and the freeing of the record's own texts,
 * so a text added there is handled by both. New records start zeroed and then get their defaults,
 * and orvd_event_free_am_config releases a finished record as well as a half-made copy.
 */
#include "orvd_am_config.h"

#include <stdlib.h>
#include <string.h>

#include "orvd_log.h"
#include "orvd_record_alloc.h"
#include "record_text.h"

namespace {

// Records point straight at these static arrays, so the path fields must stay out of kOwnedTexts:
// free() on one of them would be undefined behaviour.
const char kDefaultPathHospital[] = "./ezapi/hospital";
const char kDefaultPathTmp[] = "./ezapi/tmp";
const char kDefaultPathExtract[] = "./ezapi/extract";
const char kDefaultPathLog[] = "./ezapi/log";

using TextField = char *orvd_am_config::*;

// The 17 owned texts of the record itself; bmConfig owns two more.
constexpr TextField kOwnedTexts[] = {
    &orvd_am_config::extlist_ArchProcessExclude,
    &orvd_am_config::extlist_ArchProcessBlock,
    &orvd_am_config::extlist_ArchProcess,
    &orvd_am_config::extlist_ProcessExclude,
    &orvd_am_config::extlist_ProcessBlock,
    &orvd_am_config::extlist_Process,
    &orvd_am_config::scan_dir_list,
    &orvd_am_config::exception_file_list,
    &orvd_am_config::exception_dir_list,
    &orvd_am_config::exception_proc_list,
    &orvd_am_config::reserved_list_1,
    &orvd_am_config::reserved_list_2,
    &orvd_am_config::reserved_list_3,
    &orvd_am_config::mime_typelist_ProcessExclude,
    &orvd_am_config::mime_typelist_ProcessBlock,
    &orvd_am_config::mime_typelist_Process,
    &orvd_am_config::keld_rule_exclusion,
};

// The texts equality compares, in the order it compares them.
constexpr TextField kComparedTexts[] = {
    &orvd_am_config::exception_dir_list,
    &orvd_am_config::scan_dir_list,
    &orvd_am_config::exception_file_list,
    &orvd_am_config::exception_proc_list,
    &orvd_am_config::extlist_ArchProcess,
    &orvd_am_config::extlist_ArchProcessExclude,
    &orvd_am_config::extlist_Process,
    &orvd_am_config::extlist_ProcessBlock,
    &orvd_am_config::extlist_ProcessExclude,
    &orvd_am_config::reserved_list_3,
    &orvd_am_config::reserved_list_1,
    &orvd_am_config::mime_typelist_Process,
    &orvd_am_config::mime_typelist_ProcessBlock,
    &orvd_am_config::mime_typelist_ProcessExclude,
    &orvd_am_config::keld_rule_exclusion,
};

// Null equals only null. A null text and an empty one therefore count as different, and strcmp
// never receives a null pointer.
bool texts_equal(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

// Compares the raw bytes from offset begin up to, but not including, end. Whatever lies in that
// range takes part, so padding has to be kept out by the caller, and a pointer in the range is
// compared by its address and not by the text behind it.
bool bytes_equal(const orvd_am_config *a, const orvd_am_config *b, size_t begin, size_t end) {
  return memcmp(reinterpret_cast<const char *>(a) + begin,
                reinterpret_cast<const char *>(b) + begin, end - begin) == 0;
}

// The engine block from flags through scan_mode, without its two padding
// bytes after heuristic_level: padding is not part of the value.
bool engine_block_equal(const orvd_am_config *a, const orvd_am_config *b) {
  // Both ranges follow the declaration order in the struct, so moving a field into or out of them
  // changes what equality means. If heuristic_level were at offset 100, the first range would end
  // at 102 and the second would start at 104, leaving out bytes 102 and 103.
  constexpr size_t first_begin = offsetof(orvd_am_config, flags);
  constexpr size_t first_end =
      offsetof(orvd_am_config, heuristic_level) + sizeof(uint16_t);
  constexpr size_t second_begin = offsetof(orvd_am_config, memory_decompress_size);
  // The size of scan_mode is added because the end is exclusive; without it the field itself would
  // not be compared.
  constexpr size_t second_end = offsetof(orvd_am_config, scan_mode) + sizeof(uint32_t);
  return bytes_equal(a, b, first_begin, first_end) &&
         bytes_equal(a, b, second_begin, second_end);
}

// Covers the fields declared from action_keld_aggressive up to overwrite_udf_act in one go. The +
// 1 brings the byte at overwrite_udf_act into the range, since bytes_equal stops before its end
// offset.
bool keld_actions_equal(const orvd_am_config *a, const orvd_am_config *b) {
  return bytes_equal(a, b, offsetof(orvd_am_config, action_keld_aggressive),
                     offsetof(orvd_am_config, overwrite_udf_act) + 1);
}

// free() accepts null, so this also works on a record where only some texts were set. Resetting
// the pointers keeps a second call from freeing the same memory again.
void free_owned_texts(orvd_am_config *config) {
  for (TextField field : kOwnedTexts) {
    free(config->*field);
    config->*field = nullptr;
  }
  free(config->bmConfig.path_exclusion);
  free(config->bmConfig.rule_exclusion);
  config->bmConfig.path_exclusion = nullptr;
  config->bmConfig.rule_exclusion = nullptr;
}

// Replaces the borrowed copies of the owned texts by duplicates; false when
// one cannot be made (the texts made so far stay set for the free).
bool duplicate_owned_texts(orvd_am_config *copy, const orvd_am_config *source) {
  // The caller has just assigned the whole struct, so these pointers still belong to the source.
  // They must all be cleared before the first duplication: if a later one failed, freeing the copy
  // would otherwise free the source's texts.
  for (TextField field : kOwnedTexts) copy->*field = nullptr;
  copy->bmConfig.path_exclusion = nullptr;
  copy->bmConfig.rule_exclusion = nullptr;
  for (TextField field : kOwnedTexts) {
    // A null text stays null in the copy, which matters because texts_equal tells null from empty.
    if (source->*field == nullptr) continue;
    copy->*field = orvd_record_strdup(source->*field);
    // The fields not reached yet are null from the loop above, so the caller can free the copy as
    // it stands.
    if (copy->*field == nullptr) return false;
  }
  // A TextField can only name a direct member of orvd_am_config, so the two texts inside bmConfig
  // are handled by hand here and in free_owned_texts. A further text in bmConfig needs a line in
  // both places.
  if (source->bmConfig.path_exclusion != nullptr) {
    copy->bmConfig.path_exclusion = orvd_record_strdup(source->bmConfig.path_exclusion);
    if (copy->bmConfig.path_exclusion == nullptr) return false;
  }
  if (source->bmConfig.rule_exclusion != nullptr) {
    copy->bmConfig.rule_exclusion = orvd_record_strdup(source->bmConfig.rule_exclusion);
    if (copy->bmConfig.rule_exclusion == nullptr) return false;
  }
  return true;
}

}  // namespace

extern "C" {

// Returns a record with the default settings, or null when memory runs out. The caller releases it
// with orvd_event_free_am_config.
orvd_am_config *orvd_event_new_am_config(void) {
  // Zeroed memory makes every owned text null, and a field without an assignment below keeps 0 as
  // its default.
  auto *config = static_cast<orvd_am_config *>(orvd_record_calloc(1, sizeof(orvd_am_config)));
  if (config == nullptr) return nullptr;
  config->flags = ORVD_AM_CONFIG_DEFAULT_FLAGS;
  config->scanlayer_decompress = 20;
  config->scanlayer_msg = 5;
  config->scanlayer_ole = 20;
  config->scanlayer_rtf = 5;
  config->extract_file_count = 10;
  // The largest signed 32-bit value, 2147483647.
  config->extract_file_size = 0x7FFFFFFF;
  config->cfg_spyware = 1;
  config->cfg_greyarea = 255;
  config->cfg_product_id = 2;
  config->cfg_PeQuillSensitivity = 1;
  config->cfg_MailQuill = 1;
  config->cfg_aggressive = 1;
  // These four are borrowed pointers to static text. Code that sets another path has to keep that
  // string alive itself, because freeing the record does not touch them.
  config->path_hospital = kDefaultPathHospital;
  config->path_tmp = kDefaultPathTmp;
  config->path_extract = kDefaultPathExtract;
  config->path_log = kDefaultPathLog;
  config->heuristic_level = 2;
  config->memory_decompress_size = 409600;
  config->active_action_enable = 1;
  config->action_1st = ORVD_AM_CONFIG_DEFAULT_ACTION;
  config->action_2nd = ORVD_AM_CONFIG_DEFAULT_ACTION;
  // memset writes the value into each byte, so an entry equals the default action only while the
  // array elements are one byte wide. The same holds for the other action arrays filled this way.
  memset(config->action_by_type, ORVD_AM_CONFIG_DEFAULT_ACTION, sizeof config->action_by_type);
  memset(config->action_2nd_by_type, ORVD_AM_CONFIG_DEFAULT_ACTION,
         sizeof config->action_2nd_by_type);
  config->cfg_scanole = 1;
  config->cfg_scanole_exploit = 1;
  config->cfg_scan_network_directory = 1;
  config->cpu_usage_level = 3;
  config->apply_ext_list_in_archive = 1;
  config->scan_mode = 3;
  config->cfg_keld_detection_level = 2;
  config->cfg_keld_prevention_level = 2;
  config->cfg_keld_aggressive_level = 4;
  memset(config->action_keld_aggressive, ORVD_AM_CONFIG_DEFAULT_ACTION,
         sizeof config->action_keld_aggressive);
  memset(config->action_2nd_keld_aggressive, ORVD_AM_CONFIG_DEFAULT_ACTION,
         sizeof config->action_2nd_keld_aggressive);
  config->overwrite_qhw_act = ORVD_AM_CONFIG_NO_ACTION;
  config->overwrite_udf_act = ORVD_AM_CONFIG_NO_ACTION;
  return config;
}

// Returns an independent record that the caller frees, or null when the input is null or memory
// runs out. Owned texts are duplicated, while the path pointers are shared with the source, so
// those strings must outlive the copy too.
orvd_am_config *orvd_am_config_copy(const orvd_am_config *pold_config) {
  if (pold_config == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "orvd_am_config_t_copy(): pold_config is NULL.");
    return nullptr;
  }
  auto *copy = static_cast<orvd_am_config *>(orvd_record_calloc(1, sizeof(orvd_am_config)));
  if (copy == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "orvd_am_config_t_copy(): calloc() failed.");
    return nullptr;
  }
  *copy = *pold_config;
  // A copy without one of its lists would scan with the wrong settings while
  // looking good: refuse the whole copy instead.
  if (!duplicate_owned_texts(copy, pold_config)) {
    // Safe to call on the partial copy only because duplicate_owned_texts dropped the borrowed
    // pointers before it made its first duplicate.
    orvd_event_free_am_config(copy);
    ORVD_LOG(ORVD_LOG_ERR, "orvd_am_config_t_copy(): calloc() failed.");
    return nullptr;
  }
  // A source with one of these paths missing gives a copy that has the default, so the copy can
  // differ from its source in these fields.
  if (copy->path_hospital == nullptr) copy->path_hospital = kDefaultPathHospital;
  if (copy->path_log == nullptr) copy->path_log = kDefaultPathLog;
  if (copy->path_tmp == nullptr) copy->path_tmp = kDefaultPathTmp;
  return copy;
}

// Returns 1 when all tests below pass and 0 at the first difference. Null is equal to nothing, not
// even to another null. A new field counts only if it is added to a test here or is declared
// inside one of the compared byte ranges.
int orvd_am_config_t_equal(const orvd_am_config *a, const orvd_am_config *b) {
  if (a == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "[AmConfig] orvd_am_config_t_equal(): a is NULL.");
    return 0;
  }
  if (b == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "[AmConfig] orvd_am_config_t_equal(): b is NULL.");
    return 0;
  }
  if (a->config_id != b->config_id) return 0;
  if (a->list_allow_blank_item != b->list_allow_blank_item) return 0;
  // Compares the characters and not the pointers, so a record and its deep copy match here
  // although each owns separate memory.
  for (TextField field : kComparedTexts)
    if (!texts_equal(a->*field, b->*field)) return 0;
  if (a->keld_rule_exclusion_enabled != b->keld_rule_exclusion_enabled) return 0;
  if (a->cfg_keld_detection_level != b->cfg_keld_detection_level ||
      a->cfg_keld_prevention_level != b->cfg_keld_prevention_level)
    return 0;
  if (a->cfg_keld_aggressive_level != b->cfg_keld_aggressive_level) return 0;
  if (a->soDetectionEnabled != b->soDetectionEnabled ||
      a->soSubmissionEnabled != b->soSubmissionEnabled)
    return 0;
  // One byte comparison covers the whole run of action fields, so a difference in any array entry
  // is enough to return 0.
  if (!keld_actions_equal(a, b)) return 0;
  if (a->hash_config.flags != b->hash_config.flags ||
      a->hash_config.max_file_size_mb != b->hash_config.max_file_size_mb)
    return 0;
  if (!texts_equal(a->bmConfig.path_exclusion, b->bmConfig.path_exclusion)) return 0;
  // Apart from null arguments, this is the one mismatch that is logged. The message speaks of
  // flags, but a difference anywhere in the block up to scan_mode leads here.
  if (!engine_block_equal(a, b)) {
    ORVD_LOG(ORVD_LOG_INFO, "orvd_am_config_t_equal(): flags are not equal!\n");
    return 0;
  }
  if (a->exception_proc_wildcard_enabled != b->exception_proc_wildcard_enabled) return 0;
  return 1;
}

// Writes one line per setting at debug level and returns 0 in every case, also for a null record.
// The level is tested first, so nothing below is evaluated when debug logging is off.
int dump_am_config(const orvd_am_config *config) {
  if (config == nullptr || !ORVD_LOG_ENABLED(ORVD_LOG_DEBUG)) return 0;
  const int D = ORVD_LOG_DEBUG;
  const orvd_am_config *c = config;
  // The closing line prints the same address, which lets a reader pair the start and the end of
  // one dump.
  ORVD_LOG(D, "[AmConfig] %s(%p)", "-->dump_am_config", static_cast<const void *>(c));
  ORVD_LOG(D, "[AmConfig] %s %d", "==config_id =", (int)c->config_id);
  ORVD_LOG(D, "[AmConfig] %s %d", "==list_allow_blank_item =", c->list_allow_blank_item);
  // A list can be null in a valid record and %s must not be given a null pointer, so pass a new
  // text through record_text like the others.
  ORVD_LOG(D, "[AmConfig] %s %s", "==scan_dir_list =", record_text(c->scan_dir_list));
  ORVD_LOG(D, "[AmConfig] %s %s", "==extlist_ArchProcessExclude =",
           record_text(c->extlist_ArchProcessExclude));
  ORVD_LOG(D, "[AmConfig] %s %s", "==extlist_ArchProcessBlock =",
           record_text(c->extlist_ArchProcessBlock));
  ORVD_LOG(D, "[AmConfig] %s %s", "==extlist_ArchProcess =", record_text(c->extlist_ArchProcess));
  ORVD_LOG(D, "[AmConfig] %s %s", "==extlist_ProcessExclude =",
           record_text(c->extlist_ProcessExclude));
  ORVD_LOG(D, "[AmConfig] %s %s", "==extlist_ProcessBlock =",
           record_text(c->extlist_ProcessBlock));
  ORVD_LOG(D, "[AmConfig] %s %s", "==extlist_Process =", record_text(c->extlist_Process));
  ORVD_LOG(D, "[AmConfig] %s %s", "==mime_typelist_ProcessExclude =",
           record_text(c->mime_typelist_ProcessExclude));
  ORVD_LOG(D, "[AmConfig] %s %s", "==mime_typelist_ProcessBlock =",
           record_text(c->mime_typelist_ProcessBlock));
  ORVD_LOG(D, "[AmConfig] %s %s", "==mime_typelist_Process =",
           record_text(c->mime_typelist_Process));
  ORVD_LOG(D, "[AmConfig] %s %s", "==exception_file_list =", record_text(c->exception_file_list));
  ORVD_LOG(D, "[AmConfig] %s %s", "==exception_dir_list =", record_text(c->exception_dir_list));
  ORVD_LOG(D, "[AmConfig] %s %s", "==exception_proc_list =", record_text(c->exception_proc_list));
  ORVD_LOG(D, "[AmConfig] %s %d", "==exception_proc_wildcard_enabled =",
           (int)c->exception_proc_wildcard_enabled);
  ORVD_LOG(D, "[AmConfig] %s  %08X", "==flags =", c->flags);
  // The raw flags are followed by single bits. The != 0 turns a masked bit into 0 or 1; a mask of
  // 0x10, for instance, would otherwise print as 16.
  ORVD_LOG(D, "[AmConfig] %s  %d", "==SFLAG_ACTIVE_SCAN =", (c->flags & SFLAG_ACTIVE_SCAN) != 0);
  ORVD_LOG(D, "[AmConfig] %s  %d", "==SFLAG_PROCESS_ALL_FILE =",
           (c->flags & SFLAG_PROCESS_ALL_FILE) != 0);
  ORVD_LOG(D, "[AmConfig] %s  %d", "==SFLAG_EXTRACT_ARCHIVE =",
           (c->flags & SFLAG_EXTRACT_ARCHIVE) != 0);
  ORVD_LOG(D, "[AmConfig] %s  %d", "==SFLAG_EXPAND_LITE =", (c->flags & SFLAG_EXPAND_LITE) != 0);
  ORVD_LOG(D, "[AmConfig] %s %d", "==scanlayer_decompress =", (int)c->scanlayer_decompress);
  ORVD_LOG(D, "[AmConfig] %s %d", "==scanlayer_msg =", (int)c->scanlayer_msg);
  ORVD_LOG(D, "[AmConfig] %s %d", "==scanlayer_ole =", (int)c->scanlayer_ole);
  ORVD_LOG(D, "[AmConfig] %s %d", "==scanlayer_rtf =", (int)c->scanlayer_rtf);
  ORVD_LOG(D, "[AmConfig] %s %d", "==extract_file_count =", (int)c->extract_file_count);
  ORVD_LOG(D, "[AmConfig] %s %d", "==extract_file_ratio =", (int)c->extract_file_ratio);
  // With the default from orvd_event_new_am_config this prints 2147483647.
  ORVD_LOG(D, "[AmConfig] %s %d", "==extract_file_size =", (int)c->extract_file_size);
  ORVD_LOG(D, "[AmConfig] %s %d", "==cfg_spyware =", (int)c->cfg_spyware);
  ORVD_LOG(D, "[AmConfig] %s %d", "==cfg_greyarea =", (int)c->cfg_greyarea);
  ORVD_LOG(D, "[AmConfig] %s %08X", "==cfg_product_id =", c->cfg_product_id);
  ORVD_LOG(D, "[AmConfig] %s %d", "==cfg_PeQuillSensitivity =", (int)c->cfg_PeQuillSensitivity);
  ORVD_LOG(D, "[AmConfig] %s %d", "==cfg_ScriptPatternOption =", c->cfg_ScriptPatternOption);
  ORVD_LOG(D, "[AmConfig] %s %d", "==cfg_MailQuill =", c->cfg_MailQuill);
  ORVD_LOG(D, "[AmConfig] %s %d", "==cfg_aggressive =", c->cfg_aggressive);
  ORVD_LOG(D, "[AmConfig] %s %d", "==cfg_keld_detection_level=", (int)c->cfg_keld_detection_level);
  ORVD_LOG(D, "[AmConfig] %s %d", "==cfg_keld_prevention_level=",
           (int)c->cfg_keld_prevention_level);
  ORVD_LOG(D, "[AmConfig] %s %d", "==KELD rule exclusion enabled =",
           (int)c->keld_rule_exclusion_enabled);
  ORVD_LOG(D, "[AmConfig] %s %s", "==KELD rule exclusion =", record_text(c->keld_rule_exclusion));
  ORVD_LOG(D, "[AmConfig] %s %d", "==cfg_keld_aggressive_level=",
           (int)c->cfg_keld_aggressive_level);
  ORVD_LOG(D, "[AmConfig] %s %d", "==soDetectionEnabled=", (int)c->soDetectionEnabled);
  ORVD_LOG(D, "[AmConfig] %s %d", "==soSubmissionEnabled=", (int)c->soSubmissionEnabled);
  ORVD_LOG(D, "[AmConfig] %s %s", "==path_hospital =", record_text(c->path_hospital));
  ORVD_LOG(D, "[AmConfig] %s %s", "==path_tmp =", record_text(c->path_tmp));
  ORVD_LOG(D, "[AmConfig] %s %s", "==path_log =", record_text(c->path_log));
  ORVD_LOG(D, "[AmConfig] %s %d", "==heuristic_level =", c->heuristic_level);
  ORVD_LOG(D, "[AmConfig] %s %d", "==memory_decompress_size =", (int)c->memory_decompress_size);
  ORVD_LOG(D, "[AmConfig] %s %d", "==verbose_level =", (int)c->verbose_level);
  ORVD_LOG(D, "[AmConfig] %s %d", "==active_action_enable =", c->active_action_enable);
  ORVD_LOG(D, "[AmConfig] %s %d", "==action_1st =", c->action_1st);
  ORVD_LOG(D, "[AmConfig] %s %d", "==action_2nd =", c->action_2nd);
  ORVD_LOG(D, "[AmConfig] %s %d", "==action_other =", c->action_other);
  ORVD_LOG(D, "[AmConfig] %s %d", "==action_generic =", c->action_generic);
  // The levels in the log count from 1 and the array from 0, so level 4 is entry 3.
  ORVD_LOG(D, "[AmConfig] %s %d", "==action KELD aggressive level 1 =",
           c->action_keld_aggressive[0]);
  ORVD_LOG(D, "[AmConfig] %s %d", "==action KELD aggressive level 2 =",
           c->action_keld_aggressive[1]);
  ORVD_LOG(D, "[AmConfig] %s %d", "==action KELD aggressive level 3 =",
           c->action_keld_aggressive[2]);
  ORVD_LOG(D, "[AmConfig] %s %d", "==action KELD aggressive level 4 =",
           c->action_keld_aggressive[3]);
  ORVD_LOG(D, "[AmConfig] %s %d", "==overwrite_qhw_act =", c->overwrite_qhw_act);
  ORVD_LOG(D, "[AmConfig] %s %d", "==overwrite_udf_act =", c->overwrite_udf_act);
  ORVD_LOG(D, "[AmConfig] %s %d", "==scan_mode =", (int)c->scan_mode);
  ORVD_LOG(D, "[AmConfig] ==cpu_usage_level = %d", (int)c->cpu_usage_level);
  ORVD_LOG(D, "[AmConfig] ==cpu_limit = %d", c->cpu_limit);
  ORVD_LOG(D, "[AmConfig] ==config->cfg_scanole = %d", c->cfg_scanole);
  ORVD_LOG(D, "[AmConfig] ==cfg_scanole_exploit = %d", c->cfg_scanole_exploit);
  ORVD_LOG(D, "[AmConfig] ==BM path exclusion = %s", record_text(c->bmConfig.path_exclusion));
  ORVD_LOG(D, "[AmConfig] %s(%p)", "<--dump_am_config", static_cast<const void *>(c));
  return 0;
}

// Accepts null. The texts have to go first, because their pointers are stored in the record; the
// path strings are left alone since the record does not own them.
void orvd_event_free_am_config(orvd_am_config *config) {
  if (config == nullptr) return;
  free_owned_texts(config);
  free(config);
}
}
