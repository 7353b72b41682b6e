/* liborvd_pluv: the cloud-query library bound by scan control through a
 * table of seven operations, and the scan handle it gives the scan engine.
 * This stand-in sends no network traffic: it keeps the configured servers,
 * runs a server check thread while asked to, and calls the purge callback
 * from that thread after each accepted change of the server list. */
#ifndef ORVD_PLUV_H
#define ORVD_PLUV_H

#include <stdint.h>

#include "orvd_global_config.h"
#include "orvd_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The callback asking the real-time caches to be purged; its argument is
 * NULL, its result is ignored. */
typedef int (*pluv_purge_callback)(void *unused);

typedef struct pluv_init_params {
  pluv_purge_callback purge_cache;
  int32_t try_update;
  int32_t ipresolve_mode;
} pluv_init_params;

/* What the scan engine gets as its cloud handle. `available` is non-zero
 * while the server check runs with cloud query on and at least one server;
 * it changes under other threads, so read it with
 * __atomic_load_n(&handle->available, __ATOMIC_ACQUIRE) or
 * pluv_scan_handle_available. */
typedef struct EZ_PLUV_HANDLE {
  uint32_t size; /* sizeof(EZ_PLUV_HANDLE) */
  int32_t available;
  void *library; /* the pluv_init handle it belongs to */
} EZ_PLUV_HANDLE;

typedef void *(*pluv_init_fn)(const pluv_init_params *params);
typedef void (*pluv_destroy_fn)(void *handle);
typedef void (*pluv_start_server_check_fn)(void *handle);
typedef void (*pluv_stop_server_check_fn)(void *handle);
typedef EZ_PLUV_HANDLE *(*pluv_get_scan_handle_fn)(void *handle, int which);
typedef int (*pluv_set_global_config_fn)(void *handle, const orvd_global_config *config);
typedef void (*pluv_report_query_error_fn)(void *handle, int errors);

typedef struct pluv_operations {
  pluv_init_fn pluv_init;
  pluv_destroy_fn pluv_destroy;
  pluv_start_server_check_fn pluv_start_server_check;
  pluv_stop_server_check_fn pluv_stop_server_check;
  pluv_get_scan_handle_fn pluv_get_scan_handle;
  pluv_set_global_config_fn pluv_set_global_config;
  pluv_report_query_error_fn pluv_report_query_error;
} pluv_operations;

ORVD_ASSERT_SIZE(pluv_init_params, 16);
ORVD_ASSERT_OFFSET(pluv_init_params, try_update, 8);
ORVD_ASSERT_OFFSET(pluv_init_params, ipresolve_mode, 12);
ORVD_ASSERT_SIZE(EZ_PLUV_HANDLE, 16);
ORVD_ASSERT_OFFSET(EZ_PLUV_HANDLE, available, 4);
ORVD_ASSERT_OFFSET(EZ_PLUV_HANDLE, library, 8);
ORVD_ASSERT_SIZE(pluv_operations, 56);
ORVD_ASSERT_OFFSET(pluv_operations, pluv_destroy, 8);
ORVD_ASSERT_OFFSET(pluv_operations, pluv_start_server_check, 16);
ORVD_ASSERT_OFFSET(pluv_operations, pluv_stop_server_check, 24);
ORVD_ASSERT_OFFSET(pluv_operations, pluv_get_scan_handle, 32);
ORVD_ASSERT_OFFSET(pluv_operations, pluv_set_global_config, 40);
ORVD_ASSERT_OFFSET(pluv_operations, pluv_report_query_error, 48);

/* The library's table (static data, never NULL). */
pluv_operations *get_pluv_operations(void);

/* The seven operations, also reachable by name.
 * pluv_init: a handle keeping the callback and the two integers; NULL for
 *   NULL parameters.
 * pluv_set_global_config: copies the cloud switch (pluv_enable), the server
 *   list and the global server; 0 when accepted, 1 when cloud query is on
 *   with no server (nothing is changed then), -1 for a NULL argument.
 * pluv_get_scan_handle: the handle's scan handle (the same one every call),
 *   NULL for a NULL handle.
 * pluv_destroy: stops the check, joins its thread and frees; NULL is
 *   ignored, like every other operation's NULL handle. */
void *pluv_init(const pluv_init_params *params);
void pluv_destroy(void *handle);
void pluv_start_server_check(void *handle);
void pluv_stop_server_check(void *handle);
EZ_PLUV_HANDLE *pluv_get_scan_handle(void *handle, int which);
int pluv_set_global_config(void *handle, const orvd_global_config *config);
void pluv_report_query_error(void *handle, int errors);

/* Readers for tests and the engine. */
int pluv_scan_handle_available(const EZ_PLUV_HANDLE *scan_handle);
/* 0 with the kept parameters copied, -1 for a NULL argument. */
int pluv_get_init_params(void *handle, pluv_init_params *out);
/* Number of pluv_report_query_error calls. */
int64_t pluv_query_error_count(void *handle);
/* Non-zero while the server check thread runs. */
int pluv_server_check_running(void *handle);

#ifdef __cplusplus
}
#endif

#endif
