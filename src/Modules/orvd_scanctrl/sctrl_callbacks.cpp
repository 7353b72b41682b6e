// The engine callbacks around the detection handling: the dispatch of the
// process-file callback, engine errors, extracted archive members, embedded
// objects, the advanced file information and the archive path text.
#include "sctrl_callbacks.h"

#include <glib.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "orvd_hex.h"
#include "sctrl_content.h"
#include "sctrl_log.h"
#include "sctrl_module.h"
#include "sctrl_result_lists.h"

namespace {

// The callbacks' user data is a sctrl_scan_user_data. Null comes back both for null user data and
// for one without a result, so callers test just the returned pointer.
orvd_scan_result *result_of(void *user_data) {
  return user_data == nullptr ? nullptr : static_cast<sctrl_scan_user_data *>(user_data)->result;
}

const char *text_of(const char *text) { return text != nullptr ? text : ""; }

// Statuses the engine gives for objects it cannot look into.
bool unscannable_error(int32_t status) {
  // The answer picks the counter in sctrl_scan_error_callback: true adds to nr_unscannable, false
  // to nr_scan_error.
  switch (status) {
    case EZ_ERR_ENCRYPTED:
    case EZ_ERR_NOT_SUPPORTED:
    case EZ_ERR_LAYER_LIMIT:
    case EZ_ERR_SIZE_LIMIT:
    case EZ_ERR_COUNT_LIMIT:
    case EZ_ERR_CORRUPT_ARCHIVE:
      return true;
    default:
      return false;
  }
}

void dump_pfcb(const orvd_scan_result *result, const EZPFCB *pfcb, int time, int action) {
  if (!ORVD_LOG_ENABLED(ORVD_LOG_DEBUG)) return;
  SCTRL_LOG(ORVD_LOG_DEBUG,
            "[SCAN/%X] %s time=%d,action=%d,status[%d],FilePath[%s],Filename=[%s],"
            "CompressLayer=[%d],NewName=[%s]",
            result->scan_id, "dump_pfcb", time, action, pfcb->Status, text_of(pfcb->FilePath),
            text_of(pfcb->FileName), pfcb->CompressLayer, text_of(pfcb->NewName));
  // Clamped so that a depth above EZ_MAX_LAYER does not index past the per-layer arrays; 0 or less
  // skips the loop.
  const int layers = pfcb->CompressLayer < EZ_MAX_LAYER ? pfcb->CompressLayer : EZ_MAX_LAYER;
  for (int i = 0; i < layers; i++)
    SCTRL_LOG(ORVD_LOG_DEBUG,
              "[SCAN/%X] =>pfcb_NameInArchive[%d]=%s,pfcb_Type[%d]=%d,pfcb_SubType[%d]=%d\n",
              result->scan_id, i, text_of(pfcb->NameInArchive[i]), i, pfcb->Type[i], i,
              pfcb->SubType[i]);
}

// The text after the last "." of a name when that dot lies after the last
// separator, cut to 31 characters; empty when there is none.
std::string member_extension(const char *name) {
  // The last dot counts: "a/b.tar.gz" gives "gz". In "dir.d/file" the dot lies before the slash,
  // so the result is empty; both separators are tested because member names may use either.
  const char *dot = strrchr(name, '.');
  if (dot == nullptr) return "";
  const char *slash = strrchr(name, '/');
  const char *backslash = strrchr(name, '\\');
  if ((slash != nullptr && slash > dot) || (backslash != nullptr && backslash > dot)) return "";
  return std::string(dot + 1).substr(0, 31);
}

// An archive member read as a file-access plug-in, so that the metadata
// query types the member and not the file that holds it.
struct MemberPlugin {
  // user_data in the table is the EZRESOURCE itself, which the member_ functions cast back. The
  // resource is borrowed: nothing here closes it.
  EZIOPlugIn table;
  EZRESOURCE *resource;
};

int member_seek(void *user_data, int32_t offset, uint32_t *position, int32_t whence) {
  int64_t at = EZLseekResource(static_cast<EZRESOURCE *>(user_data), offset, whence);
  if (at < 0) return (int)at;
  if (position != nullptr) *position = (uint32_t)at;
  return 0;
}

int member_read(void *user_data, void *buffer, uint32_t length, uint32_t *count) {
  uint32_t total = 0;
  while (total < length) {
    uint32_t want = length - total;
    // EZReadResource counts in 16 bits, so a larger request is split: 100000 bytes are asked for
    // as 65535 and then 34465.
    if (want > 0xFFFFu) want = 0xFFFFu;
    uint16_t got = 0;
    int rc = EZReadResource(static_cast<EZRESOURCE *>(user_data), static_cast<char *>(buffer) + total,
                            (uint16_t)want, &got);
    if (rc != 0) return rc;
    if (got == 0) break;
    total += got;
  }
  if (count != nullptr) *count = total;
  return 0;
}

int member_size(void *user_data, int32_t *size) {
  EZRESOURCE *resource = static_cast<EZRESOURCE *>(user_data);
  // Measures by seeking to the end, which leaves the position there; a caller has to seek back
  // before it reads.
  int64_t end = EZLseekResource(resource, 0, SEEK_END);
  if (end < 0) return (int)end;
  // The plug-in's size is a signed 32-bit value; a larger member is reported as INT32_MAX instead
  // of wrapping to a negative size.
  if (end > INT32_MAX) end = INT32_MAX;
  *size = (int32_t)end;
  return 0;
}

void member_plugin_init(MemberPlugin *member, EZRESOURCE *resource) {
  // Zeroing leaves the operations not set below null: the table can measure, seek and read, and
  // whoever receives it must call nothing else.
  memset(member, 0, sizeof *member);
  member->resource = resource;
  member->table.user_data = resource;
  member->table.cf_GetSize = member_size;
  member->table.cf_Seek = member_seek;
  member->table.cf_Read = member_read;
}

}  // namespace

