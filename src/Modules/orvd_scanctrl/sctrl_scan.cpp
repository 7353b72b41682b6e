// Profile selection and the request scan.
#include "sctrl_scan.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "sctrl_exclusion.h"
#include "sctrl_hashes.h"
#include "sctrl_log.h"
#include "sctrl_result_lists.h"
#include "sctrl_scanfile.h"

namespace {

// In megabytes. The starting 0 does not mean that nothing is scanned: sctrl_file_scan_limit_bytes
// turns it into 2 GiB.
std::atomic<uint32_t> max_file_scan_size_mb{0};

const uint64_t kTwoGiB = 1ull << 31;

// The slot of a profile type at a time; -1 for an unknown type.
int slot_of(int profile_type, time_t now) {
  // Real-time profiles have one slot per hour of the week in local time, 0 to 167 with Sunday
  // first. Wednesday 15:30 gives 3 * 24 + 15 = 87, while the log line prints the same moment
  // counted from one, as weekday 4 and hour 16.
  switch (profile_type) {
    case ORVD_SCAN_PROFILE_REALTIME: {
      struct tm local;
      localtime_r(&now, &local);
      SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %sweekday:%d, hour:%d", "sctrl_am_get_config_info_by_uuid()",
                local.tm_wday + 1, local.tm_hour + 1);
      return local.tm_wday * 24 + local.tm_hour;
    }
    case ORVD_SCAN_PROFILE_MANUAL:
      return SCANCTRL_VM_SLOT_MANUAL;
    case ORVD_SCAN_PROFILE_SCHEDULED:
      return SCANCTRL_VM_SLOT_SCHEDULED;
    default:
      return -1;
  }
}

// Whether the real-time filter lets the event through.
bool event_scanned(const orvd_scan_result *result, uint32_t scan_mode) {
  // Bit 0 of scan_mode admits events 1 and 4, and bit 1 admits event 2. Event 3 is scanned
  // whatever the mode, with only an extra log line when bit 1 is off, and an event type not listed
  // here is scanned too.
  switch (result->event_type) {
    case 1:
    case 4:
      return (scan_mode & 0x1u) != 0;
    case 2:
      return (scan_mode & 0x2u) != 0;
    case 3:
      SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] RT scan : ORVD_FILE_EVENT_OPEN_DIRTY", result->scan_id);
      if ((scan_mode & 0x2u) == 0)
        SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] write mode - scanning on file dirty open event",
                  result->scan_id);
      return true;
    default:
      return true;
  }
}

// The profile's actions and settings a scan result carries into the engine.
void copy_profile_actions(const orvd_am_config *profile, orvd_scan_result *result) {
  result->active_action_enable = static_cast<uint8_t>(profile->active_action_enable);
  result->action_1st = static_cast<uint8_t>(profile->action_1st);
  result->action_2nd = static_cast<uint8_t>(profile->action_2nd);
  result->action_other = static_cast<uint8_t>(profile->action_other);
  result->action_generic = static_cast<uint8_t>(profile->action_generic);
  memcpy(result->action_by_type, profile->action_by_type, sizeof result->action_by_type);
  memcpy(result->action_2nd_by_type, profile->action_2nd_by_type, sizeof result->action_2nd_by_type);
  result->so_submission = static_cast<int32_t>(profile->soSubmissionEnabled);
  // The ten bytes from action_keld_aggressive through overwrite_udf_act.
  static_assert(offsetof(orvd_am_config, overwrite_udf_act) + 1 -
                        offsetof(orvd_am_config, action_keld_aggressive) ==
                    sizeof(((orvd_scan_result *)nullptr)->keld_actions),
                "keld action bytes");
  // One copy spans several neighbouring profile fields, starting at action_keld_aggressive. The
  // assertion above stops the build when a field added or resized among them changes the length of
  // that span.
  memcpy(result->keld_actions, profile->action_keld_aggressive, sizeof result->keld_actions);
  SctrlHashSetConfig(profile, &result->hash_config);
}

