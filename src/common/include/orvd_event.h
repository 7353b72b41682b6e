/* The event record every module exchanges, its allocation and release, the
 * synchronous and asynchronous send, the delivery gate and the registry of
 * free functions keyed by event id.
 *
 * Sends never fail: both return 0 on every path; the outcome of a request
 * travels only in the event's result. A receiver either writes into a result
 * the sender attached, sets result_data/result_free itself, or returns
 * out-values; never more than one of these. */
#ifndef ORVD_EVENT_H
#define ORVD_EVENT_H

#include <stddef.h>
#include <stdint.h>

#include "orvd_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*orvd_free_fn)(void *data);

typedef struct _orvd_event {
  ORVD_MODULE_ID target; /* the only field routing looks at */
  ORVD_MODULE_ID source;
  ORVD_EVENT_ID type;
  orvd_free_fn payload_free; /* NULL: plain free */
  void *payload;             /* owned by the event */
  uint64_t payload_size;
  orvd_free_fn result_free; /* NULL: plain free */
  void *result_data;        /* owned by the event */
  uint64_t result_size;
  uint16_t seq;      /* given by the send */
  int32_t refcount;  /* changed only atomically */
  int32_t is_sync;   /* set by the send */
  int32_t flags;     /* ORVD_EVENT_FLAG_* */
  uint64_t send_ns;  /* wall clock */
  uint64_t handle_ns;
} _orvd_event;

typedef _orvd_event orvd_event;

/* Delivery flags. Bit 0x1 means nothing to the framework. */
#define ORVD_EVENT_FLAG_DROPPABLE 0x2
#define ORVD_EVENT_FLAG_SERIAL 0x4
#define ORVD_EVENT_FLAG_ASYNC_COMMON 0x8
#define ORVD_EVENT_FLAG_SYNC_PROCESS 0x10
#define ORVD_EVENT_FLAG_SYNC_FILE 0x20

/* Pending events above which a droppable asynchronous event is dropped;
 * 0 = no limit. Default 5000. */
extern int orvd_max_event;

/* One entry of the destructor registry; owned by the registry. */
typedef struct orvd_event_destructor {
  int32_t key;
  orvd_free_fn payload_free;
  orvd_free_fn result_free;
} orvd_event_destructor;

/* Refcount 1, every other field zero; with a non-zero size, payload points to
 * that many zeroed bytes. NULL when memory runs out. */
_orvd_event *orvd_event_alloc(uint64_t payload_size);
void orvd_event_retain(_orvd_event *event);
/* 0 when this call dropped the last reference and freed the event, else 1. */
int orvd_event_release(_orvd_event *event);

/* Both return 0. The synchronous send returns after the receiver ran in the
 * calling thread; while the delivery gate is closed it waits for it to open. */
int send_orvd_event_sync(_orvd_event *event);
int send_orvd_event_async(_orvd_event *event);

/* The delivery routine: the work function of every event pool. */
void orvd_event_handler(void *event, void *user_data);

/* Close and open the delivery gate; both return 0. */
int orvd_event_thread_stop(void);
int orvd_event_thread_resume(void);

/* 0, or -1 when memory for a new entry runs out. A NULL function keeps the
 * value registered before. */
int set_orvd_event_destructor(int key, orvd_free_fn payload_free, orvd_free_fn result_free);
orvd_event_destructor *get_orvd_event_destructor(int key);
int clear_orvd_event_destructor(int key);

#ifdef __cplusplus
}

static_assert(sizeof(_orvd_event) == 96, "event layout");
static_assert(offsetof(_orvd_event, target) == 0, "event layout");
static_assert(offsetof(_orvd_event, source) == 4, "event layout");
static_assert(offsetof(_orvd_event, type) == 8, "event layout");
static_assert(offsetof(_orvd_event, payload_free) == 16, "event layout");
static_assert(offsetof(_orvd_event, payload) == 24, "event layout");
static_assert(offsetof(_orvd_event, payload_size) == 32, "event layout");
static_assert(offsetof(_orvd_event, result_free) == 40, "event layout");
static_assert(offsetof(_orvd_event, result_data) == 48, "event layout");
static_assert(offsetof(_orvd_event, result_size) == 56, "event layout");
static_assert(offsetof(_orvd_event, seq) == 64, "event layout");
static_assert(offsetof(_orvd_event, refcount) == 68, "event layout");
static_assert(offsetof(_orvd_event, is_sync) == 72, "event layout");
static_assert(offsetof(_orvd_event, flags) == 76, "event layout");
static_assert(offsetof(_orvd_event, send_ns) == 80, "event layout");
static_assert(offsetof(_orvd_event, handle_ns) == 88, "event layout");
static_assert(sizeof(orvd_event_destructor) == 24, "destructor entry layout");
#endif

#endif
