/* One file scan through the daemon: the request that names the file, the
 * result scan control fills, and the detection, object and error nodes of
 * the result. Modules outside the system build requests and read results,
 * so every byte offset is an interface.
 *
 * Names other modules use for fields of these records:
 *   orvd_scan_request: option = flags; path-kind byte = location;
 *     volume-known flag = dos_volume_flag; cache stamp = mtime;
 *     the two plug-in parameters = pid and process_word;
 *     plug-in = io_plugin; second path = real_path;
 *     request flags byte = request_flags; process image path =
 *     process_image_path; VM id = uuid.
 *   orvd_scan_result: VM id = uuid; path kind = location; volume-known flag
 *     = dos_volume_flag; DOS volume name = dos_volume; volume prefix length
 *     = path_offset; quarantine information text = quarantine_id; detection
 *     list = virus_info_head; first and second configured action =
 *     action_1st and action_2nd; engine error = engine_error; first and
 *     second action result = action_1st_result and action_2nd_result;
 *     deepest compressed layer = max_compress_layer; process id = pid;
 *     detection aggressiveness level = detection_aggressiveness; keld
 *     detection level = detection_level; file MD5, SHA-1, SHA-256 =
 *     file_md5, file_sha1, file_sha256; status of the action on the
 *     outermost file = action_error.
 *   orvd_scan_virus_info: detection name = name; location inside
 *     compressed files = member_path; code shown as error code = type;
 *     malware major type = kind; first and second action taken =
 *     action_1st and action_2nd; creation and modification time = ctime
 *     and mtime.
 *
 * Ownership: texts marked owned are freed with free(); the source blocks'
 * texts and a detection's detected_sha1 with g_free(). */
#ifndef ORVD_SCAN_RECORDS_H
#define ORVD_SCAN_RECORDS_H

#include <stdint.h>

#include "keld_ioplugin.h"
#include "orvd_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

struct orvd_am_config;

#define ORVD_SCAN_UUID_SIZE 48
#define ORVD_SCAN_MALWARE_TYPES 17
#define ORVD_SCAN_SOURCE_BLOCKS 3
#define ORVD_SCAN_VIRUS_NAME_SIZE 64

#define ORVD_SCAN_PROFILE_REALTIME 1
#define ORVD_SCAN_PROFILE_MANUAL 2
#define ORVD_SCAN_PROFILE_SCHEDULED 3

/* Bits of the request's flags. */
#define ORVD_SCAN_REQUEST_NO_OWN_PLUGIN 0x100u
#define ORVD_SCAN_REQUEST_ASYNC_EVENT 0x1000u
#define ORVD_SCAN_REQUEST_DEFERRED 0x8000u

/* Writes the guest's DOS volume name; `location` is followed by the
 * volume-known flag, which the callback may set with it. */
typedef int (*orvd_get_dos_name_fn)(void *user_data, char *volume, int32_t *length,
                                    uint8_t *location);

typedef struct orvd_scan_request {
  char uuid[ORVD_SCAN_UUID_SIZE];
  uint16_t profile_type;
  uint16_t scan_type;
  uint16_t event_type;
  uint16_t event_word;
  uint8_t location;
  uint8_t dos_volume_flag;
  uint8_t event_byte;
  uint8_t reserved_59;
  int32_t path_offset;
  uint32_t scan_id;
  uint32_t reserved_68;
  EZIOPlugIn *io_plugin; /* owned */
  orvd_get_dos_name_fn get_dos_name;
  struct orvd_am_config *am_config; /* borrowed */
  uint32_t flags;
  uint32_t reserved_100;
  char *path;     /* owned */
  char *aux_text; /* owned */
  char *real_path; /* owned */
  uint64_t size;
  int32_t pid;
  int32_t process_word;
  uint8_t reserved_144[8];
  int64_t time_1;
  int64_t time_2;
  char *container_id; /* owned */
  uint8_t reserved_176[24];
  int64_t mtime;
  uint8_t reserved_208[8];
  int64_t time_3;
  int64_t time_4;
  uint8_t reserved_232[56];
  char *process_image_path; /* owned */
  uint8_t request_flags;
  uint8_t reserved_297[7];
  char *aux_text_2; /* owned */
  char *aux_text_3; /* owned */
} orvd_scan_request;

