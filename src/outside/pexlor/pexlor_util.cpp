// One pass over the file feeds every asked digest and keeps the head of the
// file for the shared sniffer, so the data type always agrees with the scan
// engine's.
#include "pexlor_util.h"

#include <string.h>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "orvd_filetype.h"

namespace {

// Turns one set of options into digests and a data type, then hands them out as hex text or raw
// bytes. The caller sets the options and the plug-in, calls QueryMeta, and only then the Get
// members. RunQuery stores its results in the object but marks them in computed_ and type_known_
// as its last step. The getters test those marks before they touch the stored bytes, so the marks,
// not the bytes, decide what is readable.
constexpr size_t kReadPiece = 64 * 1024;

struct DigestFree {
  void operator()(EVP_MD *md) const { EVP_MD_free(md); }
  void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
using Md = std::unique_ptr<EVP_MD, DigestFree>;
using MdContext = std::unique_ptr<EVP_MD_CTX, DigestFree>;

// One running digest. Fetched explicitly, so that a digest the providers in
// force do not offer (MD5 in FIPS mode) fails the query instead of giving a
// value.
class Digest {
 public:
  // Must return true before Update or Finish is called, as both pass ctx_ on unchecked. A digest
  // that was not asked for is never started, so RunQuery guards each later use with the same flag.
  bool Start(const char *name) {
    md_.reset(EVP_MD_fetch(nullptr, name, nullptr));
    ctx_.reset(EVP_MD_CTX_new());
    return md_ != nullptr && ctx_ != nullptr && EVP_DigestInit_ex(ctx_.get(), md_.get(), nullptr) == 1;
  }
  bool Update(const void *data, size_t size) { return EVP_DigestUpdate(ctx_.get(), data, size) == 1; }
  bool Finish(unsigned char *out, size_t size) {
    // The value goes into a local buffer of the largest digest size because EVP_DigestFinal_ex
    // writes as many bytes as the algorithm has. The caller's field is filled only when that
    // length equals its size, such as 32 for SHA-256.
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), value, &length) != 1 || length != size) return false;
    memcpy(out, value, size);
    return true;
  }

 private:
  Md md_;
  MdContext ctx_;
};

}  // namespace

PexlorUtil::PexlorUtil() : option_(), user_data_(), computed_(0), type_known_(false), type_(0), subtype_(0) {}

PexlorUtil::~PexlorUtil() = default;

// The SHA-1 bit asks for two values, so 2 becomes 0x02 | 0x08 = 0x0A and 7 becomes 0x0F. Bits
// outside these three are dropped. The name flag makes a name in the options mandatory, or
// RunQuery refuses the query.
uint32_t PexlorUtil::AMHashFlagToPexlorHashFlag(uint32_t am_hash_bits) {
  uint32_t flags = 0;
  if (am_hash_bits & PEXLOR_AM_HASH_MD5) flags |= PEXLOR_HASH_MD5;
  if (am_hash_bits & PEXLOR_AM_HASH_SHA1) flags |= PEXLOR_HASH_SHA1 | PEXLOR_HASH_NAME_SHA1;
  if (am_hash_bits & PEXLOR_AM_HASH_SHA256) flags |= PEXLOR_HASH_SHA256;
  return flags;
}

// Copies the structure but not the text behind its name pointer, which must therefore stay valid
// until QueryMeta has returned.
void PexlorUtil::SetQueryOption(const MetaUtilQueryOption_t &option) { option_ = option; }

void PexlorUtil::SetPrivateUserData(const MetaUtilUserData_t &user_data) { user_data_ = user_data; }

int PexlorUtil::QueryMeta() {
  // Cleared before the work starts, since RunQuery has many early returns that leave these marks
  // alone. Each of them then makes the getters answer PEXLOR_NOT_COMPUTED.
  computed_ = 0;
  type_known_ = false;
  try {
    return RunQuery();
  } catch (const std::bad_alloc &) {
    computed_ = 0;
    type_known_ = false;
    return PEXLOR_NO_MEMORY;
  } catch (...) {
    computed_ = 0;
    type_known_ = false;
    return PEXLOR_READ_FAILED;
  }
}