extern "C" {

// buffer must hold SCTRL_ARCHIVE_PATH_SIZE bytes. With CompressLayer 3, names "a.zip" and "b.zip"
// at indexes 1 and 2 and FileName "c.txt", the result is "(a.zip(b.zip(c.txt)))"; the short form
// gives "(c.txt)". Index 0 is left out. No archive layer gives an empty text and 0.
int sctrl_format_archive_path(const EZPFCB *pfcb, char *buffer, int short_form) {
  if (buffer == nullptr) return 0;
  buffer[0] = '\0';
  if (pfcb == nullptr || pfcb->CompressLayer <= 0) return 0;
  // Keeps the NameInArchive indexes in range. The depth is at least 1 here, so layer - 1 below
  // cannot wrap when it is cast to size_t.
  const int layer = pfcb->CompressLayer < EZ_MAX_LAYER ? pfcb->CompressLayer : EZ_MAX_LAYER - 1;
  std::string text;
  if (!short_form) {
    for (int i = 1; i < layer; i++) {
      text += '(';
      text += text_of(pfcb->NameInArchive[i]);
    }
  }
  text += '(';
  text += text_of(pfcb->FileName);
  text += ')';
  if (!short_form) text.append((size_t)(layer - 1), ')');
  // g_strlcpy returns the full source length, so a value of the buffer size or more means the text
  // was cut. The return value is the number of characters actually in the buffer.
  return (int)g_strlcpy(buffer, text.c_str(), SCTRL_ARCHIVE_PATH_SIZE) >= SCTRL_ARCHIVE_PATH_SIZE
             ? SCTRL_ARCHIVE_PATH_SIZE - 1
             : (int)text.size();
}

int sctrl_process_file(EZHANDLE context, EZPFCB *pfcb, int time, int *action) {
  if (pfcb == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "%s: pfcb NULL", __func__);
    return 0;
  }
  orvd_scan_result *result = result_of(pfcb->UserData);
  if (result == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "%s: sresult NULL", __func__);
    return 0;
  }
  const int action_in = action != nullptr ? *action : 0;
  SCTRL_LOG(ORVD_LOG_DEBUG,
            "[SCAN/%X] time=%d, action=%d,status[%d],Filename=[%s],CompressLayer=[%d],NewName=[%s]",
            result->scan_id, time, action_in, pfcb->Status, text_of(pfcb->FileName),
            pfcb->CompressLayer, text_of(pfcb->NewName));
  dump_pfcb(result, pfcb, time, action_in);
  if (pfcb->Status == EZ_ERR_ZIP_CRC) {
    // The member's data was read all the same: what the engine found in it
    // stands, the checksum alone is no finding.
    SCTRL_LOG(ORVD_LOG_INFO,
              "Filename=[%s] ZIP CRC error encountered. Changing status to EZ_RC_NO_ERROR and "
              "setting action to -1",
              text_of(pfcb->FileName));
    // Must come before the dispatch: the -1 sends an EZ_TIME_OBJECT call to sctrl_scan_callback
    // instead of sctrl_scan_error_callback, so the mismatch is not counted as a scan error.
    pfcb->Status = EZ_RC_NO_ERROR;
    if (action != nullptr) *action = -1;
  }
  switch (time) {
    case EZ_TIME_FIRST_ACTION:
      return sctrl_action_callback(context, pfcb, action);
    case EZ_TIME_SECOND_ACTION:
      return sctrl_action2_callback(context, pfcb, action);
    case EZ_TIME_OBJECT:
      // At this time -1 in *action selects the detection handling; another value, or no action
      // pointer, is handled as an engine error.
      if (action != nullptr && *action == -1) return sctrl_scan_callback(context, pfcb, action);
      return sctrl_scan_error_callback(context, pfcb);
    default:
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s time:%d", __func__, time);
      return 0;
  }
}

