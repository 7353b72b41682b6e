/* The other payloads modules exchange in events: path filters of real-time
 * and on-demand scanning, the on-demand synchronous scan request and
 * response, the on-demand scan command and its result, pattern versions,
 * three small payloads of outside services, the quarantine-full
 * announcement and the behaviour-monitoring
 * report. Owned texts and arrays are freed with free(); every free function
 * ignores NULL.
 *
 * Names other modules use for fields of these records:
 *   orvd_hc_cat_common: state = state, text = text.
 *   orvd_pluv_connection: connected flag = connected, server = text_1,
 *     error message = text_2.
 *   orvd_get_notifications: key (the VM id) = text_1, the sender's list of
 *     strings = text_2.
 *   orvd_ods_sync_response: number of files scanned = numOfFileScanned,
 *     number of files infected = numOfFileInfected, list head =
 *     infected_files.
 *   orvd_ods_sync_infected_file: path text = path, detection name =
 *     virus_name, detection major type = virus_major_type, action code =
 *     action, quarantine id = quarantine_id, code shown as error code =
 *     error_code.
 *   orvd_convert_ods_sync_result: error code = rc.
 *   orvd_bm_report_event_t: configuration id = amConfigId, VM id = uuid,
 *     policy id = policyId, section id = sectionId, process name =
 *     processName, infected file path = infectedFilePath, action =
 *     scanAction, action result = scanResultAction, user id = uid, group id
 *     = gid, detection aggressiveness level = detectionAggressivenessLevel;
 *     the other fields by their names. */
#ifndef ORVD_PAYLOAD_RECORDS_H
#define ORVD_PAYLOAD_RECORDS_H

#include <stdint.h>

#include "orvd_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORVD_PAYLOAD_UUID_SIZE 48
#define ORVD_PAYLOAD_HOURS_PER_WEEK 168

/* A counted array of owned texts; entries may be NULL. */
typedef struct orvd_string_list {
  int32_t count;
  char **items;
} orvd_string_list;

/* Payload of the quarantine-full announcement to the agent bridge
 * (allocated zeroed, freed with free): the machine whose file did not fit,
 * whether the limit was that machine's own (scan control always writes 0:
 * the limit is the space of all machines), the usage and the limit at the
 * time of the check, and the size of the refused file. */
typedef struct orvd_qtn_full_t {
  char vm[ORVD_PAYLOAD_UUID_SIZE];
  int32_t per_vm;
  uint8_t reserved_52[4];
  uint64_t used_kb;
  uint64_t limit_mb;
  uint64_t file_size;
} orvd_qtn_full_t;

/* The path filter of one scan profile: five counted lists, then whether the
 * profile leaves network directories unscanned. */
typedef struct orvd_rtscan_filter {
  int32_t nr_include_ext;
  char **include_exts;
  int32_t nr_include_dir;
  char **include_dirs;
  int32_t nr_exclude_ext;
  char **exclude_exts;
  int32_t nr_exclude_dir;
  char **exclude_dirs;
  int32_t nr_exclude_proc;
  char **exclude_procs;
  int32_t cfg_not_scan_network_directory;
} orvd_rtscan_filter;

/* The real-time scan view of a machine. */
typedef struct orvd_rtscan_config {
  char uuid[ORVD_PAYLOAD_UUID_SIZE];
  int32_t nr_config;
  orvd_rtscan_filter **filters; /* owned array of owned filters */
  int32_t rts_idx[ORVD_PAYLOAD_HOURS_PER_WEEK];
  int32_t ms_idx;
  int32_t ss_idx;
  int32_t rtFeaturesOn;
} orvd_rtscan_config;

typedef struct orvd_ods_sync_request {
  char *batch_id; /* owned */
  char trace_id[ORVD_PAYLOAD_UUID_SIZE];
  uint16_t action;
  uint32_t n_files;
  char **files; /* owned array of n_files owned paths */
} orvd_ods_sync_request;

