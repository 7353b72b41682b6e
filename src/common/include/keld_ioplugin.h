/* The scan engine's file-access plug-in: the table through which the engine,
 * scan control and the framework read, size, rewrite and delete one scanned
 * file. The real-time scan module builds it over an open descriptor; the
 * scan request and the file event that carry it own it. Its layout is the
 * engine's and binding in every byte. */
#ifndef KELD_IOPLUGIN_H
#define KELD_IOPLUGIN_H

#include <stdint.h>

#include "orvd_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An engine resource; only the engine knows what is behind it. */
typedef struct EZRESOURCE EZRESOURCE;

typedef struct EZIOPlugIn EZIOPlugIn;

/* Version word of the plug-ins the real-time scan module builds. */
#define EZIOPLUGIN_VERSION 72

/* Kinds of cf_GetAttr and cf_GetAttrEx. */
#define EZIOPLUGIN_ATTR_FILETIME 1
#define EZIOPLUGIN_ATTREX_STAT 0x1000u
#define EZIOPLUGIN_ATTREX_STAT_SIZE 104
#define EZIOPLUGIN_ATTREX_BASIC 0x1u
#define EZIOPLUGIN_ATTREX_BASIC_SIZE 72

/* A cf_GetAttrEx kind no plug-in of this system answers: -54. */
#define EZIOPLUGIN_ATTREX_UNSUPPORTED 0x8u
#define EZIOPLUGIN_ATTREX_UNSUPPORTED_ERR (-54)

/* cf_Replace results besides 0. */
#define EZIOPLUGIN_NO_SUCH_FILE (-2)
#define EZIOPLUGIN_CANNOT_REWIND (-72)
#define EZIOPLUGIN_CANNOT_CREATE (-95)
#define EZIOPLUGIN_RESOURCE_READ_FAILED (-96)
#define EZIOPLUGIN_WRITE_FAILED (-97)

/* Times of cf_GetAttr kind 1; the caller sets `size`. */
typedef struct FILETIMEDATA {
  uint32_t size;
  uint32_t flags;
  uint64_t create_time;
  uint64_t last_access_time; /* seconds */
  uint64_t last_write_time;  /* seconds */
} FILETIMEDATA;

/* Records cf_GetAttrEx writes one after the other into the caller's buffer
 * (stat record first); the reserved fields are never written. Times in
 * nanoseconds (whole seconds times 10^9). The buffer need not be aligned:
 * fields are stored at their offsets. */
typedef struct EZIOPLUGIN_STAT_RECORD {
  uint64_t kind;        /* EZIOPLUGIN_ATTREX_STAT */
  uint32_t data_length; /* 88 */
  uint32_t reserved_12;
  uint64_t device;
  uint64_t inode;
  uint32_t mode;
  uint32_t link_count;
  uint32_t owner;
  uint32_t group;
  uint64_t special_device;
  uint64_t size;
  uint64_t block_size;
  uint64_t block_count;
  uint64_t change_time;
  uint64_t modify_time;
  uint64_t access_time;
} EZIOPLUGIN_STAT_RECORD;

typedef struct EZIOPLUGIN_BASIC_RECORD {
  uint64_t kind;        /* EZIOPLUGIN_ATTREX_BASIC */
  uint32_t data_length; /* 56 */
  uint32_t zero;
  uint32_t mode;
  uint32_t reserved_20;
  uint64_t change_time;
  uint64_t modify_time;
  uint64_t access_time;
  uint64_t size;
  uint64_t reserved_56;
  uint32_t owner;
  uint32_t group;
} EZIOPLUGIN_BASIC_RECORD;

/* Every operation but cf_Free takes the user-data word first; 0 is success. */
typedef int (*EZIOGetSizeFunc)(void *user_data, int32_t *size);
typedef int (*EZIOSeekFunc)(void *user_data, int32_t offset, uint32_t *new_position,
                            int32_t origin);
typedef int (*EZIOReadFunc)(void *user_data, void *buffer, uint32_t length, uint32_t *count);
typedef int (*EZIOWriteFunc)(void *user_data, const void *data, uint32_t length,
                             uint32_t *count);
