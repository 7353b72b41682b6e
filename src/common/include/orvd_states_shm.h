/* The state block the daemon's processes share through the state file: the
 * statistics rows of the four scan caches, the restart reason and the restart
 * counters. Host byte order; 32-bit fields at fixed offsets. */
#ifndef ORVD_STATES_SHM_H
#define ORVD_STATES_SHM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One scan cache's statistics, kept by the cache of that type. */
typedef struct _scancache_stats {
  uint32_t max;       /* capacity */
  uint32_t size;      /* entries held */
  uint32_t add;
  uint32_t expire;
  uint32_t evict;
  uint32_t collision;
  uint32_t query;
  uint32_t hit;
  uint32_t miss;
} scancache_stats;

typedef enum {
  ORVD_RESTART_REASON_NONE = 0,
  ORVD_RESTART_REASON_OOM = 1,
  ORVD_RESTART_REASON_IPC_HANG = 2,
  ORVD_RESTART_REASON_CHANGE_THREAD_POOL = 3,
  ORVD_RESTART_REASON_FD_LEAKS = 4,
} ORVD_RESTART_REASON;

#define ORVD_RESTART_REASON_COUNT 5

/* The restart counters of reasons 1 to 4, in that order. */
typedef struct _orvd_restart_reason_count {
  uint32_t oom;
  uint32_t ipc_hang;
  uint32_t change_thread_pool;
  uint32_t fd_leaks;
} orvd_restart_reason_count_t;

#define ORVD_STATES_ROWS 4

typedef struct _orvd_states_block {
  scancache_stats rows[ORVD_STATES_ROWS]; /* "AM", "AM-S", "AM-RT", "IM" */
  int32_t restart_reason;
  int32_t restart_count[4];               /* reasons 1 to 4 */
} orvd_states_block;

#define ORVD_STATES_BLOCK_SIZE 164

/* "None", "OOM", "IPC hang", "Change Thread Pool", "FD leaks". */
extern const char *const orvd_restart_reason_string[ORVD_RESTART_REASON_COUNT];

#ifdef __cplusplus
}
#define ORVD_STATIC_ASSERT static_assert
#else
#define ORVD_STATIC_ASSERT _Static_assert
#endif

ORVD_STATIC_ASSERT(sizeof(scancache_stats) == 36, "scancache_stats is 36 bytes");
ORVD_STATIC_ASSERT(offsetof(scancache_stats, max) == 0, "max at 0");
ORVD_STATIC_ASSERT(offsetof(scancache_stats, size) == 4, "size at 4");
ORVD_STATIC_ASSERT(offsetof(scancache_stats, add) == 8, "add at 8");
ORVD_STATIC_ASSERT(offsetof(scancache_stats, expire) == 12, "expire at 12");
ORVD_STATIC_ASSERT(offsetof(scancache_stats, evict) == 16, "evict at 16");
ORVD_STATIC_ASSERT(offsetof(scancache_stats, collision) == 20, "collision at 20");
ORVD_STATIC_ASSERT(offsetof(scancache_stats, query) == 24, "query at 24");
ORVD_STATIC_ASSERT(offsetof(scancache_stats, hit) == 28, "hit at 28");
ORVD_STATIC_ASSERT(offsetof(scancache_stats, miss) == 32, "miss at 32");
ORVD_STATIC_ASSERT(sizeof(orvd_restart_reason_count_t) == 16, "four counters");
ORVD_STATIC_ASSERT(sizeof(orvd_states_block) == ORVD_STATES_BLOCK_SIZE, "state block is 164 bytes");
ORVD_STATIC_ASSERT(offsetof(orvd_states_block, rows[1]) == 36, "row AM-S at 36");
ORVD_STATIC_ASSERT(offsetof(orvd_states_block, rows[2]) == 72, "row AM-RT at 72");
ORVD_STATIC_ASSERT(offsetof(orvd_states_block, rows[3]) == 108, "row IM at 108");
ORVD_STATIC_ASSERT(offsetof(orvd_states_block, restart_reason) == 144, "reason at 144");
ORVD_STATIC_ASSERT(offsetof(orvd_states_block, restart_count[0]) == 148, "OOM count at 148");
ORVD_STATIC_ASSERT(offsetof(orvd_states_block, restart_count[1]) == 152, "IPC hang count at 152");
ORVD_STATIC_ASSERT(offsetof(orvd_states_block, restart_count[2]) == 156, "thread pool count at 156");
ORVD_STATIC_ASSERT(offsetof(orvd_states_block, restart_count[3]) == 160, "FD leaks count at 160");

#undef ORVD_STATIC_ASSERT

#endif
