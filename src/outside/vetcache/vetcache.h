/* libvetcache: the dedup cache of kept suspicious-object copies.
 *
 * A quarantine directory holds, beside its ".qtn" files, the index
 * "vetcache.ini" (a GLib key file, one group per kept copy named after the
 * copy, with both SHA-1 values in hex, the time, the level and the
 * detection name) and "vetcache.lock", on which every query holds an
 * exclusive flock while it reads and rewrites the index, so that several
 * processes keep one consistent index. Both files are created 0600 and never
 * followed through symbolic links; the index is replaced by a rename inside
 * the directory. */
#ifndef VETCACHE_H
#define VETCACHE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The object is kept and its time-to-live has not run out. */
#define VETCACHE_HIT 0x20000002u
/* The object is kept but its time-to-live ran out: its time is refreshed. */
#define VETCACHE_EXPIRED 0x20000003u
/* Not kept (or its "<name>.qtn" is gone): a new copy name is recorded. */
#define VETCACHE_MISS 0xE0000001u
/* A bad argument, an index that cannot be read or written. */
#define VETCACHE_ERROR 0xE0000002u

/* Longest copy name, without its NUL. */
#define VETCACHE_NAME_MAX 63

/* Looks the object (content SHA-1 and path SHA-1, 20 bytes each) up in the
 * index of dir. On a hit or an expired entry, name receives the kept copy's
 * name; on a miss a new name, made of letters and digits and naming no
 * entry of dir (with or without ".qtn"), is recorded with the level, the
 * detection name (NULL counts as empty; bytes that are not UTF-8 are
 * replaced) and the time, and returned; the
 * caller creates the copy under it. *name_len gives the size of name on
 * entry and holds the name's length (without NUL) on return. */
uint32_t query_copy_file(const char *dir, const uint8_t file_sha1[20], const uint8_t path_sha1[20],
                         int32_t level, const char *virus_name, uint64_t ttl_s, size_t *name_len,
                         char name[64]);

#ifdef __cplusplus
}
#endif

#endif
