/* The scan engine libkeld: engine handles, pattern files, file scans with
 * callbacks, resources and settings. C linkage; every call is thread-safe.
 *
 * Handles are opaque 64-bit values; 0 names the process itself (EZSetConfig,
 * EZGetConfig, EZGetGenericData). A handle made with a parent inherits, at EZInit, the parent's
 * settings, callbacks, custom lists and cloud handle. EZReadVirusPattern
 * either loads a prefix's newest file (source 0) or shares every loaded set
 * of a source handle by reference; loaded sets never change.
 *
 * Results: 0 success, a negative EZ_ERR_* code on failure, unless a call says
 * otherwise. A quit or unknown handle gives EZ_ERR_BAD_HANDLE.
 *
 * Settings that change nothing in this engine are stored per handle and read
 * back by their getters only: the backup-encode, clean-backup, decode,
 * encrypt-temp-file, expand-lite, extract-AMG, keep-decompress-file, log,
 * process-all-file, red-alert, scan-BP, scan-memory, smart-decompress,
 * dun-mock, strip-macro and scan-macro flags, the heuristic
 * level, the memory decompress size, the verbose level, the virus hospital
 * path, the process exclude table, and EZSetConfig's grey, product id,
 * PE sensitivity, pattern option, mail, aggressive, policy category,
 * AFI event, paging and telemetry ids. What acts: the pattern path, the temp
 * path, the custom-list flag, the multi-detection flag, the aggressive
 * level, the rule exclusions, the cloud handle and the archive settings
 * (extract flag, decompress layer, OLE layer, extraction limits, archive
 * tables, process-all-files-in-archive and clean-zip flags). */
#ifndef KELD_H
#define KELD_H

#include <stdint.h>

#include "keld_ioplugin.h"
#include "orvd_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t EZHANDLE;

/* ---- results ---- */
#define EZ_RC_NO_ERROR 0
#define EZ_RC_VIRUS_FOUND 1 /* object status of a detection */
#define EZ_ERR_NO_PATTERN (-2)       /* no pattern file of the prefix */
#define EZ_ERR_BAD_PARAMETER (-3)    /* NULL, out of range or too long */
#define EZ_ERR_BAD_HANDLE (-4)       /* unknown or quit handle */
#define EZ_ERR_NO_MEMORY (-5)
#define EZ_ERR_PATTERN_FORMAT (-6)   /* malformed pattern file */
#define EZ_ERR_PATTERN_CHECKSUM (-7) /* end line's count or digest wrong */
#define EZ_ERR_PATTERN_OPEN (-8)     /* pattern file cannot be opened or read */
#define EZ_ERR_NOT_LOADED (-9)       /* no set of that prefix on the handle */
#define EZ_ERR_UNKNOWN_ID (-10)      /* configuration or property id */
#define EZ_ERR_BUFFER_TOO_SMALL (-11)
#define EZ_ERR_PLATFORM (-12)        /* the CPU cannot run the matcher */
#define EZ_ERR_MATCHER (-13)         /* matcher database or scratch failure */
#define EZ_ERR_READ (-14)            /* the object cannot be read */
#define EZ_ERR_SEEK (-15)
#define EZ_ERR_OPEN (-16)            /* the object cannot be opened */
#define EZ_ERR_NO_DATATYPE (-17)     /* the data type cannot be told */
#define EZ_ERR_BAD_SIZE (-18)        /* the resource gave a negative size */
#define EZ_ERR_WRITE (-19)           /* the object cannot be rewritten */
#define EZ_ERR_BACKUP_FORMAT (-20)   /* not an intact ".qtn" file */
#define EZ_ERR_CORRUPT_ARCHIVE (-65)
#define EZ_ERR_CLOUD_UNAVAILABLE (-66) /* cloud handle set but unavailable */
#define EZ_ERR_ZIP_CRC (-70)
#define EZ_ERR_COUNT_LIMIT (-73)
#define EZ_ERR_SIZE_LIMIT (-74)
#define EZ_ERR_LAYER_LIMIT (-82)
#define EZ_ERR_NOT_SUPPORTED (-91)
#define EZ_ERR_ENCRYPTED (-92)
/* A callback value that stops a scan (any value other than 0 or 1 does). */
#define EZ_STOP_SCAN (-88)

/* ---- version ---- */
/* Four numbers: major, minor (1..99), third, build. */
int EZGetVersion(uint32_t *major, uint32_t *minor, uint32_t *third, uint32_t *build);

