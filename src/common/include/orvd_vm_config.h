/* Configuration of one protected machine: its scan profiles, which profile
 * serves which scan, its sensor settings and kernel-level exclusions. The
 * byte offsets are an interface with modules built apart from this library.
 *
 * Names the real-time scan module and the agent bridge use for fields of
 * these records:
 *   orvd_vm_config:      am_configs = am_config;
 *                        kernel_exclusion_folder      = kernel_exclude_folder,
 *                        kernel_exclusion_file        = kernel_exclude_file,
 *                        kernel_exclusion_process     = kernel_exclude_process,
 *                        kernel_exclusion_folder_all  = kernel_exclude_folder_all,
 *                        kernel_exclusion_file_all    = kernel_exclude_file_all,
 *                        kernel_exclusion_process_all = kernel_exclude_process_all
 *   orvd_sensor_config:  indicator_enabled         = sensorIndicatorEnabled,
 *                        activity_enabled          = sensorActivityEnabled,
 *                        calc_all_file_hashes      = calculateAllFileHashesEnabled,
 *                        activity_data_format      = activityDataFormat,
 *                        activity_debug_mode       = activityDebugMode,
 *                        filtering_rules_override  = filteringRulesOverride,
 *                        zu3_kwlo_enabled          = zu3KwloEnabled,
 *                        z4hq_ioc_enabled          = z4hqIocEnabled,
 *                        file_chmod_event_enabled  = fileChmodEventEnabled,
 *                        file_delete_event_enabled = fileDeleteEventEnabled,
 *                        file_types_all_supported  = fileTypesAllSupported
 *   orvd_am_assignment:  same names. */
#ifndef ORVD_VM_CONFIG_H
#define ORVD_VM_CONFIG_H

#include <stdint.h>

#include "orvd_am_config.h"
#include "orvd_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORVD_VM_UUID_SIZE 48
#define ORVD_HOURS_PER_WEEK 168

/* Profile index per scan kind, -1 for none; hour index weekday * 24 + hour,
 * weekday 0 = Sunday, local time. */
typedef struct orvd_am_assignment {
  int8_t schedule_scan_index;
  int8_t manual_scan_index;
  int8_t realtime_scan_index[ORVD_HOURS_PER_WEEK];
} orvd_am_assignment;

typedef struct orvd_sensor_config {
  int32_t sensorIndicatorEnabled;
  int32_t sensorActivityEnabled;
  int32_t calculateAllFileHashesEnabled;
  int32_t activityDataFormat;
  int32_t activityDebugMode;
  uint32_t reserved_20;
  char *filteringRulesOverride; /* owned */
  int32_t zu3KwloEnabled;
  int32_t z4hqIocEnabled;
  int32_t fileChmodEventEnabled;
  int32_t fileDeleteEventEnabled;
  int32_t fileTypesAllSupported;
  uint32_t reserved_52;
} orvd_sensor_config;

typedef struct orvd_vm_config {
  char uuid[ORVD_VM_UUID_SIZE];
  int32_t conf_from_agent;
  int32_t n_am_config;
  orvd_am_config **am_config; /* owned array of owned profiles */
  orvd_am_assignment assignment;
  orvd_sensor_config sensor;
  char *kernel_exclude_folder; /* owned, the six exclusion texts */
  char *kernel_exclude_file;
  char *kernel_exclude_process;
  char *kernel_exclude_folder_all;
  char *kernel_exclude_file_all;
  char *kernel_exclude_process_all;
} orvd_vm_config;

/* Zeroed record for the machine id (at most 47 characters kept) with an
 * array of n_am_config NULL profile pointers and every assignment -1; NULL
 * when memory runs out or the count is negative. */
orvd_vm_config *orvd_event_new_vm_config(const char *uuid, int n_am_config);
void orvd_event_free_vm_config(orvd_vm_config *config);
/* Frees the owned text of an embedded sensor record, not the record. */
void orvd_event_free_sensor_config(orvd_sensor_config *sensor);

ORVD_ASSERT_SIZE(orvd_am_assignment, 170);
ORVD_ASSERT_OFFSET(orvd_am_assignment, manual_scan_index, 1);
ORVD_ASSERT_OFFSET(orvd_am_assignment, realtime_scan_index, 2);

ORVD_ASSERT_SIZE(orvd_sensor_config, 56);
ORVD_ASSERT_OFFSET(orvd_sensor_config, sensorActivityEnabled, 4);
ORVD_ASSERT_OFFSET(orvd_sensor_config, calculateAllFileHashesEnabled, 8);
ORVD_ASSERT_OFFSET(orvd_sensor_config, activityDataFormat, 12);
ORVD_ASSERT_OFFSET(orvd_sensor_config, activityDebugMode, 16);
ORVD_ASSERT_OFFSET(orvd_sensor_config, filteringRulesOverride, 24);
ORVD_ASSERT_OFFSET(orvd_sensor_config, zu3KwloEnabled, 32);
ORVD_ASSERT_OFFSET(orvd_sensor_config, z4hqIocEnabled, 36);
ORVD_ASSERT_OFFSET(orvd_sensor_config, fileChmodEventEnabled, 40);
ORVD_ASSERT_OFFSET(orvd_sensor_config, fileDeleteEventEnabled, 44);
ORVD_ASSERT_OFFSET(orvd_sensor_config, fileTypesAllSupported, 48);

ORVD_ASSERT_SIZE(orvd_vm_config, 344);
ORVD_ASSERT_OFFSET(orvd_vm_config, conf_from_agent, 48);
ORVD_ASSERT_OFFSET(orvd_vm_config, n_am_config, 52);
ORVD_ASSERT_OFFSET(orvd_vm_config, am_config, 56);
ORVD_ASSERT_OFFSET(orvd_vm_config, assignment, 64);
ORVD_ASSERT_OFFSET(orvd_vm_config, sensor, 240);
ORVD_ASSERT_OFFSET(orvd_vm_config, kernel_exclude_folder, 296);
ORVD_ASSERT_OFFSET(orvd_vm_config, kernel_exclude_file, 304);
ORVD_ASSERT_OFFSET(orvd_vm_config, kernel_exclude_process, 312);
ORVD_ASSERT_OFFSET(orvd_vm_config, kernel_exclude_folder_all, 320);
ORVD_ASSERT_OFFSET(orvd_vm_config, kernel_exclude_file_all, 328);
ORVD_ASSERT_OFFSET(orvd_vm_config, kernel_exclude_process_all, 336);

#ifdef __cplusplus
}
#endif

#endif
