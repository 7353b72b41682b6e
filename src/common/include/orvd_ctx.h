/* The one daemon context per process: the delivery gate, the event thread
 * pools, the main queue of the core, the pending and dropped counters, the
 * latency statistics per pool and the destructor registry; and the
 * thread-pool mode, fixed per process before the context is built. */
#ifndef ORVD_CTX_H
#define ORVD_CTX_H

#include <glib.h>
#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Queueing latency of the asynchronous events counted for one pool; both
 * counters change only by atomic adds. */
typedef struct orvd_stat_pair {
  uint64_t count;
  uint64_t total_us;
} orvd_stat_pair;

typedef struct _orvd_ctx {
  int32_t running; /* delivery gate: 1 open, 0 closed */
  pthread_mutex_t gate_mutex;
  pthread_cond_t gate_cond;
  GThreadPool *pool_default; /* mode 1 */
  GThreadPool *pool_common;  /* mode 1 */
  GThreadPool *pool_serial;  /* both modes, one thread */
  GAsyncQueue *main_queue;   /* events for the core, read by the main loop */
  uint16_t seq;
  pthread_mutex_t pending_mutex; /* guards seq and pending */
  GHashTable *destructors;
  pthread_mutex_t destructors_mutex;
  int32_t pending;
  int32_t dropped; /* changed atomically */
  orvd_stat_pair stat_common;
  orvd_stat_pair stat_default;
  orvd_stat_pair stat_serial;
  orvd_stat_pair stat_async_common;
  orvd_stat_pair stat_sync_process;
  orvd_stat_pair stat_sync_file;
  GThreadPool *pool_sync_process; /* mode 2 */
  GThreadPool *pool_sync_file;    /* mode 2 */
  GThreadPool *pool_async_common; /* mode 2 */
} _orvd_ctx;

typedef _orvd_ctx orvd_ctx;

#define ORVD_THREAD_POOL_MODE_UNSET 0
#define ORVD_THREAD_POOL_MODE_SHARED 1
#define ORVD_THREAD_POOL_MODE_DEDICATED 2

/* Settings; the daemon writes them only before the context is built. */
extern int orvd_thread_pool_mode;     /* in force; default 1 */
extern int orvd_thread_pool_mode_ini; /* 1 or 2 fixes the mode; default 0 */
extern int orvd_sync_process_tp_cnt;  /* mode 2; default 8 */
extern int orvd_sync_file_tp_cnt;     /* mode 2; default 8 */
extern int orvd_async_common_tp_cnt;  /* mode 2; default 16 */

/* The new context, published for the process, or NULL when it could not be
 * built (a later get_orvd_ctx then tries again). Once a context exists it is
 * returned as it is. */
_orvd_ctx *init_orvd_ctx(void);
/* The process's context, built on first use; NULL only when building failed. */
_orvd_ctx *get_orvd_ctx(void);

/* 0 nothing changed, 1 grown, 2 shrunk, 3 work waiting at the upper limit. */
int orvd_thread_pool_adjust(GThreadPool *pool, int lower, int upper);

bool orvd_thread_pool_mode_valid(int mode);
bool orvd_thread_pool_mode_set(int mode);
/* True when the ini file does not fix the mode, mode is 1 or 2 and differs
 * from the mode in force: the worker must restart to take it. */
bool orvd_thread_pool_mode_changed(int mode);
/* Fixes orvd_thread_pool_mode from the ini setting or "./amgblcfg.xml". */
void orvd_thread_pool_mode_set_default(void);
bool orvd_event_source_mode_valid(int mode);

/* The integer rule for the threadPoolMode attribute, shared by every reader
 * of "amgblcfg.xml": the text, less surrounding XML blanks, must be an
 * optional sign and decimal digits that fit an int. Returns true with *mode
 * set to the value, else false with *mode 0 ("not an integer"). Whether the
 * value is a valid mode is orvd_thread_pool_mode_valid's question. */
bool orvd_thread_pool_mode_parse(const char *text, int *mode);

#ifdef __cplusplus
}

static_assert(offsetof(_orvd_ctx, running) == 0, "context layout");
static_assert(offsetof(_orvd_ctx, gate_mutex) == 8, "context layout");
static_assert(offsetof(_orvd_ctx, gate_cond) == 48, "context layout");
static_assert(offsetof(_orvd_ctx, pool_default) == 96, "context layout");
static_assert(offsetof(_orvd_ctx, pool_common) == 104, "context layout");
static_assert(offsetof(_orvd_ctx, pool_serial) == 112, "context layout");
static_assert(offsetof(_orvd_ctx, main_queue) == 120, "context layout");
static_assert(offsetof(_orvd_ctx, seq) == 128, "context layout");
static_assert(offsetof(_orvd_ctx, pending_mutex) == 136, "context layout");
static_assert(offsetof(_orvd_ctx, destructors) == 176, "context layout");
static_assert(offsetof(_orvd_ctx, destructors_mutex) == 184, "context layout");
static_assert(offsetof(_orvd_ctx, pending) == 224, "context layout");
static_assert(offsetof(_orvd_ctx, dropped) == 228, "context layout");
static_assert(offsetof(_orvd_ctx, stat_common) == 232, "context layout");
static_assert(offsetof(_orvd_ctx, stat_sync_file) == 312, "context layout");
static_assert(offsetof(_orvd_ctx, pool_sync_process) == 328, "context layout");
static_assert(offsetof(_orvd_ctx, pool_async_common) == 344, "context layout");
static_assert(sizeof(_orvd_ctx) == 352, "context layout");
static_assert(sizeof(orvd_stat_pair) == 16, "statistics pair layout");
#endif

#endif
