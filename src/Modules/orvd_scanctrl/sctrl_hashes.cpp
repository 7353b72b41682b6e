/*
 * Fills a scan result with the MD5, SHA-1 and SHA-256 values of its file. SctrlHashSetConfig has
 * to run first, because both calculation entry points compare the file size with the limit it
 * stores. They meet in _SctrlCalculateFileHashes, which leaves out the kinds already marked in
 * hash_bits, allocates the missing buffers, runs one metadata query and copies the values out
 * through a table of getters. The buffers and hash_bits live on between calls, and a kind's bit is
 * set only when all its values have been read.
 */
#include "sctrl_hashes.h"

#include <stdlib.h>

#include <initializer_list>

#include "orvd_globals.h"
#include "pexlor_util.h"
#include "sctrl_log.h"

namespace {

/* Option mode of a hash query. */
constexpr uint32_t kHashQueryMode = 3;

// Gives the log calls an empty text for a null path, since a null pointer must not reach a %s
// conversion.
const char *path_of(const orvd_scan_result *result) {
  return result->path != nullptr ? result->path : "";
}

/* Allocates a zeroed buffer where none is; logs and fails when memory runs
 * out. */
template <typename T>
bool ensure_buffer(T *&buffer, size_t size, const char *what, const orvd_scan_result *result) {
  // A buffer left by an earlier call is reused, so a retry after a failure neither leaks it nor
  // allocates it twice.
  if (buffer == nullptr) buffer = static_cast<T *>(calloc(1, size));
  if (buffer != nullptr) return true;
  SCTRL_LOG(ORVD_LOG_ERR, "[SCAN/%X] Allocate %s failed: file=%s", result->scan_id, what,
            path_of(result));
  return false;
}

template <typename T>
void free_buffer(T *&buffer) {
  // The pointer is cleared as well, so that ensure_buffer allocates afresh on a later calculation
  // instead of handing out freed memory.
  free(buffer);
  buffer = nullptr;
}

// The string sizes are two hex digits per digest byte plus the terminator: 16 bytes give 33, 20
// give 41 and 32 give 65; the raw SHA-1 buffers hold the bare 20 bytes. When one allocation fails,
// the buffers made before it stay in the result with their hash_bits clear.
bool allocate_buffers(orvd_scan_result *r, uint32_t to_compute) {
  if ((to_compute & SCTRL_HASH_MD5) && !ensure_buffer(r->file_md5, 33, "MD5 hash string", r))
    return false;
  if ((to_compute & SCTRL_HASH_SHA1) &&
      (!ensure_buffer(r->file_sha1, 41, "file SHA1 hash string", r) ||
       !ensure_buffer(r->path_sha1, 41, "file path SHA1 hash string", r) ||
       !ensure_buffer(r->file_sha1_raw, 20, "file SHA1 hash binary", r) ||
       !ensure_buffer(r->path_sha1_raw, 20, "file path SHA1 hash binary", r)))
    return false;
  if ((to_compute & SCTRL_HASH_SHA256) && !ensure_buffer(r->file_sha256, 65, "SHA256 hash string", r))
    return false;
  return true;
}

/* One value the library hands out, copied into its buffer of the result. */
struct HashGetter {
  uint32_t kind;
  const char *name;
  // Returns 0 on success. The length each getter passes must equal the size allocate_buffers gave
  // that buffer.
  int (*get)(const PexlorUtil &pexlor, orvd_scan_result *r);
};

/* In the order they are read; a kind's bit is set once all its values are in. */
const HashGetter kHashGetters[] = {
    {SCTRL_HASH_MD5, "GetFileMD5String",
     [](const PexlorUtil &p, orvd_scan_result *r) { return p.GetFileMD5String(r->file_md5, 33); }},
    {SCTRL_HASH_SHA1, "GetFileSHA1",
     [](const PexlorUtil &p, orvd_scan_result *r) { return p.GetFileSHA1(r->file_sha1_raw, 20); }},
    {SCTRL_HASH_SHA1, "GetFilePathSHA1",
     [](const PexlorUtil &p, orvd_scan_result *r) { return p.GetFilePathSHA1(r->path_sha1_raw, 20); }},
    {SCTRL_HASH_SHA1, "GetFileSHA1String",
     [](const PexlorUtil &p, orvd_scan_result *r) { return p.GetFileSHA1String(r->file_sha1, 41); }},
    {SCTRL_HASH_SHA1, "GetFilePathSHA1String",
     [](const PexlorUtil &p, orvd_scan_result *r) { return p.GetFilePathSHA1String(r->path_sha1, 41); }},
    {SCTRL_HASH_SHA256, "GetFileSHA256String",
     [](const PexlorUtil &p, orvd_scan_result *r) { return p.GetFileSHA256String(r->file_sha256, 65); }},
};

int read_values(const PexlorUtil &pexlor, orvd_scan_result *result, uint32_t to_compute) {
  for (uint32_t kind : {SCTRL_HASH_MD5, SCTRL_HASH_SHA1, SCTRL_HASH_SHA256}) {
    if ((to_compute & kind) == 0) continue;
    for (const HashGetter &getter : kHashGetters) {
      // SHA-1 has four getters, the other kinds one each. A failure at any of them returns before
      // the kind's bit is set, while kinds finished earlier in the loop keep theirs.
      if (getter.kind != kind) continue;
      int rc = getter.get(pexlor, result);
      if (rc != 0) {
        SCTRL_LOG(ORVD_LOG_ERR, "[SCAN/%X] %s() failed: pexlorUtilRc=%d", result->scan_id,
                  getter.name, rc);
        return SCTRL_HASH_GET_FAILED;
      }
    }
    result->hash_bits |= kind;
  }
  return SCTRL_HASH_OK;
}

}  // namespace

