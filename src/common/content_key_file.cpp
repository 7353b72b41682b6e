/*
 * Loads the content key, and optionally a nonce, from a small text file into ContentMgr.
 * LoadKeyFile opens the file, has its attributes checked and its lines parsed, and calls the
 * setters only once the whole file is accepted. The helpers return null for success or the reason
 * for refusal, which LoadKeyFile logs.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <openssl/crypto.h>

#include "orvd_content_mgr.h"
#include "orvd_hex.h"
#include "orvd_log.h"

namespace {

const size_t kKeyFileLimit = 4096;

// The length test comes first because the conversion writes into a buffer of fixed size: 32 bytes
// need exactly 64 digits.
bool parse_hex(const std::string &text, unsigned char *bytes, size_t length) {
  if (text.size() != 2 * length) return false;
  for (char c : text)
    if (!g_ascii_isxdigit(c)) return false;
  hash_string_to_binary(text.c_str(), bytes, (int)length);
  return true;
}

/* Reads the file behind fd when its owner and mode keep it private. */
const char *read_private_file(int fd, std::string *content) {
  struct stat attributes;
  // Examining the open descriptor and not the path ensures that the checks apply to the very file
  // that is read.
  if (fstat(fd, &attributes) != 0) return "cannot be examined";
  if (!S_ISREG(attributes.st_mode)) return "not a regular file";
  if (attributes.st_uid != 0 && attributes.st_uid != geteuid()) return "owned by another user";
  // The mask covers the group and other bits: mode 0600 gives 0 and passes, 0640 gives 040 and is
  // refused.
  if ((attributes.st_mode & 077) != 0) return "group or others have access";
  if ((size_t)attributes.st_size > kKeyFileLimit) return "too large";
  char buffer[kKeyFileLimit + 1];
  ssize_t length = read(fd, buffer, kKeyFileLimit);
  if (length < 0) return "cannot be read";
  content->assign(buffer, (size_t)length);
  OPENSSL_cleanse(buffer, sizeof(buffer));
  return nullptr;
}

// The arrays are uninitialised until the matching has_ flag is true.
struct KeySettings {
  unsigned char key[ORVD_CONTENT_KEY_LEN];
  unsigned char nonce[ORVD_CONTENT_NONCE_LEN];
  bool has_key = false;
  bool has_nonce = false;
};

const char *parse_key_file(const std::string &content, KeySettings *settings) {
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    // For a last line without a newline this goes past the end of the text and ends the loop.
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    if (line.empty()) continue;
    if (line.compare(0, 4, "key=") == 0) {
      if (settings->has_key) return "key given twice";
      if (!parse_hex(line.substr(4), settings->key, ORVD_CONTENT_KEY_LEN))
        return "key is not 64 hex digits";
      settings->has_key = true;
    } else if (line.compare(0, 6, "nonce=") == 0) {
      if (settings->has_nonce) return "nonce given twice";
      std::string hex = line.substr(6);
      memset(settings->nonce, 0, sizeof(settings->nonce));
      // 24 digits are the 12 bytes the cipher uses; the stored rest stays 0.
      size_t bytes = hex.size() == 24 ? 12 : ORVD_CONTENT_NONCE_LEN;
      if (!parse_hex(hex, settings->nonce, bytes)) return "nonce is not 24 or 32 hex digits";
      settings->has_nonce = true;
    } else {
      return "unknown line";
    }
  }
  return settings->has_key ? nullptr : "no key line";
}

}  // namespace

bool ContentMgr::LoadKeyFile(const char *path) {
  if (path == nullptr || *path == '\0') {
    ORVD_LOG(ORVD_LOG_ERR, "Content key file %s refused: %s", "(none)", "no file name");
    return false;
  }
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular file test then refuses.
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    ORVD_LOG(ORVD_LOG_ERR, "Content key file %s refused: %s", path, g_strerror(errno));
    return false;
  }
  std::string content;
  const char *reason = read_private_file(fd, &content);
  close(fd);
  KeySettings settings;
  if (reason == nullptr) reason = parse_key_file(content, &settings);
  OPENSSL_cleanse(&content[0], content.size());
  if (reason != nullptr) {
    OPENSSL_cleanse(&settings, sizeof(settings));
    ORVD_LOG(ORVD_LOG_ERR, "Content key file %s refused: %s", path, reason);
    return false;
  }
  SetKey(settings.key);
  // Without a nonce line the nonce already in use stays.
  if (settings.has_nonce) SetNonce(settings.nonce);
  OPENSSL_cleanse(&settings, sizeof(settings));
  return true;
}
