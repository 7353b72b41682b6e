/* Encryption of content files (the feature-set mapping): AES-256-GCM used as
 * a stream, with no header, no stored nonce and no tag; the ciphertext is as
 * long as the plain text. */
#ifndef ORVD_CONTENT_MGR_H
#define ORVD_CONTENT_MGR_H

#ifdef __cplusplus
#include <stddef.h>
#include <stdio.h>

#include "orvd_lock.h"

#define ORVD_CONTENT_KEY_LEN 32
#define ORVD_CONTENT_NONCE_LEN 16 /* stored; the cipher uses the first 12 */

class ContentMgr {
 public:
  /* Built on first use, thread-safely, and never destroyed. */
  static ContentMgr &GetInstance();
  virtual ~ContentMgr();
  ContentMgr(const ContentMgr &) = delete;
  ContentMgr &operator=(const ContentMgr &) = delete;

  /* output holds at least input_len bytes; output_len is 0 on entry. */
  bool EncryptContentAES256GCM(const unsigned char *input, int input_len, unsigned char *output,
                               int &output_len);
  bool DecryptContentAES256GCM(const unsigned char *input, int input_len, unsigned char *output,
                               int &output_len);
  /* On success the caller owns *buffer and frees it with free(). */
  bool DecryptFileToBuffer(const char *path, unsigned char **buffer, int &buffer_len);
  bool DecryptFile(const char *input_path, const char *output_path);
  bool EncryptFile(const char *input_path, const char *output_path);

  /* Settings; the defaults are compiled in. Never logged or printed. */
  void SetKey(const unsigned char key[ORVD_CONTENT_KEY_LEN]);
  void SetNonce(const unsigned char nonce[ORVD_CONTENT_NONCE_LEN]);
  /* A file of lines "key=<64 hex>" and optionally "nonce=<24 or 32 hex>";
   * refused (settings unchanged) unless it is a regular file owned by root
   * or the effective user with no permission for group or others. */
  bool LoadKeyFile(const char *path);

 private:
  ContentMgr();
  bool Crypt(bool encrypt, const unsigned char *input, int input_len, unsigned char *output,
             int &output_len);
  bool CryptFile(bool encrypt, const char *input_path, const char *output_path);
  /* Reads a whole file into a buffer of its size; the output buffer is 32
   * bytes larger. Both are freed on failure. */
  bool ReadAndCrypt(bool encrypt, FILE *input, unsigned char **output, int &output_len);

  unsigned char key_[ORVD_CONTENT_KEY_LEN];
  unsigned char nonce_[ORVD_CONTENT_NONCE_LEN];
  LockMutex settings_lock_;
};
#endif

#endif