typedef struct orvd_scan_virus_info {
  char name[ORVD_SCAN_VIRUS_NAME_SIZE];
  char *member_path; /* owned */
  int32_t type;
  int32_t kind;
  uint8_t action_1st;
  uint8_t action_2nd;
  int32_t action_1st_result;
  int32_t action_2nd_result;
  int64_t ctime;
  int64_t mtime;
  char *detected_sha1; /* owned, GLib */
  struct orvd_scan_virus_info *next;
} orvd_scan_virus_info;

typedef struct orvd_scan_object_info {
  char *name; /* owned */
  int32_t data_type;
  int32_t data_subtype;
  char *mime_type; /* owned */
  char *extension; /* owned */
  int32_t object_word;
  struct orvd_scan_object_info *next;
} orvd_scan_object_info;

typedef struct orvd_scan_error_info {
  char *text; /* owned */
  int32_t status;
  struct orvd_scan_error_info *next;
} orvd_scan_error_info;

/* One detection source of scan control; in use when virus_name is set.
 * All four texts are GLib-owned. */
typedef struct orvd_scan_source_info {
  char *virus_name;
  char *long_name;
  char *type_name;
  uint16_t action_1st;
  uint16_t action_2nd;
  int32_t malware_type;
  int32_t detection_level;
  char *detected_sha1;
} orvd_scan_source_info;

/* Scan control's hash settings taken from the profile. */
typedef struct orvd_scan_hash_config {
  uint32_t hashValueCalEnabled;
  uint32_t maxHashFileSizeBytes;
  uint32_t wantedHashTypes;
} orvd_scan_hash_config;

typedef struct orvd_scan_result {
  char uuid[ORVD_SCAN_UUID_SIZE];
  uint16_t profile_type;
  uint16_t scan_type;
  uint16_t event_type;
  uint16_t event_word;
  uint8_t location;
  uint8_t dos_volume_flag;
  uint8_t event_byte;
  char dos_volume[5];
  int32_t path_offset;
  char *path;      /* owned */
  char *real_path; /* owned */
  uint64_t size;
  uint32_t scan_id;
  char *quarantine_id; /* owned */
  int64_t quarantine_size;
  int32_t quarantine_type;
  uint32_t reserved_124; /* the count sits on its own 8-byte slot */
  int32_t nr_virus_info;
  orvd_scan_virus_info *virus_info_head;
  orvd_scan_virus_info *virus_info_tail;
  uint8_t active_action_enable;
  uint8_t action_1st;
  uint8_t action_2nd;
  uint8_t action_other;
  uint8_t action_generic;
  uint8_t cpu_limit;
  uint8_t engine_scanned;
  uint8_t action_by_type[ORVD_SCAN_MALWARE_TYPES];
  uint8_t action_2nd_by_type[ORVD_SCAN_MALWARE_TYPES];
  int32_t result_code;
  int32_t engine_error;
  int32_t action_1st_result;
  int32_t action_2nd_result;
  uint32_t reserved_212;
  void *time_info;
  int32_t max_compress_layer;
  int32_t nr_unscannable;
  int32_t nr_scan_error;
  int32_t nr_clean;
  int32_t nr_virus;
  int32_t nr_error;
  int32_t nr_action_error;
  int32_t nr_virus_acted;
  int32_t nr_action_deny;
  int32_t nr_action_quarantine;
  int32_t nr_virus_in_compressed_file;
  int32_t config_id;
  orvd_get_dos_name_fn get_dos_name;
  uint8_t cloud_scan;
  uint32_t engine_type;
  char engine_version[64];
  char pattern_version[64];
  uint8_t reserved_416[128];
  uint32_t flags;
  int32_t data_type;
  int32_t data_subtype;
  uint32_t reserved_556;
  char *mime_type; /* owned */
  char *extension; /* owned */
  void *config_ref;
  void (*config_ref_release)(void *config_ref);
  int32_t nr_object_info;
  orvd_scan_object_info *object_info_head;
  orvd_scan_object_info *object_info_tail;
  int32_t nr_error_info;
  orvd_scan_error_info *error_info_head;
  orvd_scan_error_info *error_info_tail;
  uint8_t reserved_640[16];
  int64_t ctime;
  int64_t mtime;
  char *detected_sha1; /* borrowed from a source block */
  int32_t pid;
  int32_t process_word;
  int64_t time_1;
  int64_t time_2;
  char *process_image_path; /* owned */
  char *aux_result_text;    /* owned */
  int32_t detection_aggressiveness;
  int32_t result_word_1;
  int32_t result_word_2;
  int32_t so_submission;
  int32_t detection_level;
  uint8_t keld_actions[10];
  uint8_t reserved_750[2];
  orvd_scan_source_info source_info[ORVD_SCAN_SOURCE_BLOCKS];
  orvd_scan_hash_config hash_config;
  uint32_t hash_bits;
  char *file_md5;          /* owned */
  char *file_sha1;         /* owned */
  char *file_sha256;       /* owned */
  char *path_sha1;         /* owned */
  uint8_t *file_sha1_raw;  /* owned, 20 bytes */
  uint8_t *path_sha1_raw;  /* owned, 20 bytes */
  char *container_id;      /* owned */
  int32_t corrupted_file;
  int32_t nr_pacp;
  int32_t virus_found;
  int32_t action_error;
  int64_t time_3;
  int64_t time_4;
  uint8_t send_flag;
  uint8_t reserved_1001[7];
} orvd_scan_result;

