// The content checks before the engine scan, the file-type query through
// the file-metadata library and the file hashes after a detection.
#include "sctrl_content.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "pexlor_util.h"
#include "sctrl_ac_bridge.h"
#include "sctrl_callbacks.h"
#include "sctrl_config_mgr.h"
#include "sctrl_exclusion.h"
#include "sctrl_hashes.h"
#include "sctrl_log.h"
#include "sctrl_result_lists.h"

namespace {

const char *text_of(const char *text) { return text != nullptr ? text : ""; }

// A pinned profile's MIME lists, each later rule overriding an earlier one.
int mime_list_code(const scanctrl_am_config_info_t *info, const char *mime, int code) {
  // A NULL list is skipped, so a missing Process list admits every type, while a present one
  // excludes whatever it does not match. For a type that is absent from the Process list but on
  // the block list, the code goes to 10 here and ends at 11.
  if (info->mime_typelist_Process_array != nullptr &&
      !scanctrl_mime_type_matching(mime, info->mime_typelist_Process_array))
    code = SCTRL_RC_MIME_EXCLUDED;
  if (info->mime_typelist_ProcessExclude_array != nullptr &&
      scanctrl_mime_type_matching(mime, info->mime_typelist_ProcessExclude_array))
    code = SCTRL_RC_MIME_EXCLUDED;
  if (info->mime_typelist_ProcessBlock_array != nullptr &&
      scanctrl_mime_type_matching(mime, info->mime_typelist_ProcessBlock_array))
    code = SCTRL_RC_MIME_BLOCKED;
  return code;
}

}  // namespace

extern "C" {

// The data type must be refreshed first, because the object information below is built from
// data_type and data_subtype. The return value of that step is not used: when no type could be
// read, both fields hold -2 and the remaining checks still run with them.
int am_engine_scan_content(EZHANDLE child, EZIOPlugIn *plugin, orvd_scan_result *result) {
  if (result == nullptr) return 0;
  am_engine_check_mime_type(child, plugin, result);
  orvd_scan_object_info *node = nullptr;
  int mismatch = 0;
  // The MIME check takes precedence when both flags are set. The other branch records the same
  // object information but never changes the result code.
  if ((result->flags & SCTRL_SCAN_MIME_CHECK) != 0) {
    node = sctrl_scan_add_object_info(result, nullptr, result->extension, result->data_type,
                                      result->data_subtype, &mismatch);
    // A blocked mismatch ends the classification at 13 and the MIME lists are not consulted.
    // Without the block flag a mismatch is only logged, and the lists still decide.
    if (mismatch && (result->flags & SCTRL_SCAN_BLOCK_UNSUITABLE) != 0) {
      sctrl_scan_add_virus_info(result, nullptr, "QV_BLOCK_UNSUITABLE_EXTENSION",
                                SCTRL_RC_UNSUITABLE_EXTENSION, SCTRL_MALWARE_TYPE_BLOCKED);
      result->result_code = SCTRL_RC_UNSUITABLE_EXTENSION;
    } else if (node != nullptr && node->mime_type != nullptr && result->config_ref != nullptr) {
      // The current code goes in as the starting value, so a type that no list rule touches keeps
      // it.
      result->result_code = mime_list_code(
          static_cast<const scanctrl_am_config_info_t *>(result->config_ref), node->mime_type,
          result->result_code);
    }
    if (node != nullptr && node->mime_type != nullptr)
      SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_scanfile_local() - dt_type(%d,%d),mime_type(%s),mismatch(%d)\n",
                result->data_type, result->data_subtype, node->mime_type, mismatch);
    else
      SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_scanfile_local() - dt_type(%d,%d),mismatch(%d)\n",
                result->data_type, result->data_subtype, mismatch);
  } else if ((result->flags & SCTRL_SCAN_OBJECT_INFO) != 0) {
    node = sctrl_scan_add_object_info(result, nullptr, result->extension, result->data_type,
                                      result->data_subtype, &mismatch);
    SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_scanfile_local() - dt_type(%d,%d),mime_mismatch(%d)\n",
              result->data_type, result->data_subtype, mismatch);
  }
  // The result holds its own copy of the string, released with free to pair with strdup. The old
  // value is dropped only once the copy exists, so running out of memory keeps the previous type.
  if (node != nullptr && node->mime_type != nullptr) {
    char *copy = strdup(node->mime_type);
    if (copy != nullptr) {
      if (result->mime_type != nullptr) {
        SCTRL_LOG(ORVD_LOG_NOTICE,
                  "am_engine_scanfile_local() - releasing mime_type(%s) which was allocated previously\n",
                  result->mime_type);
        free(result->mime_type);
      }
      result->mime_type = copy;
    }
  }
  // A file already excluded or blocked, or one that arrived with a non-zero code, skips the
  // active-content scan.
  if (result->result_code == 0 && (result->flags & SCTRL_SCAN_ACTIVE_CONTENT) != 0)
    return am_engine_scan_active_content(plugin, result);
  return result->result_code;
}

int am_engine_pexlor_filetype_query(EZHANDLE context, EZIOPlugIn *plugin, orvd_scan_result *result,
                                    const char *name, int flag, int *type, int *subtype) {
  // Running out of memory is turned into a return code here, so callers of this C function handle
  // it like any other failed query.
  try {
    PexlorUtil pexlor;
    MetaUtilUserData_t user_data = {plugin, &context};
    pexlor.SetPrivateUserData(user_data);
    MetaUtilQueryOption_t option;
    // Fields not assigned below stay zero, including size and mtime when there is no result to
    // take them from.
    memset(&option, 0, sizeof option);
    option.query_kinds = PEXLOR_QUERY_FILE_TYPE;
    option.mode = (uint32_t)flag;
    option.caller = result;
    option.name = name;
    if (result != nullptr) {
      option.size = result->size;
      option.mtime = result->mtime;
    }
    pexlor.SetQueryOption(option);
    int rc = pexlor.QueryMeta();
    if (rc != 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "QueryMeta failed: %d path=%s", rc, text_of(name));
      return rc;
    }
    // The library writes into locals first, so a failing GetFileType cannot disturb the values the
    // caller preset.
    int found_type = 0;
    int found_subtype = 0;
    rc = pexlor.GetFileType(&found_type, &found_subtype);
    if (rc != 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "GetFileType failed: %d path=%s", rc, text_of(name));
      return rc;
    }
    if (type != nullptr) *type = found_type;
    if (subtype != nullptr) *subtype = found_subtype;
    return 0;
  } catch (const std::bad_alloc &) {
    SCTRL_LOG(ORVD_LOG_ERR, "QueryMeta failed: %d path=%s", PEXLOR_NO_MEMORY, text_of(name));
    return PEXLOR_NO_MEMORY;
  }
}

void sctrl_engine_hash_file(EZIOPlugIn *plugin, orvd_scan_result *result) {
  if (result == nullptr) return;
  int rc = SctrlCalculateFileHashes(plugin, result);
  if (rc != 0)
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN/%X] calculate file hash failed: rc=%d, file=%s", result->scan_id,
              rc, text_of(result->path));
}

}  // extern "C"