/* ---- handles ---- */
/* reserved must be 0; product is a short name ("ORV"); parent 0 or a live
 * handle. The first EZInit checks that the CPU can run the matcher and
 * fails with EZ_ERR_PLATFORM when it cannot. */
int EZInit(uint64_t reserved, const char *product, EZHANDLE parent, EZHANDLE *handle);
/* Ends the handle; sets it shares stay while other handles hold them. */
int EZQuit(EZHANDLE handle);

/* ---- pattern files ----
 * "<prefix><NNN>" in the pattern directory, NNN three digits; the format is
 * in src/outside/libkeld/PATTERNS.md. Version = major * 100000 + NNN * 100
 * + build. */
#define EZ_PATTERN_NAME_MAX 64
#define EZ_PATTERN_SUFFIX_SIZE 4 /* "NNN" and its NUL */

/* Filled by EZReadVirusPattern when given. */
typedef struct EZPATTERNINFO {
  char FileName[EZ_PATTERN_NAME_MAX]; /* "<prefix><NNN>"; empty when shared */
  uint32_t Version;
  uint32_t SignatureCount; /* sig, sha1 and white lines of the file */
} EZPATTERNINFO;

/* EZGetLastPattern's answer. Status: 0, or with validation the result of
 * reading the file (a negative EZ_ERR_* code). */
typedef struct EZLASTPATTERN {
  char Name[EZ_PATTERN_NAME_MAX];
  int32_t Number; /* NNN */
  int32_t Status;
} EZLASTPATTERN;

int EZSetPatternPath(EZHANDLE handle, const char *directory);
int EZGetPatternPath(EZHANDLE handle, char *directory, uint32_t size);
/* The newest file of the prefix in directory (NULL: the handle's pattern
 * path): writes its three-digit suffix into suffix[EZ_PATTERN_SUFFIX_SIZE];
 * EZ_ERR_NO_PATTERN when there is none. */
int EZFindNewestPattern(EZHANDLE handle, const char *directory, const char *prefix,
                        char *suffix);
/* source 0: loads the prefix's newest file from the pattern path (a new set
 * of that prefix replaces the handle's older one). source a handle: prefix
 * must be NULL; the handle shares all of the source's sets and custom lists.
 * info may be NULL. */
int EZReadVirusPattern(EZHANDLE handle, EZHANDLE source, const char *prefix,
                       EZPATTERNINFO *info);
/* Newest file of the prefix in directory; validate 1 also reads it.
 * EZ_ERR_NO_PATTERN (-2) when none exists. */
int EZGetLastPattern(const char *directory, const char *prefix, EZLASTPATTERN *last,
                     int validate);

/* Property ids. 0x3000001 is also the grey-area configuration id. */
#define EZPP_QUERY_VERSION 0x3000001u /* prefix; out uint32_t version */
#define EZPP_QUERY_MAJOR 0x1000001u   /* major types, or one virus's property */

/* A major type of the loaded sets, and the property of one virus name:
 * 22 bytes, name at byte 4. */
#define EZ_MAJOR_TYPE_MAX 17
typedef struct EZVIRUSPROPERTY {
  uint16_t FirstAction;
  uint16_t SecondAction;
  char MajorType[EZ_MAJOR_TYPE_MAX + 1];
} EZVIRUSPROPERTY;

/* In-out record of EZPP_QUERY_MAJOR: Count 0 (or Records NULL) asks for the
 * number of major types; else up to Count records are filled and Count is
 * set to the number written. Actions are those of the first signature of
 * the type. */
typedef struct EZMAJORTYPELIST {
  uint32_t Count;
  EZVIRUSPROPERTY *Records;
} EZMAJORTYPELIST;

/* EZPP_QUERY_VERSION: prefix, value an uint32_t*. EZPP_QUERY_MAJOR: prefix
 * ignored, value an EZMAJORTYPELIST* over every loaded set. */
int EZGetPatternProperty(EZHANDLE handle, uint32_t id, const char *prefix, void *value);
/* EZPP_QUERY_MAJOR only: the signature line's actions and major type. */
int EZGetVirusPropertyByName(EZHANDLE handle, const char *virus_name, uint32_t id,
                             EZVIRUSPROPERTY *property);

/* ---- custom lists ----
 * Buffer: header {uint32 12, uint32 count, uint16 1, uint16 list type 1 QHW
 * or 2 UDF}, then count entries of 48 bytes. Kept on the handle (replacing
 * its older list of that type) and shared with every handle that shares its
 * patterns or descends from it. Consulted only with EZCFG_TAILORWARD_FLAG. */
