// Scan control's event entry, the scan road and the verdict of a scan.
#include "sctrl_events.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "orvd_am_config.h"
#include "orvd_dispatch.h"
#include "orvd_ids.h"
#include "orvd_time.h"
#include "sctrl_log.h"
#include "sctrl_qtn_ops.h"
#include "sctrl_quarantine.h"
#include "sctrl_scan.h"
#include "sctrl_scanfile.h"
#include "sctrl_topn.h"

namespace {

// As a macro it reaches the log call as a string literal.
#define kNotInitialized "SCTRL object has NOT been initialized."
const char kScanLabel[] = "ORVD_EVENT_SCANENGINE_SCAN_SYNC";

void log_entering(const char *label) { SCTRL_LOG(ORVD_LOG_INFO, "[SCAN] >>Receive Event: %s", label); }
void log_leaving(const char *label) { SCTRL_LOG(ORVD_LOG_INFO, "[SCAN] <<Receive Event: %s", label); }

// Ends idle retired generations when more than one works (sctrl_mutex held).
void clean_when_several(_sctrl_manager *manager) {
  // One working generation is the normal state and needs no cleaning.
  if (manager->working <= 1) return;
  SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN] %s%u", "We found that there are more than 1 working objects: ",
            static_cast<unsigned>(manager->working));
  sctrl_manager_clean(manager);
}

// A 4-byte reply through the out-values; no size when it cannot be made.
void reply_int(int32_t value, void **result, uint64_t *result_size) {
  // Both out-values are required; if one is null nothing is written to the other. When the
  // allocation fails *result becomes null and the size 0. Otherwise the receiver gets a heap block
  // of its own.
  if (result == nullptr || result_size == nullptr) return;
  *result_size = 0;
  auto *block = static_cast<int32_t *>(calloc(1, sizeof(int32_t)));
  *result = block;
  if (block == nullptr) return;
  *block = value;
  *result_size = sizeof(int32_t);
}

// The machine and profile type a query names; false without a payload.
bool query_of(const _orvd_event *event, char uuid[ORVD_SCAN_UUID_SIZE], int *profile_type) {
  // Copies the full uuid field, so the caller's buffer must hold ORVD_SCAN_UUID_SIZE bytes. On
  // false neither output has been touched.
  const auto *query = static_cast<const orvd_dup_ms_config_request *>(event->payload);
  if (query == nullptr) return false;
  memcpy(uuid, query->uuid, ORVD_SCAN_UUID_SIZE);
  *profile_type = query->profile_type;
  return true;
}

// Selects the ids that go down scan_road(). How the verdict is returned is decided separately: the
// ids not named in answers_in_dispatch_result() put it in the event or drop it.
bool is_scan_event(ORVD_EVENT_ID id) {
  switch (id) {
    case ORVD_EVENT_COMMON_SCAN_SYNC:
    case ORVD_EVENT_COMMON_SCAN_NO_RESULT:
    case ORVD_EVENT_DISPATCHER_AM_SCAN_REQUEST:
    case ORVD_EVENT_DISPATCHER_KXVA_FILE_080:
    case ORVD_EVENT_DISPATCHER_KXVA_FILE_083:
    case ORVD_EVENT_SCANENGINE_SCAN_SYNC:
    case ORVD_EVENT_SCANENGINE_SCAN_00D:
    case ORVD_EVENT_SCANENGINE_SCAN_010:
      return true;
    default:
      return false;
  }
}

// Whether the sender attached a dispatch result for the verdict.
bool answers_in_dispatch_result(ORVD_EVENT_ID id) {
  return id == ORVD_EVENT_DISPATCHER_AM_SCAN_REQUEST || id == ORVD_EVENT_DISPATCHER_KXVA_FILE_080 ||
         id == ORVD_EVENT_DISPATCHER_KXVA_FILE_083 || id == ORVD_EVENT_SCANENGINE_SCAN_SYNC ||
         id == ORVD_EVENT_SCANENGINE_SCAN_00D;
}

// Lets an absent path stay null, since strdup() must not be given a null pointer.
char *dup_or_null(const char *text) { return text != nullptr ? strdup(text) : nullptr; }

