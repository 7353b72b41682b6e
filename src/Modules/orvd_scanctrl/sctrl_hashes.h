/* File hashes of a scanned file for detection reports and quarantine: the
 * wanted kinds and the size limit come from the scan profile; the hashes are
 * computed by the file-metadata library reading through the request's
 * file-access plug-in, and kept in the scan result. */
#ifndef SCTRL_HASHES_H
#define SCTRL_HASHES_H

#include <stdint.h>

#include "keld_ioplugin.h"
#include "orvd_am_config.h"
#include "orvd_scan_records.h"

/* Kinds, the same in wantedHashTypes and hash_bits. */
#define SCTRL_HASH_MD5 1u
#define SCTRL_HASH_SHA1 2u /* the content's and the path's SHA-1 */
#define SCTRL_HASH_SHA256 4u

/* Bits of the profile's hash_config.flags. */
#define SCTRL_HASH_CONFIG_ENABLED 0x01u
#define SCTRL_HASH_CONFIG_MD5 0x02u
#define SCTRL_HASH_CONFIG_SHA1 0x04u
#define SCTRL_HASH_CONFIG_SHA256 0x08u

#define HASH_VALUE_FILE_MIN_SIZE_MB 64u
#define HASH_VALUE_FILE_MAX_SIZE_MB 512u
#define HASH_VALUE_FILE_DEFAULT_SIZE_MB 128u

/* Results of the calculations. */
#define SCTRL_HASH_OK 0
#define SCTRL_HASH_INVALID_PARAMETER 1
#define SCTRL_HASH_FILE_TOO_LARGE 2
#define SCTRL_HASH_NO_MEMORY 3
#define SCTRL_HASH_QUERY_FAILED 4
#define SCTRL_HASH_GET_FAILED 5

extern "C" {

/* Takes the profile's hash settings into a result's hash_config; MD5 is
 * never wanted in FIPS mode. */
void SctrlHashSetConfig(const orvd_am_config *profile, orvd_scan_hash_config *out);
/* Computes the kinds the result's settings want and it does not hold yet. */
int SctrlCalculateFileHashes(EZIOPlugIn *plugin, orvd_scan_result *result);
/* Computes the two SHA-1 values, whatever the settings want. */
int SctrlCalculateFileSHA1Hash(EZIOPlugIn *plugin, orvd_scan_result *result);
int _SctrlCalculateFileHashes(EZIOPlugIn *plugin, orvd_scan_result *result, uint32_t wanted);

}

#endif
