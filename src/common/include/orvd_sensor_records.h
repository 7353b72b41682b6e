/* Records in which hook and sensor modules outside the system describe
 * system activity to each other: objects (file, process, network
 * connection, DNS query, memory region, API call, detection tag) and the
 * events built from them. Every event begins with orvd_object_common. The
 * layouts are an interface: natural alignment, fields in this order.
 *
 * The real-time scan module knows orvd_file_common_t as: plug-in =
 * header.plugin, flags byte = header.flags (bit 0 exempts the event from
 * the container exclusion), the access's request = scan_request. */
#ifndef ORVD_SENSOR_RECORDS_H
#define ORVD_SENSOR_RECORDS_H

#include <stdbool.h>
#include <stdint.h>

#include "keld_ioplugin.h"
#include "orvd_layout.h"
#include "orvd_scan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORVD_OBJECT_VERSION 1
#define ORVD_OBJECT_TAG_VERSION 2
/* Fills offsets 16 to 63 of the event header, so data lands on 64; another size would move
   everything after it. */
#define ORVD_OBJECT_UUID_SIZE 48
#define ORVD_OBJECT_PROCESS_NAME_SIZE 16
#define ORVD_OBJECT_APICALL_ARGS 6
#define ORVD_OBJECT_MD5_SIZE 16
#define ORVD_OBJECT_SHA1_SIZE 20
#define ORVD_OBJECT_SHA256_SIZE 32

/* Object types of the suspicious-process event. */
#define ORVD_OBJECT_TYPE_BLOCK 0
#define ORVD_OBJECT_TYPE_FILE 1
#define ORVD_OBJECT_TYPE_PROCESS 2
#define ORVD_OBJECT_TYPE_NETCONN 3
#define ORVD_OBJECT_TYPE_DNSQUERY 4
#define ORVD_OBJECT_TYPE_MEMORY 5
#define ORVD_OBJECT_TYPE_APICALL 6
#define ORVD_OBJECT_TYPE_TAG 7
#define ORVD_OBJECT_TYPE_BLOCK_8 8
#define ORVD_OBJECT_TYPE_BLOCK_9 9

typedef struct orvd_object_file_t {
  uint32_t version;
  /* Spells out the gap alignment would leave here: version ends at 4 and size, eight bytes wide,
     has to start at 8. */
  uint32_t reserved_4;
  uint64_t size;
  uint32_t flags;
  uint32_t reserved_20;
  char *path; /* owned, as every text and sub-object below */
  uint32_t uid;
  uint32_t gid;
  char *username;
  char *groupname;
  uint64_t ctime;
  uint64_t mtime;
  /* Binary digests without a terminator, so string functions must not be used on them; a NULL
     pointer means there is no digest, which a reader must test before using the bytes. */
  uint8_t *md5;    /* 16 bytes or NULL */
  uint8_t *sha1;   /* 20 bytes or NULL */
  uint8_t *sha256; /* 32 bytes or NULL */
} orvd_object_file_t;

/* Owns a whole file record through image, so releasing a process reaches two levels down: the
   process's texts, then the file with its own texts and digests. */
typedef struct orvd_object_process_t {
  uint32_t version;
  uint32_t sid;
  uint32_t ppid;
  uint32_t pid;
  uint32_t tid;
  uint32_t reserved_20;
  char *cid; /* container id */
  /* Stored inside the record, unlike the other texts, so it has no memory of its own and must not
     be freed or replaced by a pointer. */
  char name[ORVD_OBJECT_PROCESS_NAME_SIZE];
  char *cmdline;
  uint64_t ctime;
  uint64_t mtime;
  /* A file record has one owner: the same pointer must not also be placed in an event's object or
     targetFile, or both would free it. */
  orvd_object_file_t *image;
  /* Two groups of the same shape follow, ids first and names after: real at 80 to 103, effective
     at 104 to 127. Each id pair fills eight bytes, so the pointers need no padding. */
  uint32_t ruid;
  uint32_t rgid;
  char *rusername;
  char *rgroupname;
  uint32_t euid;
  uint32_t egid;
  char *eusername;
  char *egroupname;
} orvd_object_process_t;