typedef struct orvd_ods_sync_infected_file {
  char *path;       /* owned */
  char *virus_name; /* owned */
  int32_t virus_major_type;
  int32_t action;
  char *quarantine_id; /* owned */
  int32_t error_code;
  struct orvd_ods_sync_infected_file *next;
} orvd_ods_sync_infected_file;

typedef struct orvd_ods_sync_response {
  char *response_text; /* owned */
  uint8_t reserved_8[48];
  int32_t numOfFileScanned;
  int32_t numOfFileInfected;
  uint8_t reserved_64[8];
  orvd_ods_sync_infected_file *infected_files; /* owned list */
} orvd_ods_sync_response;

typedef struct orvd_convert_ods_sync_result {
  int32_t rc;
  orvd_ods_sync_request *request;   /* owned */
  orvd_ods_sync_response *response; /* owned */
} orvd_convert_ods_sync_result;

/* On-demand scan command from outside the system; the leading bytes are
 * the sender's. */
typedef struct orvd_event_ods_cmd {
  uint8_t sender_fields[56];
  orvd_rtscan_filter *filter; /* owned */
  char *cmd_text;             /* owned */
} orvd_event_ods_cmd;

typedef struct orvd_event_ods_cmd_result {
  uint8_t sender_fields[16];
  orvd_rtscan_filter *filter; /* owned */
} orvd_event_ods_cmd_result;

typedef struct orvd_patterns_version {
  char name[64];
  int32_t major;
  int32_t minor;
  int32_t build;
  int64_t time;
  struct orvd_patterns_version *next;
} orvd_patterns_version;

typedef struct orvd_hc_cat_common {
  int32_t state; /* 1 success */
  uint8_t reserved_4[4];
  char *text; /* owned */
} orvd_hc_cat_common;

typedef struct orvd_pluv_connection {
  int32_t connected; /* 1 connected */
  uint8_t reserved_4[4];
  char *text_1; /* owned: the server */
  char *text_2; /* owned: the error message */
} orvd_pluv_connection;

typedef struct orvd_get_notifications {
  char *text_1; /* owned: the VM id */
  void *text_2; /* borrowed: the sender's list of strings, never freed here */
} orvd_get_notifications;

typedef struct orvd_bm_report_event_t {
  int32_t amConfigId;
  char uuid[ORVD_PAYLOAD_UUID_SIZE];
  char *policyId; /* owned, as every text pointer below */
  uint8_t reserved_64[4];
  char engineVersion[16];
  char patternVersion[20];
  char *sectionId;
  char processName[16];
  char *infectedFilePath;
  char *commandLine;
  char *target;
  int32_t targetType;
  int32_t scanAction;
  int32_t scanResultAction;
  int32_t errorCode;
  int32_t uid;
  int32_t gid;
  char *userName;
  char *groupName;
  char *fileMD5;
  char *fileSHA1;
  char *fileSHA256;
  char *cve;
  char *mitre;
  char *malwareName;
  char *targetMD5;
  char *targetSHA1;
  char *targetSHA256;
  int32_t detectionAggressivenessLevel;
} orvd_bm_report_event_t;

/* String lists: a copy is a zeroed array of count entries with each
 * non-NULL item duplicated, NULL for a NULL array or a count of 0 or less,
 * and NULL (with nothing left allocated) when an allocation fails; the
 * free frees each non-NULL item of the first count entries and the array. */
char **orvd_string_list_copy(char *const *items, int32_t count);
void orvd_string_list_free(char **items, int32_t count);

void orvd_event_free_rtscan_filter(orvd_rtscan_filter *filter);
orvd_rtscan_filter *orvd_event_copy_rtscan_filter(const orvd_rtscan_filter *filter);
void orvd_event_free_rtscan_filters(orvd_rtscan_filter **filters, int32_t count);
/* NULL for a NULL array or a count of 0 or less; NULL entries stay NULL. */
orvd_rtscan_filter **orvd_event_copy_rtscan_filters(orvd_rtscan_filter *const *filters,
                                                    int32_t count);
void orvd_event_free_rtscan_config(orvd_rtscan_config *config);

