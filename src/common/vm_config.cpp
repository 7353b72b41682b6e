/*
 * Creates and frees VM configuration records. A new record has room for its profile pointers but
 * no profiles yet; freeing it releases the profiles, the array and the strings with it, so these
 * must be heap blocks owned by the record alone.
 */
#include "orvd_vm_config.h"

#include <stdlib.h>
#include <string.h>

#include "orvd_log.h"
#include "orvd_record_alloc.h"

extern "C" {

orvd_vm_config *orvd_event_new_vm_config(const char *uuid, int n_am_config) {
  if (n_am_config < 0) {
    ORVD_LOG(ORVD_LOG_ERR, "invalid profile count %d", n_am_config);
    return nullptr;
  }
  auto *config = static_cast<orvd_vm_config *>(orvd_record_calloc(1, sizeof(orvd_vm_config)));
  if (config == nullptr) return nullptr;
  // With no profiles the array stays null and the count 0, which the free function accepts.
  if (n_am_config != 0) {
    config->am_config = static_cast<orvd_am_config **>(
        orvd_record_calloc(static_cast<size_t>(n_am_config), sizeof(orvd_am_config *)));
    if (config->am_config == nullptr) {
      free(config);
      return nullptr;
    }
    config->n_am_config = n_am_config;
  }
  // Starts with all bits set, unlike the zeroed rest of the record.
  memset(&config->assignment, 0xFF, sizeof config->assignment);
  // Copy no further than the id's own end: a shorter text is not padded.
  if (uuid != nullptr) strncpy(config->uuid, uuid, sizeof config->uuid - 1);
  config->uuid[sizeof config->uuid - 1] = '\0';
  return config;
}

// Frees what the sensor holds but not the sensor, which is embedded in the VM record. The reset
// pointer makes a second call harmless.
void orvd_event_free_sensor_config(orvd_sensor_config *sensor) {
  if (sensor == nullptr) return;
  free(sensor->filteringRulesOverride);
  sensor->filteringRulesOverride = nullptr;
}

void orvd_event_free_vm_config(orvd_vm_config *config) {
  if (config == nullptr) return;
  if (config->am_config != nullptr) {
    for (int i = 0; i < config->n_am_config; ++i) orvd_event_free_am_config(config->am_config[i]);
    free(config->am_config);
  }
  orvd_event_free_sensor_config(&config->sensor);
  free(config->kernel_exclude_folder);
  free(config->kernel_exclude_file);
  free(config->kernel_exclude_process);
  free(config->kernel_exclude_folder_all);
  free(config->kernel_exclude_file_all);
  free(config->kernel_exclude_process_all);
  free(config);
}
}