typedef int (*EZIOSetSizeFunc)(void *user_data, int32_t size);
/* A NULL resource deletes the file. */
typedef int (*EZIOReplaceFunc)(void *user_data, EZRESOURCE *resource);
typedef int (*EZIOGetAttrFunc)(void *user_data, int32_t kind, FILETIMEDATA *times);
typedef int (*EZIOGetAttrExFunc)(void *user_data, uint64_t kinds, void *buffer, int32_t *length);
typedef void (*EZIOFreeFunc)(EZIOPlugIn *plugin);
typedef int (*EZIOIoctlFunc)(void *user_data, uint32_t request, void *argp);

struct EZIOPlugIn {
  uint32_t version;
  uint32_t reserved_4;
  void *user_data;
  EZIOGetSizeFunc cf_GetSize;
  EZIOSeekFunc cf_Seek;
  EZIOReadFunc cf_Read;
  EZIOWriteFunc cf_Write;
  EZIOSetSizeFunc cf_SetSize;
  EZIOReplaceFunc cf_Replace;
  EZIOGetAttrFunc cf_GetAttr;
  EZIOGetAttrExFunc cf_GetAttrEx;
  EZIOFreeFunc cf_Free;
  EZIOIoctlFunc cf_Ioctl;
};

ORVD_ASSERT_SIZE(FILETIMEDATA, 32);
ORVD_ASSERT_OFFSET(FILETIMEDATA, flags, 4);
ORVD_ASSERT_OFFSET(FILETIMEDATA, create_time, 8);
ORVD_ASSERT_OFFSET(FILETIMEDATA, last_access_time, 16);
ORVD_ASSERT_OFFSET(FILETIMEDATA, last_write_time, 24);

ORVD_ASSERT_SIZE(EZIOPLUGIN_STAT_RECORD, 104);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_STAT_RECORD, kind, 0);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_STAT_RECORD, data_length, 8);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_STAT_RECORD, device, 16);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_STAT_RECORD, inode, 24);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_STAT_RECORD, mode, 32);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_STAT_RECORD, link_count, 36);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_STAT_RECORD, owner, 40);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_STAT_RECORD, group, 44);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_STAT_RECORD, special_device, 48);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_STAT_RECORD, size, 56);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_STAT_RECORD, block_size, 64);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_STAT_RECORD, block_count, 72);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_STAT_RECORD, change_time, 80);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_STAT_RECORD, modify_time, 88);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_STAT_RECORD, access_time, 96);

ORVD_ASSERT_SIZE(EZIOPLUGIN_BASIC_RECORD, 72);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_BASIC_RECORD, kind, 0);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_BASIC_RECORD, data_length, 8);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_BASIC_RECORD, zero, 12);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_BASIC_RECORD, mode, 16);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_BASIC_RECORD, change_time, 24);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_BASIC_RECORD, modify_time, 32);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_BASIC_RECORD, access_time, 40);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_BASIC_RECORD, size, 48);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_BASIC_RECORD, owner, 64);
ORVD_ASSERT_OFFSET(EZIOPLUGIN_BASIC_RECORD, group, 68);

ORVD_ASSERT_SIZE(EZIOPlugIn, 96);
ORVD_ASSERT_OFFSET(EZIOPlugIn, version, 0);
ORVD_ASSERT_OFFSET(EZIOPlugIn, user_data, 8);
ORVD_ASSERT_OFFSET(EZIOPlugIn, cf_GetSize, 16);
ORVD_ASSERT_OFFSET(EZIOPlugIn, cf_Seek, 24);
ORVD_ASSERT_OFFSET(EZIOPlugIn, cf_Read, 32);
ORVD_ASSERT_OFFSET(EZIOPlugIn, cf_Write, 40);
ORVD_ASSERT_OFFSET(EZIOPlugIn, cf_SetSize, 48);
ORVD_ASSERT_OFFSET(EZIOPlugIn, cf_Replace, 56);
ORVD_ASSERT_OFFSET(EZIOPlugIn, cf_GetAttr, 64);
ORVD_ASSERT_OFFSET(EZIOPlugIn, cf_GetAttrEx, 72);
ORVD_ASSERT_OFFSET(EZIOPlugIn, cf_Free, 80);
ORVD_ASSERT_OFFSET(EZIOPlugIn, cf_Ioctl, 88);

#ifdef __cplusplus
}
#endif

#endif
