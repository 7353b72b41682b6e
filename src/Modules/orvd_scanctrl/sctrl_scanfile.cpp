// One file through one configured engine instance: the child handle, the
// content checks, the engine scan, the result code, the archive decision and
// the actions; and the timing record of a scan.
#include "sctrl_scanfile.h"

#include <string.h>

#include "sctrl_action.h"
#include "sctrl_callbacks.h"
#include "sctrl_content.h"
#include "sctrl_log.h"
#include "sctrl_result_lists.h"

namespace {

const char *text_of(const char *text) { return text != nullptr ? text : ""; }

// Code 2: what the detections ask of the file itself.
enum class Ending { kTakeActions, kNoFileAction };

// An archive whose detections were handled member by member needs no
// action on the whole file, unless something inside could not be handled.
Ending archive_decision(orvd_scan_result *r) {
  // The conditions below are tried in order and the first match decides. With nr_virus 3,
  // nr_virus_acted 3 and nr_error 1 the whole file goes to quarantine; with the error, quarantine
  // and deny counters all 0, the same detections give CLEAN and the file itself is left alone.
  const char *skip = "SKIP ";
  Ending ending = Ending::kNoFileAction;
  if (r->nr_error > 0 || r->nr_action_error > 0 || r->nr_action_quarantine > 0) {
    r->action_1st = SCTRL_ACTION_QUARANTINE;
    r->action_2nd = SCTRL_ACTION_DENY;
    ending = Ending::kTakeActions;
  } else if (r->nr_action_deny > 0) {
    r->action_1st = SCTRL_ACTION_DENY;
  } else if (r->nr_virus_acted == r->nr_virus) {
    r->action_1st = SCTRL_ACTION_CLEAN;
  } else if (r->nr_virus_in_compressed_file == 0) {
    // No detection was counted inside a compressed file, so action_1st and action_2nd keep the
    // values they came in with and are run on the file.
    ending = Ending::kTakeActions;
  } else {
    r->action_1st = SCTRL_ACTION_PASS;
  }
  // Without a file action nothing later fills in action_1st_result, so it is set to 0 here.
  if (ending == Ending::kTakeActions) skip = "";
  else r->action_1st_result = 0;
  SCTRL_LOG(ORVD_LOG_INFO,
            "%s[SCAN/%X] sctrl_engine_take_action_local(%d,%d) for compressed file nr_error(%d), "
            "nr_action_error(%d), nr_virus(%d/%d), nr_virus_in_compressed_file(%d), "
            "nr_action_deny(%d) nr_action_quarantine(%d)",
            skip, r->scan_id, r->action_1st, r->action_2nd, r->nr_error, r->nr_action_error,
            r->nr_virus_acted, r->nr_virus, r->nr_virus_in_compressed_file, r->nr_action_deny,
            r->nr_action_quarantine);
  return ending;
}

// Every detection a "PACP_" name: the file is only reported as skipped.
void pacp_override(orvd_scan_result *r) {
  // Code 8 reaches the default case of the switch in am_engine_scanfile_local, so no action runs
  // and the caller gets SCTRL_SCANFILE_FAILED.
  r->result_code = 8;
  r->action_1st = SCTRL_ACTION_PASS;
  r->action_2nd = SCTRL_ACTION_NONE;
  orvd_event_free_virus_info(r);
  SCTRL_LOG(ORVD_LOG_DEBUG, "Overwrite PACP file virus_found to %d, actions to (%d/%d), target=%s",
            r->result_code, r->action_1st, r->action_2nd, text_of(r->path));
}

// Reduces the scan's counters and the engine's code to one result code. Detections outrank a
// failed scan, and a failed scan outranks unscannable content. With scan_rc -5 and nr_virus 2, the
// code is 2 if nr_pacp is 1 and 8 if nr_pacp is 2; with nr_virus 0 it is 3.
void settle_result_code(orvd_scan_result *r, int scan_rc) {
  const bool only_pacp = r->nr_virus > 0 && r->nr_virus == r->nr_pacp;
  if (scan_rc != 0) {
    if (r->nr_virus == 0) {
      r->result_code = 3;
      // An error already recorded during the scan is kept; the engine's return code only fills an
      // empty field.
      if (r->engine_error == 0) r->engine_error = scan_rc;
      sctrl_scan_add_virus_info(r, nullptr, nullptr, 3, SCTRL_MALWARE_TYPE_OTHER);
    } else if (only_pacp) {
      pacp_override(r);
    } else {
      r->result_code = 2;
    }
  } else if (r->nr_virus > 0) {
    if (only_pacp)
      pacp_override(r);
    else
      r->result_code = 2;
  } else if (r->nr_unscannable > 0) {
    r->result_code = 4;
    sctrl_scan_add_virus_info(r, nullptr, nullptr, 4, SCTRL_MALWARE_TYPE_OTHER);
  } else if (r->result_code == 0) {
    // Only an undecided result becomes 1, so a code set earlier, as by the content checks,
    // survives.
    r->result_code = 1;
  }
}

bool wants_hashes(const orvd_scan_result *r) { return r->hash_config.hashValueCalEnabled != 0; }

// Gives 0.0 when there is no record or no timer, so callers can subtract readings without testing
// for a timer; the differences then come out as 0.
double elapsed(const am_time_info *info) {
  return info != nullptr && info->timer != nullptr ? g_timer_elapsed(info->timer, nullptr) : 0.0;
}

// Takes the engine lock itself, so it is for callers that do not already hold it.
void quit_child(EZHANDLE child) {
  EngineLock lock;
  EZQuit(child);
}

}  // namespace

