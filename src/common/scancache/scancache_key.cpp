// The key of a cache entry: SHA-256 over the file name, the policy id, the
// file's times and size, the caller's extra bytes, the machine
// configuration's identity and, when the policy asks for it, the usn.
// The key's digest takes SHA-256's own three steps (see hashkey), which the
// library's version 3 marks as superseded by its generic digest calls.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <string>

#include "orvd_log.h"
#include "scan_cache.h"
#include "scancache_tables.h"

namespace scancache {

const EVP_MD *sha256_md() {
  // Fetched once: an implicit fetch on every key takes the provider store's
  // lock, which all scanning threads would share.
  static const EVP_MD *fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched != nullptr ? fetched : EVP_sha256();
}

std::string hex(const void *bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char *data = static_cast<const unsigned char *>(bytes);
  std::string text;
  text.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 0x0f];
    text += ' ';
  }
  return text;
}

Scratch &thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

bool hashkey(const char *fn, const scancache_policy_s *policy, const orvd_file_attr_basic *attr,
             const void *extra, uint32_t extra_len, const scancache_vmconfig_s *config,
             unsigned char digest[kDigestSize]) {
  return hashkey(fn, policy, attr, extra, extra_len, config, digest, thread_scratch());
}

bool hashkey(const char *fn, const scancache_policy_s *policy, const orvd_file_attr_basic *attr,
             const void *extra, uint32_t extra_len, const scancache_vmconfig_s *config,
             unsigned char digest[kDigestSize], Scratch &scratch) {
  if (fn == nullptr || attr == nullptr || (extra == nullptr && extra_len != 0)) return false;
  const uint32_t policy_id = policy != nullptr ? policy->policy_id : 0;
  const bool use_usn = policy != nullptr && policy->use_usn();
  // The pieces go into one buffer each thread keeps and through one digest
  // update: the key costs no allocation.
  const size_t name_length = strlen(fn);
  const size_t input_length = name_length + sizeof policy_id + sizeof attr->creation_time +
                        sizeof attr->modification_time + sizeof attr->size + extra_len +
                        (config != nullptr ? config->digest.size() : 0) +
                        (use_usn ? sizeof attr->usn : 0);
  std::string &input = scratch.key_input;
  input.resize(input_length);
  char *at = &input[0];
  auto put = [&at](const void *bytes, size_t size) {
    if (size != 0) memcpy(at, bytes, size);
    at += size;
  };
  put(fn, name_length);
  put(&policy_id, sizeof policy_id);
  put(&attr->creation_time, sizeof attr->creation_time);
  put(&attr->modification_time, sizeof attr->modification_time);
  put(&attr->size, sizeof attr->size);
  put(extra, extra_len);
  if (config != nullptr) put(config->digest.data(), config->digest.size());
  if (use_usn) put(&attr->usn, sizeof attr->usn);
  // Every lookup and addition digests one key of about two blocks: through
  // the generic digest calls each key also paid their fixed costs (a
  // provider context freed and allocated again on every init, its cleansing
  // on every final), nearly as much again as the blocks themselves. The
  // digest is the same SHA-256 of the same bytes.
  static_assert(SHA256_DIGEST_LENGTH == kDigestSize, "the key is one SHA-256 digest");
  SHA256_CTX context;
  if (SHA256_Init(&context) != 1 || SHA256_Update(&context, input.data(), input.size()) != 1 ||
      SHA256_Final(digest, &context) != 1)
    return false;
  ORVD_LOG(ORVD_LOG_DEBUG,
           "hashing key policy_id=%d use_usn=%d ctime=%lu mtime=%lu size=%lu usn=%d digest=%s "
           "extra=%s",
           (int)policy_id, use_usn ? 1 : 0, (unsigned long)attr->creation_time,
           (unsigned long)attr->modification_time, (unsigned long)attr->size,
           use_usn ? (int)attr->usn : 0,
           config != nullptr ? hex(config->digest.data(), config->digest.size()).c_str() : "",
           hex(extra, extra_len).c_str());
  ORVD_LOG(ORVD_LOG_DEBUG, "hashkey -> %s", hex(digest, kDigestSize).c_str());
  return true;
}

}  // namespace scancache