// The result of a request, before the scan.
orvd_scan_result *result_of(int32_t cloud_query, orvd_scan_request *request) {
  // Builds a record that can outlive the request: the paths are duplicated, and zeroed memory
  // covers the fields not set here. The caller owns it and must hand it on or release it with
  // orvd_event_free_scan_result().
  auto *result = static_cast<orvd_scan_result *>(calloc(1, sizeof(orvd_scan_result)));
  if (result == nullptr) return nullptr;
  // The last byte is left out of the copy and set to the terminator, so the uuid is a proper
  // string even if the request's field was full.
  memcpy(result->uuid, request->uuid, ORVD_SCAN_UUID_SIZE - 1);
  result->uuid[ORVD_SCAN_UUID_SIZE - 1] = '\0';
  result->profile_type = request->profile_type;
  result->scan_type = request->scan_type;
  result->event_type = request->event_type;
  result->event_word = request->event_word;
  result->location = request->location;
  result->dos_volume_flag = request->dos_volume_flag;
  result->event_byte = request->event_byte;
  result->path_offset = request->path_offset;
  result->size = request->size;
  result->path = dup_or_null(request->path);
  result->real_path = dup_or_null(request->real_path);
  result->scan_id = request->scan_id;
  result->get_dos_name = request->get_dos_name;
  result->flags = request->flags | 0x1u;
  result->mtime = request->mtime;
  result->time_3 = request->time_3;
  result->time_4 = request->time_4;
  result->pid = request->pid;
  result->process_word = request->process_word;
  result->time_1 = request->time_1;
  result->time_2 = request->time_2;
  result->process_image_path = dup_or_null(request->process_image_path);
  result->container_id = request->container_id;
  // The container id is moved, not copied. Clearing it in the request leaves the result as its one
  // owner, so it is not freed twice.
  request->container_id = nullptr;
  result->engine_scanned = 0;
  result->ctime = 0;
  result->cloud_scan = cloud_query != 0 ? 1 : 0;
  result->detection_aggressiveness = -100;
  result->result_word_1 = 2;
  result->result_word_2 = 1;
  return result;
}

// A real-time file the engine scanned joins the ranking of scanned files.
void rank_scanned_file(const orvd_scan_result *result, uint64_t elapsed_ns) {
  if (result->profile_type != ORVD_SCAN_PROFILE_REALTIME || result->engine_scanned == 0 ||
      result->path == nullptr)
    return;
  ORVDTopNScannedFilesValue value;
  value.fileName = result->path;
  value.size = result->size;
  // Type 2 counts as a close and the rest as an open. A type other than 1, 2 or 4 is logged as
  // unsupported but still counted as an open.
  if (result->event_type == 2) {
    value.closeCount = 1;
  } else {
    if (result->event_type != 1 && result->event_type != 4)
      SCTRL_LOG(ORVD_LOG_ERR, "Unsupported event type=%08x", static_cast<unsigned>(result->event_type));
    value.openCount = 1;
  }
  topNScannedFiles.AddCacheNode(result->path, value, ORVDTopNScannedFilesValue::Dump, nullptr,
                                ORVDTimeNsToUs(elapsed_ns));
}

// The verdict into the sender's record, then the report when it is due.
void answer_dispatch_result(_orvd_event *event, orvd_scan_result *result) {
  // Takes ownership of the result: on each path it is either sent on or freed, so the caller must
  // not touch it afterwards.
  auto *record = static_cast<EventDispatchResult *>(event->result_data);
  // Only a scan verdict record holds the 12 bytes written below.
  if (!IsValidEventDispatchResult(record, ORVD_DISPATCH_RESULT_TYPE_SCAN)) {
    // With no usable record to answer in, the result is still reported; send_flag is not consulted
    // on this path.
    SCTRL_LOG(ORVD_LOG_ERR, "Invalid EventDispatchResult, file=%s", result->path);
    sctrl_send_scan_result_event(result);
    return;
  }
  int32_t *data = static_cast<int32_t *>(record->data);
  data[0] = result->result_code;
  // Goes through int8_t so that the sign survives the widening: a stored byte of 0xFF arrives as
  // -1, not 255.
  data[1] = static_cast<int8_t>(result->cpu_limit);
  data[2] = result->engine_scanned;
  // A starting value is needed because several result codes leave the action as it was, for
  // instance the three exclusion codes 5, 6 and 7.
  int32_t action = ORVD_DISPATCH_ACTION_ALLOW;
  scanctrl_determine_send_dispatch_result(result, &action);
  record->action = action;
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCTRL] Send dispatch result: action=%d, scan_rc=%d, cpu_limit=%d, target=%s",
            action, data[0], data[1], result->path);
  // The record already holds its copies, so the result can leave now. Sending it hands over
  // ownership, which is why it is freed just in the other branch.
  if (result->send_flag != 0)
    sctrl_send_scan_result_event(result);
  else
    orvd_event_free_scan_result(result);
}

