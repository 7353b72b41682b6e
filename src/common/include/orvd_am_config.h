/* One anti-malware scan profile, as the agent bridge builds it and scan
 * control, real-time scan and outside modules read it. The layout is an
 * interface between separately built modules: natural alignment, fields in
 * this order and width.
 *
 * Names the real-time scan module and the agent bridge use for fields of
 * this record:
 *   threat_action_1st        = action_by_type
 *   threat_action_2nd        = action_2nd_by_type
 *   scan_network_directory   = cfg_scan_network_directory
 *   keld_level_action_1st    = action_keld_aggressive
 *   keld_level_action_2nd    = action_2nd_keld_aggressive
 *   file_hash_flags          = hash_config.flags
 *   max_file_hash_size_mb    = hash_config.max_file_size_mb
 *   bmConfig.*               = bmConfig.* (same names)
 * All other fields carry the same name everywhere. */
#ifndef ORVD_AM_CONFIG_H
#define ORVD_AM_CONFIG_H

#include <stdint.h>

#include "orvd_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Length of action_by_type and action_2nd_by_type. The two arrays lie back to back from offset 198
   (198 + 17 = 215, 215 + 17 = 232), so another value would move fields behind them. */
#define ORVD_AM_CONFIG_MALWARE_TYPES 17
#define ORVD_AM_CONFIG_KELD_LEVELS 4

/* Engine scan switches of `flags`. */
#define SFLAG_ACTIVE_SCAN (1u << 0)
/* Each switch has a bit of its own, 0 to 18, so switches combine with OR and are tested with AND;
   a new one needs a free bit, from 19 on. */
#define SFLAG_BACKUP_ENCODE (1u << 1)
#define SFLAG_CLEAN_BACKUP (1u << 2)
#define SFLAG_CLEAN_ZIP (1u << 3)
#define SFLAG_DECODE (1u << 4)
#define SFLAG_ENCRYPT_TEMP_FILE (1u << 5)
#define SFLAG_EXPAND_LITE (1u << 6)
#define SFLAG_EXTRACT_AMG (1u << 7)
#define SFLAG_EXTRACT_ARCHIVE (1u << 8)
#define SFLAG_KEEP_DECOMPRESS_FILE (1u << 9)
#define SFLAG_LOG (1u << 10)
#define SFLAG_PROCESS_ALL_FILE (1u << 11)
#define SFLAG_RESERVED_12 (1u << 12)
#define SFLAG_RESERVED_13 (1u << 13)
#define SFLAG_RED_ALERT (1u << 14)
#define SFLAG_SCAN_BP (1u << 15)
#define SFLAG_SCAN_MEMORY (1u << 16)
#define SFLAG_SMART_DECOMPRESS (1u << 17)
#define SFLAG_DUNMOCK (1u << 18)

/* 0x6215B has bits 0, 1, 3, 4, 6, 8, 13, 17 and 18 set: SFLAG_ACTIVE_SCAN, SFLAG_BACKUP_ENCODE,
   SFLAG_CLEAN_ZIP, SFLAG_DECODE, SFLAG_EXPAND_LITE, SFLAG_EXTRACT_ARCHIVE, SFLAG_RESERVED_13,
   SFLAG_SMART_DECOMPRESS and SFLAG_DUNMOCK. */
#define ORVD_AM_CONFIG_DEFAULT_FLAGS 0x6215Bu
#define ORVD_AM_CONFIG_DEFAULT_ACTION 25
/* The largest value an 8-bit action entry can hold, so the action arrays can store it as well as
   the 16-bit action fields. */
#define ORVD_AM_CONFIG_NO_ACTION 255

/* File-hash settings: bit 0 hashing on, bit 1 MD5, bit 2 SHA-1, bit 3 SHA-256. */
typedef struct orvd_am_hash_config {
  /* Hashing on with MD5 and SHA-256, for example, is 1 + 2 + 8 = 11. Three padding bytes follow,
     because the 32-bit size limit starts at offset 4. */
  uint8_t flags;
  uint32_t max_file_size_mb;
} orvd_am_hash_config;

/* Behaviour-monitoring settings. */
typedef struct orvd_am_bm_config {
  uint32_t enabled;
  uint32_t report_enabled;
  uint32_t action;
  uint32_t action_set;
  uint32_t path_exclusion_enabled;
  /* Five 32-bit fields end at 20 and the pointer needs 8-byte alignment, so four padding bytes
     come before it at offset 24. */
  char *path_exclusion; /* owned */
  uint32_t detection_level;
  uint32_t prevention_level;
  char *rule_exclusion; /* owned */
} orvd_am_bm_config;