#define EZ_LIST_QHW 1
#define EZ_LIST_UDF 2
typedef struct EZTAILORWARDHEADER {
  uint32_t HeaderSize; /* 12 */
  uint32_t Count;
  uint16_t Version; /* 1 */
  uint16_t ListType;
} EZTAILORWARDHEADER;
typedef struct EZTAILORWARDENTRY {
  uint32_t FilterCRC;
  uint8_t Sha1[20];
  uint32_t DetectedAction;
  char VirusName[17];
  uint8_t Reserved[3];
} EZTAILORWARDENTRY;
int EZLoadTailorwardList(EZHANDLE handle, uint32_t size, const void *buffer);

/* ---- configuration ids ----
 * EZSetConfig/EZGetConfig take an int32 value; handle 0 is process-wide.
 * EZSetConfigEx/EZGetConfigEx take the ids marked Ex and, with a pointer to
 * an int32, every other id. Unknown ids give EZ_ERR_UNKNOWN_ID. */
#define EZCFG_GREY_FLAG 0x3000001u
#define EZCFG_PRODUCT_ID 0x11000001u
#define EZCFG_PEQUILL_SENSITIVITY 0x22000001u
#define EZCFG_PTN_OPTION_FLAG 0xff000002u
#define EZCFG_MAILQUILL_FLAG 0xff000003u
#define EZCFG_AGGRESSIVE_FLAG 0xff000007u
#define EZCFG_PAGING_FLAG 0xff00000au
#define EZCFG_PLUV_HANDLE 0xff000010u /* Ex: value the EZ_PLUV_HANDLE* itself */
#define EZCFG_POLICY_CATEGORY_FLAG 0xff000028u
#define EZCFG_TAILORWARD_FLAG 0xff000029u /* non-zero: consult custom lists */
#define EZCFG_ENABLE_MULTI_DETECTION_FLAG 0xff00002eu /* all hits, else the first */
#define EZCFG_ENGINE_TLM_CFG 0xff000046u
#define EZCFG_PLATFORM_INFO 0xff000048u /* Ex: EZPLATFORMINFO* */
#define EZCFG_AFI_EVENT_ENABLE 0x100fffdu
#define EZCFG_KELD_AGGRESSIVE_LEVEL 0x1010002u /* level-L signatures need L <= it */
#define EZCFG_KELD_RULE_EXCLUSION 0x1010008u /* Ex: one signature name per call */

typedef struct EZPLATFORMINFO {
  uint32_t Size;
  uint32_t Platform;
} EZPLATFORMINFO;

int EZSetConfig(EZHANDLE handle, uint32_t id, int32_t value, void *reserved);
int EZGetConfig(EZHANDLE handle, uint32_t id, int32_t *value);
/* EZCFG_PLUV_HANDLE: value the cloud handle (NULL clears it).
 * EZCFG_PLATFORM_INFO: value an EZPLATFORMINFO*. EZCFG_KELD_RULE_EXCLUSION:
 * value a rule name (at most 63 bytes), added to the handle's exclusions. */
int EZSetConfigEx(EZHANDLE handle, uint32_t id, const void *value, void *reserved);
/* size: in the bytes at value, out the bytes written; may be NULL for the
 * fixed records (then value must hold the record). EZCFG_PLUV_HANDLE writes
 * a pointer; EZCFG_KELD_RULE_EXCLUSION the names joined by ";" and a NUL. */
int EZGetConfigEx(EZHANDLE handle, uint32_t id, void *value, uint32_t *size);