// cloud_query: the handle's flag, read under sctrl_mutex when the event entered.
int scan_road(_sctrl_manager *manager, _sctrl_obj *obj, int32_t cloud_query, _orvd_event *event) {
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] >>Receive Event: ORVD_EVENT_COMMON_SCAN_SYNC (event->type=0x%.08x)",
            event->type);
  auto *request = static_cast<orvd_scan_request *>(event->payload);
  if (request == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "Couldn't load scan request.");
    return SCTRL_RC_NO_REQUEST;
  }
  // Checked before the result is built, so a skipped request leaves nothing to release and its
  // container id stays in place. The sender gets no verdict from here.
  if (sctrl_is_going_to_stop != 0) {
    SCTRL_LOG(ORVD_LOG_INFO, "Skip scanning sctrl_is_going_to_stop=%d, target=%s",
              sctrl_is_going_to_stop.load(), request->path);
    return 0;
  }
  if ((request->flags & ORVD_SCAN_REQUEST_ASYNC_EVENT) != 0) {
    SCTRL_LOG(ORVD_LOG_DEBUG, "Skip scanning for async file event, target=%s", request->path);
    return 0;
  }
  orvd_scan_result *result = result_of(cloud_query, request);
  if (result == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "malloc() failed.");
    return SCTRL_RC_NO_REQUEST;
  }
  if (request->am_config != nullptr) {
    // The mutex is taken again because the configuration manager is shared. The reference is
    // raised before the unlock, so the profile cannot be dropped between being found and being
    // used by the scan.
    pthread_mutex_lock(&sctrl_mutex);
    scanctrl_am_config_info_t *pinned = scanctrl_am_config_add(manager->config_manager, request->am_config);
    if (pinned != nullptr) {
      am_config_info_ref_inc(pinned);
      result->config_ref = pinned;
      result->config_ref_release = am_config_info_ref_dec_wrap;
    }
    pthread_mutex_unlock(&sctrl_mutex);
  }
  // Timing is recorded just while performance auditing is on; otherwise time_info stays null and
  // the block after the scan is skipped.
  if (sctrl_audit_performance) result->time_info = am_time_info_new();
  uint64_t started = ORVDTimeGetTimeStampNS();
  int rc = sctrl_do_scan(request->io_plugin, obj, request, result);
  uint64_t ended = ORVDTimeGetTimeStampNS();
  // The profile is needed for the scan alone. The fields are cleared because the result may travel
  // on to another module, which must not release the reference a second time.
  if (result->config_ref != nullptr) {
    result->config_ref_release(result->config_ref);
    result->config_ref = nullptr;
    result->config_ref_release = nullptr;
  }
  if (result->engine_error == -66) {
    SCTRL_LOG(ORVD_LOG_ERR, "pLUV Query error, report to orvd pLUV module.");
    if (manager->pluv_ops != nullptr) manager->pluv_ops->pluv_report_query_error(manager->pluv_handle, 1);
  }
  if (result->time_info != nullptr) {
    // The record belongs to this road: the result's free function leaves
    // it alone.
    auto *timing = static_cast<am_time_info *>(result->time_info);
    if (timing->timer != nullptr) {
      g_timer_stop(timing->timer);
      timing->total_time = g_timer_elapsed(timing->timer, nullptr);
    }
    am_time_info_show((int)request->scan_id, timing, request->path);
    am_time_info_delete(timing);
    // The timing record is gone by now, so the result must not carry its address any further.
    result->time_info = nullptr;
  }
  // Has to come before the delivery below, which may free the result. The elapsed time covers
  // sctrl_do_scan() and not the preparation before it.
  rank_scanned_file(result, ended - started);

  if (answers_in_dispatch_result(event->type)) {
    answer_dispatch_result(event, result);
  } else if (event->type == ORVD_EVENT_SCANENGINE_SCAN_010) {
    int32_t action = ORVD_DISPATCH_ACTION_ALLOW;
    // The action is local and dropped. What remains of the call is the send_flag it sets in the
    // result, and its log lines.
    scanctrl_determine_send_dispatch_result(result, &action);
    sctrl_set_event_result(event, result, sizeof *result, reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_result));
  } else if (event->type == ORVD_EVENT_COMMON_SCAN_SYNC) {
    sctrl_set_event_result(event, result, sizeof *result, reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_result));
  } else {
    // The remaining scan events want no answer, so the result ends here.
    orvd_event_free_scan_result(result);
  }
  return rc;
}