typedef struct orvd_object_netconn_t {
  uint32_t version;
  uint16_t family;
  uint16_t protocol;
  uint16_t localPort;
  uint16_t remotePort;
  uint32_t reserved_12;
  char *localAddr;
  char *remoteAddr;
} orvd_object_netconn_t;

typedef struct orvd_object_dnsquery_t {
  uint32_t version;
  uint32_t reserved_4;
  char *queryPath;
} orvd_object_dnsquery_t;

typedef struct orvd_object_memory_t {
  uint32_t version;
  uint32_t reserved_4;
  uint64_t start;
  uint64_t end;
  uint64_t flags;
  uint32_t type;
  uint32_t mode;
  orvd_object_file_t *file;
} orvd_object_memory_t;

typedef struct orvd_object_apicall_t {
  uint32_t version;
  uint32_t apiType;
  uint32_t apiId;
  uint32_t hookNum;
  char *apiName;
  /* A slot that is not filled keeps the NULL of the zeroed allocation, so a reader has to test
     each one. Six pointers take 48 bytes, from 24 up to rv at 72. */
  char *args[ORVD_OBJECT_APICALL_ARGS];
  char *rv;
} orvd_object_apicall_t;

/* Elements of a singly linked list that ends at a NULL next. The struct carries a name before the
   brace because next has to refer to the type before the typedef exists. */
typedef struct orvd_object_tag {
  uint32_t version;
  uint32_t evtID;
  char *evtName;
  char *provider;
  char *cves;
  char *mitreTactics;
  char *mitreTechniques;
  char *extraData;
  /* As each tag owns its successor, a tag may stand in one list only, and the chain must not loop
     back: freeing would otherwise reach the same tag twice. */
  struct orvd_object_tag *next; /* owned: the rest of the list */
  char *behaviorType;
  uint32_t action;
  uint32_t rating;
} orvd_object_tag;

/* The first part of every event. */
typedef struct orvd_object_common {
  /* Because the header is the first member of each event, a pointer to an event can be converted
     to a pointer to its header, and version is the first word in either view. */
  uint32_t version;
  uint32_t opType;
  uint64_t opTime;
  char uuid[ORVD_OBJECT_UUID_SIZE];
  void *data;                    /* owned */
  /* Has to match how data was obtained: memory from malloc can leave this NULL, while an object
     with parts of its own needs a function that releases them as well. */
  void (*data_free)(void *data); /* NULL: free() */
  uint32_t flags;
  uint32_t reserved_84;
  /* For a file event the scan request may refer to this same plug-in, so only one of the two may
     release it. */
  EZIOPlugIn *plugin; /* owned */
  /* Brings the header to 96 + 8 = 104 bytes, the offset at which the event's own fields begin. */
  uint8_t reserved_96[8];
} orvd_object_common;

typedef struct orvd_process_exec_pre_t {
  orvd_object_common header;
  orvd_object_process_t *subject;
  orvd_object_file_t *object;
  orvd_object_file_t *targetFile;
  orvd_object_tag *tag;
} orvd_process_exec_pre_t;

typedef struct orvd_process_exec_post_t {
  orvd_object_common header;
  orvd_object_process_t *subject;
  /* At offset 112 like the exec-pre event's object, but a process instead of a file. Both events
     are 136 bytes, so nothing in the layout reveals a wrong cast. */
  orvd_object_process_t *object;
  orvd_object_file_t *targetFile;
  orvd_object_tag *tag;
} orvd_process_exec_post_t;

typedef struct orvd_process_clone_t {
  orvd_object_common header;
  orvd_object_process_t *subject;
  orvd_object_process_t *object;
  orvd_object_tag *tag;
} orvd_process_clone_t;