int sctrl_scan_error_callback(EZHANDLE /*context*/, EZPFCB *pfcb) {
  orvd_scan_result *result = pfcb != nullptr ? result_of(pfcb->UserData) : nullptr;
  if (result == nullptr) return 0;
  // Only archive members are listed, and only when the flag asks for it; engine_error and the
  // counters below are updated either way.
  if (pfcb->CompressLayer > 0 && (result->flags & SCTRL_SCAN_ARCHIVE_ERRORS) != 0) {
    char path[SCTRL_ARCHIVE_PATH_SIZE];
    int length = sctrl_format_archive_path(
        pfcb, path, (result->flags & SCTRL_SCAN_SHORT_ARCHIVE_PATH) != 0);
    sctrl_scan_add_error_info(result, length > 0 ? path : nullptr, pfcb->Status);
  }
  // The latest error overwrites the one before, while the counters add up: after two failed
  // members engine_error describes the second only.
  result->engine_error = pfcb->Status;
  if (unscannable_error(pfcb->Status)) {
    result->nr_unscannable++;
    SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN/%d] scan error(unscanable). file: %s (%s) (%d)",
              (int)result->scan_id, text_of(result->path), text_of(pfcb->FileName), pfcb->Status);
  } else {
    result->nr_scan_error++;
    SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN] %ssctrl_scan_error_callback(): scan error. file: %s (%s) (%d)",
              "", text_of(result->path), text_of(pfcb->FileName), pfcb->Status);
  }
  return 0;
}

int sctrl_pre_exact_arch(EZHANDLE /*context*/, const char *path, const char *archive_name,
                         void *user_data) {
  orvd_scan_result *result = result_of(user_data);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%d] path=[%s] archivename=[%s]",
            result != nullptr ? (int)result->scan_id : 0, text_of(path), text_of(archive_name));
  return 0;
}