// The events that run on the current generation with its in-flight count
// raised; entered with sctrl_mutex held, left with it released.
int group_b(_sctrl_manager *manager, _orvd_event *event, void **result, uint64_t *result_size) {
  // The caller has checked current against SCTRL_MAX_OBJS, so the index is in range here.
  _sctrl_obj *obj = manager->objs[manager->current];
  if (obj == nullptr) {
    pthread_mutex_unlock(&sctrl_mutex);
    SCTRL_LOG(ORVD_LOG_ERR, kNotInitialized);
    return SCTRL_RC_NO_HANDLE;
  }
  obj->in_flight++;
  // Copied while the mutex is held, because the handle's flag may change once it is released.
  const int32_t cloud_query = manager->cloud_query;
  pthread_mutex_unlock(&sctrl_mutex);

  int rc = 0;
  char uuid[ORVD_SCAN_UUID_SIZE] = {0};
  int profile_type = 0;
  const ORVD_EVENT_ID id = event->type;
  if (is_scan_event(id)) {
    rc = scan_road(manager, obj, cloud_query, event);
  } else if (id == ORVD_EVENT_SCANENGINE_QUERY_VM_CONFIG) {
    log_entering("ORVD_EVENT_SCANENGINE_QUERY_VM_CONFIG");
    // This value is also the reply when the query has no payload or no profile matches, so the
    // sender still gets an answer.
    int32_t value = SCTRL_NO_PROFILE;
    if (query_of(event, uuid, &profile_type)) {
      scanctrl_am_config_info_t *info = sctrl_am_get_config_info_by_uuid(obj, uuid, profile_type);
      if (info != nullptr) {
        // Read before the reference is dropped; afterwards info may no longer be valid.
        value = static_cast<int32_t>(info->am_config->config_id);
        am_config_info_ref_dec(info);
      }
    }
    reply_int(value, result, result_size);
    log_leaving("ORVD_EVENT_SCANENGINE_QUERY_VM_CONFIG");
  } else if (id == ORVD_EVENT_SCANENGINE_GET_DUP_MS_CONFIG) {
    log_entering("ORVD_EVENT_SCANENGINE_GET_DUP_MS_CONFIG");
    rc = SCTRL_NO_PROFILE;
    scanctrl_am_config_info_t *info =
        query_of(event, uuid, &profile_type) ? sctrl_am_get_config_info_by_uuid(obj, uuid, profile_type) : nullptr;
    if (info != nullptr) {
      // The sender gets its own copy, so the reference to the shared profile can be given back at
      // once.
      orvd_am_config *copy = orvd_am_config_copy(info->am_config);
      am_config_info_ref_dec(info);
      // rc still holds SCTRL_NO_PROFILE here, so a failed copy looks to the caller like a missing
      // profile.
      if (copy == nullptr) {
        SCTRL_LOG(ORVD_LOG_ERR, "orvd_am_config_t_copy() ERROR.");
      } else {
        sctrl_set_event_result(event, copy, sizeof *copy, reinterpret_cast<orvd_free_fn>(orvd_event_free_am_config));
        rc = 0;
      }
    }
    log_leaving("ORVD_EVENT_SCANENGINE_GET_DUP_MS_CONFIG");
  } else if (id == ORVD_EVENT_SCANENGINE_GET_PATTERNS_VER) {
    log_entering("ORVD_EVENT_SCANENGINE_GET_PATTERNS_VER");
    rc = sctrl_get_patterns_version(obj->engine_manager, event);
    log_leaving("ORVD_EVENT_SCANENGINE_GET_PATTERNS_VER");
  } else if (id == ORVD_EVENT_COMMON_START_ODS) {
    log_entering("ORVD_EVENT_COMMON_START_ODS");
    if (query_of(event, uuid, &profile_type)) {
      scanctrl_am_config_info_t *info = sctrl_am_get_config_info_by_uuid(obj, uuid, profile_type);
      if (info != nullptr) {
        // The filter is built while the reference is held. If the profile or the filter is missing
        // the event's result is left as it was and rc stays 0, so the sender has to look at the
        // result itself.
        orvd_rtscan_filter *filter = generate_rtscan_filter(info);
        am_config_info_ref_dec(info);
        if (filter != nullptr)
          sctrl_set_event_result(event, filter, sizeof *filter,
                                 reinterpret_cast<orvd_free_fn>(orvd_event_free_rtscan_filter));
      }
    }
    log_leaving("ORVD_EVENT_COMMON_START_ODS");
  } else if (id == ORVD_EVENT_COMMON_STOP_ODS) {
    log_entering("ORVD_EVENT_COMMON_STOP_ODS");
    log_leaving("ORVD_EVENT_COMMON_STOP_ODS");
  } else if (id == ORVD_EVENT_DISPATCHER_QUERY_VM || id == ORVD_EVENT_COMMON_QUERY_VM) {
    log_entering("ORVD_EVENT_SCANENGINE_QUERY_VM");
    quarantine_reset_status();
    log_leaving("ORVD_EVENT_SCANENGINE_QUERY_VM");
  } else if (id == ORVD_EVENT_SCANENGINE_CLONE_EZC) {
    log_entering("ORVD_EVENT_SCANENGINE_CLONE_EZC");
    // The machine id stays the sender's.
    const char *machine = static_cast<const char *>(event->payload);
    // With the payload detached, releasing the event cannot free the sender's text. The pointer
    // was saved in machine beforehand.
    event->payload = nullptr;
    event->payload_free = nullptr;
    event->payload_size = 0;
    rc = SCTRL_NO_PROFILE;
    if (machine != nullptr) strncpy(uuid, machine, sizeof uuid);
    scanctrl_am_config_info_t *info =
        machine != nullptr ? sctrl_am_get_config_info_by_uuid(obj, uuid, ORVD_SCAN_PROFILE_REALTIME) : nullptr;
    if (info != nullptr) {
      // The sender supplies the place for the new handle in result_data. The clone is taken from
      // the instance that serves this machine's real-time profile, and the reference is held until
      // it has been made.
      rc = am_engine_clone_ezc(static_cast<EZHANDLE *>(event->result_data), sctrl_engine_of(obj, info));
      am_config_info_ref_dec(info);
    }
    log_leaving("ORVD_EVENT_SCANENGINE_CLONE_EZC");
  }

  pthread_mutex_lock(&sctrl_mutex);
  // The count is lowered and the condition signalled under the same mutex, so a thread waiting for
  // the generation to become idle cannot miss the change.
  obj->in_flight--;
  // Copied for the log line, which runs after the unlock, when obj may already have been cleaned
  // away.
  uint32_t remaining = obj->in_flight;
  pthread_cond_signal(&sctrl_cond);
  pthread_mutex_unlock(&sctrl_mutex);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN]<<Receive Event: %s (%d)", kScanLabel, static_cast<int>(remaining));
  return rc;
}

