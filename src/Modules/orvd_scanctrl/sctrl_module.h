/* Scan control's module handle, its engine generations, the argument
 * settings, the cloud-query binding and the steps of init, start, stop and
 * destroy. The shared object adds only the operations table and its exports;
 * everything else lives here so tests can drive each step.
 *
 * Lock order: sctrl_mutex before am_engine_mutex; sctrl_mutex before a
 * cache's lock. Nothing holding am_engine_mutex, sctrl_clean_mutex,
 * qtn_info_lock or a cache lock takes sctrl_mutex. */
#ifndef SCTRL_MODULE_H
#define SCTRL_MODULE_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "orvd_pluv.h"
#include "sctrl_config_mgr.h"
#include "sctrl_engine.h"
#include "sctrl_vm.h"

#define SCTRL_MAX_OBJS 8
#define SCTRL_NO_GENERATION 8
#define SCTRL_ARGS_MAX 511

#define SCTRL_STATE_INIT 1
#define SCTRL_STATE_PURGED 2

/* Return codes of the module steps and the restart. */
#define SCTRL_RC_OK 0
#define SCTRL_RC_NO_HANDLE 3
#define SCTRL_RC_NO_SCHEDULER 4
#define SCTRL_RC_NOT_CREATED 9
#define SCTRL_RC_NOT_STARTED 10
#define SCTRL_RC_TABLE_FULL 11

#define SCTRL_PLUV_LIBRARY "liborvd_pluv.so"
#define SCTRL_PLUV_ENTRY "get_pluv_operations"

struct _sctrl_manager;

/* One engine generation. */
typedef struct _sctrl_obj {
  uint32_t in_flight; /* group-B events running on it */
  uint8_t retired;    /* 1 once a newer one took over or the module stops */
  uint8_t state;      /* SCTRL_STATE_* */
  scanctrl_am_engine_manager_t *engine_manager;
  struct _sctrl_manager *sctrl_manager; /* set by sctrl_do_start */
  int32_t cloud_query;
} _sctrl_obj;

typedef struct _sctrl_manager {
  uint16_t max_objs;
  uint16_t current;  /* SCTRL_NO_GENERATION: none */
  uint16_t working;  /* occupied slots */
  _sctrl_obj *objs[SCTRL_MAX_OBJS];
  scanctrl_am_config_manager_t *config_manager;
  scanctrl_am_vm_manager_t *vm_manager;
  void *pluv_library;         /* dlopen handle; NULL when the linked entry served */
  pluv_operations *pluv_ops;  /* NULL: cloud query unavailable */
  void *pluv_handle;          /* pluv_init's result */
  int32_t cloud_query;
  int32_t conf_from_agent;
  uint8_t shutting_down;
} _sctrl_manager;

/* How the cloud-query library is reached: the linked entry, then the loader. */
typedef struct sctrl_pluv_resolvers {
  pluv_operations *(*linked_entry)(void);
  void *(*open)(const char *file, int mode);
  void *(*symbol)(void *library, const char *name);
} sctrl_pluv_resolvers;

extern "C" {

/* Argument settings (load-time values in sctrl_module_reset_settings). */
extern int sctrl_max_objs;
extern int sctrl_mmap_threshold;
extern int sctrl_audit_performance;
extern int sctrl_active_content_quick;
extern int sctrl_debug_qvdt;
extern int sctrl_ezapix_telemetry_enable;
extern int sctrl_ezapix_telemetry_thread_count;
extern int sctrl_ezapix_telemetry_stop_timeout;
extern int sctrl_filetype_cache_enable;
extern int sctrl_pluv_try_update;
extern int sctrl_pluv_ipresolve_mode;
extern int sctrl_deep_scan_enable;

extern std::atomic<int> sctrl_is_going_to_stop;
extern pthread_t m_threadScheduler;
extern pthread_mutex_t sctrl_mutex;
extern pthread_cond_t sctrl_cond;

/* Seconds of one stop pass's wait; 1, tests shorten it (0 waits not at all). */
extern int sctrl_stop_wait_seconds;

/* Every module-wide setting and flag back to its load-time value. */
void sctrl_module_reset_settings(void);
void parse_arg(const char *args);

void load_pluv_module(_sctrl_manager *manager, const sctrl_pluv_resolvers *resolvers);

_sctrl_manager *sctrl_module_init(const char *args, const sctrl_pluv_resolvers *resolvers);
void scanctrl_orvd_module_destroy(void *handle);
int scanctrl_orvd_module_start(void *handle);
int scanctrl_orvd_module_stop(void *handle);
int scanctrl_orvd_module_notify_stop(void *handle);
uint32_t scanctrl_orvd_module_interested_event(void *handle);
uint32_t scanctrl_orvd_module_id(void);

_sctrl_obj *sctrl_do_init(int cloud_query, EZ_PLUV_HANDLE *cloud_handle);
int sctrl_do_start(_sctrl_manager *manager, _sctrl_obj *obj);
int sctrl_do_stop(_sctrl_obj *obj);
void sctrl_do_end(_sctrl_obj *obj);
/* The three below run with sctrl_mutex held. */
int scanctrl_restart_sctrl(_sctrl_manager *manager);
void sctrl_manager_clean(_sctrl_manager *manager);
void sctrl_manager_check_state(_sctrl_manager *manager);

int scanctrl_loaded(void);
int scanctrl_send_purge_cache_event(void *unused);
void *schedulerFunc(void *unused);

}  // extern "C"

#endif
