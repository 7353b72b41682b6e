// AES-256-GCM over the key of the key file.
#include <memory>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "kxa_core/crypt.h"
#include "symm_key.h"

namespace KxaCore {

namespace {

// Encrypted data is laid out as nonce, cipher text, tag, so it is always 28 bytes longer than the
// plain text: 5 bytes of plain text become 33. Encrypt and Decrypt both derive their offsets from
// these two lengths, and changing either makes stored data unreadable.
constexpr size_t kNonceLength = 12;
constexpr size_t kTagLength = 16;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// A byte buffer wiped before it is released: it may hold plain text.
class SecureBytes {
 public:
  explicit SecureBytes(size_t length) : bytes_(length) {}
  ~SecureBytes() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }
  // With copying deleted and the size fixed at construction, the bytes stay in one allocation,
  // which the destructor wipes; growing the vector would leave an unwiped block behind.
  SecureBytes(const SecureBytes &) = delete;
  SecureBytes &operator=(const SecureBytes &) = delete;
  unsigned char *data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

// The caller must size |result| to |length| + 28, because nonce, cipher text and tag are written
// straight into it.
bool Encrypt(const SymmKey &key, const unsigned char *plain, size_t length,
             SecureBytes *result) {
  // EVP takes lengths as int, so a larger value would change in the cast below.
  if (length > static_cast<size_t>(INT32_MAX)) return false;
  unsigned char *nonce = result->data();
  unsigned char *cipher = nonce + kNonceLength;
  if (RAND_bytes(nonce, kNonceLength) != 1) return false;
  CipherContext context(EVP_CIPHER_CTX_new());
  int written = 0;
  int final_written = 0;
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) != 1 ||
      EVP_EncryptUpdate(context.get(), cipher, &written, plain, static_cast<int>(length)) != 1 ||
      EVP_EncryptFinal_ex(context.get(), cipher + written, &final_written) != 1)
    return false;
  // The tag exists only after the final step. GCM adds no padding, so the cipher text is exactly
  // |length| bytes and the tag follows it directly.
  return EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagLength,
                             cipher + length) == 1;
}

// |length| must be at least 28, which Crypt_SymmKeyOp checks first; with less, the subtraction
// would wrap around.
bool Decrypt(const SymmKey &key, const unsigned char *input, size_t length,
             SecureBytes *result) {
  size_t cipher_length = length - kNonceLength - kTagLength;
  if (cipher_length > static_cast<size_t>(INT32_MAX)) return false;
  const unsigned char *nonce = input;
  const unsigned char *cipher = input + kNonceLength;
  unsigned char tag[kTagLength];
  // The control call takes a non-const pointer, hence a local copy of the tag.
  std::copy(cipher + cipher_length, cipher + cipher_length + kTagLength, tag);
  CipherContext context(EVP_CIPHER_CTX_new());
  int written = 0;
  int final_written = 0;
  // The final step checks the tag, so it must be set before that. Until then |result| holds
  // unverified plain text, which the caller must drop on false.
  return context &&
         EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
         EVP_DecryptUpdate(context.get(), result->data(), &written, cipher,
                           static_cast<int>(cipher_length)) == 1 &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, tag) == 1 &&
         EVP_DecryptFinal_ex(context.get(), result->data() + written, &final_written) == 1;
}

}  // namespace

bool Crypt_SymmKeyOp(const void *data, size_t length, wxOutputStream &out, bool encrypt,
                     bool option, int mode) {
  if (option || mode != 2) return false;
  if (data == nullptr && length > 0) return false;
  const unsigned char *input = static_cast<const unsigned char *>(data);
  if (!encrypt && length < kNonceLength + kTagLength) return false;
  SymmKey key;
  // Loaded only after the argument checks, so a refused call never gets as far as creating a key
  // file.
  if (!LoadSymmKey(encrypt, &key)) return false;
  SecureBytes result(encrypt ? length + kNonceLength + kTagLength
                             : length - kNonceLength - kTagLength);
  bool ok = encrypt ? Encrypt(key, input, length, &result) : Decrypt(key, input, length, &result);
  if (!ok) return false;
  // A 28-byte input holds no cipher text; once its tag verifies, decryption succeeds with nothing
  // to write.
  if (result.size() == 0) return true;
  out.Write(result.data(), result.size());
  // A short write also counts as failure, though |out| may then already hold part of the result.
  return out.IsOk() && out.LastWrite() == result.size();
}

bool Crypt_SymmKeyOp_and_Cleanse(void *data, size_t length, wxOutputStream &out, bool encrypt,
                                 bool option, int mode) {
  bool ok = Crypt_SymmKeyOp(data, length, out, encrypt, option, mode);
  // The wipe has to follow the operation, which still reads |data|.
  if (data != nullptr && length > 0) OPENSSL_cleanse(data, length);
  return ok;
}

}  // namespace KxaCore
