/* What the dispatcher module exports besides its operations table, for
 * tests and stand-ins of the hook modules; reached with dlsym on the loaded
 * library. */
#ifndef ORVD_DISPATCHER_H
#define ORVD_DISPATCHER_H

#include <stddef.h>
#include <stdint.h>

#include "orvd_event.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sends file event event_id from the hook module 0x319000 to the dispatcher
 * synchronously, with a type-1 dispatch result attached, and returns the
 * action the receivers wrote (0 when none did), with the result's 12 data
 * bytes in data_out when it is not NULL. The payload passes to the event.
 * -1 without sending (the payload stays the caller's) when the hooks are
 * disabled, the id is not a file-event id or the dispatcher is not loaded. */
int orvd_dispatcher_inject_file_event(uint32_t event_id, void *payload, uint64_t payload_size,
                                      orvd_free_fn payload_free, int32_t data_out[3]);
typedef int (*orvd_dispatcher_inject_file_event_fn)(uint32_t, void *, uint64_t, orvd_free_fn,
                                                    int32_t[3]);

/* One line "0x<module> 0x<event> <priority> <mode> <flag>" per
 * registration, by event id then in delivery order; snprintf semantics. */
int orvd_dispatcher_snapshot(char *buffer, size_t size);
typedef int (*orvd_dispatcher_snapshot_fn)(char *, size_t);

#ifdef __cplusplus
}
#endif

#endif
