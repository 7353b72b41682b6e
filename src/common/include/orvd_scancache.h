/* The scan cache: verdicts of recent scans, looked up by machine, cache type,
 * file name and file attributes, in four slots (one per cache type) whose
 * statistics live in the shared state block; and the two tables that decide
 * whether and how long a verdict may be kept: machine configurations and
 * cache policies. Any thread may call every function. */
#ifndef ORVD_SCANCACHE_H
#define ORVD_SCANCACHE_H

#include <stdbool.h>
#include <stdint.h>

#include "orvd_layout.h"
#include "orvd_states_shm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 "AM", 1 "AM-S", 2 "AM-RT", 3 "IM". Every function refuses a type above 3
 * (taken as unsigned). Types 0 and 1 share slot 0 for lookups, additions and
 * flushes; slot 1 only carries its statistics row. */
typedef int scancache_type_t;

#define SCANCACHE_TYPE_AM 0
#define SCANCACHE_TYPE_AM_S 1
#define SCANCACHE_TYPE_AM_RT 2
#define SCANCACHE_TYPE_IM 3
#define SCANCACHE_TYPES 4

/* Capacity of a slot at start, and what a requested size of 0 means. */
#define SCANCACHE_DEFAULT_MAX 100000

/* Maximum entry counts of the three slots; 0 means 100000. */
typedef struct scancache_config_s {
  uint32_t im;
  uint32_t am;
  uint32_t am_rt;
} scancache_config_s;

/* A wall-clock time stamp. */
typedef struct scancache_time_s {
  uint32_t sec;
  uint32_t usec;
} scancache_time_s;

/* File attributes, filled by the caller. The cache reads only the four named
 * values; the rest of the record belongs to the caller. */
typedef struct _orvd_file_attr_basic {
  uint8_t caller_data[24];
  uint64_t creation_time;     /* byte 24 */
  uint64_t modification_time; /* byte 32 */
  uint64_t caller_value;      /* byte 40, not read */
  uint64_t size;              /* byte 48 */
  uint64_t usn;               /* byte 56: change sequence number */
} orvd_file_attr_basic;

ORVD_ASSERT_SIZE(orvd_file_attr_basic, 64);
ORVD_ASSERT_OFFSET(orvd_file_attr_basic, creation_time, 24);
ORVD_ASSERT_OFFSET(orvd_file_attr_basic, modification_time, 32);
ORVD_ASSERT_OFFSET(orvd_file_attr_basic, size, 48);
ORVD_ASSERT_OFFSET(orvd_file_attr_basic, usn, 56);

/* Reference-counted records of the two tables; opaque to C callers. */
typedef struct scancache_vmconfig_s scancache_vmconfig_s;
typedef struct scancache_policy_s scancache_policy_s;

/* --- the cache --- */

/* Looks up a verdict. Returns 1 on a hit that the machine's policy admits,
 * else 0. When blob is not NULL, *blob and *blob_size (when given) are
 * cleared first; on a hit *blob is a malloc'd copy of the stored blob, which
 * the caller frees with free() (NULL when an empty blob was stored). The copy
 * stays valid whatever happens to the entry afterwards. */
int scancache_get(const char *uuid, scancache_type_t type, const char *fn,
                  const orvd_file_attr_basic *attr, const void *extra, uint32_t extra_len,
                  void **blob, uint32_t *blob_size);

/* Offers a verdict. blob must come from malloc: the cache takes it over in
 * every case and frees it with free() when it does not keep it. cost_ms is
 * how long the scan took (see scancache_cost). */
void scancache_add(const char *uuid, scancache_type_t type, const char *fn, uint32_t cost_ms,
                   const orvd_file_attr_basic *attr, const void *extra, uint32_t extra_len,
                   void *blob, uint32_t blob_size);

/* Resizes slot 3 to im, slot 0 to am and slot 2 to am_rt. */
void scancache_cfg(scancache_config_s config);

/* Binds the statistics row to slot type (type 1 is slot 1 here) and writes
 * the slot's capacity into the row's max; NULL unbinds the slot's row, which
 * the worker does before the shared block is unmapped. Other types are
 * ignored. */
void scancache_cfgstats(scancache_type_t type, scancache_stats *row);

/* The row bound to slot type, or NULL. */
scancache_stats *scancache_bound_stats(scancache_type_t type);

/* Empties the slot of type (type 1 empties slot 0). */
void scancache_flush(scancache_type_t type);
/* Flushes types 0, 1, 2 and 3. */
void scancache_flush_all(void);

/* The wall clock now (seconds truncated to 32 bits). */
scancache_time_s scancache_stamp(void);
/* Milliseconds from start to end; 0 when end lies before start. */
uint32_t scancache_cost(scancache_time_s start, scancache_time_s end);

/* --- machine configurations --- */

/* Installs the configuration of (uuid, type), replacing the previous one. Its
 * identity digest is SHA-256 over policy_id, tenant_id (4 bytes each, host
 * order) and the id text, and becomes part of every cache key. */
void scancache_vm_cfg_set(const char *uuid, scancache_type_t type, uint32_t policy_id,
                          uint32_t tenant_id, const char *id);
/* The configuration of (uuid, type) with a reference the caller gives back
 * with scancache_vm_cfg_put, or NULL. */
scancache_vmconfig_s *scancache_vm_cfg_get(const char *uuid, scancache_type_t type);
/* The same lookup without lock and reference: only for a single thread, such
 * as a test or a probe. */
scancache_vmconfig_s *scancache_vm_cfg_get_(const char *uuid, scancache_type_t type);
/* Gives back a reference; NULL is ignored. */
void scancache_vm_cfg_put(scancache_vmconfig_s *config);

/* --- cache policies --- */

/* Installs or replaces the policy of (tenant_id, policy_id). The argument
 * order is tenant, policy, EXPIRY, USE_USN, includes, excludes: a caller that
 * swaps the two numbers makes every entry expire within a second. includes
 * and excludes are comma lists of wildcard patterns ("*" also matches "/"),
 * matched without regard to case; NULL counts as an empty list. */
void scancache_policy_set(uint32_t tenant_id, uint32_t policy_id, uint32_t expiry_secs,
                          uint32_t use_usn, const char *includes, const char *excludes);
/* The policy with a reference the caller gives back with
 * scancache_policy_put, or NULL. */
scancache_policy_s *scancache_policy_get(uint32_t tenant_id, uint32_t policy_id);
/* Gives back a reference; NULL is ignored. */
void scancache_policy_put(scancache_policy_s *policy);
/* Whether the policy admits the file name; false for a NULL policy or name. */
bool scancache_policy_match(scancache_policy_s *policy, const char *fn);
/* Destroys every policy whatever its references and empties the table; for
 * tests only. */
void internal_scancache_policy_reset_for_test(void);

#ifdef __cplusplus
}
#endif

#endif