orvd_ods_sync_request *orvd_event_new_ods_sync_request(void);
void orvd_event_free_ods_sync_request(orvd_ods_sync_request *request);
orvd_ods_sync_infected_file *orvd_event_new_ods_sync_infected_file(void);
void orvd_event_free_ods_sync_infected_files(orvd_ods_sync_infected_file *first);
orvd_ods_sync_response *orvd_event_new_ods_sync_response(void);
void orvd_event_free_ods_sync_response(orvd_ods_sync_response *response);
orvd_convert_ods_sync_result *orvd_event_new_convert_ods_sync_result(void);
void orvd_event_free_convert_ods_sync_result(orvd_convert_ods_sync_result *result);

void orvd_event_free_ods_cmd(orvd_event_ods_cmd *cmd);
void orvd_event_free_ods_cmd_result(orvd_event_ods_cmd_result *result);
void orvd_event_free_patterns_version(orvd_patterns_version *first);
void orvd_event_free_hc_cat_common(orvd_hc_cat_common *record);
void orvd_event_free_pluv_connection(orvd_pluv_connection *record);
/* Frees text_1 and the record; the list behind text_2 is the sender's. */
void orvd_event_free_get_notifications(orvd_get_notifications *record);
orvd_bm_report_event_t *orvd_event_bm_report_new(void);
void orvd_event_bm_report_free(orvd_bm_report_event_t *report);

ORVD_ASSERT_SIZE(orvd_string_list, 16);
ORVD_ASSERT_OFFSET(orvd_string_list, items, 8);

ORVD_ASSERT_SIZE(orvd_rtscan_filter, 88);
ORVD_ASSERT_OFFSET(orvd_rtscan_filter, include_exts, 8);
ORVD_ASSERT_OFFSET(orvd_rtscan_filter, nr_include_dir, 16);
ORVD_ASSERT_OFFSET(orvd_rtscan_filter, include_dirs, 24);
ORVD_ASSERT_OFFSET(orvd_rtscan_filter, nr_exclude_ext, 32);
ORVD_ASSERT_OFFSET(orvd_rtscan_filter, exclude_exts, 40);
ORVD_ASSERT_OFFSET(orvd_rtscan_filter, nr_exclude_dir, 48);
ORVD_ASSERT_OFFSET(orvd_rtscan_filter, exclude_dirs, 56);
ORVD_ASSERT_OFFSET(orvd_rtscan_filter, nr_exclude_proc, 64);
ORVD_ASSERT_OFFSET(orvd_rtscan_filter, exclude_procs, 72);
ORVD_ASSERT_OFFSET(orvd_rtscan_filter, cfg_not_scan_network_directory, 80);

ORVD_ASSERT_SIZE(orvd_rtscan_config, 752);
ORVD_ASSERT_OFFSET(orvd_rtscan_config, nr_config, 48);
ORVD_ASSERT_OFFSET(orvd_rtscan_config, filters, 56);
ORVD_ASSERT_OFFSET(orvd_rtscan_config, rts_idx, 64);
ORVD_ASSERT_OFFSET(orvd_rtscan_config, ms_idx, 736);
ORVD_ASSERT_OFFSET(orvd_rtscan_config, ss_idx, 740);
ORVD_ASSERT_OFFSET(orvd_rtscan_config, rtFeaturesOn, 744);

ORVD_ASSERT_SIZE(orvd_ods_sync_request, 72);
ORVD_ASSERT_OFFSET(orvd_ods_sync_request, trace_id, 8);
ORVD_ASSERT_OFFSET(orvd_ods_sync_request, action, 56);
ORVD_ASSERT_OFFSET(orvd_ods_sync_request, n_files, 60);
ORVD_ASSERT_OFFSET(orvd_ods_sync_request, files, 64);

ORVD_ASSERT_SIZE(orvd_ods_sync_infected_file, 48);
ORVD_ASSERT_OFFSET(orvd_ods_sync_infected_file, virus_name, 8);
ORVD_ASSERT_OFFSET(orvd_ods_sync_infected_file, virus_major_type, 16);
ORVD_ASSERT_OFFSET(orvd_ods_sync_infected_file, action, 20);
ORVD_ASSERT_OFFSET(orvd_ods_sync_infected_file, quarantine_id, 24);
ORVD_ASSERT_OFFSET(orvd_ods_sync_infected_file, error_code, 32);
ORVD_ASSERT_OFFSET(orvd_ods_sync_infected_file, next, 40);