typedef struct orvd_process_mmap_t {
  orvd_object_common header;
  orvd_object_process_t *subject;
  orvd_object_file_t *object;
  orvd_object_tag *tag;
} orvd_process_mmap_t;

typedef struct orvd_process_terminate_t {
  orvd_object_common header;
  orvd_object_process_t *subject;
  orvd_object_process_t *object;
  orvd_object_tag *tag;
} orvd_process_terminate_t;

typedef struct orvd_process_common_t {
  orvd_object_common header;
  /* Follows the header directly at 104, where the exec, clone, mmap and terminate events keep
     subject, so this record cannot stand in for the start of one of them. */
  orvd_object_tag *tag;
} orvd_process_common_t;

/* targetObject and sourceObject are typed by targetType and srcType. */
typedef struct orvd_process_suspicious_t {
  orvd_object_common header;
  uint32_t evtType;
  uint32_t accessType;
  orvd_object_process_t *owner;
  /* Must be set together with targetObject: that is a void pointer, so this number is what tells a
     reader which record it leads to. srcType serves sourceObject in the same way. */
  uint32_t targetType;
  uint32_t srcType;
  void *targetObject;
  void *sourceObject;
  orvd_object_tag *tag;
} orvd_process_suspicious_t;

typedef struct orvd_network_event_t {
  orvd_object_common header;
  orvd_object_process_t *subject;
  orvd_object_netconn_t *object;
  orvd_object_tag *tag;
} orvd_network_event_t;

typedef struct orvd_dnsquery_event_t {
  orvd_object_common header;
  orvd_object_process_t *subject;
  orvd_object_dnsquery_t *object;
  orvd_object_tag *tag;
} orvd_dnsquery_event_t;

/* The request's io_plugin, when set, is the header's plugin. */
typedef struct orvd_file_common_t {
  orvd_object_common header;
  orvd_object_process_t *subject;
  /* Comes with the event from ORVDFileCommonAlloc; to put another request here, release the first
     one, or its memory is lost. */
  orvd_scan_request *scan_request;
} orvd_file_common_t;

/* Allocators return zeroed records with their version set, or NULL; free
 * and dump functions ignore NULL; dumps write at priority 7 only. */
orvd_object_file_t *ORVDObjectFileAlloc(void);
void ORVDObjectFileFree(orvd_object_file_t *file);
void ORVDObjectFileDump(const orvd_object_file_t *file);
orvd_object_process_t *ORVDObjectProcessAlloc(void);
/* Also gives up image, so a caller that wants to keep the file record has to set image to NULL
   first. */
void ORVDObjectProcessFree(orvd_object_process_t *process);
void ORVDObjectProcessDump(const orvd_object_process_t *process);
orvd_object_netconn_t *ORVDObjectNetConnAlloc(void);
void ORVDObjectNetConnFree(orvd_object_netconn_t *netconn);
void ORVDObjectNetConnDump(const orvd_object_netconn_t *netconn);
orvd_object_dnsquery_t *ORVDObjectDNSQueryAlloc(void);
void ORVDObjectDNSQueryFree(orvd_object_dnsquery_t *query);
void ORVDObjectDNSQueryDump(const orvd_object_dnsquery_t *query);
orvd_object_memory_t *ORVDObjectMemoryAlloc(void);
void ORVDObjectMemoryFree(orvd_object_memory_t *memory);
void ORVDObjectMemoryDump(const orvd_object_memory_t *memory);
orvd_object_apicall_t *ORVDObjectAPICallAlloc(void);
void ORVDObjectAPICallFree(orvd_object_apicall_t *call);
void ORVDObjectAPICallDump(const orvd_object_apicall_t *call);
orvd_object_tag *ORVDObjectTagAlloc(void);
/* Frees the tag and the whole list after it. */
void ORVDObjectTagFree(orvd_object_tag *tag);
void ORVDObjectTagDump(const orvd_object_tag *tag);
/* Clones the tag and its list; NULL for NULL or when a tag of the list
 * cannot be allocated (nothing is left allocated then). */