extern "C" {

// The zeroing allocation starts all times at 0. A record without a timer is still returned,
// because elapsed() copes with one.
am_time_info *am_time_info_new(void) {
  am_time_info *info = static_cast<am_time_info *>(g_try_malloc0(sizeof(am_time_info)));
  if (info == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "g_new0() fail.");
    return nullptr;
  }
  info->timer = g_timer_new();
  if (info->timer == nullptr) SCTRL_LOG(ORVD_LOG_ERR, "g_timer_new() fail.");
  return info;
}

void am_time_info_delete(am_time_info *info) {
  if (info == nullptr) return;
  if (info->timer != nullptr) g_timer_destroy(info->timer);
  g_free(info);
}

// total_time is printed as found in the record; am_engine_scanfile_local fills in only the other
// two times.
void am_time_info_show(int scan_id, const am_time_info *info, const char *path) {
  if (info == nullptr) return;
  SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN] (%d) time:(%.04f %.04f)/ %.04f %s", scan_id, info->scan_time,
            info->action_time, info->total_time, text_of(path));
}

int am_engine_scanfile_local(EZIOPlugIn *plugin, scanctrl_am_engine_t *engine, const char * /*path*/,
                             orvd_scan_result *result) {
  if (engine == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "sctrl_enginfo_scanfile_local(): enginfo is NULL.");
    return SCTRL_SCANFILE_FAILED;
  }
  if (result == nullptr) return SCTRL_SCANFILE_FAILED;
  EZHANDLE child = 0;
  {
    // The lock covers creating the child and attaching its patterns, and ends with this block, so
    // the scan itself runs without it.
    EngineLock lock;
    int rc = EZInit(0, "ORV", engine->handle, &child);
    if (rc < 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s%d", "sctrl_engine_scanfile_local(): EZIinit() failed. error code: ",
                rc);
      return SCTRL_SCANFILE_FAILED;
    }
    rc = EZReadVirusPattern(child, engine->handle, nullptr, nullptr);
    if (rc != 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s%d",
                "sctrl_engine_scanfile_local(): EZReadVirusPattern() failed. error code: ", rc);
      // The lock is already held here, so the child is closed directly instead of through
      // quit_child, which would take it again.
      EZQuit(child);
      return SCTRL_SCANFILE_FAILED;
    }
  }

  am_time_info *timing = static_cast<am_time_info *>(result->time_info);
  double mark = 0.0;
  if (timing != nullptr) {
    timing->scan_time = 0.0;
    timing->action_time = 0.0;
    // The timer may have been running since before this call, so times are measured as differences
    // from this reading.
    mark = elapsed(timing);
  }

  // This lives on the stack and is handed to the engine by address, so it is valid only until this
  // function returns.
  sctrl_scan_user_data user_data = {result, plugin};
  int scan_rc = 0;
  if (plugin != nullptr) {
    EZRESOURCE *resource = nullptr;
    scan_rc = EZOpenResource(plugin, EZ_RESOURCE_PLUGIN, EZ_MODE_READ_WRITE, 0, 0, &resource);
    if (scan_rc != 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s%d",
                "sctrl_engine_scanfile_local(): EZScanResource() failed. error code: ", scan_rc);
    } else {
      // The content checks come first and can settle the result. A nonzero result_code skips the
      // engine scan, leaving scan_rc at 0 and engine_scanned untouched.
      am_engine_scan_content(child, plugin, result);
      if (result->result_code == 0) {
        const EZSCANRESOURCE target = {result->path, result->path, resource, EZ_RESOURCE_PLUGIN};
        scan_rc = EZScanResource(child, &target, &user_data);
        result->engine_scanned = 1;
      }
      EZCloseResource(resource);
    }
  } else {
    const EZSCANRESOURCE target = {result->path, result->path, nullptr, 0};
    scan_rc = EZScanResource(child, &target, &user_data);
    result->engine_scanned = 1;
  }

  // This must come before the switch, which relies on the final code. A failed EZOpenResource also
  // arrives here through scan_rc and, with no detections, becomes code 3.
  settle_result_code(result, scan_rc);

  if (timing != nullptr) {
    double now = elapsed(timing);
    // With readings of 0.5 before the scan, 2.0 here and 2.25 at the end, scan_time is 1.5 and
    // action_time 0.25. Opening the resource and the content checks count as scan time.
    timing->scan_time = now - mark;
    mark = now;
  }

  int ret = SCTRL_SCANFILE_FAILED;
  switch (result->result_code) {
    case 1:
      ret = 0;
      break;
    case 2: {
      // Hashes are taken before any action, since an action may change or remove the file.
      if (wants_hashes(result)) sctrl_engine_hash_file(plugin, result);
      Ending ending = Ending::kTakeActions;
      // Only a result with a compression layer limit above 0 and virus_found at 1 is judged as an
      // archive; otherwise the actions run directly.
      if (result->max_compress_layer > 0 && result->virus_found == 1)
        ending = archive_decision(result);
      if (ending == Ending::kTakeActions) {
        int rc = sctrl_engine_take_action_local(plugin, child, result);
        SCTRL_LOG(ORVD_LOG_WARNING, "[SCAN] %ssctrl_engine_take_action_local(%d(%d),%d(%d)) ret=%d(%d)",
                  "", result->action_1st, result->action_1st_result, result->action_2nd,
                  result->action_2nd_result, rc, result->engine_error);
        // The outcome of the actions is only logged and left in the result's fields; the return
        // value is 0 even when rc reports a failure.
        ret = 0;
      } else {
        // This can be nonzero, because code 2 is also given when the engine failed after finding
        // something.
        ret = scan_rc;
      }
      break;
    }
    case 3:
      result->action_1st = SCTRL_ACTION_PASS;
      result->action_2nd = SCTRL_ACTION_PASS;
      SCTRL_LOG(ORVD_LOG_WARNING, "[SCAN] %sscan error - ret=%d(%d)", "", scan_rc,
                result->engine_error);
      ret = scan_rc;
      break;
    case 4: {
      if (wants_hashes(result)) sctrl_engine_hash_file(plugin, result);
      // Unscannable content has its own configured action, action_other, which replaces the first
      // action; the second is always PASS.
      result->action_1st = result->action_other;
      result->action_2nd = SCTRL_ACTION_PASS;
      int rc = sctrl_engine_take_action_local(plugin, child, result);
      if (result->action_1st == SCTRL_ACTION_PASS)
        SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN] %ssctrl_engine_take_action_local(other_action=%d(%d)) ret=%d(%d)",
                  "", result->action_1st, result->action_1st_result, rc, result->engine_error);
      else
        SCTRL_LOG(ORVD_LOG_WARNING,
                  "[SCAN] %ssctrl_engine_take_action_local(other_action=%d(%d)) ret=%d(%d)", "",
                  result->action_1st, result->action_1st_result, rc, result->engine_error);
      ret = 0;
      break;
    }
    default:
      ret = SCTRL_SCANFILE_FAILED;
      break;
  }

  if (timing != nullptr) timing->action_time = elapsed(timing) - mark;
  // The child is closed only now because the actions above still use it.
  quit_child(child);
  SCTRL_LOG(ORVD_LOG_INFO, "am_engine_scanfile_local() << ret:%d\n", ret);
  return ret;
}

}  // extern "C"