/* Ownership follows the pointer type: char * fields are owned and freed with the record, const
   char * fields are borrowed. A new owned field has to be handled by the copy, the compare, the
   dump and the free function alike, and a change of order or width needs new offset checks below
   and a rebuild of the modules that read the record. */
typedef struct orvd_am_config {
  uint32_t config_id;
  uint8_t list_allow_blank_item;
  /* Ten list pointers fill offsets 8 to 87 without gaps; the three bytes before them are padding
     after list_allow_blank_item. */
  char *extlist_ArchProcessExclude; /* owned comma lists from here on */
  char *extlist_ArchProcessBlock;
  char *extlist_ArchProcess;
  char *extlist_ProcessExclude;
  char *extlist_ProcessBlock;
  char *extlist_Process;
  char *scan_dir_list;
  char *exception_file_list;
  char *exception_dir_list;
  char *exception_proc_list;
  uint32_t exception_proc_wildcard_enabled;
  /* An OR of SFLAG_ bits: SFLAG_LOG with SFLAG_SCAN_MEMORY is 0x400 + 0x10000 = 0x10400. */
  uint32_t flags;
  uint32_t scanlayer_decompress;
  uint32_t scanlayer_msg;
  uint32_t scanlayer_ole;
  uint32_t scanlayer_rtf;
  uint32_t extract_file_count;
  uint32_t extract_file_ratio;
  uint32_t extract_file_size;
  uint32_t cfg_spyware;
  uint32_t cfg_greyarea;
  uint32_t cfg_product_id;
  uint32_t cfg_PeQuillSensitivity;
  /* Four one-byte settings take 140 to 143, so the paths start at 144 with no padding; a fifth
     byte would push them to 152. */
  uint8_t cfg_ScriptPatternOption;
  uint8_t cfg_MailQuill;
  uint8_t cfg_aggressive;
  uint8_t cfg_strip_macro;
  /* Whoever sets a path keeps its text alive as long as the record uses it; freeing the record
     leaves the text alone. */
  const char *path_hospital; /* borrowed, the four paths */
  const char *path_tmp;
  const char *path_extract;
  const char *path_log;
  uint16_t heuristic_level;
  uint32_t memory_decompress_size;
  uint32_t verbose_level;
  /* Five 16-bit fields run from 188 to 197, and the byte arrays follow directly at 198. */
  uint16_t active_action_enable;
  uint16_t action_1st;
  uint16_t action_2nd;
  uint16_t action_other;
  uint16_t action_generic;
  /* Entries are 8 bits wide while action_1st and action_2nd are 16, so a value above 255 would be
     cut when stored here. */
  uint8_t action_by_type[ORVD_AM_CONFIG_MALWARE_TYPES];
  uint8_t action_2nd_by_type[ORVD_AM_CONFIG_MALWARE_TYPES];
  uint8_t cfg_scanole;
  uint8_t cfg_scanole_exploit;
  uint8_t cfg_scan_network_directory;
  uint8_t cpu_limit;
  uint32_t cpu_usage_level;
  uint32_t apply_ext_list_in_archive;
  uint32_t scan_mode;
  /* Reserved but still owned, so each of the three must be null or a text the record may free. */
  char *reserved_list_1; /* owned */
  char *reserved_list_2; /* owned */
  char *reserved_list_3; /* owned */
  char *mime_typelist_ProcessExclude; /* owned */
  char *mime_typelist_ProcessBlock;   /* owned */
  char *mime_typelist_Process;        /* owned */
  uint32_t cfg_keld_detection_level;
  uint32_t cfg_keld_prevention_level;
  uint32_t keld_rule_exclusion_enabled;
  /* Starts at 312 because the switch before it ends at 308 and a pointer needs a multiple of 8. */
  char *keld_rule_exclusion; /* owned */
  uint32_t cfg_keld_aggressive_level;
  uint8_t action_keld_aggressive[ORVD_AM_CONFIG_KELD_LEVELS];
  uint8_t action_2nd_keld_aggressive[ORVD_AM_CONFIG_KELD_LEVELS];
  /* The two bytes at 332 and 333 are followed by two of padding, up to soDetectionEnabled at 336. */
  uint8_t overwrite_qhw_act;
  uint8_t overwrite_udf_act;
  uint32_t soDetectionEnabled;
  uint32_t soSubmissionEnabled;
  /* Embedded by value, not pointed to: 8 bytes at 344, then bmConfig's 48 at 352, which makes the
     total of 400. Growth of either struct changes this record too. */
  orvd_am_hash_config hash_config;
  orvd_am_bm_config bmConfig;
} orvd_am_config;

