/* Scan control's quarantine accounting: the limits taken from the global
 * configuration, the usage of every machine's "quarantined" directory and
 * the state of the space-full announcement. */
#ifndef SCTRL_QUARANTINE_H
#define SCTRL_QUARANTINE_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "orvd_global_config.h"

#define SCTRL_GUESTS_DIR "../guests"
#define SCTRL_QTN_FULL_NONE 0
#define SCTRL_QTN_FULL_SENT 1
#define SCTRL_QTN_FULL_ACKED 2

typedef struct sctrl_qtn_info {
  int64_t last_update;
  std::atomic<int32_t> full_state;
  std::atomic<int64_t> usage_kb;
} sctrl_qtn_info;

extern "C" {

extern int64_t qtn_max_file_size;  /* bytes; 100000 */
extern int64_t qtn_max_space_mb;   /* 10 */
extern int32_t qtn_auto_purge;     /* 0 */
extern uint64_t dedup_cache_ttl;   /* seconds; 43200 */

extern sctrl_qtn_info qtn_info;
extern pthread_mutex_t qtn_info_lock;

/* The limits and the record back to their load-time values. */
void quarantine_reset_settings(void);
void quarantine_set_config(const orvd_global_config *config);
/* Walks "../guests/<machine>/quarantined" unless auto-purge is on. */
void quarantine_check_usage(void);
/* full_state 1 -> 2 -> 0. */
void quarantine_reset_status(void);
/* kB of a file of `size` bytes, counted in 4 kB blocks. */
int64_t quarantine_size_kb(int64_t size);

/* Opens the directory `name` relative to `parent` (AT_FDCWD: the working
 * directory) without following a symlink, and keeps it only when it belongs
 * to the daemon's user and grants no write to group or others: the rule of
 * every directory the quarantine and the clean copies live in. A
 * descriptor, or -1 with errno set (EPERM for a directory that breaks the
 * rule). */
int sctrl_open_private_dir(int parent, const char *name);

}  // extern "C"

#endif
