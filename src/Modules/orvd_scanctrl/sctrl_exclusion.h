/* Whether a profile's lists keep a file out of the engine scan: the scan
 * directories, the excluded and blocked extensions, the excluded files and
 * directories (plain paths and wildcard patterns), the excluded processes
 * (decided by the process-exclusion module) and the scanned extensions.
 * Paths are Unix paths or guest paths with a DOS volume and an alternate
 * data stream after a colon.
 *
 * Nothing here takes a lock: an info's vectors never change while a scan
 * holds a reference to it, and the result belongs to the scanning thread.
 * The process rule blocks that thread for one synchronous event. */
#ifndef SCTRL_EXCLUSION_H
#define SCTRL_EXCLUSION_H

#include "orvd_scan_records.h"
#include "sctrl_config_mgr.h"

/* Answers of file_in_exclude_table (result codes of the request scan). */
#define SCTRL_EXCL_SCAN 0
#define SCTRL_EXCL_EXTENSION_EXCLUDED 5
#define SCTRL_EXCL_DIRECTORY_EXCLUDED 6
#define SCTRL_EXCL_FILE_EXCLUDED 7
#define SCTRL_EXCL_EXTENSION_BLOCKED 9
#define SCTRL_EXCL_PROCESS_EXCLUDED 15

/* list_options bit: the extension lists hold wildcard patterns. */
#define SCTRL_LIST_OPTION_EXT_WILDCARD 0x2u

/* Paths and directories are handled in a working copy of this size. */
#define SCTRL_EXCL_PATH_MAX 1024

extern "C" {

/* 0, 5, 6, 7, 9 or 15. Stores a copy of the path's extension, when it has
 * one, in the result's extension. A missing path or info, or a path of
 * SCTRL_EXCL_PATH_MAX characters or more, gives 0 (the file is scanned).
 * user_data goes to the result's get_dos_name. */
int file_in_exclude_table(void *user_data, scanctrl_am_config_info_t *info, orvd_scan_result *result);

/* 0 when the entry names the result's path (as_directory: a directory the
 * path lies in), 1 when not. Entries "X:..." are compared with the
 * volume-relative part of the path and the guest's volume name. */
int cmp_path(void *user_data, orvd_scan_result *result, const char *entry, int as_directory);

/* 0 when the path lies inside the directory the entry names (compared
 * without case), 1 otherwise; a path equal to an entry without a trailing
 * separator is not inside it. */
int cmp_path_prefix(const char *path, const char *entry);

/* 0, 6, 7 or 15: the folder, file-name and process rules, only for local
 * (location 0) and network-directory (2) files. */
int wildcard_matching(void *user_data, const char *path, const char *directory,
                      scanctrl_am_config_info_t *info, orvd_scan_result *result);
/* 6 or 0. */
int wildcard_folder_matching(void *user_data, const char *path, const char *directory,
                             scanctrl_am_config_info_t *info, orvd_scan_result *result);
/* 7 or 0. */
int wildcard_filename_matching(const char *path, scanctrl_am_config_info_t *info);
/* 15 or 0, from the process-exclusion module; the info is not consulted. */
int wildcard_process_matching(const char *process_image_path, scanctrl_am_config_info_t *info);

/* 1 when a pattern of the NULL-terminated vector matches the whole text,
 * else 0; exclusion_matching logs every pattern it tries. */
int exclusion_matching(const char *text, char **patterns);
int scanctrl_mime_type_matching(const char *text, char **patterns);

/* For each ".", "/" or "\" and ":" of the path at index i, stores i + 1 in
 * the matching output (NULL outputs are skipped); an output whose character
 * never occurs is left as it was. */
void scanctrl_get_fname_offset(const char *path, int *after_separator, int *after_dot, int *after_colon);

}  // extern "C"

#endif
