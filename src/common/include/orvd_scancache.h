/* The scan cache: four slots, one per cache type, whose statistics live in
 * the shared state block. */
#ifndef ORVD_SCANCACHE_H
#define ORVD_SCANCACHE_H

#include "orvd_states_shm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 "AM", 1 "AM-S", 2 "AM-RT", 3 "IM"; values above 3 are rejected. */
typedef int scancache_type_t;

#define SCANCACHE_TYPE_AM 0
#define SCANCACHE_TYPE_AM_S 1
#define SCANCACHE_TYPE_AM_RT 2
#define SCANCACHE_TYPE_IM 3
#define SCANCACHE_TYPES 4

/* Binds the statistics row to slot type and writes the slot's capacity into
 * the row's max; other types are ignored. */
void scancache_cfgstats(scancache_type_t type, scancache_stats *row);

/* The row bound to slot type, or NULL. */
scancache_stats *scancache_bound_stats(scancache_type_t type);

#ifdef __cplusplus
}
#endif

#endif