orvd_object_tag *ORVDObjectTagClone(const orvd_object_tag *tag);
/* Clones each element as a single tag (its own list is not followed) and
 * links the clones in array order. NULL for a count of 0 or less and when
 * an element (a NULL one included) cannot be cloned. */
orvd_object_tag *ORVDObjectTagArrayClone(orvd_object_tag *const *tags, int count);

bool ORVDObjectCommonInit(orvd_object_common *header, uint32_t version);
/* Frees data and plugin and clears them. */
void ORVDObjectCommonUninit(orvd_object_common *header);

/* Each event type has its own pair; an event must go back to the free function of its type, since
   the records own different kinds of objects at the same offsets. */
orvd_process_exec_pre_t *ORVDProcessExecPreAlloc(void);
void ORVDProcessExecPreFree(orvd_process_exec_pre_t *event);
void ORVDProcessExecPreDump(const orvd_process_exec_pre_t *event);
orvd_process_exec_post_t *ORVDProcessExecPostAlloc(void);
void ORVDProcessExecPostFree(orvd_process_exec_post_t *event);
void ORVDProcessExecPostDump(const orvd_process_exec_post_t *event);
orvd_process_clone_t *ORVDProcessCloneAlloc(void);
void ORVDProcessCloneFree(orvd_process_clone_t *event);
void ORVDProcessCloneDump(const orvd_process_clone_t *event);
orvd_process_mmap_t *ORVDProcessMmapAlloc(void);
void ORVDProcessMmapFree(orvd_process_mmap_t *event);
void ORVDProcessMmapDump(const orvd_process_mmap_t *event);
orvd_process_terminate_t *ORVDProcessTerminateAlloc(void);
void ORVDProcessTerminateFree(orvd_process_terminate_t *event);
void ORVDProcessTerminateDump(const orvd_process_terminate_t *event);
orvd_process_common_t *ORVDProcessCommonAlloc(void);
/* This event has no dump function beside it, unlike the other event types. */
void ORVDProcessCommonFree(orvd_process_common_t *event);
orvd_process_suspicious_t *ORVDProcessSuspiciousAlloc(void);
void ORVDProcessSuspiciousFree(orvd_process_suspicious_t *event);
void ORVDProcessSuspiciousDump(const orvd_process_suspicious_t *event);
orvd_network_event_t *ORVDNetworkEventAlloc(void);
void ORVDNetworkEventFree(orvd_network_event_t *event);
void ORVDNetworkEventDump(const orvd_network_event_t *event);
orvd_dnsquery_event_t *ORVDDNSQueryEventAlloc(void);
void ORVDDNSQueryEventFree(orvd_dnsquery_event_t *event);
void ORVDDNSQueryEventDump(const orvd_dnsquery_event_t *event);
/* Also allocates the event's scan request; NULL when either fails. */
orvd_file_common_t *ORVDFileCommonAlloc(void);
void ORVDFileCommonFree(orvd_file_common_t *event);
void ORVDFileCommonDump(const orvd_file_common_t *event);

/* These checks pin the interface and assume 8-byte pointers: the file record is 96 bytes with them
   and would shrink with 4-byte ones, so such a build stops here. */
ORVD_ASSERT_SIZE(orvd_object_file_t, 96);
ORVD_ASSERT_OFFSET(orvd_object_file_t, size, 8);
ORVD_ASSERT_OFFSET(orvd_object_file_t, flags, 16);
ORVD_ASSERT_OFFSET(orvd_object_file_t, path, 24);
/* uid and gid are the same size, so swapping them would leave the record's size unchanged; the
   offset checks catch what the size check cannot. */
ORVD_ASSERT_OFFSET(orvd_object_file_t, uid, 32);
ORVD_ASSERT_OFFSET(orvd_object_file_t, gid, 36);
ORVD_ASSERT_OFFSET(orvd_object_file_t, username, 40);
ORVD_ASSERT_OFFSET(orvd_object_file_t, groupname, 48);
ORVD_ASSERT_OFFSET(orvd_object_file_t, ctime, 56);
ORVD_ASSERT_OFFSET(orvd_object_file_t, mtime, 64);
ORVD_ASSERT_OFFSET(orvd_object_file_t, md5, 72);
ORVD_ASSERT_OFFSET(orvd_object_file_t, sha1, 80);
ORVD_ASSERT_OFFSET(orvd_object_file_t, sha256, 88);