/* ---- per-handle settings; each setter has its getter ---- */
int EZSetActiveScanFlag(EZHANDLE handle, int flag);
int EZGetActiveScanFlag(EZHANDLE handle, int *flag);
int EZSetBackupEncodeFlag(EZHANDLE handle, int flag);
int EZGetBackupEncodeFlag(EZHANDLE handle, int *flag);
int EZSetCleanBackupFlag(EZHANDLE handle, int flag);
int EZGetCleanBackupFlag(EZHANDLE handle, int *flag);
int EZSetCleanZipFlag(EZHANDLE handle, int flag);
int EZGetCleanZipFlag(EZHANDLE handle, int *flag);
int EZSetDecodeFlag(EZHANDLE handle, int flag);
int EZGetDecodeFlag(EZHANDLE handle, int *flag);
int EZSetEncryptTempFileFlag(EZHANDLE handle, int flag);
int EZGetEncryptTempFileFlag(EZHANDLE handle, int *flag);
int EZSetExpandLiteFlag(EZHANDLE handle, int flag);
int EZGetExpandLiteFlag(EZHANDLE handle, int *flag);
int EZSetExtractAmgFlag(EZHANDLE handle, int flag);
int EZGetExtractAmgFlag(EZHANDLE handle, int *flag);
int EZSetExtractArchiveFlag(EZHANDLE handle, int flag);
int EZGetExtractArchiveFlag(EZHANDLE handle, int *flag);
int EZSetKeepDecompressFileFlag(EZHANDLE handle, int flag);
int EZGetKeepDecompressFileFlag(EZHANDLE handle, int *flag);
int EZSetLogFlag(EZHANDLE handle, int flag);
int EZGetLogFlag(EZHANDLE handle, int *flag);
int EZSetProcessAllFileFlag(EZHANDLE handle, int flag);
int EZGetProcessAllFileFlag(EZHANDLE handle, int *flag);
int EZSetProcessAllFileInArcFlag(EZHANDLE handle, int flag);
int EZGetProcessAllFileInArcFlag(EZHANDLE handle, int *flag);
int EZSetRedAlertFlag(EZHANDLE handle, int flag);
int EZGetRedAlertFlag(EZHANDLE handle, int *flag);
int EZSetScanBPFlag(EZHANDLE handle, int flag);
int EZGetScanBPFlag(EZHANDLE handle, int *flag);
int EZSetScanMemoryFlag(EZHANDLE handle, int flag);
int EZGetScanMemoryFlag(EZHANDLE handle, int *flag);
int EZSetSmartDecompressFlag(EZHANDLE handle, int flag);
int EZGetSmartDecompressFlag(EZHANDLE handle, int *flag);
int EZSetDunMockFlag(EZHANDLE handle, int flag);
int EZGetDunMockFlag(EZHANDLE handle, int *flag);
int EZSetStripMacroFlag(EZHANDLE handle, int flag);
int EZGetStripMacroFlag(EZHANDLE handle, int *flag);
int EZSetScanMacroFlag(EZHANDLE handle, int flag);
int EZGetScanMacroFlag(EZHANDLE handle, int *flag);

/* Archive layers scanned, 1..20 (default 20); else EZ_ERR_BAD_PARAMETER. */
int EZSetDecompressLayer(EZHANDLE handle, int layer);
int EZGetDecompressLayer(EZHANDLE handle, int *layer);
/* OLE embedding layers, 0..20. */
int EZSetOleEmbedScanLayer(EZHANDLE handle, int layer);
int EZGetOleEmbedScanLayer(EZHANDLE handle, int *layer);
/* Extraction limits, 0 = none (default), negative refused; out (may be
 * NULL) receives the value now in force. Count: members per scan; ratio:
 * uncompressed over compressed size; size: bytes per member. */
int EZSetExtractFileCountLimit(EZHANDLE handle, int64_t limit, int64_t *in_force);
int EZGetExtractFileCountLimit(EZHANDLE handle, int64_t *limit);
int EZSetExtractFileRatioLimit(EZHANDLE handle, int64_t limit, int64_t *in_force);
int EZGetExtractFileRatioLimit(EZHANDLE handle, int64_t *limit);
int EZSetExtractFileSizeLimit(EZHANDLE handle, int64_t limit);
int EZGetExtractFileSizeLimit(EZHANDLE handle, int64_t *limit);
int EZSetHeuristicLevel(EZHANDLE handle, int level);
int EZGetHeuristicLevel(EZHANDLE handle, int *level);
int EZSetMemoryDecompressSize(EZHANDLE handle, int64_t size);
int EZGetMemoryDecompressSize(EZHANDLE handle, int64_t *size);
int EZSetEZVerboseLevel(EZHANDLE handle, int level);
int EZGetEZVerboseLevel(EZHANDLE handle, int *level);

/* Paths, at most 4095 bytes; getters fail with EZ_ERR_BUFFER_TOO_SMALL. The
 * temp path receives the engine's temporary files. */
#define EZ_PATH_MAX 4096
int EZSetVirusHospitalPath(EZHANDLE handle, const char *path);
int EZGetVirusHospitalPath(EZHANDLE handle, char *path, uint32_t size);
int EZSetTempPath(EZHANDLE handle, const char *path);
int EZGetTempPath(EZHANDLE handle, char *path, uint32_t size);

/* Extension tables (names at most 31 bytes, at most 1024 per table); the
 * getters write the names joined by ";" with a NUL. */
