#include "sctrl_exclusion.h"

#include <glib.h>
#include <stdlib.h>
#include <string.h>

#include "globmatch.h"
#include "orvd_event.h"
#include "orvd_ids.h"
#include "orvd_procexcl.h"
#include "sctrl_log.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool TextEqualNoCase(const char *a, const char *b) { return g_ascii_strcasecmp(a, b) == 0; }

/* The guest's volume name is a 5-byte field the callback fills; it is never
 * read past that field, terminated or not. */
int VolumeLength(const orvd_scan_result *result) {
  return static_cast<int>(strnlen(result->dos_volume, sizeof result->dos_volume));
}

/* path_offset comes with the request: an offset at or beyond the end of the
 * path means no volume-relative part, as 0 does. */
bool HasVolumePart(const orvd_scan_result *result, size_t path_length) {
  return result->path_offset > 0 && static_cast<size_t>(result->path_offset) < path_length;
}

/* Asks the request's callback for the guest's volume name while it is not
 * known; the callback sets dos_volume_flag (it follows location) when it
 * knows it, and the caller decides by that flag alone. */
void FetchDosVolume(void *user_data, orvd_scan_result *result, const char *path) {
  if (result->dos_volume_flag != 0 || result->get_dos_name == nullptr) return;
  int32_t length = 4;
  if (result->get_dos_name(user_data, result->dos_volume, &length, &result->location) == 0)
    SCTRL_LOG(ORVD_LOG_DEBUG, "%s - Can't get the dos name", path != nullptr ? path : "");
}

bool MatchesAny(const char *text, char **patterns, bool logged) {
  if (text == nullptr || patterns == nullptr) return false;
  for (int i = 0; patterns[i] != nullptr; i++) {
    if (logged) SCTRL_LOG(ORVD_LOG_DEBUG, "%s(%d)[%s]", "exception_list_array:", i, patterns[i]);
    if (match_wildcard_utf8(patterns[i], text)) {
      if (logged) SCTRL_LOG(ORVD_LOG_DEBUG, "MATCH - target string %s, filter %s", text, patterns[i]);
      return true;
    }
  }
  return false;
}

/* The pieces of a path: the part before an alternate data stream, its
 * directory, file name and extension, and the stream name. */
struct PathParts {
  char part[SCTRL_EXCL_PATH_MAX];  // the path up to the stream's colon
  char directory[SCTRL_EXCL_PATH_MAX];
  char file_name[SCTRL_EXCL_PATH_MAX];
  const char *extension = "";  // into part
  const char *stream = "";     // into the original path
  bool has_stream = false;
};

/* False for a path of SCTRL_EXCL_PATH_MAX characters or more. */
bool SplitPath(const orvd_scan_result *result, PathParts *parts) {
  const char *path = result->path;
  int last_separator = -1;
  int last_dot = -1;
  int stream_colon = -1;
  bool seen_separator = false;
  int i = 0;
  for (; path[i] != '\0'; i++) {
    if (i >= SCTRL_EXCL_PATH_MAX - 1) {
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN/%X] i >= PATH_MAX", result->scan_id);
      return false;
    }
    if (stream_colon >= 0) continue;
    const char c = path[i];
    if (IsSeparator(c)) {
      last_separator = i;
      seen_separator = true;
    } else if (c == '.') {
      last_dot = i;
    } else if (c == ':') {
      if (seen_separator) {
        stream_colon = i;
        SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] ADS pos=%d", result->scan_id, i);
        SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] [%s] FOUND: ADS stream", result->scan_id, path);
      } else {
        SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] file in disk %c (%d)", result->scan_id, i > 0 ? path[i - 1] : c, i);
      }
    }
  }
  const int part_length = stream_colon >= 0 ? stream_colon : i;
  memcpy(parts->part, path, part_length);
  parts->part[part_length] = '\0';
  if (stream_colon >= 0) {
    parts->has_stream = true;
    parts->stream = path + stream_colon + 1;
  }

  if (last_separator < 0) {
    g_strlcpy(parts->directory, "\\", sizeof parts->directory);
  } else if (last_separator == 0) {
    g_strlcpy(parts->directory, path[0] == '/' ? "/" : "", sizeof parts->directory);
  } else {
    memcpy(parts->directory, path, last_separator);
    parts->directory[last_separator] = '\0';
  }
  const int name_begin = last_separator + 1;
  const int name_end = last_dot > last_separator ? last_dot : part_length;
  memcpy(parts->file_name, path + name_begin, name_end - name_begin);
  parts->file_name[name_end - name_begin] = '\0';
  if (last_dot > last_separator) parts->extension = parts->part + last_dot + 1;
  return true;
}