int PexlorUtil::RunQuery() {
  // Unknown bits are masked off here, so computed_ can later hold nothing but these four flags:
  // 0x1F is treated as 0x0F.
  const uint32_t hashes = option_.hash_flags &
                          (PEXLOR_HASH_MD5 | PEXLOR_HASH_SHA1 | PEXLOR_HASH_SHA256 | PEXLOR_HASH_NAME_SHA1);
  const bool want_type = (option_.query_kinds & PEXLOR_QUERY_FILE_TYPE) != 0;
  if (hashes == 0 && !want_type) return PEXLOR_OK;
  if ((hashes & PEXLOR_HASH_NAME_SHA1) && option_.name == nullptr) return PEXLOR_BAD_ARGUMENT;

  // Every asked digest is started before the first read, so one that is unavailable fails the
  // query without any file access.
  Digest md5, sha1, sha256;
  if ((hashes & PEXLOR_HASH_MD5) && !md5.Start("MD5")) return PEXLOR_NO_DIGEST;
  if ((hashes & PEXLOR_HASH_SHA1) && !sha1.Start("SHA1")) return PEXLOR_NO_DIGEST;
  if ((hashes & PEXLOR_HASH_SHA256) && !sha256.Start("SHA256")) return PEXLOR_NO_DIGEST;
  // Kept in a local array and copied to the member only after the file has been read. The hash
  // covers the text without its terminating NUL.
  unsigned char name_sha1[20];
  if (hashes & PEXLOR_HASH_NAME_SHA1) {
    Digest name;
    if (!name.Start("SHA1")) return PEXLOR_NO_DIGEST;
    if (!name.Update(option_.name, strlen(option_.name)) || !name.Finish(name_sha1, sizeof name_sha1))
      return PEXLOR_NO_DIGEST;
  }

  // Zero when the name SHA-1 is the only value asked for. Unless the type is wanted too, the
  // plug-in is then neither needed nor checked.
  const uint32_t content_hashes = hashes & (PEXLOR_HASH_MD5 | PEXLOR_HASH_SHA1 | PEXLOR_HASH_SHA256);
  std::vector<unsigned char> head;
  if (content_hashes != 0 || want_type) {
    EZIOPlugIn *plugin = user_data_.plugin;
    if (plugin == nullptr || plugin->cf_Seek == nullptr || plugin->cf_Read == nullptr) return PEXLOR_BAD_ARGUMENT;
    uint32_t position = 0;
    if (plugin->cf_Seek(plugin->user_data, 0, &position, 0) != 0) return PEXLOR_READ_FAILED;
    std::vector<unsigned char> piece(kReadPiece);
    if (want_type) head.reserve(orvd_filetype::kSniffBytes);
    for (;;) {
      uint32_t count = 0;
      // A count above the buffer size is treated as a failed read, because the digest updates
      // below would run past the end of piece. A short read is fine: only a count of 0 ends the
      // loop.
      if (plugin->cf_Read(plugin->user_data, piece.data(), static_cast<uint32_t>(piece.size()), &count) != 0 ||
          count > piece.size())
        return PEXLOR_READ_FAILED;
      if (count == 0) break;
      if ((content_hashes & PEXLOR_HASH_MD5) && !md5.Update(piece.data(), count)) return PEXLOR_NO_DIGEST;
      if ((content_hashes & PEXLOR_HASH_SHA1) && !sha1.Update(piece.data(), count)) return PEXLOR_NO_DIGEST;
      if ((content_hashes & PEXLOR_HASH_SHA256) && !sha256.Update(piece.data(), count)) return PEXLOR_NO_DIGEST;
      if (want_type && head.size() < orvd_filetype::kSniffBytes) {
        // Takes no more than the head still lacks: with 1000 bytes missing and 4096 read, 1000 are
        // appended. The digests above still get the whole piece.
        size_t take = std::min<size_t>(count, orvd_filetype::kSniffBytes - head.size());
        head.insert(head.end(), piece.begin(), piece.begin() + take);
      }
      // The head is all a type query needs.
      if (content_hashes == 0 && head.size() >= orvd_filetype::kSniffBytes) break;
    }
  }

  // An empty file gets here without any update, so its digests are those of empty input and the
  // sniffer is given a size of 0.
  if ((hashes & PEXLOR_HASH_MD5) && !md5.Finish(md5_, sizeof md5_)) return PEXLOR_NO_DIGEST;
  if ((hashes & PEXLOR_HASH_SHA1) && !sha1.Finish(sha1_, sizeof sha1_)) return PEXLOR_NO_DIGEST;
  if ((hashes & PEXLOR_HASH_SHA256) && !sha256.Finish(sha256_, sizeof sha256_)) return PEXLOR_NO_DIGEST;
  if (hashes & PEXLOR_HASH_NAME_SHA1) memcpy(name_sha1_, name_sha1, sizeof name_sha1_);
  if (want_type) {
    orvd_filetype::FileType type = {};
    // A sniffing failure fails the whole query. The digests already stored above stay unreadable,
    // because computed_ is still 0.
    if (orvd_filetype::SniffFileTypeBuffer(head.data(), head.size(), &type) != orvd_filetype::kOk)
      return PEXLOR_FILE_TYPE_FAILED;
    type_ = type.type;
    subtype_ = type.subtype;
  }
  // Set last, when nothing can fail any more. Moving this up would expose values of a query that
  // then fails.
  computed_ = hashes;
  type_known_ = want_type;
  return PEXLOR_OK;
}