int EZClearProcessExcludeExtNameTable(EZHANDLE handle);
int EZAddProcessExcludeExtName(EZHANDLE handle, const char *extension);
int EZGetProcessExcludeExtNameTable(EZHANDLE handle, char *names, uint32_t size);
int EZClearArchProcessExtNameTable(EZHANDLE handle);
int EZAddArchProcessExtName(EZHANDLE handle, const char *extension);
int EZGetArchProcessExtNameTable(EZHANDLE handle, char *names, uint32_t size);
int EZClearArchProcessExcludeExtNameTable(EZHANDLE handle);
int EZAddArchProcessExcludeExtName(EZHANDLE handle, const char *extension);
int EZGetArchProcessExcludeExtNameTable(EZHANDLE handle, char *names, uint32_t size);

/* ---- resources ----
 * The public head of a resource; the rest is the engine's. r_Handle is NULL
 * until the object's data type is known. */
#define EZ_RESOURCE_PLUGIN 144 /* source an EZIOPlugIn* */
#define EZ_RESOURCE_PATH 0     /* source a path, opened without following a symlink */
#define EZ_RESOURCE_MEMBER 1   /* an archive member the engine extracted (read only) */
#define EZ_MODE_READ 0
#define EZ_MODE_READ_WRITE 1

typedef struct EZRESOURCEHANDLE {
  int16_t Type;
  int16_t SubType;
} EZRESOURCEHANDLE;

struct EZRESOURCE {
  const char *r_Name; /* the path of a path resource, a member's name, or NULL */
  EZRESOURCEHANDLE *r_Handle;
  int32_t r_Type; /* EZ_RESOURCE_PLUGIN or EZ_RESOURCE_PATH */
  int32_t r_Mode;
};

/* reserved1 and reserved2 must be 0. */
int EZOpenResource(const void *source, int type, int mode, int reserved1, int reserved2,
                   EZRESOURCE **resource);
int EZCloseResource(EZRESOURCE *resource);
/* The new position, or a negative code. */
int64_t EZLseekResource(EZRESOURCE *resource, int64_t offset, int origin);
/* count: bytes read, 0 at the end. */
int EZReadResource(EZRESOURCE *resource, void *buffer, uint16_t size, uint16_t *count);

/* The data type of a source (type as for EZOpenResource), read from its
 * first 64 KiB; reserved1 and reserved2 must be 0. */
int EZResourceDataType(EZHANDLE handle, const void *source, int type, int reserved1,
                       int reserved2, int16_t *data_type, int16_t *data_subtype);
/* Types an open resource and stores the answer in its r_Handle. */
int EZDataTypeFD(EZHANDLE handle, EZRESOURCE *resource);

/* ---- scans and callbacks ---- */
#define EZ_MAX_LAYER 20

/* Detection list node kinds. */
#define EZ_DETECT_GLOBAL 0
#define EZ_DETECT_QHW 1
#define EZ_DETECT_UDF 2

typedef struct EZDETECTNODE {
  uint16_t Valid;
  uint16_t Kind;
  const char *LongName;
  const uint8_t *Sha1;  /* 20 bytes: the file SHA-1 a list matched, or NULL */
  uint16_t ListAction;  /* a custom-list entry's action; 0 for global hits */
  struct EZDETECTNODE *Next;
} EZDETECTNODE;

#define EZ_VIRUSINFO_VERSION 28
typedef struct EZVIRUSINFO {
  const char *VirusName; /* the first node's name */
  uint32_t Version;      /* EZ_VIRUSINFO_VERSION */
  int32_t Level;         /* level of the first global signature, else 0 */
  EZDETECTNODE *DetectionList;
} EZVIRUSINFO;

/* One scanned object; valid only during the callback. */
typedef struct EZPFCB {
  int32_t Status; /* 0 clean, EZ_RC_VIRUS_FOUND, or a negative engine error */
  int32_t CompressLayer;
  void *UserData;
  const char *NameInArchive[EZ_MAX_LAYER];
  /* Data types per level; -1 unless the extract-archive flag is on (or a
   * test forces the answer), as typing costs more than a small file's scan. */
  int16_t Type[EZ_MAX_LAYER];
  int16_t SubType[EZ_MAX_LAYER];
  EZVIRUSINFO *VirusInfo; /* with a detection, else NULL */
  const char *FileName;
  const char *NewName;
  const char *FilePath;
} EZPFCB;

/* Embedded object of a document (archives). */
typedef struct EZOLEEMBEDINFO {
  int32_t Layer;
  int32_t ResourceType;
  EZRESOURCE *Resource;
  int16_t DataType;
  int16_t DataSubType;
} EZOLEEMBEDINFO;

