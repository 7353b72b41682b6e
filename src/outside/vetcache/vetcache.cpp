// Every query works relative to one descriptor of the directory, opened
// without following a link, so a directory swapped for a link midway cannot
// redirect the index or the names it checks.
#include "vetcache.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <glib.h>

#include <memory>
#include <string>

namespace {

constexpr const char kIndexName[] = "vetcache.ini";
constexpr const char kIndexTemp[] = "vetcache.ini.tmp";
constexpr const char kLockName[] = "vetcache.lock";
constexpr size_t kMadeNameLength = 16;
// An index larger than this is not read; no real quarantine gets near it.
constexpr off_t kIndexMax = 64 * 1024 * 1024;

// Owns one descriptor and closes it at the end of its scope. The query depends on this on each
// early return: closing the lock's descriptor is also what releases the flock.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct KeyFileFree {
  void operator()(GKeyFile *file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

std::string HexOf(const uint8_t *bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // A SHA-1 is 20 bytes, so the result has 40 digits; 0x0f becomes "0f", keeping its leading zero.
  for (int i = 0; i < 20; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// Leans towards "taken": a dangling link counts, and so does a failure other than ENOENT, so
// MakeName does not hand out a name it could not check.
bool Exists(int dir_fd, const std::string &name) {
  struct stat status;
  return fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Leans the other way from Exists: a failed check, a directory or a link means there is no copy,
// and the entry is then treated as stale.
bool KeptCopyPresent(int dir_fd, const std::string &name) {
  struct stat status;
  return fstatat(dir_fd, (name + ".qtn").c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

// A copy name is a plain component of letters and digits that we made.
bool IsCopyName(const char *name) {
  // Group names come from the index file, so they are checked before becoming part of a path: a
  // "/" or "." in one would let the lookup reach other entries.
  size_t length = strlen(name);
  if (length == 0 || length > VETCACHE_NAME_MAX) return false;
  for (size_t i = 0; i < length; ++i)
    if (!g_ascii_isalnum(name[i])) return false;
  return true;
}

// False when the index exists but cannot be read as a key file.
bool LoadIndex(int dir_fd, GKeyFile *index) {
  Fd fd(openat(dir_fd, kIndexName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  // A missing index is simply an empty cache, as on the first query of a directory.
  if (fd.get() < 0) return errno == ENOENT;
  struct stat status;
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kIndexMax) return false;
  std::string text(static_cast<size_t>(status.st_size), '\0');
  size_t filled = 0;
  while (filled < text.size()) {
    ssize_t got = read(fd.get(), &text[filled], text.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    // End of file before the expected size means the file shrank; it fails here rather than
    // parsing a cut-off index.
    if (got <= 0) return false;
    filled += static_cast<size_t>(got);
  }
  if (text.empty()) return true;
  return g_key_file_load_from_data(index, text.data(), text.size(), G_KEY_FILE_NONE, nullptr);
}

bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

// Writes a temporary file, syncs it and renames it over the index, so a failure before the rename
// leaves the old index whole. The caller must hold the lock, because the temporary name is the
// same for every query.
bool SaveIndex(int dir_fd, GKeyFile *index) {
  gsize size = 0;
  gchar *text = g_key_file_to_data(index, &size, nullptr);
  if (text == nullptr) return false;
  // A temporary file left by an interrupted save has to go first, or O_EXCL below would refuse to
  // create it.
  if (unlinkat(dir_fd, kIndexTemp, 0) != 0 && errno != ENOENT) {
    g_free(text);
    return false;
  }
  int fd = openat(dir_fd, kIndexTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    g_free(text);
    return false;
  }
  bool ok = WriteAll(fd, text, size) && fsync(fd) == 0;
  g_free(text);
  // close comes first in the expression so that it runs even when the write has already failed.
  ok = close(fd) == 0 && ok;
  if (ok) ok = renameat(dir_fd, kIndexTemp, dir_fd, kIndexName) == 0;
  if (!ok) unlinkat(dir_fd, kIndexTemp, 0);
  return ok;
}

// Draws random names until one is neither an index group nor an entry of the directory, with or
// without ".qtn". After 100 collisions it returns an empty string, which the caller takes as an
// error.
std::string MakeName(int dir_fd, GKeyFile *index) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name;
    // sizeof counts the NUL, giving 63, and the upper bound is exclusive, so the index runs from 0
    // to 61 over the 62 characters.
    for (size_t i = 0; i < kMadeNameLength; ++i) name += kAlphabet[g_random_int_range(0, sizeof kAlphabet - 1)];
    if (!g_key_file_has_group(index, name.c_str()) && !Exists(dir_fd, name) && !Exists(dir_fd, name + ".qtn"))
      return name;
  }
  return "";
}

// Needs room for the NUL too: a 16-character name takes a buffer of 17. When it does not fit, both
// outputs stay untouched.
bool GiveName(const std::string &kept, size_t *name_len, char *name) {
  if (kept.size() + 1 > *name_len) return false;
  memcpy(name, kept.c_str(), kept.size() + 1);
  *name_len = kept.size();
  return true;
}

}  // namespace

extern "C" uint32_t query_copy_file(const char *dir, const uint8_t file_sha1[20], const uint8_t path_sha1[20],
                                    int32_t level, const char *virus_name, uint64_t ttl_s, size_t *name_len,
                                    char name[64]) {
  if (dir == nullptr || file_sha1 == nullptr || path_sha1 == nullptr || name_len == nullptr || name == nullptr ||
      *name_len == 0)
    return VETCACHE_ERROR;
  if (virus_name == nullptr) virus_name = "";

  Fd dir_fd(open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir_fd.get() < 0) return VETCACHE_ERROR;
  // The lock is a file of its own because SaveIndex replaces the index by a rename; a lock on the
  // index would stay with the replaced file.
  Fd lock(openat(dir_fd.get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0) return VETCACHE_ERROR;
  int locked;
  while ((locked = flock(lock.get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) return VETCACHE_ERROR;

  KeyFile index(g_key_file_new());
  if (!LoadIndex(dir_fd.get(), index.get())) return VETCACHE_ERROR;

  const std::string file_hex = HexOf(file_sha1), path_hex = HexOf(path_sha1);
  const int64_t now = static_cast<int64_t>(time(nullptr));
  std::string stale;  // a group of this object whose copy is gone
  gsize count = 0;
  gchar **groups = g_key_file_get_groups(index.get(), &count);
  std::string kept;
  int64_t kept_time = 0;
  // Stops at the first entry whose copy is present. Entries without a copy are passed over, and
  // only the first of them is remembered for removal.
  for (gsize i = 0; i < count && kept.empty(); ++i) {
    gchar *file = g_key_file_get_string(index.get(), groups[i], "file_sha1", nullptr);
    gchar *path = g_key_file_get_string(index.get(), groups[i], "path_sha1", nullptr);
    bool same = file != nullptr && path != nullptr && file_hex == file && path_hex == path;
    g_free(file);
    g_free(path);
    if (!same || !IsCopyName(groups[i])) continue;
    if (KeptCopyPresent(dir_fd.get(), groups[i])) {
      kept = groups[i];
      kept_time = g_key_file_get_int64(index.get(), groups[i], "time", nullptr);
    } else if (stale.empty()) {
      stale = groups[i];
    }
  }
  g_strfreev(groups);

  // With a time of 1000 and ttl_s of 60, a query at 1059 is a hit and one at 1060 is expired. A
  // hit leaves the index as it is, so it does not extend the time-to-live.
  if (!kept.empty()) {
    // A time ahead of the clock counts as fresh: the clock was set back.
    if (now < kept_time || static_cast<uint64_t>(now - kept_time) < ttl_s)
      return GiveName(kept, name_len, name) ? VETCACHE_HIT : VETCACHE_ERROR;
    // Checked before the time is refreshed, so a buffer that is too small fails without changing
    // the index, and GiveName below cannot fail.
    if (kept.size() + 1 > *name_len) return VETCACHE_ERROR;
    g_key_file_set_int64(index.get(), kept.c_str(), "time", now);
    if (!SaveIndex(dir_fd.get(), index.get())) return VETCACHE_ERROR;
    GiveName(kept, name_len, name);
    return VETCACHE_EXPIRED;
  }

  // This changes only the index in memory; it reaches the disk together with the new group in
  // SaveIndex.
  if (!stale.empty()) g_key_file_remove_group(index.get(), stale.c_str(), nullptr);
  std::string made = MakeName(dir_fd.get(), index.get());
  if (made.empty() || made.size() + 1 > *name_len) return VETCACHE_ERROR;
  g_key_file_set_string(index.get(), made.c_str(), "file_sha1", file_hex.c_str());
  g_key_file_set_string(index.get(), made.c_str(), "path_sha1", path_hex.c_str());
  g_key_file_set_int64(index.get(), made.c_str(), "time", now);
  g_key_file_set_integer(index.get(), made.c_str(), "level", level);
  // The key file keeps UTF-8 only; a stray byte becomes U+FFFD.
  gchar *valid_name = g_utf8_make_valid(virus_name, -1);
  g_key_file_set_string(index.get(), made.c_str(), "name", valid_name);
  g_free(valid_name);
  // The name is given out only once it is recorded. If the caller then never creates the copy, the
  // next query finds this group stale and makes another name.
  if (!SaveIndex(dir_fd.get(), index.get())) return VETCACHE_ERROR;
  GiveName(made, name_len, name);
  return VETCACHE_MISS;
}
