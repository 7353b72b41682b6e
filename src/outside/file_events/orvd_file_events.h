/* The records a hook module builds for one file access: the file event
 * (orvd_file_common_t) of the real-time file-event ids and the bare scan
 * request of the anti-malware scan requests 0x119005, 0x119080, 0x119083. */
#ifndef ORVD_FILE_EVENTS_H
#define ORVD_FILE_EVENTS_H

#include <stdint.h>

#include "keld_ioplugin.h"
#include "orvd_scan_records.h"
#include "orvd_sensor_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One access as the hook saw it; texts are copied, never kept. */
typedef struct orvd_file_access {
  const char *path;               /* the accessed file; required */
  int fd;                         /* an open descriptor of it, or -1: stat the path */
  int32_t pid;                    /* the accessing process */
  const char *process_image_path; /* its executable; NULL: none */
  uint32_t header_flags;          /* the file event's flags (bit 0: no container check) */
  uint8_t location;               /* path kind; 2 = network directory */
  const char *vm_id;              /* VM uuid text (at most 47 characters kept); NULL: empty */
  uint16_t profile_type;          /* 0 means real-time (1) */
} orvd_file_access;

/* An access with fd -1, the rest zero and profile type 1. */
orvd_file_access orvd_file_access_of(const char *path);

/* The file event of an access: header uuid, flags and plug-in; its request
 * carries uuid, profile type, event type 1, path, size, mtime (the stat
 * modification time in ns), pid, process image path and location, and no
 * plug-in of its own (the receiver gives it the header's). The plug-in is
 * taken over in every case: freed with the event, or at once when NULL is
 * returned (no path, the file cannot be stat'ed, no memory). Free with
 * ORVDFileCommonFree. */
orvd_file_common_t *orvd_file_event_build(const orvd_file_access *access, EZIOPlugIn *plugin);

/* A bare scan request with the same fields that owns the plug-in (taken
 * over as above). Free with orvd_event_free_scan_request. */
orvd_scan_request *orvd_scan_request_build(const orvd_file_access *access, EZIOPlugIn *plugin);

#ifdef __cplusplus
}
#endif

#endif