ORVD_ASSERT_SIZE(orvd_ods_sync_response, 80);
ORVD_ASSERT_OFFSET(orvd_ods_sync_response, numOfFileScanned, 56);
ORVD_ASSERT_OFFSET(orvd_ods_sync_response, numOfFileInfected, 60);
ORVD_ASSERT_OFFSET(orvd_ods_sync_response, infected_files, 72);

ORVD_ASSERT_SIZE(orvd_convert_ods_sync_result, 24);
ORVD_ASSERT_OFFSET(orvd_convert_ods_sync_result, request, 8);
ORVD_ASSERT_OFFSET(orvd_convert_ods_sync_result, response, 16);

ORVD_ASSERT_SIZE(orvd_event_ods_cmd, 72);
ORVD_ASSERT_OFFSET(orvd_event_ods_cmd, filter, 56);
ORVD_ASSERT_OFFSET(orvd_event_ods_cmd, cmd_text, 64);
ORVD_ASSERT_SIZE(orvd_event_ods_cmd_result, 24);
ORVD_ASSERT_OFFSET(orvd_event_ods_cmd_result, filter, 16);

ORVD_ASSERT_SIZE(orvd_patterns_version, 96);
ORVD_ASSERT_OFFSET(orvd_patterns_version, major, 64);
ORVD_ASSERT_OFFSET(orvd_patterns_version, minor, 68);
ORVD_ASSERT_OFFSET(orvd_patterns_version, build, 72);
ORVD_ASSERT_OFFSET(orvd_patterns_version, time, 80);
ORVD_ASSERT_OFFSET(orvd_patterns_version, next, 88);

ORVD_ASSERT_SIZE(orvd_qtn_full_t, 80);
ORVD_ASSERT_OFFSET(orvd_qtn_full_t, vm, 0);
ORVD_ASSERT_OFFSET(orvd_qtn_full_t, per_vm, 48);
ORVD_ASSERT_OFFSET(orvd_qtn_full_t, reserved_52, 52);
ORVD_ASSERT_OFFSET(orvd_qtn_full_t, used_kb, 56);
ORVD_ASSERT_OFFSET(orvd_qtn_full_t, limit_mb, 64);
ORVD_ASSERT_OFFSET(orvd_qtn_full_t, file_size, 72);

ORVD_ASSERT_SIZE(orvd_hc_cat_common, 16);
ORVD_ASSERT_OFFSET(orvd_hc_cat_common, text, 8);
ORVD_ASSERT_SIZE(orvd_pluv_connection, 24);
ORVD_ASSERT_OFFSET(orvd_pluv_connection, text_1, 8);
ORVD_ASSERT_OFFSET(orvd_pluv_connection, text_2, 16);
ORVD_ASSERT_SIZE(orvd_get_notifications, 16);
ORVD_ASSERT_OFFSET(orvd_get_notifications, text_2, 8);

ORVD_ASSERT_SIZE(orvd_bm_report_event_t, 272);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, uuid, 4);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, policyId, 56);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, engineVersion, 68);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, patternVersion, 84);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, sectionId, 104);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, processName, 112);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, infectedFilePath, 128);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, commandLine, 136);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, target, 144);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, targetType, 152);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, scanAction, 156);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, scanResultAction, 160);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, errorCode, 164);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, uid, 168);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, gid, 172);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, userName, 176);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, groupName, 184);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, fileMD5, 192);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, fileSHA1, 200);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, fileSHA256, 208);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, cve, 216);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, mitre, 224);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, malwareName, 232);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, targetMD5, 240);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, targetSHA1, 248);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, targetSHA256, 256);
ORVD_ASSERT_OFFSET(orvd_bm_report_event_t, detectionAggressivenessLevel, 264);

#ifdef __cplusplus
}
#endif

#endif
