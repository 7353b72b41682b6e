/*
 * Encrypts and decrypts memory blocks and whole files with AES-256-GCM, using a key and nonce held
 * by one process-wide object. Both start from values built in through macros and can be replaced
 * by the setters under settings_lock_. The file methods open their files and hand them to
 * ReadAndCrypt, which loads the whole input and passes it to Crypt, where the cipher work for both
 * directions is done. The result is as long as the input.
 */
#include "orvd_content_mgr.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "orvd_hex.h"
#include "orvd_log.h"

#ifndef ORVD_CONTENT_KEY_HEX
#error "ORVD_CONTENT_KEY_HEX comes from the ORVD_CONTENT_KEY cache variable"
#endif
#ifndef ORVD_CONTENT_NONCE_HEX
#error "ORVD_CONTENT_NONCE_HEX comes from the ORVD_CONTENT_NONCE cache variable"
#endif

namespace {

const int kPieceLen = 16;
// Extra room in the output buffer beyond the input length; the file size limit in ReadAndCrypt
// leaves space for it.
const int kOutputSlack = 32;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// unique_ptr does not call its deleter for null, so a failed fopen never reaches fclose.
struct FileClose {
  void operator()(FILE *fp) const { fclose(fp); }
};
using File = std::unique_ptr<FILE, FileClose>;

// The text lives in a per-thread buffer that the next call on the same thread overwrites. Peeking
// leaves the error in OpenSSL's queue.
const char *last_ssl_error() {
  static thread_local char text[256];
  ERR_error_string_n(ERR_peek_last_error(), text, sizeof(text));
  return text;
}

}  // namespace

// The object is never deleted, so it remains usable while other static objects are destroyed at
// exit.
ContentMgr &ContentMgr::GetInstance() {
  static ContentMgr *const instance = new ContentMgr();
  return *instance;
}

ContentMgr::ContentMgr() {
  hash_string_to_binary(ORVD_CONTENT_KEY_HEX, key_, ORVD_CONTENT_KEY_LEN);
  hash_string_to_binary(ORVD_CONTENT_NONCE_HEX, nonce_, ORVD_CONTENT_NONCE_LEN);
}

ContentMgr::~ContentMgr() = default;

void ContentMgr::SetKey(const unsigned char key[ORVD_CONTENT_KEY_LEN]) {
  ScopeLock lock(&settings_lock_);
  memcpy(key_, key, ORVD_CONTENT_KEY_LEN);
}

void ContentMgr::SetNonce(const unsigned char nonce[ORVD_CONTENT_NONCE_LEN]) {
  ScopeLock lock(&settings_lock_);
  memcpy(nonce_, nonce, ORVD_CONTENT_NONCE_LEN);
}

// output_len must be 0 on entry, because it serves as the position in both buffers, and output
// needs room for at least input_len bytes. An input of 40 bytes is handled as pieces of 16, 16 and
// 8 at offsets 0, 16 and 32. On failure output_len may already count some finished pieces.
bool ContentMgr::Crypt(bool encrypt, const unsigned char *input, int input_len,
                       unsigned char *output, int &output_len) {
  unsigned char key[ORVD_CONTENT_KEY_LEN];
  unsigned char nonce[ORVD_CONTENT_NONCE_LEN];
  {
    // Local copies let the lock go before the cipher work starts, so a long run does not block the
    // setters.
    ScopeLock lock(&settings_lock_);
    memcpy(key, key_, sizeof(key));
    memcpy(nonce, nonce_, sizeof(nonce));
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    ORVD_LOG(ORVD_LOG_ERR, "EVP_CIPHER_CTX_new() failed: %s", last_ssl_error());
    OPENSSL_cleanse(key, sizeof(key));
    return false;
  }
  // The IV length stays at GCM's default of 12 bytes.
  int init = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce)
                     : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce);
  // The context has its own expanded key by now, so the local copy can be wiped before the result
  // is even looked at.
  OPENSSL_cleanse(key, sizeof(key));
  if (init != 1) {
    if (encrypt)
      ORVD_LOG(ORVD_LOG_ERR, "EVP_EncryptInit_ex() failed: %s", last_ssl_error());
    else
      ORVD_LOG(ORVD_LOG_ERR, "EVP_DecryptInit_ex() failed: %s", last_ssl_error());
    return false;
  }
  while (output_len < input_len) {
    int piece = input_len - output_len < kPieceLen ? input_len - output_len : kPieceLen;
    int produced = 0;
    int rc = encrypt ? EVP_EncryptUpdate(ctx.get(), output + output_len, &produced,
                                         input + output_len, piece)
                     : EVP_DecryptUpdate(ctx.get(), output + output_len, &produced,
                                         input + output_len, piece);
    if (rc != 1) {
      if (encrypt)
        ORVD_LOG(ORVD_LOG_ERR, "EVP_EncryptUpdate() failed: %s", last_ssl_error());
      else
        ORVD_LOG(ORVD_LOG_ERR, "EVP_DecryptUpdate() failed: %s", last_ssl_error());
      return false;
    }
    // GCM returns as many bytes as it is given, which is why one counter can track input and
    // output alike.
    output_len += produced;
  }
  int produced = 0;
  if (encrypt) {
    if (EVP_EncryptFinal_ex(ctx.get(), output + output_len, &produced) == 1) output_len += produced;
  } else {
    // No tag is stored, so the final verdict means nothing here.
    if (EVP_DecryptFinal_ex(ctx.get(), output + output_len, &produced) == 1) output_len += produced;
    // Finishing a decryption without a tag fails and can leave an entry in the error queue, which
    // a later last_ssl_error call would otherwise report as its own.
    ERR_clear_error();
  }
  return true;
}

