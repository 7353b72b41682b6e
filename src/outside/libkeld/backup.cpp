// Encoded quarantine copies (".qtn"): EZEncBackupFile, EZGetBackupFileInfo
// and EZRestoreFile.
//
// A ".qtn" file is a header, the original path, then the content under an
// AES-256-CTR keystream. The key and IV are random and kept in the header:
// the encoding only stops a quarantined copy from matching signatures (and
// from running); it is no secret and protects nothing. Numbers are
// little-endian.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "digest.h"
#include "keld.h"
#include "resource.h"

using keld::UniqueFd;

namespace {

constexpr char kMagic[8] = {'K', 'E', 'L', 'D', 'Q', 'T', 'N', 0};
constexpr uint32_t kFormatVersion = 1;
constexpr size_t kChunk = 64 * 1024;

// The fixed head of a ".qtn" file; `path_length` bytes of the original path
// follow it, then `length` bytes of encoded content.
struct QtnHeader {
  char magic[8];
  uint32_t version;
  uint32_t path_length;
  char platform[16];
  uint32_t mode;
  uint32_t unicode;
  int64_t backup_time;
  uint64_t length;
  uint8_t sha256[32];
  uint8_t key[32];
  uint8_t iv[16];
};
static_assert(sizeof(QtnHeader) == 136, "the header is written as it lies in memory");
static_assert(offsetof(QtnHeader, length) == 48, "the header is written as it lies in memory");

class Cipher {
 public:
  Cipher(const uint8_t key[32], const uint8_t iv[16]) : ctx_(EVP_CIPHER_CTX_new()) {
    ok_ = ctx_ != nullptr && EVP_EncryptInit_ex(ctx_, EVP_aes_256_ctr(), nullptr, key, iv) == 1;
  }
  ~Cipher() { EVP_CIPHER_CTX_free(ctx_); }
  Cipher(const Cipher &) = delete;
  Cipher &operator=(const Cipher &) = delete;
  // CTR is its own inverse: the same call encodes and decodes.
  bool Apply(const uint8_t *in, size_t size, uint8_t *out) {
    int written = 0;
    ok_ = ok_ && size <= INT_MAX &&
          EVP_EncryptUpdate(ctx_, out, &written, in, static_cast<int>(size)) == 1 &&
          static_cast<size_t>(written) == size;
    return ok_;
  }

