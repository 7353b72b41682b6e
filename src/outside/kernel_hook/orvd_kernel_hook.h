/* What the kernel hook module (0x332000) exports besides its operations
 * table, reached with dlsym on the loaded library: its counters. */
#ifndef ORVD_KERNEL_HOOK_H
#define ORVD_KERNEL_HOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum orvd_kernel_hook_counter_id {
  ORVD_KH_EVENTS_READ = 0,     /* events read from the fanotify group */
  ORVD_KH_FILE_EVENTS_SENT,    /* file events sent to the dispatcher */
  ORVD_KH_DENIED,              /* accesses answered with a deny */
  ORVD_KH_OWN_ACCESSES,        /* the daemon's own accesses, allowed at once */
  ORVD_KH_NOT_REGULAR,         /* accesses to other than regular files, allowed at once */
  ORVD_KH_QUEUE_FULL,          /* accesses allowed at once because the queue was full */
  ORVD_KH_TIMED_OUT,           /* accesses allowed by the watchdog past their deadline */
  ORVD_KH_EXCLUDED,            /* accesses allowed by a kernel exclusion, no event */
  ORVD_KH_PASS_THROUGH,        /* accesses allowed while the hooks are disabled */
  ORVD_KH_ERRORS,              /* accesses allowed because a step failed */
  ORVD_KH_KCACHE_ADDED,        /* ignored masks added to the kernel cache */
  ORVD_KH_KCACHE_REMOVED,      /* ignored masks removed (eviction, purge) */
  ORVD_KH_KCACHE_PURGES,       /* purges of the whole kernel cache (0x332009) */
  ORVD_KH_INJECTED,            /* accesses that came through the injection socket */
  ORVD_KH_INJECT_REFUSED,      /* injection peers refused by their credentials */
  ORVD_KH_LATE_ANSWERS,        /* verdicts dropped: answered already or stopped */
  ORVD_KH_COUNTER_COUNT
} orvd_kernel_hook_counter_id;

/* The counter's value since the module was initialised; 0 for an unknown id
 * or when no instance is loaded. */
int64_t orvd_kernel_hook_counter(int counter);
typedef int64_t (*orvd_kernel_hook_counter_fn)(int);

/* Entries the kernel cache holds now. */
int64_t orvd_kernel_hook_kcache_size(void);
typedef int64_t (*orvd_kernel_hook_kcache_size_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