/* Payload of scan control's 0x47D00F (freed with free): the VM and the
 * profile type whose scan configuration the sender asks a copy of. */
typedef struct orvd_dup_ms_config_request {
  char uuid[ORVD_SCAN_UUID_SIZE];
  int32_t profile_type;
} orvd_dup_ms_config_request;

/* Frees a file-access plug-in through its cf_Free slot, or with free() when
 * the slot is NULL. NULL is ignored. */
void orvd_ioplugin_release(EZIOPlugIn *plugin);

orvd_scan_request *orvd_event_new_scan_request(void);
/* Frees the owned texts and the plug-in, not the am_config. */
void orvd_event_free_scan_request(orvd_scan_request *request);
orvd_scan_result *orvd_event_new_scan_result(void);
/* Removes and frees the first detection. */
void orvd_event_free_top_virus_info(orvd_scan_result *result);
/* Removes and frees every detection. */
void orvd_event_free_virus_info(orvd_scan_result *result);
void orvd_event_free_scan_result(orvd_scan_result *result);

ORVD_ASSERT_SIZE(orvd_dup_ms_config_request, 52);
ORVD_ASSERT_OFFSET(orvd_dup_ms_config_request, profile_type, 48);
ORVD_ASSERT_SIZE(orvd_scan_request, 320);
ORVD_ASSERT_OFFSET(orvd_scan_request, profile_type, 48);
ORVD_ASSERT_OFFSET(orvd_scan_request, scan_type, 50);
ORVD_ASSERT_OFFSET(orvd_scan_request, event_type, 52);
ORVD_ASSERT_OFFSET(orvd_scan_request, event_word, 54);
ORVD_ASSERT_OFFSET(orvd_scan_request, location, 56);
ORVD_ASSERT_OFFSET(orvd_scan_request, dos_volume_flag, 57);
ORVD_ASSERT_OFFSET(orvd_scan_request, event_byte, 58);
ORVD_ASSERT_OFFSET(orvd_scan_request, path_offset, 60);
ORVD_ASSERT_OFFSET(orvd_scan_request, scan_id, 64);
ORVD_ASSERT_OFFSET(orvd_scan_request, io_plugin, 72);
ORVD_ASSERT_OFFSET(orvd_scan_request, get_dos_name, 80);
ORVD_ASSERT_OFFSET(orvd_scan_request, am_config, 88);
ORVD_ASSERT_OFFSET(orvd_scan_request, flags, 96);
ORVD_ASSERT_OFFSET(orvd_scan_request, path, 104);
ORVD_ASSERT_OFFSET(orvd_scan_request, aux_text, 112);
ORVD_ASSERT_OFFSET(orvd_scan_request, real_path, 120);
ORVD_ASSERT_OFFSET(orvd_scan_request, size, 128);
ORVD_ASSERT_OFFSET(orvd_scan_request, pid, 136);
ORVD_ASSERT_OFFSET(orvd_scan_request, process_word, 140);
ORVD_ASSERT_OFFSET(orvd_scan_request, time_1, 152);
ORVD_ASSERT_OFFSET(orvd_scan_request, time_2, 160);
ORVD_ASSERT_OFFSET(orvd_scan_request, container_id, 168);
ORVD_ASSERT_OFFSET(orvd_scan_request, mtime, 200);
ORVD_ASSERT_OFFSET(orvd_scan_request, time_3, 216);
ORVD_ASSERT_OFFSET(orvd_scan_request, time_4, 224);
ORVD_ASSERT_OFFSET(orvd_scan_request, process_image_path, 288);
ORVD_ASSERT_OFFSET(orvd_scan_request, request_flags, 296);
ORVD_ASSERT_OFFSET(orvd_scan_request, aux_text_2, 304);
ORVD_ASSERT_OFFSET(orvd_scan_request, aux_text_3, 312);