/* Call times of the process-file callback. */
#define EZ_TIME_OBJECT 1
#define EZ_TIME_FIRST_ACTION 2
#define EZ_TIME_SECOND_ACTION 3

/* Each object is reported at time 1: with action -1 and status 0 or above 0
 * (virus information, custom-list hits included), or with action 0 and a
 * negative status for an engine failure. A return other than 0 or 1 stops
 * the scan and EZScanResource returns it. At layer 0 no action is applied. */
typedef int (*EZProcessFileCallBackFunc)(EZHANDLE context, EZPFCB *pfcb, int time, int *action);
/* Before an archive is opened; non-zero skips it. */
typedef int (*EZPreExtractArchFunc)(EZHANDLE context, const char *path, const char *archive_name,
                                    void *user_data);
typedef int (*EZPostExtractArchFunc)(EZHANDLE context, EZRESOURCE *resource, void *user_data);
typedef int (*EZOleEmbedCallBackFunc)(EZHANDLE context, EZOLEEMBEDINFO *info, void *user_data);

/* Advanced file information: a chain of headers, each followed by data of
 * its identifier. This engine produces none; the layout is the callback's. */
#define EZ_AFI_BASIC 1
#define EZ_AFI_PATTERN_IDS 6
#define EZ_AFI_LAYER_BEGIN 7
#define EZ_AFI_LAYER_END 8
#define EZ_AFI_SHA1 9
#define EZ_AFI_RULE_MATCHED 14
#define EZ_AFI_QHVT 22
#define EZ_AFI_PASSWORD 25
typedef struct EZAFIHEADER {
  uint32_t Id;
  uint32_t DataSize; /* bytes at Data */
  const void *Data;
  const struct EZAFIHEADER *Next;
} EZAFIHEADER;
/* Data of EZ_AFI_BASIC. */
typedef struct EZAFIBASIC {
  int16_t DataType;
  int16_t DataSubType;
  uint32_t Reserved;
  int64_t FileSize;
} EZAFIBASIC;
/* Data of EZ_AFI_QHVT: the custom-list entry a file matched. */
typedef struct EZAFIQHVT {
  uint32_t FilterCRC;
  uint8_t Sha1[20];
} EZAFIQHVT;
/* Data of EZ_AFI_PASSWORD. */
typedef struct EZAFIPASSWORD {
  uint32_t Protected;
} EZAFIPASSWORD;
/* EZ_AFI_SHA1 carries 20 bytes, EZ_AFI_PATTERN_IDS uint32_t ids,
 * EZ_AFI_LAYER_BEGIN and _END an int32_t layer, EZ_AFI_RULE_MATCHED a
 * NUL-terminated rule name. */

int EZSetProcessFileCallBackFunc(EZHANDLE handle, EZProcessFileCallBackFunc func);
int EZSetPreExtractArchFunc(EZHANDLE handle, EZPreExtractArchFunc func);
int EZSetPostExtractArchFunc(EZHANDLE handle, EZPostExtractArchFunc func);
int EZSetOleEmbedCallBackFunc(EZHANDLE handle, EZOleEmbedCallBackFunc func);

/* What to scan: a resource (EZ_RESOURCE_PLUGIN or EZ_RESOURCE_PATH), or with
 * Resource NULL the path, opened without following a symlink. */
typedef struct EZSCANRESOURCE {
  const char *FilePath;
  const char *DisplayPath;
  EZRESOURCE *Resource;
  int32_t ResourceType;
} EZSCANRESOURCE;

/* Scans one object. 0 when every object was reported (detections
 * included); a negative engine error after it was reported at time 1; or
 * the value of a callback that stopped the scan. With a cloud handle that
 * is unavailable, an object no local pattern detects is reported with
 * EZ_ERR_CLOUD_UNAVAILABLE. */
int EZScanResource(EZHANDLE handle, const EZSCANRESOURCE *target, void *user_data);