bool ContentMgr::EncryptContentAES256GCM(const unsigned char *input, int input_len,
                                         unsigned char *output, int &output_len) {
  return Crypt(true, input, input_len, output, output_len);
}

bool ContentMgr::DecryptContentAES256GCM(const unsigned char *input, int input_len,
                                         unsigned char *output, int &output_len) {
  return Crypt(false, input, input_len, output, output_len);
}

// Reads from the current position of the stream, which has to be the start of the file. On success
// the caller owns *output and must release it with free(); on failure both outputs are left as
// they were.
bool ContentMgr::ReadAndCrypt(bool encrypt, FILE *input, unsigned char **output,
                              int &output_len) {
  struct stat attributes;
  // The largest size accepted is 2147483647 - 32 = 2147483615, so the size plus the slack still
  // fits in an int.
  if (fstat(fileno(input), &attributes) != 0 || attributes.st_size > INT32_MAX - kOutputSlack) {
    ORVD_LOG(ORVD_LOG_ERR, "Can not allocate memory for input file buffer");
    return false;
  }
  int size = (int)attributes.st_size;
  // The extra byte avoids malloc(0), which may return null and would make an empty file look like
  // a lack of memory.
  std::unique_ptr<unsigned char, decltype(&free)> in(
      static_cast<unsigned char *>(malloc((size_t)size + 1)), &free);
  if (!in) {
    ORVD_LOG(ORVD_LOG_ERR, "Can not allocate memory for input file buffer");
    return false;
  }
  std::unique_ptr<unsigned char, decltype(&free)> out(
      static_cast<unsigned char *>(malloc((size_t)size + kOutputSlack)), &free);
  if (!out) {
    ORVD_LOG(ORVD_LOG_ERR, "Can not allocate memory for output file buffer");
    return false;
  }
  // An empty file skips the read and succeeds with a length of 0 and a buffer that still has to be
  // freed.
  size_t read = size > 0 ? fread(in.get(), 1, (size_t)size, input) : 0;
  if (read < (size_t)size) {
    ORVD_LOG(ORVD_LOG_ERR, "Read input file incompletely: (%d, %d)", (int)read, size);
    return false;
  }
  int produced = 0;
  if (!Crypt(encrypt, in.get(), size, out.get(), produced)) {
    if (encrypt)
      ORVD_LOG(ORVD_LOG_ERR, "Encrypt file content failed");
    else
      ORVD_LOG(ORVD_LOG_ERR, "Decrypt file content failed");
    return false;
  }
  *output = out.release();
  output_len = produced;
  return true;
}

// The buffer comes from malloc and passes to the caller, who frees it. It is not NUL-terminated,
// so buffer_len must be used.
bool ContentMgr::DecryptFileToBuffer(const char *path, unsigned char **buffer, int &buffer_len) {
  File input(path != nullptr ? fopen(path, "rb") : nullptr);
  if (!input) {
    ORVD_LOG(ORVD_LOG_ERR, "Open input file %s failed", path ? path : "(null)");
    return false;
  }
  return ReadAndCrypt(false, input.get(), buffer, buffer_len);
}

bool ContentMgr::CryptFile(bool encrypt, const char *input_path, const char *output_path) {
  File input(input_path != nullptr ? fopen(input_path, "rb") : nullptr);
  if (!input) {
    ORVD_LOG(ORVD_LOG_ERR, "Open input file %s failed", input_path ? input_path : "(null)");
    return false;
  }
  File output(output_path != nullptr ? fopen(output_path, "wb") : nullptr);
  if (!output) {
    ORVD_LOG(ORVD_LOG_ERR, "Open output file %s failed", output_path ? output_path : "(null)");
    return false;
  }
  unsigned char *result = nullptr;
  int result_len = 0;
  if (!ReadAndCrypt(encrypt, input.get(), &result, result_len)) return false;
  // Takes over the malloc'd result, so the return paths below free it.
  std::unique_ptr<unsigned char, decltype(&free)> owned(result, &free);
  if (result_len > 0) fwrite(result, 1, (size_t)result_len, output.get());
  // fwrite may only fill the stream's buffer, so an error such as a full disk can first show up in
  // the flush. ferror also catches a failure during fwrite itself, whose return value is not used.
  if (fflush(output.get()) != 0 || ferror(output.get())) {
    ORVD_LOG(ORVD_LOG_ERR, "Write output file %s faield", output_path);
    return false;
  }
  return true;
}

bool ContentMgr::DecryptFile(const char *input_path, const char *output_path) {
  return CryptFile(false, input_path, output_path);
}

bool ContentMgr::EncryptFile(const char *input_path, const char *output_path) {
  return CryptFile(true, input_path, output_path);
}