/* An extension list entry: a wildcard pattern in wildcard mode, else the
 * whole text without case. */
bool ExtensionInList(const scanctrl_am_config_info_t *info, char **list, const char *label, const char *extension,
                     uint32_t scan_id) {
  if (list == nullptr) return false;
  const bool wildcard = (info->list_options & SCTRL_LIST_OPTION_EXT_WILDCARD) != 0;
  for (int i = 0; list[i] != nullptr; i++) {
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] %s(%d)[%s]", scan_id, label, i, list[i]);
    if (wildcard ? match_wildcard_utf8(list[i], extension) != 0 : TextEqualNoCase(list[i], extension)) return true;
  }
  return false;
}

/* The first entry cmp_path accepts, or NULL. */
const char *FirstPathEntry(void *user_data, orvd_scan_result *result, char **list, const char *label,
                           int as_directory) {
  if (list == nullptr) return nullptr;
  for (int i = 0; list[i] != nullptr; i++) {
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] %s(%d)[%s]", result->scan_id, label, i, list[i]);
    if (cmp_path(user_data, result, list[i], as_directory) == 0) return list[i];
  }
  return nullptr;
}

/* 6 when scan directories are listed, at least one without "*" was tried
 * and the path lies in none of them. */
int CheckScanDirectories(void *user_data, const scanctrl_am_config_info_t *info, orvd_scan_result *result) {
  char **list = info->scan_dir_array;
  const bool on_demand = result->scan_type == 1 &&
                         (result->profile_type == ORVD_SCAN_PROFILE_MANUAL ||
                          result->profile_type == ORVD_SCAN_PROFILE_SCHEDULED);
  if (list == nullptr || on_demand) return SCTRL_EXCL_SCAN;
  bool tried = false;
  for (int i = 0; list[i] != nullptr; i++) {
    if (strchr(list[i], '*') != nullptr) {
      SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] scan_dir_array %s has wildcard, ignore.", result->scan_id, list[i]);
      continue;
    }
    tried = true;
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] %s(%d)[%s]", result->scan_id, "scan_dir_array", i, list[i]);
    if (cmp_path(user_data, result, list[i], 1) == 0) {
      SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] scan_dir_array  FOUND: %s continue to check!", result->scan_id,
                list[i]);
      return SCTRL_EXCL_SCAN;
    }
  }
  if (!tried) return SCTRL_EXCL_SCAN;
  SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] Not in the scan_dir_array [%s]", result->scan_id, result->path);
  return SCTRL_EXCL_DIRECTORY_EXCLUDED;
}

void StoreExtension(orvd_scan_result *result, const char *extension) {
  if (extension[0] == '\0') return;
  char *copy = strdup(extension);
  if (copy == nullptr) return;  // the lists still see the extension; only the copy is missing
  free(result->extension);
  result->extension = copy;
}

}  // namespace

