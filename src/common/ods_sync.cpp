/*
 * Allocates and frees the records of an ODS sync: a request with its file array, a response with
 * its list of infected files, and a result joining the two. Freeing a parent also frees what it
 * holds, with one exception for results whose request lives on. Strings and arrays are released
 * with free, so they must be separate heap blocks.
 */
#include <stdlib.h>

#include "orvd_payload_records.h"
#include "orvd_record_alloc.h"

extern "C" {

orvd_ods_sync_request *orvd_event_new_ods_sync_request(void) {
  return static_cast<orvd_ods_sync_request *>(
      orvd_record_calloc(1, sizeof(orvd_ods_sync_request)));
}

void orvd_event_free_ods_sync_request(orvd_ods_sync_request *request) {
  if (request == nullptr) return;
  free(request->batch_id);
  // A count without an array is left over from a failed build: nothing to walk.
  if (request->files != nullptr) {
    for (uint32_t i = 0; i < request->n_files; ++i) free(request->files[i]);
    free(request->files);
  }
  free(request);
}

orvd_ods_sync_infected_file *orvd_event_new_ods_sync_infected_file(void) {
  return static_cast<orvd_ods_sync_infected_file *>(
      orvd_record_calloc(1, sizeof(orvd_ods_sync_infected_file)));
}

// Takes the head of the list; next is read before its node is freed.
void orvd_event_free_ods_sync_infected_files(orvd_ods_sync_infected_file *first) {
  while (first != nullptr) {
    orvd_ods_sync_infected_file *next = first->next;
    free(first->path);
    free(first->virus_name);
    free(first->quarantine_id);
    free(first);
    first = next;
  }
}

orvd_ods_sync_response *orvd_event_new_ods_sync_response(void) {
  return static_cast<orvd_ods_sync_response *>(
      orvd_record_calloc(1, sizeof(orvd_ods_sync_response)));
}

void orvd_event_free_ods_sync_response(orvd_ods_sync_response *response) {
  if (response == nullptr) return;
  free(response->response_text);
  orvd_event_free_ods_sync_infected_files(response->infected_files);
  free(response);
}

orvd_convert_ods_sync_result *orvd_event_new_convert_ods_sync_result(void) {
  return static_cast<orvd_convert_ods_sync_result *>(
      orvd_record_calloc(1, sizeof(orvd_convert_ods_sync_result)));
}

void orvd_event_free_convert_ods_sync_result(orvd_convert_ods_sync_result *result) {
  if (result == nullptr) return;
  orvd_event_free_ods_sync_request(result->request);
  orvd_event_free_ods_sync_response(result->response);
  free(result);
}

// Leaves result->request alone, so the caller must hold that pointer elsewhere or it is lost with
// the result.
void orvd_event_free_convert_ods_sync_answer(orvd_convert_ods_sync_result *result) {
  if (result == nullptr) return;
  orvd_event_free_ods_sync_response(result->response);
  free(result);
}
}
