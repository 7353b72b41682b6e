/* Global, machine and profile configuration records built from a JSON
 * description with the framework's own constructors, as the agent bridge
 * would send them. Fields are named as in orvd_global_config.h,
 * orvd_vm_config.h and orvd_am_config.h; a name the record lacks, or a value
 * of the wrong kind, refuses the whole description.
 *
 * Global: {"pluv_enable": 1, "pluv_servers": ["a", "b"], "maxFileScanSize":
 *   100, "conf_from_agent": 1, "vorra_proxy": {"enabled": 1, "address": ...},
 *   "kxm_proxy": {...}, ...}; n_pluv_servers follows the list.
 * Machine: {"uuid": "vm-1", "conf_from_agent": 1, "profiles": [{profile}],
 *   "manual_scan_index": 0, "schedule_scan_index": 1,
 *   "realtime_scan_index": 0 (every hour) or [i0, i1, ...] (hours from 0; the
 *   rest stay -1) or {"5": 1, "30": -1} (single hours), "sensor": {...},
 *   "kernel_exclude_folder": "...", ...}; n_am_config follows the list.
 * Profile: the defaults of orvd_event_new_am_config changed by the given
 *   fields; byte arrays (action_by_type, action_2nd_by_type,
 *   action_keld_aggressive, action_2nd_keld_aggressive) as arrays of numbers
 *   from index 0, "hash_config": {"flags", "max_file_size_mb"}, "bmConfig":
 *   {...}. The four borrowed paths cannot be set.
 *
 * Each returns NULL on a refused description, with a reason in error (when
 * error_size is not 0); the caller frees the record with the framework's
 * free function. */
#ifndef TESTS_SUPPORT_TEST_CONFIG_JSON_H
#define TESTS_SUPPORT_TEST_CONFIG_JSON_H

#include <stddef.h>

#include "orvd_am_config.h"
#include "orvd_global_config.h"
#include "orvd_vm_config.h"

#ifdef __cplusplus
extern "C" {
#endif

orvd_global_config *kx_test_global_config_json(const char *json, char *error, size_t error_size);
orvd_vm_config *kx_test_vm_config_json(const char *json, char *error, size_t error_size);
orvd_am_config *kx_test_am_config_json(const char *json, char *error, size_t error_size);

/* A whole description, {"global": {...}, "machines": [{...}, ...]}, as the
 * agent bridge would re-apply it: part is called once for the global part
 * (machine -1, global_config set) when there is one, then for each machine
 * in order (machine from 0, vm_config set); a refused part comes with both
 * records NULL and the reason in error. The callee owns the record it is given. Returns
 * -1 (reason in error) when the text is no JSON object, else the number of
 * refused parts. */
typedef void (*kx_test_config_part_fn)(void *arg, int machine, orvd_global_config *global_config,
                                       orvd_vm_config *vm_config, const char *error);
int kx_test_config_description_json(const char *json, kx_test_config_part_fn part, void *arg,
                                    char *error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