extern "C" {

void SctrlHashSetConfig(const orvd_am_config *profile, orvd_scan_hash_config *out) {
  if (profile == nullptr || out == nullptr) return;
  const uint32_t flags = profile->hash_config.flags;
  out->hashValueCalEnabled = flags & SCTRL_HASH_CONFIG_ENABLED;
  uint32_t wanted = 0;
  if ((flags & SCTRL_HASH_CONFIG_MD5) && orvd_fips_mode_on == 0) wanted |= SCTRL_HASH_MD5;
  if (flags & SCTRL_HASH_CONFIG_SHA1) wanted |= SCTRL_HASH_SHA1;
  if (flags & SCTRL_HASH_CONFIG_SHA256) wanted |= SCTRL_HASH_SHA256;
  out->wantedHashTypes = wanted;
  uint32_t limit_mb = profile->hash_config.max_file_size_mb;
  // Both bounds are accepted: 64 and 512 stay as they are, while 0, 63 or 513 become 128.
  if (limit_mb < HASH_VALUE_FILE_MIN_SIZE_MB || limit_mb > HASH_VALUE_FILE_MAX_SIZE_MB) {
    SCTRL_LOG(ORVD_LOG_WARNING,
              "[HashValues] Invalid am config maxHashFileSizeMB(%u), use "
              "HASH_VALUE_FILE_DEFAULT_SIZE_MB(%u) instead",
              limit_mb, HASH_VALUE_FILE_DEFAULT_SIZE_MB);
    limit_mb = HASH_VALUE_FILE_DEFAULT_SIZE_MB;
  }
  // Megabytes to bytes: 128 becomes 134217728. The range check above also keeps the shift within
  // 32 bits, as 512 gives 536870912.
  out->maxHashFileSizeBytes = limit_mb << 20;
  SCTRL_LOG(ORVD_LOG_DEBUG,
            "[HashValues] set config: FIPSMode=%d, hashValueCalEnabled=%u, wantedHashTypes=0x%.2X, "
            "maxHashFileSizeMB=%u",
            orvd_fips_mode_on, out->hashValueCalEnabled, out->wantedHashTypes, limit_mb);
}

int _SctrlCalculateFileHashes(EZIOPlugIn *plugin, orvd_scan_result *result, uint32_t wanted) {
  PexlorUtil pexlor;
  if (result == nullptr || plugin == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN/%X] Invalid parameter for hash calculation",
              result != nullptr ? result->scan_id : 0u);
    return SCTRL_HASH_INVALID_PARAMETER;
  }
  const uint32_t id = result->scan_id;
  // A file of exactly the limit is still hashed. The check comes before hash_bits is looked at,
  // and it also holds for the SHA-1-only entry point.
  if (result->size > result->hash_config.maxHashFileSizeBytes) {
    SCTRL_LOG(ORVD_LOG_INFO,
              "[SCAN/%X] Skip calculating hashes: file size (%llu) > maxHashFileSizeBytes(%u), file=%s",
              id, (unsigned long long)result->size, result->hash_config.maxHashFileSizeBytes,
              path_of(result));
    return SCTRL_HASH_FILE_TOO_LARGE;
  }
  // With wanted 7 (all kinds) and hash_bits 2 (SHA-1 held), 5 is left: MD5 and SHA-256.
  const uint32_t to_compute = wanted & ~result->hash_bits;
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] Hash type caled=0x%08X, wanted=0x%08X, toBeCaled=0x%08X", id,
            result->hash_bits, wanted, to_compute);

  // Preset for the case that allocate_buffers fails, so that this failure also passes through the
  // clean-up below.
  int rc = SCTRL_HASH_NO_MEMORY;
  if (allocate_buffers(result, to_compute)) {
    MetaUtilQueryOption_t option = {};
    option.hash_flags = PexlorUtil::AMHashFlagToPexlorHashFlag(to_compute);
    option.mode = kHashQueryMode;
    option.caller = result;
    option.name = result->path;
    option.size = result->size;
    option.mtime = result->mtime;
    pexlor.SetQueryOption(option);
    MetaUtilUserData_t user_data = {plugin, nullptr};
    pexlor.SetPrivateUserData(user_data);
    int query_rc = pexlor.QueryMeta();
    if (query_rc != 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN/%X] QueryMeta() failed: pexlorUtilRc=%d", id, query_rc);
      rc = SCTRL_HASH_QUERY_FAILED;
    } else {
      rc = read_values(pexlor, result, to_compute);
    }
  }
  /* After a failure with SHA-256 among the kinds the result holds no hash
   * at all; otherwise the kinds it held stay and the failed ones stay clear. */
  if (rc != SCTRL_HASH_OK && (to_compute & SCTRL_HASH_SHA256)) {
    free_buffer(result->file_md5);
    free_buffer(result->file_sha1);
    free_buffer(result->file_sha256);
    free_buffer(result->path_sha1);
    free_buffer(result->file_sha1_raw);
    free_buffer(result->path_sha1_raw);
    // The bits go together with the buffers; a bit left set would make later calls skip a kind
    // whose buffer is gone.
    result->hash_bits &= ~(SCTRL_HASH_MD5 | SCTRL_HASH_SHA1 | SCTRL_HASH_SHA256);
  }
  return rc;
}

int SctrlCalculateFileHashes(EZIOPlugIn *plugin, orvd_scan_result *result) {
  // A null result has no hash_config to read, so it is passed on for the common parameter check to
  // log and reject.
  if (result == nullptr) return _SctrlCalculateFileHashes(plugin, result, 0);
  return _SctrlCalculateFileHashes(plugin, result, result->hash_config.wantedHashTypes);
}

int SctrlCalculateFileSHA1Hash(EZIOPlugIn *plugin, orvd_scan_result *result) {
  // As SHA-256 is not among the kinds here, a failure never frees hashes the result already holds.
  return _SctrlCalculateFileHashes(plugin, result, SCTRL_HASH_SHA1);
}

}  // extern "C"