ORVD_ASSERT_SIZE(orvd_object_process_t, 128);
ORVD_ASSERT_OFFSET(orvd_object_process_t, sid, 4);
ORVD_ASSERT_OFFSET(orvd_object_process_t, ppid, 8);
ORVD_ASSERT_OFFSET(orvd_object_process_t, pid, 12);
ORVD_ASSERT_OFFSET(orvd_object_process_t, tid, 16);
ORVD_ASSERT_OFFSET(orvd_object_process_t, cid, 24);
ORVD_ASSERT_OFFSET(orvd_object_process_t, name, 32);
ORVD_ASSERT_OFFSET(orvd_object_process_t, cmdline, 48);
ORVD_ASSERT_OFFSET(orvd_object_process_t, ctime, 56);
ORVD_ASSERT_OFFSET(orvd_object_process_t, mtime, 64);
ORVD_ASSERT_OFFSET(orvd_object_process_t, image, 72);
ORVD_ASSERT_OFFSET(orvd_object_process_t, ruid, 80);
ORVD_ASSERT_OFFSET(orvd_object_process_t, rgid, 84);
ORVD_ASSERT_OFFSET(orvd_object_process_t, rusername, 88);
ORVD_ASSERT_OFFSET(orvd_object_process_t, rgroupname, 96);
ORVD_ASSERT_OFFSET(orvd_object_process_t, euid, 104);
ORVD_ASSERT_OFFSET(orvd_object_process_t, egid, 108);
ORVD_ASSERT_OFFSET(orvd_object_process_t, eusername, 112);
ORVD_ASSERT_OFFSET(orvd_object_process_t, egroupname, 120);

ORVD_ASSERT_SIZE(orvd_object_netconn_t, 32);
ORVD_ASSERT_OFFSET(orvd_object_netconn_t, family, 4);
ORVD_ASSERT_OFFSET(orvd_object_netconn_t, protocol, 6);
ORVD_ASSERT_OFFSET(orvd_object_netconn_t, localPort, 8);
ORVD_ASSERT_OFFSET(orvd_object_netconn_t, remotePort, 10);
ORVD_ASSERT_OFFSET(orvd_object_netconn_t, localAddr, 16);
ORVD_ASSERT_OFFSET(orvd_object_netconn_t, remoteAddr, 24);

ORVD_ASSERT_SIZE(orvd_object_dnsquery_t, 16);
ORVD_ASSERT_OFFSET(orvd_object_dnsquery_t, queryPath, 8);

ORVD_ASSERT_SIZE(orvd_object_memory_t, 48);
ORVD_ASSERT_OFFSET(orvd_object_memory_t, start, 8);
ORVD_ASSERT_OFFSET(orvd_object_memory_t, end, 16);
ORVD_ASSERT_OFFSET(orvd_object_memory_t, flags, 24);
ORVD_ASSERT_OFFSET(orvd_object_memory_t, type, 32);
ORVD_ASSERT_OFFSET(orvd_object_memory_t, mode, 36);
ORVD_ASSERT_OFFSET(orvd_object_memory_t, file, 40);

ORVD_ASSERT_SIZE(orvd_object_apicall_t, 80);
ORVD_ASSERT_OFFSET(orvd_object_apicall_t, apiType, 4);
ORVD_ASSERT_OFFSET(orvd_object_apicall_t, apiId, 8);
ORVD_ASSERT_OFFSET(orvd_object_apicall_t, hookNum, 12);
ORVD_ASSERT_OFFSET(orvd_object_apicall_t, apiName, 16);
ORVD_ASSERT_OFFSET(orvd_object_apicall_t, args, 24);
ORVD_ASSERT_OFFSET(orvd_object_apicall_t, rv, 72);