ORVD_ASSERT_SIZE(orvd_scan_virus_info, 128);
ORVD_ASSERT_OFFSET(orvd_scan_virus_info, member_path, 64);
ORVD_ASSERT_OFFSET(orvd_scan_virus_info, type, 72);
ORVD_ASSERT_OFFSET(orvd_scan_virus_info, kind, 76);
ORVD_ASSERT_OFFSET(orvd_scan_virus_info, action_1st, 80);
ORVD_ASSERT_OFFSET(orvd_scan_virus_info, action_2nd, 81);
ORVD_ASSERT_OFFSET(orvd_scan_virus_info, action_1st_result, 84);
ORVD_ASSERT_OFFSET(orvd_scan_virus_info, action_2nd_result, 88);
ORVD_ASSERT_OFFSET(orvd_scan_virus_info, ctime, 96);
ORVD_ASSERT_OFFSET(orvd_scan_virus_info, mtime, 104);
ORVD_ASSERT_OFFSET(orvd_scan_virus_info, detected_sha1, 112);
ORVD_ASSERT_OFFSET(orvd_scan_virus_info, next, 120);

ORVD_ASSERT_SIZE(orvd_scan_object_info, 48);
ORVD_ASSERT_OFFSET(orvd_scan_object_info, data_type, 8);
ORVD_ASSERT_OFFSET(orvd_scan_object_info, data_subtype, 12);
ORVD_ASSERT_OFFSET(orvd_scan_object_info, mime_type, 16);
ORVD_ASSERT_OFFSET(orvd_scan_object_info, extension, 24);
ORVD_ASSERT_OFFSET(orvd_scan_object_info, object_word, 32);
ORVD_ASSERT_OFFSET(orvd_scan_object_info, next, 40);
ORVD_ASSERT_SIZE(orvd_scan_error_info, 24);
ORVD_ASSERT_OFFSET(orvd_scan_error_info, status, 8);
ORVD_ASSERT_OFFSET(orvd_scan_error_info, next, 16);

ORVD_ASSERT_SIZE(orvd_scan_source_info, 48);
ORVD_ASSERT_OFFSET(orvd_scan_source_info, long_name, 8);
ORVD_ASSERT_OFFSET(orvd_scan_source_info, type_name, 16);
ORVD_ASSERT_OFFSET(orvd_scan_source_info, action_1st, 24);
ORVD_ASSERT_OFFSET(orvd_scan_source_info, action_2nd, 26);
ORVD_ASSERT_OFFSET(orvd_scan_source_info, malware_type, 28);
ORVD_ASSERT_OFFSET(orvd_scan_source_info, detection_level, 32);
ORVD_ASSERT_OFFSET(orvd_scan_source_info, detected_sha1, 40);

ORVD_ASSERT_SIZE(orvd_scan_hash_config, 12);