extern "C" {

int file_in_exclude_table(void *user_data, scanctrl_am_config_info_t *info, orvd_scan_result *result) {
  if (result == nullptr || result->path == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "file_in_exclude_table() failed.");
    return SCTRL_EXCL_SCAN;
  }
  const uint32_t scan_id = result->scan_id;
  PathParts parts;
  if (!SplitPath(result, &parts)) {
    SCTRL_LOG(ORVD_LOG_ERR, "file_in_exclude_table() failed.");
    return SCTRL_EXCL_SCAN;
  }
  StoreExtension(result, parts.extension);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] dir:[%s], file:[%s], ext:[%s] ads:[%s]", scan_id, parts.directory,
            parts.file_name, parts.extension, parts.stream);
  if (info == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN/%X] pam_config_info == NULL", scan_id);
    SCTRL_LOG(ORVD_LOG_ERR, "file_in_exclude_table() failed.");
    return SCTRL_EXCL_SCAN;
  }

  int code = CheckScanDirectories(user_data, info, result);
  if (code != SCTRL_EXCL_SCAN) return code;

  if (!parts.has_stream) {
    if (ExtensionInList(info, info->extlist_ProcessExclude_array, "extlist_ProcessExclude", parts.extension,
                        scan_id)) {
      SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] extlist_ProcessExclude  FOUND: %s", scan_id, parts.extension);
      return SCTRL_EXCL_EXTENSION_EXCLUDED;
    }
    if (ExtensionInList(info, info->extlist_ProcessBlock_array, "extlist_ProcessBlock", parts.extension,
                        scan_id)) {
      SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] extlist_ProcessBlock  FOUND: %s", scan_id, parts.extension);
      return SCTRL_EXCL_EXTENSION_BLOCKED;
    }
  }

  // The wildcard rules see the path without its stream, so a stream of an
  // excluded file is excluded with it.
  code = wildcard_matching(user_data, parts.part, parts.directory, info, result);
  if (code != SCTRL_EXCL_SCAN) return code;

  if (FirstPathEntry(user_data, result, info->exception_file_list_array, "exception_file_list", 0) != nullptr) {
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] exception_file_list  FOUND: %s", scan_id, result->path);
    return SCTRL_EXCL_FILE_EXCLUDED;
  }
  if (FirstPathEntry(user_data, result, info->exception_dir_list_array, "exception_dir_list", 1) != nullptr) {
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] exception_dir_list  FOUND: %s", scan_id, parts.directory);
    return SCTRL_EXCL_DIRECTORY_EXCLUDED;
  }

  if (parts.has_stream || info->extlist_Process_array == nullptr) return SCTRL_EXCL_SCAN;
  if (ExtensionInList(info, info->extlist_Process_array, "extlist_Process_array", parts.extension, scan_id)) {
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] extlist_Process_array  FOUND: %s", scan_id, parts.extension);
    return SCTRL_EXCL_SCAN;
  }
  return SCTRL_EXCL_EXTENSION_EXCLUDED;
}

int cmp_path(void *user_data, orvd_scan_result *result, const char *entry, int as_directory) {
  if (result == nullptr || result->path == nullptr || entry == nullptr) return 1;
  const char *path = result->path;
  const uint32_t scan_id = result->scan_id;
  const bool dos_entry = entry[0] != '\0' && entry[0] != '\\' && entry[1] == ':';
  const bool volume_part = dos_entry && HasVolumePart(result, strlen(path));
  const char *compared_path = volume_part ? path + result->path_offset : path;
  const char *compared_entry = volume_part ? entry + 2 : entry;
  if (volume_part && result->location != 0) return 1;

  const bool equal = as_directory ? cmp_path_prefix(compared_path, compared_entry) == 0
                                  : TextEqualNoCase(compared_path, compared_entry);
  if (!equal) {
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] compare path(%s,%s): not matched", scan_id, compared_path, compared_entry);
    return 1;
  }
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] compare path(%s,%s): matched", scan_id, compared_path, compared_entry);
  if (!volume_part) return 0;

  FetchDosVolume(user_data, result, path);
  const bool same_volume = result->dos_volume_flag != 0 &&
                           g_ascii_strncasecmp(result->dos_volume, entry, 2) == 0;
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] compare dos_volume(%s,%.*s): %s", scan_id, entry, VolumeLength(result),
            result->dos_volume, same_volume ? "matched" : "not matched");
  return same_volume ? 0 : 1;
}

int cmp_path_prefix(const char *path, const char *entry) {
  if (path == nullptr || entry == nullptr) return 1;
  const size_t n = strlen(entry);
  if (g_ascii_strncasecmp(path, entry, n) != 0) return 1;
  if (n > 0 && IsSeparator(entry[n - 1])) return 0;
  // The first n characters are equal, so the path is at least n long.
  return IsSeparator(path[n]) ? 0 : 1;
}

int wildcard_matching(void *user_data, const char *path, const char *directory, scanctrl_am_config_info_t *info,
                      orvd_scan_result *result) {
  if (result == nullptr || (result->location != 0 && result->location != 2)) return SCTRL_EXCL_SCAN;
  if (wildcard_folder_matching(user_data, path, directory, info, result) == SCTRL_EXCL_DIRECTORY_EXCLUDED)
    return SCTRL_EXCL_DIRECTORY_EXCLUDED;
  if (wildcard_filename_matching(path, info) == SCTRL_EXCL_FILE_EXCLUDED) return SCTRL_EXCL_FILE_EXCLUDED;
  if (result->process_image_path == nullptr) return SCTRL_EXCL_SCAN;
  return wildcard_process_matching(result->process_image_path, info);
}