 private:
  EVP_CIPHER_CTX *ctx_;
  bool ok_;
};

// The path a quarantined file came from: for a descriptor of this process,
// the name its link shows.
std::string OriginalPath(const char *source) {
  static const char kOwnFd[] = "/proc/self/fd/";
  if (std::strncmp(source, kOwnFd, sizeof kOwnFd - 1) != 0) return source;
  char target[EZ_PATH_MAX];
  ssize_t n = readlink(source, target, sizeof target - 1);
  if (n <= 0) return source;
  return std::string(target, static_cast<size_t>(n));
}

// Opens and checks a ".qtn" file's header and path; the descriptor is left
// at the content.
int ReadHeader(const char *qtn, QtnHeader *header, std::string *path) {
  int fd = keld::OpenObjectPath(qtn, false);
  if (fd < 0) return EZ_ERR_OPEN;
  struct stat st;
  if (fstat(fd, &st) != 0 || !keld::ReadFully(fd, header, sizeof *header) ||
      std::memcmp(header->magic, kMagic, sizeof kMagic) != 0 ||
      header->version != kFormatVersion || header->path_length == 0 ||
      header->path_length >= EZ_PATH_MAX ||
      header->platform[sizeof header->platform - 1] != '\0' ||
      static_cast<uint64_t>(st.st_size) !=
          sizeof *header + header->path_length + header->length) {
    close(fd);
    return EZ_ERR_BACKUP_FORMAT;
  }
  path->assign(header->path_length, '\0');
  if (!keld::ReadFully(fd, &(*path)[0], path->size()) || path->find('\0') != std::string::npos) {
    close(fd);
    return EZ_ERR_BACKUP_FORMAT;
  }
  return fd;
}

std::string DirectoryOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A new file beside the target, never through a symlink: O_CREAT|O_EXCL.
int CreateBeside(const std::string &target, mode_t mode, std::string *name) {
  std::string dir = DirectoryOf(target);
  for (int attempt = 0; attempt < 64; ++attempt) {
    uint8_t random[6];
    if (RAND_bytes(random, sizeof random) != 1) return -1;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", random[0], random[1],
                  random[2], random[3], random[4], random[5]);
    *name = dir + "/.keld-restore." + suffix;
    int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

extern "C" {

int EZEncBackupFile(const char *source, const char *qtn) {
  if (source == nullptr || qtn == nullptr) return EZ_ERR_BAD_PARAMETER;
  std::string original = OriginalPath(source);
  if (original.empty() || original.size() >= EZ_PATH_MAX) return -1;
  // A descriptor of this process is a link by nature; any other source is
  // read without following one.
  bool own_fd = std::strncmp(source, "/proc/self/fd/", 14) == 0;
  UniqueFd in(own_fd ? open(source, O_RDONLY | O_CLOEXEC) : keld::OpenObjectPath(source, false));
  struct stat st;
  if (in.get() < 0 || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  UniqueFd out(open(qtn, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return -2;
  QtnHeader header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.version = kFormatVersion;
  header.path_length = static_cast<uint32_t>(original.size());
  std::strncpy(header.platform, "Linux", sizeof header.platform - 1);
  header.mode = static_cast<uint32_t>(st.st_mode & 07777);
  header.unicode = 0;
  header.backup_time = static_cast<int64_t>(time(nullptr));
  auto fail = [&]() {
    unlink(qtn);
    return -3;
  };
  if (RAND_bytes(header.key, sizeof header.key) != 1 ||
      RAND_bytes(header.iv, sizeof header.iv) != 1) {
    return fail();
  }
  // The header is written again once the length and digest are known.
  if (!keld::WriteFully(out.get(), &header, sizeof header) ||
      !keld::WriteFully(out.get(), original.data(), original.size())) {
    return fail();
  }
  Cipher cipher(header.key, header.iv);
  keld::Digest digest(EVP_sha256());
  std::vector<uint8_t> plain(kChunk);
  std::vector<uint8_t> coded(kChunk);
  while (true) {
    ssize_t n = read(in.get(), plain.data(), plain.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail();
    if (n == 0) break;
    digest.Update(plain.data(), static_cast<size_t>(n));
    if (!cipher.Apply(plain.data(), static_cast<size_t>(n), coded.data()) ||
        !keld::WriteFully(out.get(), coded.data(), static_cast<size_t>(n))) {
      return fail();
    }
    header.length += static_cast<uint64_t>(n);
  }
  if (!digest.Final(header.sha256) ||
      pwrite(out.get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      fsync(out.get()) != 0) {
    return fail();
  }
  return 0;
}

int EZGetBackupFileInfo(const char *qtn, EZBACKUPINFO *info) {
  if (qtn == nullptr || info == nullptr) return EZ_ERR_BAD_PARAMETER;
  QtnHeader header;
  std::string path;
  int fd = ReadHeader(qtn, &header, &path);
  if (fd < 0) return fd;
  close(fd);
  std::memset(info, 0, sizeof *info);
  std::memcpy(info->FileName, path.data(), path.size());
  std::memcpy(info->PlatformName, header.platform, sizeof info->PlatformName);
  info->FileAttrib = header.mode;
  info->IsUnicode = header.unicode;
  info->backupTime = static_cast<uint32_t>(header.backup_time);
  return 0;
}

int EZRestoreFile(const char *qtn, const char *target) {
  if (qtn == nullptr || target == nullptr || strnlen(target, EZ_PATH_MAX) >= EZ_PATH_MAX) {
    return EZ_ERR_BAD_PARAMETER;
  }
  QtnHeader header;
  std::string path;
  int fd = ReadHeader(qtn, &header, &path);
  if (fd < 0) return fd;
  UniqueFd in(fd);
  std::string temp;
  mode_t mode = static_cast<mode_t>(header.mode & 07777);
  UniqueFd out(CreateBeside(target, mode & 0777, &temp));
  if (out.get() < 0) return EZ_ERR_OPEN;
  auto fail = [&](int code) {
    unlink(temp.c_str());
    return code;
  };
  Cipher cipher(header.key, header.iv);
  keld::Digest digest(EVP_sha256());
  std::vector<uint8_t> coded(kChunk);
  std::vector<uint8_t> plain(kChunk);
  uint64_t left = header.length;
  while (left > 0) {
    size_t take = left < kChunk ? static_cast<size_t>(left) : kChunk;
    if (!keld::ReadFully(in.get(), coded.data(), take)) return fail(EZ_ERR_READ);
    if (!cipher.Apply(coded.data(), take, plain.data())) return fail(EZ_ERR_NO_MEMORY);
    digest.Update(plain.data(), take);
    if (!keld::WriteFully(out.get(), plain.data(), take)) return fail(EZ_ERR_WRITE);
    left -= take;
  }
  uint8_t sum[32];
  if (!digest.Final(sum) || std::memcmp(sum, header.sha256, sizeof sum) != 0) {
    return fail(EZ_ERR_BACKUP_FORMAT);
  }
  // The mode as it was, set bits included, whatever the umask.
  if (fchmod(out.get(), mode) != 0 || fsync(out.get()) != 0) return fail(EZ_ERR_WRITE);
  // rename replaces whatever lies at the target, a symlink included, and
  // never writes through it.
  if (rename(temp.c_str(), target) != 0) return fail(EZ_ERR_WRITE);
  return 0;
}

}  // extern "C"