/* ---- archives ----
 * With the extract-archive flag an object typed as tar, zip (OOXML and jar
 * packages included) or gzip is opened as an archive layer while the
 * decompress layer allows; a gzip layer has one member, named after the
 * archive less ".gz". Before each archive the pre-extract callback runs
 * (non-zero skips the archive); each member is given to the post-extract
 * callback as an EZ_RESOURCE_MEMBER resource, typed; members of an OOXML
 * package under "embeddings/" also go to the OLE-embedded callback (layer 1,
 * while the OLE layer is at least 1). Each object is reported at time 1
 * after its own members, the scanned file last. Member statuses:
 * EZ_ERR_ZIP_CRC (data scanned all the same), EZ_ERR_ENCRYPTED,
 * EZ_ERR_LAYER_LIMIT (an archive not opened), EZ_ERR_COUNT_LIMIT (members
 * of the whole scan; nothing further is extracted), EZ_ERR_SIZE_LIMIT (the
 * size limit, or the ratio of the bytes produced over the size of the
 * archive holding the member, or, in memory without a temp path, 64 MiB),
 * EZ_ERR_CORRUPT_ARCHIVE. These statuses do not fail the scan.
 * Archive tables: with the process-all-files-in-archive flag every member
 * but those whose extension is in the exclude table; without it those in
 * the include table (every member while it is empty). Members not selected
 * are neither scanned nor reported.
 *
 * Member actions: a detected member's time-1 *action of 3 cleans it (needs
 * the clean-zip flag; cleanable signatures cut out, as EZCleanVirus does), 4
 * deletes it, anything else does nothing. An applied action is reported at
 * time 2 with the action and its status (0, or -1 when it could not be
 * applied: a read-only resource, a gzip member deleted, a detection left);
 * a time-2 return of 1 applies *action as then set and reports it at time
 * 3. Changed archives are rebuilt, innermost first (zip members deflated),
 * and written through the scanned resource before EZScanResource returns;
 * EZ_ERR_WRITE when that cannot be done (the file is left as it was). */

/* Cleans the file at path in place (opened without following a symlink):
 * the bytes of every cleanable signature's matches are cut out and the file
 * scanned again. 0 cleaned; 1 nothing to clean; -1 a detection that cannot
 * be cleaned (custom-list hits included), the file unchanged; or a negative
 * EZ_ERR_* code. reserved1..3 must be 0. */
int EZCleanVirus(EZHANDLE handle, const char *path, int reserved1, int reserved2, int reserved3);

/* ---- encoded quarantine copies ---- */
typedef struct EZBACKUPINFO {
  char FileName[EZ_PATH_MAX]; /* the original path */
  char PlatformName[16];      /* "Linux" */
  int64_t FileAttrib;         /* the original mode */
  uint32_t IsUnicode;         /* 0 */
  uint32_t backupTime;        /* seconds since the epoch */
} EZBACKUPINFO;

/* Encodes source into a new ".qtn" file (created exclusively, mode 0600):
 * header {magic, format version, platform, original path, mode, unicode
 * flag, backup time, length, SHA-256 of the content} and the content under
 * an AES-256-CTR keystream whose random key sits in the header: it keeps
 * the copy from matching signatures and is no secret. The original path is
 * source, or for "/proc/self/fd/N" the name its link shows. 0, -1 source
 * unreadable, -2 target not creatable, -3 write error (the target removed). */
int EZEncBackupFile(const char *source, const char *qtn);
/* Reads a ".qtn" header; EZ_ERR_OPEN or EZ_ERR_BACKUP_FORMAT. */
int EZGetBackupFileInfo(const char *qtn, EZBACKUPINFO *info);
/* Decodes a ".qtn" into a new file beside target (mode as recorded), checks
 * length and digest, and renames it over target (a symlink there is
 * replaced, never written through). Every failure leaves target as it was. */
int EZRestoreFile(const char *qtn, const char *target);

/* ---- process service ----
 * Workers that fold the counters of every scan into the process-wide
 * metrics and, with telemetry collected, the detection names. While no
 * service runs, scans are not counted. */
#define EZ_SERVICE_MAX_THREADS 64
#define EZ_ERR_TIMEOUT (-21) /* workers still running when the time-out ran out */
/* Starts threads workers (1..64); enable: collect detection telemetry.
 * The number of workers running afterwards: a running service is kept as it
 * is; 0 for threads 0 or while the workers of a timed-out stop still drain;
 * EZ_ERR_BAD_PARAMETER for threads outside 0..64. */
int EZStartService(int threads, int enable);
/* Asks the workers to fold what is queued and end, and waits at most timeout
 * seconds (negative counts as 0) for them. 0 when every worker ended or none
 * ran; EZ_ERR_TIMEOUT when some were still running (they end by themselves). */
int EZStopService(int timeout);