// Delete-VM, with sctrl_mutex held.
void delete_vm(_sctrl_manager *manager, const _orvd_event *event) {
  const char *machine = static_cast<const char *>(event->payload);
  if (manager->vm_manager == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s %s", "NULL == sctrl_M->m_pvm_manager",
              "scanctrl_orvd_module_handle_delete_vm_config_event");
    return;
  }
  // The lookup returns the list node, not the machine, because the node is what has to be
  // unlinked.
  GList *item = scanctrl_am_vm_find(manager->vm_manager, machine);
  if (item == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s%s", "vm not found ", machine != nullptr ? machine : "(null)");
    SCTRL_LOG(ORVD_LOG_ERR, "scanctrl_orvd_module_handle_delete_vm_config_event");
    return;
  }
  // The data pointer is taken first, since g_list_delete_link() frees the node but not what it
  // points to. The machine itself is deleted after it has left the list, so the list does not hold
  // a dead entry.
  auto *found = static_cast<scanctrl_am_vm_t *>(item->data);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s[%.48s]", "vm found, and delete", found->uuid);
  manager->vm_manager->m_vmlist = g_list_delete_link(manager->vm_manager->m_vmlist, item);
  scanctrl_am_vm_delete(found);
}

// The engine telemetry and the scanned-files ranking into the metrics record.
int fill_metrics(_orvd_event *event) {
  auto *record = static_cast<EventDispatchResult *>(event->result_data);
  if (!IsValidEventDispatchResult(record, ORVD_DISPATCH_RESULT_TYPE_METRICS)) {
    SCTRL_LOG(ORVD_LOG_ERR, "Invalide dispatch result pointer");
    return SCTRL_RC_BAD_RESULT;
  }
  auto *metrics = static_cast<orvd_dispatch_metrics *>(record->data);
  char *metrics_text = nullptr;
  char *telemetry_text = nullptr;
  sctrl_get_telemetry(&metrics->ezapix_scan_flag, &metrics->ezapix_disable_reason,
                      &metrics->ezapix_telemetry_enabled, &metrics_text, &telemetry_text);
  // The record may still hold texts from an earlier request, so these are freed before the new
  // ones replace them. From then on the new texts belong to the record.
  free(metrics->ezapix_metrics_text);
  free(metrics->ezapix_telemetry_text);
  metrics->ezapix_metrics_text = metrics_text;
  metrics->ezapix_telemetry_text = telemetry_text;
  SCTRL_LOG(ORVD_LOG_DEBUG, "scanctrl_orvd_module_receive_event(): ezapix ScanFlag: %d",
            static_cast<int>(metrics->ezapix_scan_flag));
  SCTRL_LOG(ORVD_LOG_DEBUG, "scanctrl_orvd_module_receive_event(): ezapix DisableReason: %d",
            static_cast<int>(metrics->ezapix_disable_reason));
  SCTRL_LOG(ORVD_LOG_DEBUG, "scanctrl_orvd_module_receive_event(): ezapix TelemetryEnabled: %d",
            metrics->ezapix_telemetry_enabled ? 1 : 0);
  SCTRL_LOG(ORVD_LOG_DEBUG, "scanctrl_orvd_module_receive_event(): ezapix metrics: %s",
            metrics_text != nullptr ? metrics_text : "");
  SCTRL_LOG(ORVD_LOG_DEBUG, "scanctrl_orvd_module_receive_event(): ezapix telemetry: %s",
            telemetry_text != nullptr ? telemetry_text : "");
  char *topn = nullptr;
  // The text comes back through the first argument and is limited to the ten top entries.
  topNScannedFiles.GetTopNMetrics(topn, 10, true);
  free(metrics->topn_scanned_files_text);
  metrics->topn_scanned_files_text = topn;
  return 0;
}