typedef orvd_am_config orvd_am_config_t;

/* Zeroed record with the profile defaults; NULL when memory runs out. */
orvd_am_config *orvd_event_new_am_config(void);
/* Deep copy; NULL for a NULL source or when memory runs out. */
orvd_am_config *orvd_am_config_copy(const orvd_am_config *pold_config);
/* 1 when equal, else 0. */
int orvd_am_config_t_equal(const orvd_am_config *a, const orvd_am_config *b);
/* Writes every field at priority 7; returns 0. */
int dump_am_config(const orvd_am_config *config);
/* Frees the owned texts and the record; NULL is ignored. */
void orvd_event_free_am_config(orvd_am_config *config);

ORVD_ASSERT_SIZE(orvd_am_hash_config, 8);
ORVD_ASSERT_OFFSET(orvd_am_hash_config, max_file_size_mb, 4);

/* After the pointer at 24, the two levels take 32 to 39 and the second pointer 40 to 47, giving
   48. */
ORVD_ASSERT_SIZE(orvd_am_bm_config, 48);
ORVD_ASSERT_OFFSET(orvd_am_bm_config, report_enabled, 4);
ORVD_ASSERT_OFFSET(orvd_am_bm_config, action, 8);
ORVD_ASSERT_OFFSET(orvd_am_bm_config, action_set, 12);
ORVD_ASSERT_OFFSET(orvd_am_bm_config, path_exclusion_enabled, 16);
ORVD_ASSERT_OFFSET(orvd_am_bm_config, path_exclusion, 24);
ORVD_ASSERT_OFFSET(orvd_am_bm_config, detection_level, 32);
ORVD_ASSERT_OFFSET(orvd_am_bm_config, prevention_level, 36);
ORVD_ASSERT_OFFSET(orvd_am_bm_config, rule_exclusion, 40);

/* These offsets assume 8-byte pointers: the first list sits at 8 and the next at 16. A small field
   placed in a padding gap, such as bytes 5 to 7, leaves the others where they are; elsewhere it
   can move what follows. */