/* Texts of EZGetGenericData: JSON, NUL-terminated. */
#define EZ_GENERIC_METRICS 1   /* scan counters, service state, loaded patterns */
#define EZ_GENERIC_TELEMETRY 2 /* telemetry switch, detection names, loaded patterns */
typedef struct EZGENERICDATA {
  uint32_t Length;    /* out: the text's length without its NUL (also on a too small buffer) */
  uint32_t MaxLength; /* bytes at Buffer */
  char *Buffer;
} EZGENERICDATA;
/* handle 0: the patterns held by any live handle; else that handle's.
 * EZ_ERR_BUFFER_TOO_SMALL when the text and its NUL do not fit MaxLength. */
int EZGetGenericData(uint32_t kind, EZHANDLE handle, EZGENERICDATA *data, void *reserved);

ORVD_ASSERT_SIZE(EZPATTERNINFO, 72);
ORVD_ASSERT_SIZE(EZLASTPATTERN, 72);
ORVD_ASSERT_SIZE(EZVIRUSPROPERTY, 22);
ORVD_ASSERT_OFFSET(EZVIRUSPROPERTY, MajorType, 4);
ORVD_ASSERT_SIZE(EZTAILORWARDHEADER, 12);
ORVD_ASSERT_OFFSET(EZTAILORWARDHEADER, Count, 4);
ORVD_ASSERT_OFFSET(EZTAILORWARDHEADER, ListType, 10);
ORVD_ASSERT_SIZE(EZTAILORWARDENTRY, 48);
ORVD_ASSERT_OFFSET(EZTAILORWARDENTRY, Sha1, 4);
ORVD_ASSERT_OFFSET(EZTAILORWARDENTRY, DetectedAction, 24);
ORVD_ASSERT_OFFSET(EZTAILORWARDENTRY, VirusName, 28);
ORVD_ASSERT_SIZE(EZPLATFORMINFO, 8);
ORVD_ASSERT_SIZE(EZGENERICDATA, 16);
ORVD_ASSERT_OFFSET(EZGENERICDATA, Buffer, 8);
ORVD_ASSERT_SIZE(EZRESOURCEHANDLE, 4);
ORVD_ASSERT_OFFSET(EZRESOURCE, r_Handle, 8);
ORVD_ASSERT_OFFSET(EZDETECTNODE, Kind, 2);
ORVD_ASSERT_OFFSET(EZDETECTNODE, LongName, 8);
ORVD_ASSERT_OFFSET(EZDETECTNODE, Sha1, 16);
ORVD_ASSERT_OFFSET(EZDETECTNODE, ListAction, 24);
ORVD_ASSERT_OFFSET(EZDETECTNODE, Next, 32);
ORVD_ASSERT_OFFSET(EZVIRUSINFO, Version, 8);
ORVD_ASSERT_OFFSET(EZVIRUSINFO, Level, 12);
ORVD_ASSERT_OFFSET(EZVIRUSINFO, DetectionList, 16);
ORVD_ASSERT_OFFSET(EZPFCB, CompressLayer, 4);
ORVD_ASSERT_OFFSET(EZPFCB, UserData, 8);
ORVD_ASSERT_OFFSET(EZPFCB, NameInArchive, 16);
ORVD_ASSERT_OFFSET(EZPFCB, Type, 176);
ORVD_ASSERT_OFFSET(EZPFCB, SubType, 216);
ORVD_ASSERT_OFFSET(EZPFCB, VirusInfo, 256);
ORVD_ASSERT_OFFSET(EZPFCB, FileName, 264);
ORVD_ASSERT_OFFSET(EZPFCB, NewName, 272);
ORVD_ASSERT_OFFSET(EZPFCB, FilePath, 280);
ORVD_ASSERT_SIZE(EZAFIHEADER, 24);
ORVD_ASSERT_OFFSET(EZAFIHEADER, Data, 8);
ORVD_ASSERT_OFFSET(EZAFIHEADER, Next, 16);
ORVD_ASSERT_SIZE(EZAFIBASIC, 16);
ORVD_ASSERT_OFFSET(EZAFIBASIC, FileSize, 8);
ORVD_ASSERT_SIZE(EZAFIQHVT, 24);
ORVD_ASSERT_OFFSET(EZAFIQHVT, Sha1, 4);
ORVD_ASSERT_OFFSET(EZSCANRESOURCE, Resource, 16);
ORVD_ASSERT_OFFSET(EZSCANRESOURCE, ResourceType, 24);
ORVD_ASSERT_OFFSET(EZBACKUPINFO, PlatformName, 4096);
ORVD_ASSERT_OFFSET(EZBACKUPINFO, FileAttrib, 4112);
ORVD_ASSERT_SIZE(EZBACKUPINFO, 4128);

#ifdef __cplusplus
}
#endif

#endif