// The rest of group A, entered with sctrl_mutex held; false when the id is
// not one of them (the mutex is then still held).
bool group_a_rest(_sctrl_manager *manager, _orvd_event *event, void **result, uint64_t *result_size,
                  int *rc) {
  *rc = 0;
  // Each case releases the mutex itself. The assignment and delete events work on the manager's
  // own state and hold it until they are done; the others let go first, so that file work or
  // engine queries do not hold up other events.
  switch (event->type) {
    case ORVD_EVENT_DISPATCHER_VM_CONFIG:
      log_entering("ORVD_EVENT_DISPATCHER_VM_CONFIG");
      // Rankings gathered under the old assignment are dropped before the new one takes effect.
      topNScannedFiles.FlushCache();
      *rc = scanctrl_orvd_module_handle_am_assignment_event(manager, event, result, result_size);
      pthread_mutex_unlock(&sctrl_mutex);
      log_leaving("ORVD_EVENT_DISPATCHER_VM_CONFIG");
      return true;
    case ORVD_EVENT_DISPATCHER_DELETE_VM:
    case ORVD_EVENT_COMMON_DELETE_VM:
      log_entering("ORVD_EVENT_COMMON_DELETE_VM");
      // The outcome is only logged: rc stays 0 even when the machine is not found.
      delete_vm(manager, event);
      pthread_mutex_unlock(&sctrl_mutex);
      log_leaving("ORVD_EVENT_COMMON_DELETE_VM");
      return true;
    case ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE:
      pthread_mutex_unlock(&sctrl_mutex);
      log_entering("ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE");
      *rc = sctrl_handle_restore_request(manager, event->payload, event->payload_size, result,
                                         result_size);
      log_leaving("ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE");
      return true;
    case ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE:
      pthread_mutex_unlock(&sctrl_mutex);
      log_entering("ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE");
      *rc = sctrl_handle_delete_request(manager, event->payload, event->payload_size, result,
                                        result_size);
      log_leaving("ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE");
      return true;
    case ORVD_EVENT_SCANENGINE_QUARANTINE_SIZE_CALC:
      pthread_mutex_unlock(&sctrl_mutex);
      log_entering("ORVD_EVENT_SCANENGINE_QUARANTINE_SIZE_CALC");
      quarantine_check_usage();
      log_leaving("ORVD_EVENT_SCANENGINE_QUARANTINE_SIZE_CALC");
      return true;
    case ORVD_EVENT_SCANENGINE_GET_ENGINE_VER:
      pthread_mutex_unlock(&sctrl_mutex);
      log_entering("ORVD_EVENT_SCANENGINE_GET_ENGINE_VER");
      *rc = sctrl_get_engine_version(event);
      log_leaving("ORVD_EVENT_SCANENGINE_GET_ENGINE_VER");
      return true;
    case ORVD_EVENT_SCANENGINE_GET_TOPN_SCANNNED_FILES:
      pthread_mutex_unlock(&sctrl_mutex);
      log_entering("ORVD_EVENT_SCANENGINE_GET_TOPN_SCANNNED_FILES");
      // The payload is the path of the output file; without one the event does nothing.
      if (event->payload != nullptr)
        topNScannedFiles.DumpTopNToFile(static_cast<const char *>(event->payload), 10, "Scanned File");
      log_leaving("ORVD_EVENT_SCANENGINE_GET_TOPN_SCANNNED_FILES");
      return true;
    case ORVD_EVENT_DISPATCHER_GET_METRICS:
      pthread_mutex_unlock(&sctrl_mutex);
      log_entering("ORVD_EVENT_SCANENGINE_GET_METRICS");
      *rc = fill_metrics(event);
      log_leaving("ORVD_EVENT_SCANENGINE_GET_METRICS");
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

// Checks the handle and event, tidies the generations and then sorts the event by how it uses
// sctrl_mutex. Configuration, restart and pattern events are dealt with here, group_a_rest() takes
// those that need no in-flight count, and the rest go to group_b(). Each path leaves with the
// mutex released.
int scanctrl_orvd_module_receive_event(void *handle, _orvd_event *event, void **result, uint64_t *result_size) {
  auto *manager = static_cast<_sctrl_manager *>(handle);
  if (manager == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, kNotInitialized);
    return SCTRL_RC_NO_HANDLE;
  }
  if (event == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "Event is empty.");
    return SCTRL_RC_NO_EVENT;
  }
  pthread_mutex_lock(&sctrl_mutex);
  // Done on each event, so retired generations disappear in the course of normal traffic. The
  // state check follows, because cleaning may have changed how many generations work.
  clean_when_several(manager);
  sctrl_manager_check_state(manager);
  if (manager->shutting_down != 0) {
    pthread_mutex_unlock(&sctrl_mutex);
    SCTRL_LOG(ORVD_LOG_ERR, "Receiving shutdown. SCTRL object might be destroyed.");
    return SCTRL_RC_NO_HANDLE;
  }

  int rc = 0;
  switch (event->type) {
    case ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG:
      log_entering("ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG");
      dump_global_config(static_cast<const orvd_global_config *>(event->payload));
      topNScannedFiles.FlushCache();
      rc = scanctrl_orvd_module_handle_global_config_event(manager, event, result, result_size);
      pthread_mutex_unlock(&sctrl_mutex);
      log_leaving("ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG");
      return rc;
    case ORVD_EVENT_SCANENGINE_RESTART:
      log_entering("ORVD_EVENT_SCANENGINE_RESTART");
      // With no working generation there is nothing to replace, so the first one is loaded
      // instead, and rc stays 0 in that case.
      if (manager->working == 0)
        scanctrl_loaded();
      else
        rc = scanctrl_restart_sctrl(manager);
      // The restart may have left the old generation beside the new one; if it is idle it can go
      // at once.
      clean_when_several(manager);
      sctrl_manager_check_state(manager);
      pthread_mutex_unlock(&sctrl_mutex);
      log_leaving("ORVD_EVENT_SCANENGINE_RESTART");
      return rc;
    case ORVD_EVENT_DISPATCHER_PATTERN_UPDATE: {
      // Released early, since this case sends an event and does not touch the manager.
      pthread_mutex_unlock(&sctrl_mutex);
      log_entering("ORVD_EVENT_DISPATCHER_PATTERN_UPDATE");
      topNScannedFiles.FlushCache();
      // The restart is queued as an event to this same module instead of being run here, so it
      // later takes the ordinary path through the RESTART case with the mutex held.
      orvd_event *restart = orvd_event_alloc(0);
      if (restart == nullptr) {
        rc = SCTRL_RC_BAD_RESULT;
      } else {
        restart->target = ORVD_MODULE_ID_SCANENGINE;
        restart->source = ORVD_MODULE_ID_SCANENGINE;
        restart->type = ORVD_EVENT_SCANENGINE_RESTART;
        rc = send_orvd_event_async(restart);
        orvd_event_release(restart);
        if (rc != 0) SCTRL_LOG(ORVD_LOG_ERR, "Send event to restart SCTRLENGINE failed: %d", rc);
      }
      log_leaving("ORVD_EVENT_DISPATCHER_PATTERN_UPDATE");
      return rc;
    }
    default:
      break;
  }
  // Guards the array access in group_b(), which uses current as an index without a check of its
  // own.
  if (manager->current >= SCTRL_MAX_OBJS) {
    pthread_mutex_unlock(&sctrl_mutex);
    SCTRL_LOG(ORVD_LOG_ERR, kNotInitialized);
    return SCTRL_RC_NO_HANDLE;
  }
  // On false the mutex is still held, which is just what group_b() requires on entry.
  if (group_a_rest(manager, event, result, result_size, &rc)) return rc;
  return group_b(manager, event, result, result_size);
}