int wildcard_folder_matching(void *user_data, const char *path, const char *directory,
                             scanctrl_am_config_info_t *info, orvd_scan_result *result) {
  if (directory == nullptr || result == nullptr) return SCTRL_EXCL_SCAN;
  const size_t length = strlen(directory);
  if (length >= SCTRL_EXCL_PATH_MAX - 1) {
    SCTRL_LOG(ORVD_LOG_ERR, "target length %d >= PATH_MAX, skip wildcard matching.", static_cast<int>(length));
    return SCTRL_EXCL_SCAN;
  }
  char buffer[SCTRL_EXCL_PATH_MAX];
  memcpy(buffer, directory, length + 1);
  const char *target = buffer;
  if (directory[0] == '/') {
    buffer[length] = '/';
    buffer[length + 1] = '\0';
  } else {
    FetchDosVolume(user_data, result, path);
    if (result->dos_volume_flag == 1) {
      buffer[length] = '\\';
      buffer[length + 1] = '\0';
      // The volume name takes the two characters before the volume-relative
      // part; an offset past the directory names no such part.
      const int32_t offset = result->path_offset;
      if (offset >= 2 && static_cast<size_t>(offset) <= length) {
        buffer[offset - 2] = result->dos_volume[0];
        buffer[offset - 1] = result->dos_volume[1];
        target = buffer + offset - 2;
      }
    }
  }
  if (info == nullptr || info->exception_dir_list_array == nullptr) return SCTRL_EXCL_SCAN;
  SCTRL_LOG(ORVD_LOG_DEBUG, "%s - dir string for matching", target);
  if (!exclusion_matching(target, info->exception_dir_list_array)) return SCTRL_EXCL_SCAN;
  SCTRL_LOG(ORVD_LOG_DEBUG, "exception_dir_list FOUND: %s", target);
  return SCTRL_EXCL_DIRECTORY_EXCLUDED;
}

int wildcard_filename_matching(const char *path, scanctrl_am_config_info_t *info) {
  if (path == nullptr) return SCTRL_EXCL_SCAN;
  const char separator = path[0] == '/' || strchr(path, '\\') == nullptr ? '/' : '\\';
  const char *last = strrchr(path, separator);
  if (last == nullptr || last[1] == '\0') return SCTRL_EXCL_SCAN;
  const char *name = last + 1;
  if (info == nullptr || info->exception_file_list_array == nullptr) return SCTRL_EXCL_SCAN;
  SCTRL_LOG(ORVD_LOG_DEBUG, "%s - filename for matching.", name);
  if (!exclusion_matching(name, info->exception_file_list_array)) return SCTRL_EXCL_SCAN;
  SCTRL_LOG(ORVD_LOG_DEBUG, "exception_file_list FOUND: %s", name);
  return SCTRL_EXCL_FILE_EXCLUDED;
}

int wildcard_process_matching(const char *process_image_path, scanctrl_am_config_info_t *) {
  if (process_image_path == nullptr) return SCTRL_EXCL_SCAN;
  _orvd_event *event = orvd_event_alloc(0);
  if (event == nullptr) return SCTRL_EXCL_SCAN;
  // Borrowed by the event: the receiver only reads it.
  orvd_process_exclusion_match request = {ORVD_PROCESS_EXCLUSION_MATCH_KIND, process_image_path, {0, 0}};
  event->target = ORVD_MODULE_ID_PROCESS_EXCLUSION;
  event->source = ORVD_MODULE_ID_SCANENGINE;
  event->type = ORVD_EVENT_PROCESS_EXCLUSION_MATCH;
  event->payload = &request;
  event->payload_size = sizeof request;
  send_orvd_event_sync(event);
  const bool excluded = event->result_data != nullptr && event->result_size > 0 &&
                        *static_cast<const uint8_t *>(event->result_data) != 0;
  event->payload = nullptr;  // on this stack: the release must not free it
  event->payload_size = 0;
  orvd_event_release(event);
  return excluded ? SCTRL_EXCL_PROCESS_EXCLUDED : SCTRL_EXCL_SCAN;
}

int exclusion_matching(const char *text, char **patterns) { return MatchesAny(text, patterns, true) ? 1 : 0; }

int scanctrl_mime_type_matching(const char *text, char **patterns) {
  return MatchesAny(text, patterns, false) ? 1 : 0;
}

void scanctrl_get_fname_offset(const char *path, int *after_separator, int *after_dot, int *after_colon) {
  if (path == nullptr) return;
  for (int i = 0; path[i] != '\0'; i++) {
    int *output = nullptr;
    if (path[i] == '.')
      output = after_dot;
    else if (IsSeparator(path[i]))
      output = after_separator;
    else if (path[i] == ':')
      output = after_colon;
    if (output != nullptr) *output = i + 1;
  }
}

}  // extern "C"
