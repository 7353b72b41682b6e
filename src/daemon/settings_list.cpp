// The key=value settings of the ini file's "main" line and of -o.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <glib.h>

#include "daemon_options.h"
#include "orvd_ctx.h"
#include "orvd_event.h"
#include "orvd_globals.h"
#include "orvd_log.h"

namespace {

// Characters of a settings string that are read; whatever follows is cut off before the pieces are
// split.
const size_t kSettingsCopyLimit = 511;
const int kMaxFileCount = 10;

enum class Rule {
  kStored,
  kDebugLevel,
  kLogFileCount,
  kLogFileMB,
  kThreadPoolMode,
  kFileCount,  // core and back-trace files kept: 0 to 10
  kMaxEvent,   // 0 to 2^31-1; a wrapped negative would drop every droppable event
  kText,
};

// Just one of number and text is set in a row: text for kText, number for the other rules.
struct SettingKey {
  const char *key;
  Rule rule;
  int *number;
  std::string *text;
};

const SettingKey kSettingKeys[] = {
    {"debug_level", Rule::kDebugLevel, &orvd_debug_level, nullptr},
    {"orvd_mem_limit", Rule::kStored, &orvd_mem_limit, nullptr},
    {"orvd_max_event", Rule::kMaxEvent, &orvd_max_event, nullptr},
    {"orvd_log_file_count", Rule::kLogFileCount, &orvd_log_file_count, nullptr},
    {"orvd_log_file_MB", Rule::kLogFileMB, &orvd_log_file_MB, nullptr},
    {"orvd_thread_pool_mode", Rule::kThreadPoolMode, &orvd_thread_pool_mode_ini, nullptr},
    {"orvd_sync_process_tp_cnt", Rule::kStored, &orvd_sync_process_tp_cnt, nullptr},
    {"orvd_sync_file_tp_cnt", Rule::kStored, &orvd_sync_file_tp_cnt, nullptr},
    {"orvd_async_common_tp_cnt", Rule::kStored, &orvd_async_common_tp_cnt, nullptr},
    {"orvd_exit_timeout", Rule::kStored, &orvd_exit_timeout, nullptr},
    {"orvd_core_file_count", Rule::kFileCount, &orvd_core_file_count, nullptr},
    {"orvd_bt_file_count", Rule::kFileCount, &orvd_bt_file_count, nullptr},
    {"orvd_gdb_bt_file_count", Rule::kFileCount, &orvd_gdb_bt_file_count, nullptr},
    {"content_key_file", Rule::kText, nullptr, &orvd_content_key_file},
};

// Stores one value under the rule of its key. The number is read in base 0, so 0x10 gives 16 and
// 010 gives 8, and reading stops at the line end by itself.
void apply_setting(const SettingKey &setting, const char *value) {
  // Has to come before the number handling, because a text row has no number to write to.
  if (setting.rule == Rule::kText) {
    // An ini value still carries its line end.
    *setting.text = std::string(value, strcspn(value, "\r\n"));
    return;
  }
  char *end = nullptr;
  unsigned long parsed = strtoul(value, &end, 0);
  // The cast keeps the low 32 bits: with a 64-bit long, 4294967297 becomes 1. That is why
  // kMaxEvent tests parsed and not number.
  int number = (int)parsed;
  // What the operator wrote, without the ini line's end.
  std::string written(value, strcspn(value, "\r\n"));
  switch (setting.rule) {
    case Rule::kDebugLevel:
      // Read as 0, a word would silently turn every log line off.
      if (end == value) {
        ORVD_LOG(ORVD_LOG_WARNING, "debug_level=%s is not a number, debug level %d is kept",
                 written.c_str(), *setting.number);
        break;
      }
      *setting.number = number;
      apply_debug_level();
      break;
    // A leading minus is looked for after blanks, as strtoul skips them too. "-0" passes as 0,
    // while "-5" and 2147483648 leave the old limit in place.
    case Rule::kMaxEvent: {
      // strtoul reads "-1" as the largest unsigned value.
      bool negative = value[strspn(value, " \t")] == '-' && parsed != 0;
      if (negative || parsed > (unsigned long)INT32_MAX) {
        ORVD_LOG(ORVD_LOG_WARNING,
                 "orvd_max_event=%s is outside 0 to 2147483647, orvd_max_event %d is kept",
                 written.c_str(), *setting.number);
        break;
      }
      *setting.number = number;
      break;
    }
    // The check takes no argument, so the number must be stored before the call; the same holds
    // for the megabytes below.
    case Rule::kLogFileCount:
      *setting.number = number;
      log_count_check();
      break;
    case Rule::kLogFileMB:
      *setting.number = number;
      log_MB_check();
      break;
    // A mode that fails the check does not keep the earlier value, unlike a refused debug level:
    // it resets the setting to unset.
    case Rule::kThreadPoolMode:
      *setting.number = orvd_thread_pool_mode_valid(number) ? number : ORVD_THREAD_POOL_MODE_UNSET;
      break;
    // Clamps instead of refusing: -3 becomes 0 and 25 becomes 10.
    case Rule::kFileCount:
      *setting.number = number <= 0 ? 0 : (number > kMaxFileCount ? kMaxFileCount : number);
      break;
    case Rule::kStored:
    // Text has returned above; the label only completes the switch.
    case Rule::kText:
      *setting.number = number;
      break;
  }
}

const SettingKey *find_setting(const char *key) {
  for (const SettingKey &setting : kSettingKeys)
    if (strcmp(setting.key, key) == 0) return &setting;
  return nullptr;
}

}  // namespace

// Applies the pieces from left to right, each at once, so a key given twice ends with its last
// accepted value.
void parse_option_string(const char *settings) {
  if (settings == nullptr) return;
  char copy[kSettingsCopyLimit + 1];
  // strtok_r and the code below write into the string, so they work on a copy and the caller's
  // text stays whole.
  g_strlcpy(copy, settings, sizeof(copy));
  char *position = nullptr;
  for (char *piece = strtok_r(copy, ",", &position); piece != nullptr;
       piece = strtok_r(nullptr, ",", &position)) {
    char *equals = strchr(piece, '=');
    // A piece without key or value ends the list; what came before stays.
    if (equals == nullptr || equals == piece) return;
    *equals = '\0';
    char *value = equals + 1;
    // Anything from a second equals sign on is dropped: "orvd_bt_file_count=3=4" stores 3.
    char *second_equals = strchr(value, '=');
    if (second_equals != nullptr) *second_equals = '\0';
    if (*value == '\0') return;
    const SettingKey *setting = find_setting(piece);
    // An unknown key is skipped and the list goes on, whereas a malformed piece ends it.
    if (setting != nullptr) apply_setting(*setting, value);
  }
}