ORVD_ASSERT_SIZE(orvd_scan_result, 1008);
ORVD_ASSERT_OFFSET(orvd_scan_result, profile_type, 48);
ORVD_ASSERT_OFFSET(orvd_scan_result, scan_type, 50);
ORVD_ASSERT_OFFSET(orvd_scan_result, event_type, 52);
ORVD_ASSERT_OFFSET(orvd_scan_result, event_word, 54);
ORVD_ASSERT_OFFSET(orvd_scan_result, location, 56);
ORVD_ASSERT_OFFSET(orvd_scan_result, dos_volume_flag, 57);
ORVD_ASSERT_OFFSET(orvd_scan_result, event_byte, 58);
ORVD_ASSERT_OFFSET(orvd_scan_result, dos_volume, 59);
ORVD_ASSERT_OFFSET(orvd_scan_result, path_offset, 64);
ORVD_ASSERT_OFFSET(orvd_scan_result, path, 72);
ORVD_ASSERT_OFFSET(orvd_scan_result, real_path, 80);
ORVD_ASSERT_OFFSET(orvd_scan_result, size, 88);
ORVD_ASSERT_OFFSET(orvd_scan_result, scan_id, 96);
ORVD_ASSERT_OFFSET(orvd_scan_result, quarantine_id, 104);
ORVD_ASSERT_OFFSET(orvd_scan_result, quarantine_size, 112);
ORVD_ASSERT_OFFSET(orvd_scan_result, quarantine_type, 120);
ORVD_ASSERT_OFFSET(orvd_scan_result, nr_virus_info, 128);
ORVD_ASSERT_OFFSET(orvd_scan_result, virus_info_head, 136);
ORVD_ASSERT_OFFSET(orvd_scan_result, virus_info_tail, 144);
ORVD_ASSERT_OFFSET(orvd_scan_result, active_action_enable, 152);
ORVD_ASSERT_OFFSET(orvd_scan_result, action_1st, 153);
ORVD_ASSERT_OFFSET(orvd_scan_result, action_2nd, 154);
ORVD_ASSERT_OFFSET(orvd_scan_result, action_other, 155);
ORVD_ASSERT_OFFSET(orvd_scan_result, action_generic, 156);
ORVD_ASSERT_OFFSET(orvd_scan_result, cpu_limit, 157);
ORVD_ASSERT_OFFSET(orvd_scan_result, engine_scanned, 158);
ORVD_ASSERT_OFFSET(orvd_scan_result, action_by_type, 159);
ORVD_ASSERT_OFFSET(orvd_scan_result, action_2nd_by_type, 176);
ORVD_ASSERT_OFFSET(orvd_scan_result, result_code, 196);
ORVD_ASSERT_OFFSET(orvd_scan_result, engine_error, 200);
ORVD_ASSERT_OFFSET(orvd_scan_result, action_1st_result, 204);
ORVD_ASSERT_OFFSET(orvd_scan_result, action_2nd_result, 208);
ORVD_ASSERT_OFFSET(orvd_scan_result, time_info, 216);
ORVD_ASSERT_OFFSET(orvd_scan_result, max_compress_layer, 224);
ORVD_ASSERT_OFFSET(orvd_scan_result, nr_unscannable, 228);
ORVD_ASSERT_OFFSET(orvd_scan_result, nr_scan_error, 232);
ORVD_ASSERT_OFFSET(orvd_scan_result, nr_clean, 236);
ORVD_ASSERT_OFFSET(orvd_scan_result, nr_virus, 240);
ORVD_ASSERT_OFFSET(orvd_scan_result, nr_error, 244);
ORVD_ASSERT_OFFSET(orvd_scan_result, nr_action_error, 248);
ORVD_ASSERT_OFFSET(orvd_scan_result, nr_virus_acted, 252);
ORVD_ASSERT_OFFSET(orvd_scan_result, nr_action_deny, 256);
ORVD_ASSERT_OFFSET(orvd_scan_result, nr_action_quarantine, 260);
ORVD_ASSERT_OFFSET(orvd_scan_result, nr_virus_in_compressed_file, 264);
ORVD_ASSERT_OFFSET(orvd_scan_result, config_id, 268);
ORVD_ASSERT_OFFSET(orvd_scan_result, get_dos_name, 272);
ORVD_ASSERT_OFFSET(orvd_scan_result, cloud_scan, 280);
ORVD_ASSERT_OFFSET(orvd_scan_result, engine_type, 284);
ORVD_ASSERT_OFFSET(orvd_scan_result, engine_version, 288);
ORVD_ASSERT_OFFSET(orvd_scan_result, pattern_version, 352);
ORVD_ASSERT_OFFSET(orvd_scan_result, reserved_416, 416);
ORVD_ASSERT_OFFSET(orvd_scan_result, flags, 544);
ORVD_ASSERT_OFFSET(orvd_scan_result, data_type, 548);
ORVD_ASSERT_OFFSET(orvd_scan_result, data_subtype, 552);
ORVD_ASSERT_OFFSET(orvd_scan_result, mime_type, 560);
ORVD_ASSERT_OFFSET(orvd_scan_result, extension, 568);
ORVD_ASSERT_OFFSET(orvd_scan_result, config_ref, 576);
ORVD_ASSERT_OFFSET(orvd_scan_result, config_ref_release, 584);
ORVD_ASSERT_OFFSET(orvd_scan_result, nr_object_info, 592);
ORVD_ASSERT_OFFSET(orvd_scan_result, object_info_head, 600);
ORVD_ASSERT_OFFSET(orvd_scan_result, object_info_tail, 608);
ORVD_ASSERT_OFFSET(orvd_scan_result, nr_error_info, 616);
ORVD_ASSERT_OFFSET(orvd_scan_result, error_info_head, 624);
ORVD_ASSERT_OFFSET(orvd_scan_result, error_info_tail, 632);
ORVD_ASSERT_OFFSET(orvd_scan_result, ctime, 656);
ORVD_ASSERT_OFFSET(orvd_scan_result, mtime, 664);
ORVD_ASSERT_OFFSET(orvd_scan_result, detected_sha1, 672);
ORVD_ASSERT_OFFSET(orvd_scan_result, pid, 680);
ORVD_ASSERT_OFFSET(orvd_scan_result, process_word, 684);
ORVD_ASSERT_OFFSET(orvd_scan_result, time_1, 688);
ORVD_ASSERT_OFFSET(orvd_scan_result, time_2, 696);
ORVD_ASSERT_OFFSET(orvd_scan_result, process_image_path, 704);
ORVD_ASSERT_OFFSET(orvd_scan_result, aux_result_text, 712);
ORVD_ASSERT_OFFSET(orvd_scan_result, detection_aggressiveness, 720);
ORVD_ASSERT_OFFSET(orvd_scan_result, result_word_1, 724);
ORVD_ASSERT_OFFSET(orvd_scan_result, result_word_2, 728);
ORVD_ASSERT_OFFSET(orvd_scan_result, so_submission, 732);
ORVD_ASSERT_OFFSET(orvd_scan_result, detection_level, 736);
ORVD_ASSERT_OFFSET(orvd_scan_result, keld_actions, 740);
ORVD_ASSERT_OFFSET(orvd_scan_result, source_info, 752);
ORVD_ASSERT_OFFSET(orvd_scan_result, hash_config, 896);
ORVD_ASSERT_OFFSET(orvd_scan_result, hash_bits, 908);
ORVD_ASSERT_OFFSET(orvd_scan_result, file_md5, 912);
ORVD_ASSERT_OFFSET(orvd_scan_result, file_sha1, 920);
ORVD_ASSERT_OFFSET(orvd_scan_result, file_sha256, 928);
ORVD_ASSERT_OFFSET(orvd_scan_result, path_sha1, 936);
ORVD_ASSERT_OFFSET(orvd_scan_result, file_sha1_raw, 944);
ORVD_ASSERT_OFFSET(orvd_scan_result, path_sha1_raw, 952);
ORVD_ASSERT_OFFSET(orvd_scan_result, container_id, 960);
ORVD_ASSERT_OFFSET(orvd_scan_result, corrupted_file, 968);
ORVD_ASSERT_OFFSET(orvd_scan_result, nr_pacp, 972);
ORVD_ASSERT_OFFSET(orvd_scan_result, virus_found, 976);
ORVD_ASSERT_OFFSET(orvd_scan_result, action_error, 980);
ORVD_ASSERT_OFFSET(orvd_scan_result, time_3, 984);
ORVD_ASSERT_OFFSET(orvd_scan_result, time_4, 992);
ORVD_ASSERT_OFFSET(orvd_scan_result, send_flag, 1000);

#ifdef __cplusplus
}
#endif

#endif
