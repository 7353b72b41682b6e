// The file metadata library liborvd_utilPexlor: digests of a file's content
// and of its name, and its data type, from one pass over the file through
// its file-access plug-in. The file is never opened by path. One object
// serves one query on the caller's stack; nothing throws out of it.
#ifndef PEXLOR_UTIL_H
#define PEXLOR_UTIL_H

#include <stddef.h>
#include <stdint.h>

#include "keld_ioplugin.h"
#include "orvd_layout.h"

// Where the file is read from: the plug-in, and the engine context of the
// caller (kept, not used by the library).
typedef struct MetaUtilUserData_t {
  EZIOPlugIn *plugin;
  void *engine_context;
} MetaUtilUserData_t;

// What a query computes. Word 0 holds the library's hash flags, word 1 the
// query kinds (PEXLOR_QUERY_FILE_TYPE), word 2 the caller's mode (3 for hash
// queries) or flag (file-type queries), kept and not interpreted. From byte
// 16: the caller's pointer (kept), the name text whose SHA-1 is the path
// SHA-1, the file's size and modification time as the caller knows them.
typedef struct MetaUtilQueryOption_t {
  uint32_t hash_flags;
  uint32_t query_kinds;
  uint32_t mode;
  uint32_t reserved_12;
  void *caller;
  const char *name;
  uint64_t size;
  int64_t mtime;
  uint8_t reserved_48[16];
} MetaUtilQueryOption_t;

ORVD_ASSERT_SIZE(MetaUtilUserData_t, 16);
ORVD_ASSERT_OFFSET(MetaUtilUserData_t, engine_context, 8);
ORVD_ASSERT_SIZE(MetaUtilQueryOption_t, 64);
ORVD_ASSERT_OFFSET(MetaUtilQueryOption_t, query_kinds, 4);
ORVD_ASSERT_OFFSET(MetaUtilQueryOption_t, mode, 8);
ORVD_ASSERT_OFFSET(MetaUtilQueryOption_t, caller, 16);
ORVD_ASSERT_OFFSET(MetaUtilQueryOption_t, name, 24);
ORVD_ASSERT_OFFSET(MetaUtilQueryOption_t, size, 32);
ORVD_ASSERT_OFFSET(MetaUtilQueryOption_t, mtime, 40);

// Hash flags of the library.
#define PEXLOR_HASH_MD5 0x01u
#define PEXLOR_HASH_SHA1 0x02u      // SHA-1 of the content
#define PEXLOR_HASH_SHA256 0x04u
#define PEXLOR_HASH_NAME_SHA1 0x08u // SHA-1 of the name text
// Query kinds.
#define PEXLOR_QUERY_FILE_TYPE 256u

// Hash bits of scan control: 1 MD5, 2 both SHA-1 values, 4 SHA-256.
#define PEXLOR_AM_HASH_MD5 1u
#define PEXLOR_AM_HASH_SHA1 2u
#define PEXLOR_AM_HASH_SHA256 4u

// Results of the members.
#define PEXLOR_OK 0
#define PEXLOR_BAD_ARGUMENT 1    // NULL buffer, no plug-in, no name for the name SHA-1
#define PEXLOR_READ_FAILED 2     // cf_Seek or cf_Read failed
#define PEXLOR_NO_DIGEST 3       // a digest cannot be fetched (MD5 under FIPS)
#define PEXLOR_NOT_COMPUTED 4    // the last query did not compute the value
#define PEXLOR_SHORT_BUFFER 5
#define PEXLOR_FILE_TYPE_FAILED 6
#define PEXLOR_NO_MEMORY 7

class PexlorUtil {
 public:
  PexlorUtil();
  ~PexlorUtil();
  PexlorUtil(const PexlorUtil &) = delete;
  PexlorUtil &operator=(const PexlorUtil &) = delete;

  // Scan control's hash bits as the library's flags.
  static uint32_t AMHashFlagToPexlorHashFlag(uint32_t am_hash_bits);

  void SetQueryOption(const MetaUtilQueryOption_t &option);
  void SetPrivateUserData(const MetaUtilUserData_t &user_data);

  // Runs the query: seeks the plug-in to offset 0 once and reads on until
  // the end of the file (only the first 64 KiB when nothing but the file
  // type is asked). Asking for nothing succeeds without reading. On failure
  // no value of this or an earlier query stays readable.
  int QueryMeta();

  // Copy the values of the last query; hex in lower case with a NUL.
  int GetFileMD5String(char *buffer, size_t size) const;       // size >= 33
  int GetFileSHA1(unsigned char *buffer, size_t size) const;   // size >= 20
  int GetFilePathSHA1(unsigned char *buffer, size_t size) const;
  int GetFileSHA1String(char *buffer, size_t size) const;      // size >= 41
  int GetFilePathSHA1String(char *buffer, size_t size) const;
  int GetFileSHA256String(char *buffer, size_t size) const;    // size >= 65
  // The engine's data type and subtype.
  int GetFileType(int *type, int *subtype) const;

 private:
  int RunQuery();
  int CopyHex(uint32_t flag, const unsigned char *digest, size_t digest_size, char *buffer,
              size_t size) const;
  int CopyRaw(uint32_t flag, const unsigned char *digest, size_t digest_size, unsigned char *buffer,
              size_t size) const;

  MetaUtilQueryOption_t option_;
  MetaUtilUserData_t user_data_;
  // What the last query computed: hash flags, and whether the type is known.
  uint32_t computed_;
  bool type_known_;
  int type_;
  int subtype_;
  unsigned char md5_[16];
  unsigned char sha1_[20];
  unsigned char name_sha1_[20];
  unsigned char sha256_[32];
};

#endif
