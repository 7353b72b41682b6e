/*
 * Creates scan results and frees what they own: linked lists, strings, a config reference and the
 * source blocks. Two allocators are in play, so each pointer must go back to its own, g_free for
 * the GLib strings and free for the others. Virus entries can be popped singly from the head, and
 * the full release repeats that pop until the list is empty.
 */
#include <glib.h>
#include <stdlib.h>

#include "orvd_record_alloc.h"
#include "orvd_scan_records.h"

namespace {

void free_object_infos(orvd_scan_result *result) {
  orvd_scan_object_info *node = result->object_info_head;
  while (node != nullptr) {
    // The link is read first because the node holding it is about to be freed.
    orvd_scan_object_info *next = node->next;
    free(node->name);
    free(node->mime_type);
    free(node->extension);
    free(node);
    node = next;
  }
  // Ends and count are reset together, leaving a valid empty list instead of pointers to freed
  // nodes.
  result->object_info_head = result->object_info_tail = nullptr;
  result->nr_object_info = 0;
}

void free_error_infos(orvd_scan_result *result) {
  orvd_scan_error_info *node = result->error_info_head;
  while (node != nullptr) {
    orvd_scan_error_info *next = node->next;
    free(node->text);
    free(node);
    node = next;
  }
  result->error_info_head = result->error_info_tail = nullptr;
  result->nr_error_info = 0;
}

void free_source_blocks(orvd_scan_result *result) {
  // The blocks are part of the result itself, so only their strings are freed here.
  for (orvd_scan_source_info &source : result->source_info) {
    g_free(source.virus_name);
    g_free(source.long_name);
    g_free(source.type_name);
    g_free(source.detected_sha1);
  }
}

}  // namespace

extern "C" {

orvd_scan_result *orvd_event_new_scan_result(void) {
  return static_cast<orvd_scan_result *>(orvd_record_calloc(1, sizeof(orvd_scan_result)));
}

void orvd_event_free_top_virus_info(orvd_scan_result *result) {
  if (result == nullptr || result->virus_info_head == nullptr) return;
  orvd_scan_virus_info *top = result->virus_info_head;
  // With a single entry both ends point at it, and both must be cleared.
  if (top == result->virus_info_tail) {
    result->virus_info_head = nullptr;
    result->virus_info_tail = nullptr;
  } else {
    result->virus_info_head = top->next;
    // A tail that does not match the chain must not outlive its node.
    if (result->virus_info_head == nullptr) result->virus_info_tail = nullptr;
  }
  free(top->member_path);
  g_free(top->detected_sha1);
  free(top);
  result->nr_virus_info--;
}

void orvd_event_free_virus_info(orvd_scan_result *result) {
  if (result == nullptr) return;
  while (result->virus_info_head != nullptr) orvd_event_free_top_virus_info(result);
}

void orvd_event_free_scan_result(orvd_scan_result *result) {
  if (result == nullptr) return;
  orvd_event_free_virus_info(result);
  free_object_infos(result);
  free_error_infos(result);
  free(result->path);
  free(result->real_path);
  free(result->mime_type);
  free(result->quarantine_id);
  free(result->extension);
  // A release callback, when set, takes the place of free; without one the reference must be
  // malloc memory.
  if (result->config_ref != nullptr) {
    if (result->config_ref_release != nullptr)
      result->config_ref_release(result->config_ref);
    else
      free(result->config_ref);
  }
  free(result->process_image_path);
  free(result->aux_result_text);
  free(result->container_id);
  // detected_sha1 points into a source block: freed there, not here.
  free_source_blocks(result);
  free(result->file_md5);
  free(result->file_sha1);
  free(result->file_sha256);
  free(result->path_sha1);
  free(result->file_sha1_raw);
  free(result->path_sha1_raw);
  free(result);
}
}