ORVD_ASSERT_SIZE(orvd_object_tag, 80);
ORVD_ASSERT_OFFSET(orvd_object_tag, evtID, 4);
ORVD_ASSERT_OFFSET(orvd_object_tag, evtName, 8);
ORVD_ASSERT_OFFSET(orvd_object_tag, provider, 16);
ORVD_ASSERT_OFFSET(orvd_object_tag, cves, 24);
ORVD_ASSERT_OFFSET(orvd_object_tag, mitreTactics, 32);
ORVD_ASSERT_OFFSET(orvd_object_tag, mitreTechniques, 40);
ORVD_ASSERT_OFFSET(orvd_object_tag, extraData, 48);
ORVD_ASSERT_OFFSET(orvd_object_tag, next, 56);
ORVD_ASSERT_OFFSET(orvd_object_tag, behaviorType, 64);
ORVD_ASSERT_OFFSET(orvd_object_tag, action, 72);
ORVD_ASSERT_OFFSET(orvd_object_tag, rating, 76);

/* A change to the header's size shifts the fields of the events built on it, so the sizes checked
   below would fail along with this one. */
ORVD_ASSERT_SIZE(orvd_object_common, 104);
ORVD_ASSERT_OFFSET(orvd_object_common, opType, 4);
ORVD_ASSERT_OFFSET(orvd_object_common, opTime, 8);
ORVD_ASSERT_OFFSET(orvd_object_common, uuid, 16);
ORVD_ASSERT_OFFSET(orvd_object_common, data, 64);
ORVD_ASSERT_OFFSET(orvd_object_common, data_free, 72);
ORVD_ASSERT_OFFSET(orvd_object_common, flags, 80);
ORVD_ASSERT_OFFSET(orvd_object_common, plugin, 88);

/* 104 for the header plus four pointers: 104 + 4 * 8 = 136. The events with three pointers come to
   128 and the one with a tag alone to 112. */
ORVD_ASSERT_SIZE(orvd_process_exec_pre_t, 136);
ORVD_ASSERT_SIZE(orvd_process_exec_post_t, 136);
ORVD_ASSERT_SIZE(orvd_process_clone_t, 128);
ORVD_ASSERT_SIZE(orvd_process_mmap_t, 128);
ORVD_ASSERT_SIZE(orvd_process_terminate_t, 128);
ORVD_ASSERT_SIZE(orvd_process_common_t, 112);
/* The header's 104, 8 for evtType and accessType, 8 for owner, 8 for the two object types and 3 *
   8 for the last pointers make 152. */
ORVD_ASSERT_SIZE(orvd_process_suspicious_t, 152);
ORVD_ASSERT_OFFSET(orvd_process_suspicious_t, evtType, 104);
ORVD_ASSERT_OFFSET(orvd_process_suspicious_t, accessType, 108);
ORVD_ASSERT_OFFSET(orvd_process_suspicious_t, owner, 112);
ORVD_ASSERT_OFFSET(orvd_process_suspicious_t, targetType, 120);
ORVD_ASSERT_OFFSET(orvd_process_suspicious_t, srcType, 124);
ORVD_ASSERT_OFFSET(orvd_process_suspicious_t, targetObject, 128);
ORVD_ASSERT_OFFSET(orvd_process_suspicious_t, sourceObject, 136);
ORVD_ASSERT_OFFSET(orvd_process_suspicious_t, tag, 144);
ORVD_ASSERT_SIZE(orvd_network_event_t, 128);
ORVD_ASSERT_SIZE(orvd_dnsquery_event_t, 128);
ORVD_ASSERT_SIZE(orvd_file_common_t, 120);
ORVD_ASSERT_OFFSET(orvd_file_common_t, subject, 104);
ORVD_ASSERT_OFFSET(orvd_file_common_t, scan_request, 112);

#ifdef __cplusplus
}
#endif

#endif