int sctrl_post_exact_arch(EZHANDLE context, EZRESOURCE *resource, void *user_data) {
  if (resource == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "%s: NULL Res", __func__);
    return 0;
  }
  orvd_scan_result *result = result_of(user_data);
  if (result == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "%s: NULL sresult", __func__);
    return 0;
  }
  if ((result->flags & SCTRL_SCAN_OBJECT_INFO) == 0) return 0;
  const char *name = text_of(resource->r_Name);
  // -1 for both means not typed, and is what the type check below starts from when no source gives
  // an answer.
  int type = -1;
  int subtype = -1;
  MemberPlugin member;
  member_plugin_init(&member, resource);
  // Sources in order: the type the engine already put in the handle, then the metadata query when
  // its cache is enabled, then a direct engine detection. A handle type of -1 means no type has
  // been settled yet.
  if (resource->r_Handle != nullptr && resource->r_Handle->Type != -1) {
    type = resource->r_Handle->Type;
    subtype = resource->r_Handle->SubType;
  } else if (sctrl_filetype_cache_enable) {
    // The return code is not needed: a failed query leaves type and subtype at -1. member lives on
    // this stack frame, so its table is valid only during this callback.
    am_engine_pexlor_filetype_query(context, &member.table, result, name, SCTRL_FILETYPE_QUERY_MEMBER,
                                    &type, &subtype);
  } else if (resource->r_Handle != nullptr) {
    int rc = EZDataTypeFD(context, resource);
    if (rc < 0) {
      SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%d] EZDataTypeFD() = %d Failed: RESOURCE[%s][%d]: dt(%d,%d)",
                (int)result->scan_id, rc, name, resource->r_Type, type, subtype);
    } else if (resource->r_Handle != nullptr) {
      // EZDataTypeFD reports through r_Handle, so the pair is read from there after the call, once
      // the pointer has been tested again.
      type = resource->r_Handle->Type;
      subtype = resource->r_Handle->SubType;
    }
  } else {
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%d] RESOURCE[%s(%d)]: no r_Handle", (int)result->scan_id, name,
              resource->r_Type);
  }
  const std::string extension = member_extension(name);
  // Type 5 covers COM programs; any other name with it is no program the
  // data-type table can place.
  if (type == 5 && strcasecmp(extension.c_str(), "com") != 0) {
    // For example "tool.com" keeps type 5, while "tool.bin" or a name without extension is
    // recorded as (-1,11). The test ignores case.
    type = -1;
    subtype = 11;
  }
  sctrl_scan_add_object_info(result, name, extension.empty() ? nullptr : extension.c_str(), type,
                             subtype, nullptr);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%d] RESOURCE[%s][%d]: dt(%d,%d)", (int)result->scan_id, name,
            resource->r_Type, type, subtype);
  return 0;
}

int sctrl_process_ole_embed(EZHANDLE /*context*/, EZOLEEMBEDINFO *info, void *user_data) {
  orvd_scan_result *result = result_of(user_data);
  if (result == nullptr) return 0;
  if (info == nullptr) {
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] sctrl_process_ole_embed(%d) oei=NULL", result->scan_id,
              0);
    return 0;
  }
  const EZRESOURCE *resource = info->Resource;
  if ((result->flags & SCTRL_SCAN_OLE_JS) != 0 && resource != nullptr &&
      resource->r_Name != nullptr) {
    const char *dot = strrchr(resource->r_Name, '.');
    // The last dot and the text after it must be ".js" in upper or lower case: "Run.JS" matches,
    // "run.js.txt" does not.
    if (dot != nullptr && strcasecmp(dot, ".js") == 0) {
      // Set on the result itself, so the code stands even if the detection list takes no further
      // entry.
      result->result_code = 12;
      sctrl_scan_add_virus_info(result, nullptr, "QV_ACTIVE_CONTENT_JAVASCRIPT_OLE_EMBED", 12,
                                SCTRL_MALWARE_TYPE_ACTIVE_CONTENT);
    }
  }
  if (resource != nullptr)
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] sctrl_process_ole_embed(%d) Layer=[%d] RType[%d] DType[%d,%d]",
              result->scan_id, 1, info->Layer, info->ResourceType, info->DataType,
              info->DataSubType);
  else
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] sctrl_process_ole_embed(%d) Layer=[%d] RType[none] DType[%d,%d]",
              result->scan_id, 1, info->Layer, info->DataType, info->DataSubType);
  return 0;
}

