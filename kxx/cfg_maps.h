/* Ordered name maps of the parse state. Each map is one root pointer; a null
 * root is an empty map. */
#ifndef KXX_CFG_MAPS_H
#define KXX_CFG_MAPS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct smap smap;
typedef struct imap imap;
typedef struct fltmap fltmap;
typedef struct ctmap ctmap;

/* String key (copied) to int, keys compared with strcmp. add: 0, -1 when the
 * key exists (the old value stays), -2 out of memory. find/del: value or -1. */
int smap_add(smap **map, const char *key, int value);
int smap_find(smap *map, const char *key);
int smap_del(smap **map, const char *key);
/* Calls visit for every entry in key order. */
void smap_walk(smap *map, void (*visit)(const char *key, int value, void *data), void *data);
void smap_free(smap **map);

/* Int key to int, keys ordered by signed value. */
int imap_add(imap **map, int key, int value);
int imap_find(imap *map, int key);
void imap_walk(imap *map, void (*visit)(int key, int value, void *data), void *data);
void imap_free(imap **map);

/* {int, int} key to a filter name that the map does not own. */
int fltmap_add(fltmap **map, int first, int second, const char *name);
const char *fltmap_find(fltmap *map, int first, int second);
void fltmap_free(fltmap **map);

/* Runs of content-type port records {first record index, record count},
 * ordered by a comparator over the records themselves. */
typedef struct ctmap_key {
    int32_t first;
    int32_t count;
} ctmap_key;
typedef int (*ctmap_compare)(const ctmap_key *a, const ctmap_key *b, void *data);
/* Returns null when the key was new (or memory ran out), else the key of the
 * equal run already present. */
const ctmap_key *ctmap_add(ctmap **map, ctmap_key key, ctmap_compare compare, void *data);
void ctmap_free(ctmap **map);

#ifdef __cplusplus
}
#endif

#endif