ORVD_ASSERT_SIZE(orvd_am_config, 400);
ORVD_ASSERT_OFFSET(orvd_am_config, list_allow_blank_item, 4);
ORVD_ASSERT_OFFSET(orvd_am_config, extlist_ArchProcessExclude, 8);
ORVD_ASSERT_OFFSET(orvd_am_config, extlist_ArchProcessBlock, 16);
ORVD_ASSERT_OFFSET(orvd_am_config, extlist_ArchProcess, 24);
ORVD_ASSERT_OFFSET(orvd_am_config, extlist_ProcessExclude, 32);
ORVD_ASSERT_OFFSET(orvd_am_config, extlist_ProcessBlock, 40);
ORVD_ASSERT_OFFSET(orvd_am_config, extlist_Process, 48);
ORVD_ASSERT_OFFSET(orvd_am_config, scan_dir_list, 56);
ORVD_ASSERT_OFFSET(orvd_am_config, exception_file_list, 64);
ORVD_ASSERT_OFFSET(orvd_am_config, exception_dir_list, 72);
ORVD_ASSERT_OFFSET(orvd_am_config, exception_proc_list, 80);
ORVD_ASSERT_OFFSET(orvd_am_config, exception_proc_wildcard_enabled, 88);
ORVD_ASSERT_OFFSET(orvd_am_config, flags, 92);
ORVD_ASSERT_OFFSET(orvd_am_config, scanlayer_decompress, 96);
ORVD_ASSERT_OFFSET(orvd_am_config, scanlayer_msg, 100);
ORVD_ASSERT_OFFSET(orvd_am_config, scanlayer_ole, 104);
ORVD_ASSERT_OFFSET(orvd_am_config, scanlayer_rtf, 108);
ORVD_ASSERT_OFFSET(orvd_am_config, extract_file_count, 112);
ORVD_ASSERT_OFFSET(orvd_am_config, extract_file_ratio, 116);
ORVD_ASSERT_OFFSET(orvd_am_config, extract_file_size, 120);
ORVD_ASSERT_OFFSET(orvd_am_config, cfg_spyware, 124);
ORVD_ASSERT_OFFSET(orvd_am_config, cfg_greyarea, 128);
ORVD_ASSERT_OFFSET(orvd_am_config, cfg_product_id, 132);
ORVD_ASSERT_OFFSET(orvd_am_config, cfg_PeQuillSensitivity, 136);
ORVD_ASSERT_OFFSET(orvd_am_config, cfg_ScriptPatternOption, 140);
ORVD_ASSERT_OFFSET(orvd_am_config, cfg_MailQuill, 141);
ORVD_ASSERT_OFFSET(orvd_am_config, cfg_aggressive, 142);
ORVD_ASSERT_OFFSET(orvd_am_config, cfg_strip_macro, 143);
ORVD_ASSERT_OFFSET(orvd_am_config, path_hospital, 144);
ORVD_ASSERT_OFFSET(orvd_am_config, path_tmp, 152);
ORVD_ASSERT_OFFSET(orvd_am_config, path_extract, 160);
ORVD_ASSERT_OFFSET(orvd_am_config, path_log, 168);
ORVD_ASSERT_OFFSET(orvd_am_config, heuristic_level, 176);
ORVD_ASSERT_OFFSET(orvd_am_config, memory_decompress_size, 180);
ORVD_ASSERT_OFFSET(orvd_am_config, verbose_level, 184);
ORVD_ASSERT_OFFSET(orvd_am_config, active_action_enable, 188);
ORVD_ASSERT_OFFSET(orvd_am_config, action_1st, 190);
ORVD_ASSERT_OFFSET(orvd_am_config, action_2nd, 192);
ORVD_ASSERT_OFFSET(orvd_am_config, action_other, 194);
ORVD_ASSERT_OFFSET(orvd_am_config, action_generic, 196);
ORVD_ASSERT_OFFSET(orvd_am_config, action_by_type, 198);
ORVD_ASSERT_OFFSET(orvd_am_config, action_2nd_by_type, 215);
ORVD_ASSERT_OFFSET(orvd_am_config, cfg_scanole, 232);
ORVD_ASSERT_OFFSET(orvd_am_config, cfg_scanole_exploit, 233);
ORVD_ASSERT_OFFSET(orvd_am_config, cfg_scan_network_directory, 234);
ORVD_ASSERT_OFFSET(orvd_am_config, cpu_limit, 235);
ORVD_ASSERT_OFFSET(orvd_am_config, cpu_usage_level, 236);
ORVD_ASSERT_OFFSET(orvd_am_config, apply_ext_list_in_archive, 240);
ORVD_ASSERT_OFFSET(orvd_am_config, scan_mode, 244);
ORVD_ASSERT_OFFSET(orvd_am_config, reserved_list_1, 248);
ORVD_ASSERT_OFFSET(orvd_am_config, reserved_list_2, 256);
ORVD_ASSERT_OFFSET(orvd_am_config, reserved_list_3, 264);
ORVD_ASSERT_OFFSET(orvd_am_config, mime_typelist_ProcessExclude, 272);
ORVD_ASSERT_OFFSET(orvd_am_config, mime_typelist_ProcessBlock, 280);
ORVD_ASSERT_OFFSET(orvd_am_config, mime_typelist_Process, 288);
ORVD_ASSERT_OFFSET(orvd_am_config, cfg_keld_detection_level, 296);
ORVD_ASSERT_OFFSET(orvd_am_config, cfg_keld_prevention_level, 300);
ORVD_ASSERT_OFFSET(orvd_am_config, keld_rule_exclusion_enabled, 304);
ORVD_ASSERT_OFFSET(orvd_am_config, keld_rule_exclusion, 312);
ORVD_ASSERT_OFFSET(orvd_am_config, cfg_keld_aggressive_level, 320);
ORVD_ASSERT_OFFSET(orvd_am_config, action_keld_aggressive, 324);
ORVD_ASSERT_OFFSET(orvd_am_config, action_2nd_keld_aggressive, 328);
ORVD_ASSERT_OFFSET(orvd_am_config, overwrite_qhw_act, 332);
ORVD_ASSERT_OFFSET(orvd_am_config, overwrite_udf_act, 333);
ORVD_ASSERT_OFFSET(orvd_am_config, soDetectionEnabled, 336);
ORVD_ASSERT_OFFSET(orvd_am_config, soSubmissionEnabled, 340);
ORVD_ASSERT_OFFSET(orvd_am_config, hash_config, 344);
ORVD_ASSERT_OFFSET(orvd_am_config, bmConfig, 352);

#ifdef __cplusplus
}
#endif

#endif