// The version stamps of a result with detections, from the instance it ran on.
void stamp_versions(const scanctrl_am_engine_t *engine, orvd_scan_result *result) {
  const uint32_t scan_id = result->scan_id;
  uint32_t version = 0;
  // A cloud scan is stamped with the version of its own pattern, other scans with that of the main
  // one.
  const char *prefix = result->cloud_scan != 0 ? SCTRL_CLOUD_PATTERN : SCTRL_MAIN_PATTERN;
  int rc = EZGetPatternProperty(engine->handle, EZPP_QUERY_VERSION, prefix, &version);
  if (rc < 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN/%X] EZGetPatternProperty() failed =0X%X", scan_id,
              static_cast<unsigned>(rc));
  } else {
    // The number packs three parts, the lower two taking three and two decimal digits: 1700300
    // becomes "17.003.00". On a failed query the text is left as it was, and the log line below
    // prints that.
    snprintf(result->pattern_version, sizeof result->pattern_version, "%ld.%03d.%02d",
             static_cast<long>(version / 100000), static_cast<int>((version / 100) % 1000),
             static_cast<int>(version % 100));
  }
  if (result->cloud_scan != 0)
    SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] pLUV Pattern Version: %s", scan_id, result->pattern_version);
  else
    SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] EZAPI Pattern Version: %s", scan_id, result->pattern_version);
  uint32_t major = 0, minor = 0, third = 0, build = 0;
  if (EZGetVersion(&major, &minor, &third, &build) < 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN/%X] sctrl_scan_callback(): EZGetVersion() failed.", scan_id);
  } else {
    snprintf(result->engine_version, sizeof result->engine_version, "%u.%u.%u.%u", major, minor,
             third, build);
  }
  SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] EZAPI Version: %s", scan_id, result->engine_version);
}

// What a skip leaves in the result, by its code.
void note_skip(orvd_scan_result *result) {
  // Runs after real engine scans as well as skips, so a code not listed must leave the result
  // alone. The extension and MIME cases add a detection entry, which raises nr_virus_info and so
  // makes sctrl_do_scan stamp versions on a file the engine never saw. A size or network skip adds
  // an error entry instead.
  switch (result->result_code) {
    case SCTRL_EXCL_EXTENSION_EXCLUDED:
      sctrl_scan_add_virus_info(result, nullptr, "QV_EXCLUDED_EXTENSION", 5, 9);
      break;
    case SCTRL_RESULT_SKIPPED:
      sctrl_scan_add_error_info(result, result->path, SCTRL_SKIP_ERROR_STATUS);
      // Set even when the error entry could not be added, so the result still shows the error.
      result->nr_scan_error = 1;
      break;
    case SCTRL_EXCL_EXTENSION_BLOCKED:
      sctrl_scan_add_virus_info(result, nullptr, "QV_BLOCKED_EXTENSION", 9, 9);
      break;
    case 10:
      sctrl_scan_add_virus_info(result, nullptr, "QV_EXCLUDED_MIME_TYPE", 10, 9);
      break;
    case 11:
      sctrl_scan_add_virus_info(result, nullptr, "QV_BLOCKED_MIME_TYPE", 11, 9);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" {

uint32_t sctrl_get_max_file_scan_size(void) { return max_file_scan_size_mb.load(std::memory_order_relaxed); }

// The exchange reads the old value and stores the new one in a single step, so of two callers
// setting the size at once, each gets back the value it really replaced.
uint32_t sctrl_set_max_file_scan_size(uint32_t megabytes) {
  uint32_t previous = max_file_scan_size_mb.exchange(megabytes, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return previous;
}

// 0 and everything from 2048 up give the 2 GiB ceiling. Between them the size is shifted to bytes:
// 100 gives 104857600.
uint64_t sctrl_file_scan_limit_bytes(uint32_t megabytes) {
  if (megabytes == 0 || megabytes >= 2048) return kTwoGiB;
  return static_cast<uint64_t>(megabytes) << 20;
}

// Finds the machine by id and returns the profile in the slot for the given type and time. A
// returned profile carries a reference that the caller must give back with am_config_info_ref_dec.
// NULL comes back for a missing object, an unknown profile type, an unlisted machine and an empty
// slot alike; only the log tells them apart.
scanctrl_am_config_info_t *sctrl_am_get_config_info_at(_sctrl_obj *obj, const char *uuid,
                                                       int profile_type, time_t now) {
  if (obj == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "sctrl_am_get_config_info_by_uuid(): sctrlObj is NULL.");
    return nullptr;
  }
  int slot = slot_of(profile_type, now);
  if (slot < 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s%u", "sctrl_am_get_config_info_by_uuid(): unknown profile type: ",
              static_cast<unsigned>(profile_type));
    return nullptr;
  }
  char wanted[ORVD_VM_UUID_SIZE] = {0};
  // strncpy fills the rest of the buffer with zeros, and the memcmp below compares the whole
  // buffer. The listed ids must be zero-padded the same way, or equal texts would not match.
  if (uuid != nullptr) strncpy(wanted, uuid, sizeof wanted);
  pthread_mutex_lock(&sctrl_mutex);
  _sctrl_manager *manager = obj->sctrl_manager;
  scanctrl_am_vm_t *vm = nullptr;
  if (manager != nullptr && manager->vm_manager != nullptr) {
    for (GList *item = manager->vm_manager->m_vmlist; item != nullptr && vm == nullptr; item = item->next) {
      auto *listed = static_cast<scanctrl_am_vm_t *>(item->data);
      if (memcmp(listed->uuid, wanted, sizeof wanted) == 0) vm = listed;
    }
  }
  if (vm == nullptr) {
    pthread_mutex_unlock(&sctrl_mutex);
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s(%.48s) can not found vm.", "ERROR sctrl_am_get_vm_by_uuid", wanted);
    return nullptr;
  }
  scanctrl_am_config_info_t *info = vm->config_info[slot];
  if (info != nullptr) {
    // The reference is taken before the mutex is released, so the profile is already held when
    // another thread can next get the lock and change the slot.
    int32_t refs = am_config_info_ref_inc(info);
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] Use config_id=%d ref=%d", static_cast<int>(info->am_config->config_id),
              refs);
  } else {
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] Use config_id=NULL");
  }
  pthread_mutex_unlock(&sctrl_mutex);
  return info;
}

