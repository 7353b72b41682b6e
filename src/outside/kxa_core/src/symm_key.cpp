/*
 * Loads a 32-byte key from a file whose path is shared by the whole process, and can create that
 * file from random bytes first. LoadSymmKey reads, creates only when the file is missing, then
 * reads again, so the caller gets what the file holds even if another process made it. One mutex
 * covers the path and this whole sequence, so threads cannot change the path or create the file
 * halfway through.
 */
#include "symm_key.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "kxa_core/crypt.h"

namespace KxaCore {

namespace {

std::mutex key_file_mutex;
std::string key_file_path = "kxacore.key";  // guarded by key_file_mutex

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;
  int get() const { return fd_; }
  // Gives the descriptor up, so that the destructor does not close it a second time.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const unsigned char *data, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, otherwise the loop could spin forever.
    if (written <= 0) return false;
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// 0: read; -1: missing; -2: unusable.
int ReadKeyFile(const std::string &path, SymmKey *key) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? -1 : -2;
  struct stat info;
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size != static_cast<off_t>(kSymmKeyLength))
    return -2;
  // The spare byte reveals a file that grew after fstat: 33 bytes read means refusal, not a key
  // cut to 32.
  unsigned char buffer[kSymmKeyLength + 1];
  size_t total = 0;
  while (total < sizeof buffer) {
    ssize_t got = read(fd.get(), buffer + total, sizeof buffer - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      OPENSSL_cleanse(buffer, sizeof buffer);
      return -2;
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  bool exact = total == kSymmKeyLength;
  if (exact) std::copy(buffer, buffer + kSymmKeyLength, key->bytes);
  OPENSSL_cleanse(buffer, sizeof buffer);
  return exact ? 0 : -2;
}

bool CreateKeyFile(const std::string &path) {
  FileDescriptor fd(
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return errno == EEXIST;  // made meanwhile by another process
  SymmKey fresh;
  bool ok = fchmod(fd.get(), 0600) == 0 && RAND_bytes(fresh.bytes, kSymmKeyLength) == 1 &&
            WriteAll(fd.get(), fresh.bytes, kSymmKeyLength) && fsync(fd.get()) == 0;
  // Closed by hand because close can report a late write error, which the destructor would drop.
  if (close(fd.release()) != 0) ok = false;
  // A partial file must go: its wrong size would read as -2, and only a missing file (-1) is ever
  // created anew.
  if (!ok) unlink(path.c_str());
  return ok;
}

}  // namespace

SymmKey::SymmKey() : bytes{} {}

SymmKey::~SymmKey() { OPENSSL_cleanse(bytes, sizeof bytes); }

void SetSymmKeyFile(const wxString &path) {
  std::lock_guard<std::mutex> lock(key_file_mutex);
  key_file_path = std::string(path.fn_str());
}

bool LoadSymmKey(bool create_missing, SymmKey *key) {
  std::lock_guard<std::mutex> lock(key_file_mutex);
  if (key_file_path.empty()) return false;
  int read_result = ReadKeyFile(key_file_path, key);
  if (read_result == -1 && create_missing && CreateKeyFile(key_file_path))
    read_result = ReadKeyFile(key_file_path, key);
  return read_result == 0;
}

}  // namespace KxaCore