// Maps a scan outcome to the action for the waiting file access, and sets send_flag when the
// result is worth a report. The action is an in-out value: some codes do not write it, so the
// caller must give it a starting value. The result must not be null; a null path is logged as an
// empty text.
void scanctrl_determine_send_dispatch_result(orvd_scan_result *result, int32_t *action) {
  const char *uuid = result->uuid;
  const char *path = result->path != nullptr ? result->path : "";
  const int code = result->result_code;
  const int a1 = result->action_1st;
  const int a2 = result->action_2nd;
  const int e1 = result->action_1st_result;
  // Reset first, so just the cases below that set it, 2 and 4, can cause a report.
  result->send_flag = 0;
  switch (code) {
    case 0:
      *action = ORVD_DISPATCH_ACTION_ALLOW_NO_VERDICT;
      SCTRL_LOG(ORVD_LOG_INFO, "[SCTRL] (%s, %s) unknown: %d", uuid, path, code);
      break;
    case 2: {
      SCTRL_LOG(ORVD_LOG_WARNING,
                "[SCTRL] (%s, %s) virus found: %d, act_1st=%d, act_2nd=%d, act_1st_error_code=%d", uuid, path,
                code, a1, a2, e1);
      int verdict = ORVD_DISPATCH_ACTION_ALLOW;
      // For these first actions the file is denied unless the action failed and the second one is
      // 25. With a1=1, e1=0, a2=25 the verdict is deny; with e1=5 instead it is allow.
      if (a1 == 0 || a1 == 1 || a1 == 2 || a1 == 4) {
        verdict = (e1 != 0 && a2 == 25) ? ORVD_DISPATCH_ACTION_ALLOW : ORVD_DISPATCH_ACTION_DENY;
      } else if (a1 == 3) {
        // A first action of 3 allows the file, except when it failed and the second action is 0,
        // 1, 2 or 4. So a1=3 with e1=0 allows, while e1=5 and a2=2 denies. Any other first action
        // keeps the allow set above.
        bool second_acts = a2 == 0 || a2 == 1 || a2 == 2 || a2 == 4;
        verdict = (e1 != 0 && second_acts) ? ORVD_DISPATCH_ACTION_DENY : ORVD_DISPATCH_ACTION_ALLOW;
      }
      *action = verdict;
      result->send_flag = 1;
      SCTRL_LOG(ORVD_LOG_WARNING, "[SCTRL] (%s, %s) action=%d", uuid, path, *action);
      break;
    }
    case 3:
      *action = ORVD_DISPATCH_ACTION_ALLOW_NO_VERDICT;
      SCTRL_LOG(ORVD_LOG_WARNING, "[SCTRL]  (%s, %s) failed: %d", uuid, path, code);
      break;
    case 4:
      // Other first actions leave the caller's action in place and cause no report.
      if (a1 == 0 || a1 == 2) {
        *action = ORVD_DISPATCH_ACTION_DENY;
        result->send_flag = 1;
      }
      SCTRL_LOG(ORVD_LOG_NOTICE, "[SCTRL] (%s, %s) unscanable: %d", uuid, path, code);
      break;
    case 5:
      // An exclusion writes no action, so the caller's starting value stands; the same holds for
      // codes 6 and 7.
      SCTRL_LOG(ORVD_LOG_INFO, "[SCTRL] (%s, %s) extension excluded: %d", uuid, path, code);
      break;
    case 6:
      SCTRL_LOG(ORVD_LOG_INFO, "[SCTRL] (%s, %s) directory excluded: %d", uuid, path, code);
      break;
    case 7:
      SCTRL_LOG(ORVD_LOG_INFO, "[SCTRL] (%s, %s) file name excluded: %d", uuid, path, code);
      break;
    case 14:
      // Just event type 2 changes the action here; for other types the starting value stays.
      if (result->event_type == 2) *action = ORVD_DISPATCH_ACTION_ALLOW_NO_VERDICT;
      SCTRL_LOG(ORVD_LOG_INFO, "[SCTRL] (%s, %s) event type skipped: %d", uuid, path, code);
      break;
    case 15:
      // The file was not judged: a verdict cached without the process would
      // let every other process reach it unscanned.
      *action = ORVD_DISPATCH_ACTION_ALLOW_NO_VERDICT;
      SCTRL_LOG(ORVD_LOG_INFO, "[SCTRL] (%s, %s) process excluded: %d", uuid, path, code);
      break;
    default:
      SCTRL_LOG(ORVD_LOG_INFO, "[SCTRL] (%s, %s) not found: %d", uuid, path, code);
      break;
  }
}

// Passes a result to the command handler module and takes over its ownership, whatever happens. If
// no event can be allocated the result is freed and the report is lost, with a log entry as the
// only trace.
void sctrl_send_scan_result_event(orvd_scan_result *result) {
  if (result == nullptr) return;
  orvd_event *event = orvd_event_alloc(0);
  if (event == nullptr) {
    orvd_event_free_scan_result(result);
    SCTRL_LOG(ORVD_LOG_CRIT, "orvd_event_alloc() failed");
    return;
  }
  event->target = ORVD_MODULE_ID_CMDHANDLER;
  event->source = ORVD_MODULE_ID_VMSCAN;
  event->type = ORVD_EVENT_CMDHANDLER_SCAN_VM_RESULT;
  event->flags = 6;
  event->payload = result;
  event->payload_size = sizeof *result;
  // Makes the event responsible for the result, so it is freed along with the event and must not
  // be freed here after the send.
  event->payload_free = reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_result);
  send_orvd_event_async(event);
  orvd_event_release(event);
}

}  // extern "C"