scanctrl_am_config_info_t *sctrl_am_get_config_info_by_uuid(_sctrl_obj *obj, const char *uuid,
                                                            int profile_type) {
  return sctrl_am_get_config_info_at(obj, uuid, profile_type, time(nullptr));
}

// Matches by the address of the profile record, not by its config id, so two generations of the
// same configuration are told apart. NULL means that no listed instance runs on exactly this
// record.
scanctrl_am_engine_t *sctrl_engine_of(_sctrl_obj *obj, const scanctrl_am_config_info_t *info) {
  if (obj == nullptr || info == nullptr) return nullptr;
  scanctrl_am_engine_t *found = nullptr;
  pthread_mutex_lock(&sctrl_mutex);
  if (am_engine_manager_check(obj->engine_manager) != nullptr) {
    for (GList *item = obj->engine_manager->engines; item != nullptr && found == nullptr; item = item->next) {
      auto *engine = static_cast<scanctrl_am_engine_t *>(item->data);
      if (engine->config_info == info) found = engine;
    }
  }
  pthread_mutex_unlock(&sctrl_mutex);
  return found;
}

// Runs one scan request: picks the profile, applies the event filter, the size limit, the network
// rule and the exclusions in that order, and calls the engine only when none of them stops the
// file. The reason for a skip goes into result_code while the return value stays 0. Other return
// values are SCTRL_RC_NO_HANDLE without an object, 12 without a profile, and the engine call's own
// code.
int sctrl_do_scan(EZIOPlugIn *plugin, _sctrl_obj *obj, orvd_scan_request *, orvd_scan_result *result) {
  if (obj == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "sctrl_do_scan(): sctrlObj is NULL.");
    return SCTRL_RC_NO_HANDLE;
  }
  const uint32_t scan_id = result->scan_id;
  scanctrl_am_config_info_t *info = nullptr;
  // A result that already names its profile keeps it, even if the hour's slot has changed since.
  // Both branches end with one reference held by this function, which the single release at the
  // end gives back.
  if (result->config_ref != nullptr) {
    info = static_cast<scanctrl_am_config_info_t *>(result->config_ref);
    am_config_info_ref_inc(info);
  } else {
    info = sctrl_am_get_config_info_by_uuid(obj, result->uuid, result->profile_type);
  }
  // Nothing is held yet, so there is no reference to release. The result gets no entry and keeps
  // its result_code. For a real-time scan this return writes no error line.
  if (info == nullptr) {
    if (result->profile_type != ORVD_SCAN_PROFILE_REALTIME)
      SCTRL_LOG(ORVD_LOG_ERR, "sctrl_do_scan(): sctrl_am_get_config_info_by_uuid() return NULL.");
    return 12;
  }
  // The instance of the generation this scan runs on, never a newer one
  // that may be replacing it.
  scanctrl_am_engine_t *engine = sctrl_engine_of(obj, info);
  const orvd_am_config *profile = info->am_config;
  // Real-time scans get 0 here whatever the profile's limit says.
  result->cpu_limit = result->profile_type == ORVD_SCAN_PROFILE_REALTIME ? 0 : profile->cpu_limit;
  result->config_id = static_cast<int32_t>(profile->config_id);
  SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] sctrl_do_scan  target:[%s] config(%d) profile(%d) event(%d)", scan_id,
            result->path, result->config_id, result->profile_type, result->event_type);

  int rc = 0;
  // Cleared only for an event the filter turned away, so that such a result gets neither an error
  // nor a detection entry.
  bool bookkeeping = true;
  if (result->profile_type == ORVD_SCAN_PROFILE_REALTIME && !event_scanned(result, profile->scan_mode)) {
    result->result_code = SCTRL_RESULT_EVENT_SKIPPED;
    SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] scan target: ignored [%s][event_type=%d]", scan_id, result->path,
              result->event_type);
    bookkeeping = false;
  } else {
    const uint64_t limit = sctrl_file_scan_limit_bytes(sctrl_get_max_file_scan_size());
    // A size of 0 is taken as not yet known and the plug-in is asked. If that fails, or there is
    // no plug-in, the size stays 0 and the file is skipped below.
    if (result->size == 0 && plugin != nullptr && plugin->cf_GetSize != nullptr) {
      int32_t size = 0;
      int got = plugin->cf_GetSize(plugin->user_data, &size);
      if (got != 0)
        SCTRL_LOG(ORVD_LOG_ERR, "[SCAN/%X] [%s] cf_GetSize(%d) error!", scan_id, result->path, got);
      else
        result->size = static_cast<uint64_t>(static_cast<int64_t>(size));
    }
    const unsigned long long size = result->size;
    if (size == 0) {
      result->result_code = SCTRL_RESULT_SKIPPED;
      SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] [%s] target_size(%llu) skip EZAPI scan:", scan_id, result->path, size);
    } else if (size > limit) {
      result->result_code = SCTRL_RESULT_SKIPPED;
      SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] [%s] target_size(%llu) > (%llu) skip EZAPI scan:", scan_id,
                result->path, size, static_cast<unsigned long long>(limit));
    } else {
      SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] [%s] target_size(%llu) do EZAPI scan:", scan_id, result->path, size);
      int excluded = 0;
      // Tested before the exclusion table, so a file in a barred network directory ends as
      // SCTRL_RESULT_SKIPPED even if an exclusion would also match it.
      if (profile->cfg_scan_network_directory == 0 && result->location == 2) {
        result->result_code = SCTRL_RESULT_SKIPPED;
        SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] (Network Directory) skip EZAPI scan: [%s]", scan_id, result->path);
      } else if ((excluded = file_in_exclude_table(plugin != nullptr ? plugin->user_data : nullptr, info,
                                                   result)) != 0) {
        // The table's non-zero answer is stored unchanged as the result code, and note_skip later
        // chooses the entry by it.
        result->result_code = excluded;
        SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] (Exclude table) skip EZAPI scan: [%s]", scan_id, result->path);
      } else {
        SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] do EZAPI scan: [%s]", scan_id, result->path);
        // Must come before the engine call, which gets the result but not the profile and so finds
        // the actions and hash settings there.
        copy_profile_actions(profile, result);
        SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] active scan %d = %d", scan_id, result->active_action_enable,
                  profile->active_action_enable);
        rc = am_engine_scanfile_local(plugin, engine, result->path, result);
      }
    }
  }
  // Has to run before the detection count is tested below, since it can add the entry that makes
  // the count non-zero.
  if (bookkeeping) note_skip(result);
  SCTRL_LOG(ORVD_LOG_DEBUG,
            "sctrl_do_scan() handle add_virus_info() & add_error_info() here! -- virus_found:%d, error_code:%d, "
            "nr_virus:%d, nr_error:%d\n",
            result->result_code, result->engine_error, result->nr_virus_info, result->nr_error_info);
  if (result->nr_virus_info > 0) {
    result->engine_type = SCTRL_DETECTED_ENGINE_TYPE;
    SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] YjEngineType: %d", scan_id, static_cast<int>(result->engine_type));
    // Without an instance there is no handle to query, so the version texts stay as they were,
    // though the engine type is still set.
    if (engine != nullptr) stamp_versions(engine, result);
  }
  // The profile belongs to this record and may be gone once the reference is dropped, so nothing
  // may read it from here on. The log line prints only the record's address and the id saved in
  // the result.
  int32_t refs = am_config_info_ref_dec(info);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] <--sctrl_do_scan(%p, id:%d, ref:%d) return %d", scan_id,
            static_cast<void *>(info), result->config_id, refs, rc);
  return rc;
}

}  // extern "C"