// Shared by the hex getters; flag must be the one that belongs to digest. The size is checked
// before the first write, so a short buffer is left untouched: SHA-1 needs 2 * 20 + 1 = 41 bytes.
int PexlorUtil::CopyHex(uint32_t flag, const unsigned char *digest, size_t digest_size, char *buffer,
                        size_t size) const {
  if (buffer == nullptr) return PEXLOR_BAD_ARGUMENT;
  if ((computed_ & flag) == 0) return PEXLOR_NOT_COMPUTED;
  if (size < 2 * digest_size + 1) return PEXLOR_SHORT_BUFFER;
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < digest_size; ++i) {
    // High half first: the byte 0x3c gives '3' and then 'c'.
    buffer[2 * i] = kDigits[digest[i] >> 4];
    buffer[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  buffer[2 * digest_size] = '\0';
  return PEXLOR_OK;
}

// Makes the same checks in the same order as CopyHex, but needs just digest_size bytes and adds no
// terminator.
int PexlorUtil::CopyRaw(uint32_t flag, const unsigned char *digest, size_t digest_size, unsigned char *buffer,
                        size_t size) const {
  if (buffer == nullptr) return PEXLOR_BAD_ARGUMENT;
  if ((computed_ & flag) == 0) return PEXLOR_NOT_COMPUTED;
  if (size < digest_size) return PEXLOR_SHORT_BUFFER;
  memcpy(buffer, digest, digest_size);
  return PEXLOR_OK;
}

int PexlorUtil::GetFileMD5String(char *buffer, size_t size) const {
  return CopyHex(PEXLOR_HASH_MD5, md5_, sizeof md5_, buffer, size);
}

int PexlorUtil::GetFileSHA1(unsigned char *buffer, size_t size) const {
  return CopyRaw(PEXLOR_HASH_SHA1, sha1_, sizeof sha1_, buffer, size);
}

int PexlorUtil::GetFilePathSHA1(unsigned char *buffer, size_t size) const {
  return CopyRaw(PEXLOR_HASH_NAME_SHA1, name_sha1_, sizeof name_sha1_, buffer, size);
}

int PexlorUtil::GetFileSHA1String(char *buffer, size_t size) const {
  return CopyHex(PEXLOR_HASH_SHA1, sha1_, sizeof sha1_, buffer, size);
}

int PexlorUtil::GetFilePathSHA1String(char *buffer, size_t size) const {
  return CopyHex(PEXLOR_HASH_NAME_SHA1, name_sha1_, sizeof name_sha1_, buffer, size);
}

int PexlorUtil::GetFileSHA256String(char *buffer, size_t size) const {
  return CopyHex(PEXLOR_HASH_SHA256, sha256_, sizeof sha256_, buffer, size);
}

// Both pointers are required, and neither target is written unless the type is known.
int PexlorUtil::GetFileType(int *type, int *subtype) const {
  if (type == nullptr || subtype == nullptr) return PEXLOR_BAD_ARGUMENT;
  if (!type_known_) return PEXLOR_NOT_COMPUTED;
  *type = type_;
  *subtype = subtype_;
  return PEXLOR_OK;
}
