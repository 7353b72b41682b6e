/* The process-exclusion module (0x24B000): the record scan control sends
 * with ORVD_EVENT_PROCESS_EXCLUSION_MATCH, and what the module exports
 * besides its operations table (reached with dlsym).
 *
 * The event is sent synchronously with the record as its payload (borrowed:
 * payload_size sizeof(orvd_process_exclusion_match), no free function; the
 * module only reads it) and no result attached. The answer comes back as
 * the receiver's out-values, one byte: 1 when the image path matches one of
 * the module's patterns, else 0. A payload that is not such a record gets
 * no answer.
 *
 * The module's argument string is its pattern list: wildcard patterns of
 * libglobmatch separated by ";" (empty items are skipped). */
#ifndef ORVD_PROCEXCL_H
#define ORVD_PROCEXCL_H

#include <stdint.h>

#include "orvd_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORVD_PROCESS_EXCLUSION_MATCH_KIND 1

typedef struct orvd_process_exclusion_match {
  int32_t kind;             /* ORVD_PROCESS_EXCLUSION_MATCH_KIND */
  const char *image_path;   /* of the accessing process */
  uint64_t reserved[2];     /* 0 */
} orvd_process_exclusion_match;

ORVD_ASSERT_SIZE(orvd_process_exclusion_match, 32);
ORVD_ASSERT_OFFSET(orvd_process_exclusion_match, image_path, 8);
ORVD_ASSERT_OFFSET(orvd_process_exclusion_match, reserved, 16);

/* Match events answered since the module was initialised. */
int64_t orvd_procexcl_query_count(void);
typedef int64_t (*orvd_procexcl_query_count_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
