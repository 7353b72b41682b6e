// A message digest over OpenSSL EVP, fed in pieces.
#ifndef KELD_DIGEST_H
#define KELD_DIGEST_H

#include <openssl/evp.h>
#include <stddef.h>
#include <stdint.h>

namespace keld {

class Digest {
 public:
  explicit Digest(const EVP_MD *md) : ctx_(EVP_MD_CTX_new()), size_(EVP_MD_size(md)) {
    ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, md, nullptr) == 1;
  }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  Digest(const Digest &) = delete;
  Digest &operator=(const Digest &) = delete;
  void Update(const uint8_t *data, size_t size) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_, data, size) == 1;
  }
  // Writes the digest's bytes (20 for SHA-1, 32 for SHA-256) into out.
  bool Final(uint8_t *out) {
    unsigned int length = 0;
    ok_ = ok_ && EVP_DigestFinal_ex(ctx_, out, &length) == 1 &&
          static_cast<int>(length) == size_;
    return ok_;
  }

 private:
  EVP_MD_CTX *ctx_;
  int size_;
  bool ok_;
};

}  // namespace keld

#endif
