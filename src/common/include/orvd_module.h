/* What every module library offers the framework: the entry point
 * get_orvd_operations and its table of nine operations; and the record the
 * module manager keeps per module.
 *
 * Operations, in table order:
 *   init(args)          -> handle; NULL means the module could not start.
 *                          args is never NULL ("" when the module has none).
 *   destroy(handle)     at unload, also for a module never started.
 *   start(handle)       -> 0 when started.
 *   stop(handle)        -> ignored (modules return 0).
 *   interested_event    never called.
 *   receive_event(handle, event, result out, result size out) -> int code,
 *                       for every event addressed to a started module.
 *   module_id()         -> the module's id; must be present and match the
 *                          configured id.
 *   crash               never called; may be NULL.
 *   notify_stop(handle) before stop; may be NULL; the value is ignored.
 *
 * init, start, notify_stop, stop and destroy run while the module manager
 * holds its lock. From inside them (and from synchronous handlers they reach)
 * a module must not call the manager's lock-taking members (ReloadModule,
 * ReactToActiveFeatures, IsModuleStarted, ActiveModulesReady and the
 * all-module steps): such a call is refused with a log line. Sending events
 * is fine; init must not send synchronous events (delivery is held back
 * while modules initialise). */
#ifndef ORVD_MODULE_H
#define ORVD_MODULE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "orvd_event.h"
#include "orvd_ids.h"
#include "orvd_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _orvd_operations {
  void *(*init)(const char *args);
  void (*destroy)(void *handle);
  int (*start)(void *handle);
  int (*stop)(void *handle);
  uint32_t (*interested_event)(void *handle);
  int (*receive_event)(void *handle, _orvd_event *event, void **result, uint64_t *result_size);
  uint32_t (*module_id)(void);
  void (*crash)(void *handle);
  int (*notify_stop)(void *handle);
} _orvd_operations;

typedef _orvd_operations orvd_operations;

/* The entry point each module exports under the plain name
 * "get_orvd_operations"; the table is static data of the module. */
typedef _orvd_operations *(*get_orvd_operations_t)(void);
_orvd_operations *get_orvd_operations(void);

/* One module known to the manager. Created for every module of the
 * platform at start-up and never freed. */
typedef struct _orvd_module {
  ORVD_MODULE_ID id;
  char *path;                 /* library dir + file name; owned */
  char *args;                 /* owned, never NULL */
  void *handle;               /* from init; NULL while not loaded */
  void *library;              /* from dlopen; NULL while not loaded */
  _orvd_operations *ops;      /* NULL while not loaded */
  bool started;               /* read and written atomically */
  /* The manager's own bookkeeping, changed atomically. */
  int32_t in_flight;          /* receive_event calls in progress */
  int32_t busy;               /* 1 while an unload waits for in_flight */
} _orvd_module;

typedef _orvd_module orvd_module;

#ifdef __cplusplus
}
#endif

ORVD_ASSERT_SIZE(_orvd_operations, 9 * sizeof(void *));
ORVD_ASSERT_OFFSET(_orvd_operations, receive_event, 5 * sizeof(void *));
ORVD_ASSERT_OFFSET(_orvd_operations, notify_stop, 8 * sizeof(void *));

#endif
