/*
 * Frees ODS command records and their results, together with the filter each one owns; a null
 * record is ignored.
 */
#include <stdlib.h>

#include "orvd_payload_records.h"

extern "C" {

void orvd_event_free_ods_cmd(orvd_event_ods_cmd *cmd) {
  if (cmd == nullptr) return;
  orvd_event_free_rtscan_filter(cmd->filter);
  free(cmd->cmd_text);
  free(cmd);
}

void orvd_event_free_ods_cmd_result(orvd_event_ods_cmd_result *result) {
  if (result == nullptr) return;
  orvd_event_free_rtscan_filter(result->filter);
  free(result);
}
}
