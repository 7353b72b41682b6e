/* Scan control's configuration manager: every distinct scan profile any
 * machine assignment or on-demand request names, kept once as a
 * configuration info with its comma lists split, an atomic reference count
 * and the engine instance built for it.
 *
 * Both records begin with a type tag, valid only when it holds exactly the
 * address the exported tag pointer holds (a copied text does not pass).
 * Callers hold the module's sctrl_mutex around scanctrl_am_config_add and
 * every walk or change of m_configlist; the reference functions need none. */
#ifndef SCTRL_CONFIG_MGR_H
#define SCTRL_CONFIG_MGR_H

#include <glib.h>
#include <stdint.h>

#include <atomic>

#include "orvd_am_config.h"

/* The module handle; the module defines it. */
struct _sctrl_manager;
/* An engine instance; the engine manager defines and ends it. */
typedef struct _scanctrl_am_engine scanctrl_am_engine_t;

typedef struct _scanctrl_am_config_info {
  const char *type_tag;            /* set last, when the record is complete */
  orvd_am_config *am_config;       /* owned */
  std::atomic<int32_t> ref_count;  /* engine, machine slots and running scans */
  scanctrl_am_engine_t *engine;    /* not owned; NULL when none was built */
  /* NULL-terminated vectors of owned strings, or NULL for an empty list. */
  char **scan_dir_array;
  char **exception_file_list_array;
  char **exception_dir_list_array;
  char **extlist_ProcessExclude_array;
  char **extlist_ProcessBlock_array;
  char **extlist_Process_array;
  char **mime_typelist_ProcessExclude_array;
  char **mime_typelist_ProcessBlock_array;
  char **mime_typelist_Process_array;
  uint32_t list_options; /* the profile's apply_ext_list_in_archive word */
} scanctrl_am_config_info_t;

typedef struct _scanctrl_am_config_manager {
  const char *type_tag;
  GList *m_configlist; /* of scanctrl_am_config_info_t*, newest first */
  std::atomic<int32_t> id_counter;
  struct _sctrl_manager *sctrl_manager; /* set by the module init */
} scanctrl_am_config_manager_t;

/* What an engine build reports for the log: the engine manager it used and
 * its engine count afterwards. */
typedef struct scanctrl_am_engine_build {
  void *engine_manager;
  int engine_count;
} scanctrl_am_engine_build;

/* Builds the engine instance of a new configuration info on the current
 * generation's engine manager; NULL without a generation or on failure. */
typedef scanctrl_am_engine_t *(*scanctrl_am_engine_new_fn)(struct _sctrl_manager *sctrl_manager,
                                                           scanctrl_am_config_info_t *info,
                                                           scanctrl_am_engine_build *build);

extern "C" {

extern const char *const scanctrl_am_config_manager_t_str;
extern const char *const scanctrl_am_config_info_t_str;

/* Set by the module init; while NULL, new infos get no engine. */
extern scanctrl_am_engine_new_fn scanctrl_am_engine_new_hook;

scanctrl_am_config_manager_t *scanctrl_am_config_manager_new(void);
void scanctrl_am_config_manager_delete(scanctrl_am_config_manager_t *manager);
const char *scanctrl_am_config_manager_check(const scanctrl_am_config_manager_t *manager);
/* 0xFFFFFFFF for a NULL manager. */
uint32_t orvd_am_config_get_new_id(scanctrl_am_config_manager_t *manager);

/* Takes ownership of the profile. */
scanctrl_am_config_info_t *am_config_info_new(orvd_am_config *profile);
void am_config_info_delete(scanctrl_am_config_info_t *info);
const char *am_config_info_check(const scanctrl_am_config_info_t *info);
/* The count after the change; 0 and no change for NULL. */
int32_t am_config_info_ref_inc(scanctrl_am_config_info_t *info);
int32_t am_config_info_ref_dec(scanctrl_am_config_info_t *info);
/* am_config_info_ref_dec for a release slot that takes a plain pointer. */
void am_config_info_ref_dec_wrap(void *info);

/* The listed info of an equal profile, untouched, or a new one with a copy
 * of the profile at the front of the list; NULL on a bad argument or when
 * memory runs out. The caller keeps its profile. */
scanctrl_am_config_info_t *scanctrl_am_config_add(scanctrl_am_config_manager_t *manager,
                                                  const orvd_am_config *profile);

/* Splits a comma list: one or two commas separate, three stand for one
 * literal comma, empty items are kept only with keep_blank; an item of 1024
 * characters or more, or no item at all, gives NULL. */
char **am_config_strsplit(const char *text, bool keep_blank);
/* Frees a vector of am_config_strsplit; NULL is ignored. */
void am_config_strfreev(char **vector);

}  // extern "C"

#endif