int sctrl_adv_file_info_callback(EZHANDLE /*context*/, const EZAFIHEADER *chain, void *user_data) {
  orvd_scan_result *result = result_of(user_data);
  const uint32_t scan_id = result != nullptr ? result->scan_id : 0;
  // Data and size are checked before a record is cast, and one too short for its type is passed
  // over without ending the walk. A null result is tolerated: records are logged as scan 0 and
  // nothing is stored.
  for (const EZAFIHEADER *h = chain; h != nullptr; h = h->Next) {
    const void *data = h->Data;
    switch (h->Id) {
      case EZ_AFI_BASIC: {
        if (data != nullptr && h->DataSize >= sizeof(EZAFIBASIC)) {
          const EZAFIBASIC *basic = static_cast<const EZAFIBASIC *>(data);
          SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] AFI basic information: dt(%d,%d) size=%lld", scan_id,
                    basic->DataType, basic->DataSubType, (long long)basic->FileSize);
        }
        break;
      }
      case EZ_AFI_PATTERN_IDS: {
        const uint32_t *ids = static_cast<const uint32_t *>(data);
        // Integer division drops an incomplete last id: 10 bytes give 2 ids.
        for (uint32_t i = 0; ids != nullptr && i < h->DataSize / sizeof(uint32_t); i++)
          SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] AFI pattern id[%u]=%u", scan_id, i, ids[i]);
        break;
      }
      case EZ_AFI_LAYER_BEGIN:
      case EZ_AFI_LAYER_END:
        if (data != nullptr && h->DataSize >= sizeof(int32_t))
          SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] AFI layer %s: %d", scan_id,
                    h->Id == EZ_AFI_LAYER_BEGIN ? "begin" : "end",
                    *static_cast<const int32_t *>(data));
        break;
      case EZ_AFI_SHA1:
        if (data != nullptr && h->DataSize >= 20) {
          // Two hex digits for each of the 20 bytes plus the terminator.
          char hex[41];
          hash_binary_to_string(static_cast<const unsigned char *>(data), hex, 20, 0);
          SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] AFI SHA1=%s", scan_id, hex);
        }
        break;
      case EZ_AFI_RULE_MATCHED:
        // DataSize bounds the printed text, so the rule need not be zero-terminated.
        if (data != nullptr && h->DataSize > 0)
          SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] AFI rule matched: %.*s", scan_id, (int)h->DataSize,
                    static_cast<const char *>(data));
        break;
      case EZ_AFI_QHVT:
        if (data != nullptr && h->DataSize >= sizeof(EZAFIQHVT)) {
          const EZAFIQHVT *qhvt = static_cast<const EZAFIQHVT *>(data);
          char hex[41];
          hash_binary_to_string(qhvt->Sha1, hex, 20, 0);
          SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] AFI QHVT FilterCRC=0x%.8X SHA1=%s", scan_id,
                    qhvt->FilterCRC, hex);
        }
        break;
      case EZ_AFI_PASSWORD: {
        if (data == nullptr || h->DataSize < sizeof(EZAFIPASSWORD)) break;
        const bool protected_file = static_cast<const EZAFIPASSWORD *>(data)->Protected != 0;
        SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] AFI %s", scan_id,
                  protected_file ? "password protected" : "not password protected");
        // A protected OLE2 document cannot be looked into.
        if (protected_file && result != nullptr && result->data_type == 1 &&
            result->data_subtype == 6 && result->engine_error == 0) {
          // An earlier error is kept: with engine_error already set, the password adds neither a
          // new code nor another count. The (1,6) test reads the result's own data type, which
          // therefore has to be settled before this callback runs.
          result->engine_error = EZ_ERR_ENCRYPTED;
          result->nr_unscannable++;
        }
        break;
      }
      default:
        SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] Unexpected AFI ID=%d", (int)h->Id);
        break;
    }
  }
  return 0;
}

}  // extern "C"
