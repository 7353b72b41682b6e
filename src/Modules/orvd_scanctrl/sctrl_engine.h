/* Scan control's engine manager: one master engine handle per generation
 * that loads the pattern files once, and one configured engine instance per
 * scan configuration sharing the master's patterns; the instance settings
 * taken from a profile; the version, metrics and telemetry answers; the
 * engine-extension scan mode; and the module-wide settings and locks the
 * engine calls need.
 *
 * Both records begin with a type tag, valid only when it holds exactly the
 * address of the exported tag text. Pattern files, "pattern.info" and the
 * custom-list files lie in the current working directory. */
#ifndef SCTRL_ENGINE_H
#define SCTRL_ENGINE_H

#include <glib.h>
#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "keld.h"
#include "orvd_event.h"
#include "orvd_global_config.h"
#include "sctrl_config_mgr.h"

typedef struct EZ_PLUV_HANDLE EZ_PLUV_HANDLE;

typedef struct _scanctrl_am_engine_manager {
  const char *type_tag;
  EZHANDLE master_handle;        /* 0 until EZInit gave one */
  EZPATTERNINFO pattern_info;    /* filled by the pattern reads */
  GList *engines;                /* of scanctrl_am_engine_t*, newest first */
  EZ_PLUV_HANDLE *m_ppluv_handle; /* cloud mode only */
} scanctrl_am_engine_manager_t;

struct _scanctrl_am_engine {
  const char *type_tag;
  scanctrl_am_config_info_t *config_info; /* one reference held */
  EZHANDLE handle;
  uint32_t scan_mode; /* the profile's scan_mode */
};

#define SCTRL_PATTERN_INFO_FILE "pattern.info"
#define SCTRL_QHW_LIST_FILE "TailorwardListQHW.dat"
#define SCTRL_UDF_LIST_FILE "TailorwardListUDF.dat"
#define SCTRL_MAIN_PATTERN "kpf$zrq."
#define SCTRL_CLOUD_PATTERN "pluv$oth."

/* Bits of the engine-extension scan mode. */
#define SCTRL_EZAPIX_SCAN 0x1u
#define SCTRL_EZAPIX_ASSESSMENT 0x2u

/* Status bits of am_engine_get_telemetry. */
#define SCTRL_TLM_FAILED_ENABLED 0x80000001u
#define SCTRL_TLM_FAILED_METRICS 0x80000002u
#define SCTRL_TLM_FAILED_TELEMETRY 0x80000004u
#define SCTRL_GENERIC_DATA_MAX 6400

extern "C" {

extern const char *const scanctrl_am_engine_manager_t_str;
extern const char *const scanctrl_am_engine_t_str;

/* Module-wide settings with their load-time values; the module's argument
 * parser writes them before any generation is built. */
extern int sctrl_keld_paging_enable;  /* 1: every handle gets the paging setting */
extern int sctrl_extract_file_count;  /* -1: the profile's value */
extern int sctrl_extract_file_ratio;  /* -1: the profile's value */
extern int sctrl_extract_file_size;   /* -1: the profile's value */
extern int sctrl_ezapix_enable;       /* -1: follow the global configuration */
extern int sctrl_show_pattern_version; /* 1: log the loaded pattern versions */

/* EZInit, EZReadVirusPattern and EZQuit of configuration and child handles. */
extern pthread_mutex_t am_engine_mutex;
/* The engine's clean call. */
extern pthread_mutex_t sctrl_clean_mutex;

/* Bit 0 engine-extension scanning, bit 1 assessment mode; 0 at load. */
extern std::atomic<uint32_t> sctrl_ezapix_scan_mode;

scanctrl_am_engine_manager_t *am_engine_manager_new(int cloud_mode, EZ_PLUV_HANDLE *cloud_handle);
const char *am_engine_manager_check(const scanctrl_am_engine_manager_t *manager);
void am_engine_manager_delete(scanctrl_am_engine_manager_t *manager);

scanctrl_am_engine_t *am_engine_new(scanctrl_am_engine_manager_t *manager,
                                    scanctrl_am_config_info_t *info);
/* 0; builds an instance for every listed configuration info when both
 * records carry their tags. */
int am_vm_engine_manager_start(scanctrl_am_config_manager_t *config_manager,
                               scanctrl_am_engine_manager_t *manager);
const char *am_engine_check(const scanctrl_am_engine_t *engine);
/* Quits the handle, drops the configuration info's reference and clears its
 * engine pointer when it names this instance. The caller unlinks the
 * instance from its manager's list (am_engine_manager_delete does). */
void am_engine_delete(scanctrl_am_engine_t *engine);

/* 0 or a negative code; list type 1 QHW, 2 UDF. */
int load_tailorward_list(EZHANDLE master, const char *path, int list_type);
void save_pattern_info(const char *prefix, const char *file_name);

/* Transfers the profile of the configuration info onto the instance. */
void am_engine_set_config(scanctrl_am_config_info_t *info, scanctrl_am_engine_t *engine);

/* Makes data the event's result, freeing the one it held. */
void sctrl_set_event_result(orvd_event *event, void *data, uint64_t size, orvd_free_fn free_fn);

/* Version answers into the event's result. */
int sctrl_get_engine_version(orvd_event *event);
int sctrl_get_patterns_version(scanctrl_am_engine_manager_t *manager, orvd_event *event);

uint32_t am_engine_get_telemetry(uint32_t *scan_mode, uint32_t *disable_reason,
                                 bool *telemetry_enabled, char **metrics, char **telemetry);
int am_engine_start_telemetry_service(int thread_count, int enable);
int am_engine_stop_telemetry_service(int timeout);
int sctrl_do_start_telemetry(int thread_count, int enable);
int sctrl_do_stop_telemetry(int timeout);
uint32_t sctrl_get_telemetry(uint32_t *scan_mode, uint32_t *disable_reason,
                             bool *telemetry_enabled, char **metrics, char **telemetry);

/* 1 when the engine-extension scan mode changed, else 0. */
int on_ezapix_config_change(const orvd_global_config *config);
/* 0 with a new handle sharing the instance's patterns (the caller quits it),
 * or 14. */
int am_engine_clone_ezc(EZHANDLE *handle, scanctrl_am_engine_t *engine);

}  // extern "C"

/* am_engine_mutex held for one scope. */
class EngineLock {
 public:
  EngineLock() { pthread_mutex_lock(&am_engine_mutex); }
  ~EngineLock() { pthread_mutex_unlock(&am_engine_mutex); }
  EngineLock(const EngineLock &) = delete;
  EngineLock &operator=(const EngineLock &) = delete;
};

#endif
