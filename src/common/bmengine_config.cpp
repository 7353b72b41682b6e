/*
 * Resets and copies the behaviour engine settings for callers that may be C, returning 1 on
 * success and 0 on a null argument or lack of memory.
 */
#include "orvd_bmengine_config.h"

#include <new>

#include "orvd_log.h"

extern "C" {

int orvd_bm_config_init(orvd_bmengine_config *config) {
  if (config == nullptr) return 0;
  config->switch_1 = 0;
  config->switch_2 = 0;
  config->switch_3 = 0;
  config->value_1 = 0;
  config->value_2 = 0;
  // The record must already be constructed, because this works on a live container.
  config->names.clear();
  return 1;
}

int orvd_bm_config_copy(const orvd_bmengine_config *source, orvd_bmengine_config *destination) {
  if (source == nullptr || destination == nullptr) return 0;
  destination->switch_1 = source->switch_1;
  destination->switch_2 = source->switch_2;
  destination->switch_3 = source->switch_3;
  destination->value_1 = source->value_1;
  destination->value_2 = source->value_2;
  // The plain values are already copied by now, so a later failure on the names does not restore
  // them.
  if (source == destination) return 1;
  try {
    destination->names = source->names;
  } catch (const std::bad_alloc &) {
    // Callers may be C; nothing may unwind through them.
    ORVD_LOG(ORVD_LOG_ERR, "out of memory copying the behaviour engine names");
    return 0;
  }
  return 1;
}
}
