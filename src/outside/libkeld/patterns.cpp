// Pattern files on disk, loaded sets, their properties and custom lists.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine.h"
#include "resource.h"

namespace keld {
namespace {

// Finds, reads and installs numbered pattern files and answers queries about the sets a handle has
// loaded. A directory is scanned for the prefix plus three digits, the newest file is read through
// that same directory descriptor, and LoadedSet::Load turns it into a constant set shared by
// pointer. A handle keeps its sets by prefix beside load_order; both change together under its
// mutex, because queries walk load_order and look the sets up with at(). Disk work and parsing
// come before that mutex is taken, so a failed load leaves the handle as it was.
constexpr size_t kMaxPrefixBytes = 32;

// Looks at no more than 33 bytes, so an overlong prefix is refused without being read to its end.
// Refusing '/' keeps a name built from the prefix inside the directory that openat is given.
bool ValidPrefix(const char *prefix) {
  if (prefix == nullptr) return false;
  size_t length = strnlen(prefix, kMaxPrefixBytes + 1);
  return length > 0 && length <= kMaxPrefixBytes && std::memchr(prefix, '/', length) == nullptr;
}

// The number of "<prefix><NNN>", or -1 for any other name.
int FileNumber(const char *name, const char *prefix) {
  size_t prefix_length = std::strlen(prefix);
  if (std::strncmp(name, prefix, prefix_length) != 0) return -1;
  const char *digits = name + prefix_length;
  // Exactly three digits may follow: with prefix "abc", "abc007" gives 7, while "abc07" and
  // "abc0071" give -1. The result therefore stays within 0 to 999.
  if (std::strlen(digits) != 3) return -1;
  int number = 0;
  for (int i = 0; i < 3; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return -1;
    number = number * 10 + (digits[i] - '0');
  }
  return number;
}

// The highest-numbered regular file of the prefix in the directory.
int FindNewest(int dir_fd, const char *prefix, int *number) {
  // closedir closes the descriptor its stream was made from, so the scan uses a duplicate and the
  // caller's dir_fd stays open for fstatat and openat.
  int listing = dup(dir_fd);
  if (listing < 0) return EZ_ERR_PATTERN_OPEN;
  DIR *dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    return EZ_ERR_PATTERN_OPEN;
  }
  // A duplicate shares its read position with the original descriptor; without the rewind, a
  // second scan through dir_fd could begin at the end.
  rewinddir(dir);
  int best = -1;
  while (struct dirent *entry = readdir(dir)) {
    int n = FileNumber(entry->d_name, prefix);
    // With best starting at -1 this skips foreign names (also -1) as well as lower numbers, and
    // spares them the fstatat. Number 000 still counts, since 0 is above -1.
    if (n <= best) continue;
    struct stat st;
    // A symlink or a directory of that name is no pattern file.
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    best = n;
  }
  closedir(dir);
  if (best < 0) return EZ_ERR_NO_PATTERN;
  *number = best;
  return 0;
}

// Opens the directory into *dir and finds the prefix's newest file there.
int OpenNewest(const std::string &directory, const char *prefix, std::unique_ptr<UniqueFd> *dir,
               int *number) {
  // The descriptor is handed back along with the number, so that the caller can open the file in
  // the very directory that was scanned, even if the path is renamed meanwhile. A directory that
  // cannot be opened is reported as having no pattern.
  dir->reset(new UniqueFd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if ((*dir)->get() < 0) return EZ_ERR_NO_PATTERN;
  return FindNewest((*dir)->get(), prefix, number);
}

// The inverse of FileNumber: prefix "abc" and 7 give "abc007". Numbers from 0 to 999 need four
// bytes of the suffix, terminator included.
std::string FileName(const char *prefix, int number) {
  char suffix[8];
  snprintf(suffix, sizeof suffix, "%03d", number);
  return std::string(prefix) + suffix;
}

// Returns the file's bytes as they were sized at fstat time; anything appended later is not read.
// On failure *data may hold a partial result and must not be used.
int ReadWholeFile(int dir_fd, const std::string &name, std::string *data) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has taken the name since the scan, and
  // O_NOFOLLOW refuses a symlink. The fstat below then checks the object really opened, not the
  // one seen earlier.
  UniqueFd fd(openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return EZ_ERR_PATTERN_OPEN;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return EZ_ERR_PATTERN_OPEN;
  // Checked before the resize, so the size on disk cannot ask for more than kMaxPatternFileBytes
  // of memory. An empty file counts as a format error.
  if (st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > kMaxPatternFileBytes) {
    return EZ_ERR_PATTERN_FORMAT;
  }
  data->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < data->size()) {
    ssize_t n = read(fd.get(), &(*data)[got], data->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return EZ_ERR_PATTERN_OPEN;
    // A file that shrinks while read is cut short and fails the end check.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data->resize(got);
  return 0;
}

// Chains search, read and parse; the first error is returned unchanged and *out is then left
// alone.
int LoadNewest(const std::string &directory, const char *prefix,
               std::shared_ptr<const LoadedSet> *out) {
  std::unique_ptr<UniqueFd> dir;
  int number = 0;
  int rc = OpenNewest(directory, prefix, &dir, &number);
  if (rc != 0) return rc;
  std::string name = FileName(prefix, number);
  std::string data;
  rc = ReadWholeFile(dir->get(), name, &data);
  if (rc != 0) return rc;
  return LoadedSet::Load(prefix, name, static_cast<uint32_t>(number), data.data(), data.size(),
                         out);
}

// Clears the record first, so a null set yields an empty name and zero counts. A null info means
// the caller wants no details.
void FillInfo(const LoadedSet *set, EZPATTERNINFO *info) {
  if (info == nullptr) return;
  std::memset(info, 0, sizeof *info);
  if (set == nullptr) return;
  snprintf(info->FileName, sizeof info->FileName, "%s", set->file_name().c_str());
  info->Version = set->version();
  info->SignatureCount = static_cast<uint32_t>(set->content().record_count());
}

bool AllZero(const uint8_t *data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

}  // namespace

// Builds the whole set privately and assigns *out last, so callers see either a finished set or
// none. The file's number is not in its content; it comes from the name and goes into the version
// together with the parsed major and build.
int LoadedSet::Load(const std::string &prefix, const std::string &file_name, uint32_t number,
                    const char *data, size_t size, std::shared_ptr<const LoadedSet> *out) {
  std::shared_ptr<LoadedSet> set(new LoadedSet());
  int rc = ParsePatternFile(data, size, &set->content_, nullptr);
  if (rc != 0) return rc;
  rc = SignatureMatcher::Build(set->content_.signatures, &set->matcher_);
  if (rc != 0) return rc;
  set->prefix_ = prefix;
  set->file_name_ = file_name;
  set->version_ = PatternVersion(set->content_.major, number, set->content_.build);
  for (size_t i = 0; i < set->content_.hashes.size(); ++i) {
    // The index stores positions in content_.hashes, so that vector must not change after loading.
    // When a SHA-1 occurs twice, emplace keeps the first record.
    set->hash_index_.emplace(set->content_.hashes[i].sha1, i);
  }
  for (const Sha1 &white : set->content_.whites) set->white_index_.emplace(white, true);
  ++g_loaded_sets;
  *out = std::move(set);
  return 0;
}

LoadedSet::~LoadedSet() {
  // Only sets that finished loading were counted.
  if (matcher_) --g_loaded_sets;
}

// The pointer leads into content_, so the caller must hold the set for as long as it uses the
// result.
const HashDetection *LoadedSet::FindHash(const Sha1 &sha1) const {
  auto found = hash_index_.find(sha1);
  return found == hash_index_.end() ? nullptr : &content_.hashes[found->second];
}

bool LoadedSet::IsWhite(const Sha1 &sha1) const { return white_index_.count(sha1) != 0; }

}  // namespace keld

using namespace keld;

extern "C" {

// A null directory means the handle's own pattern path, but a valid handle is required in either
// case. The buffer at suffix must have room for EZ_PATTERN_SUFFIX_SIZE bytes; it receives just the
// digits, such as "007".
int EZFindNewestPattern(EZHANDLE handle, const char *directory, const char *prefix, char *suffix) {
  if (!ValidPrefix(prefix) || suffix == nullptr) return EZ_ERR_BAD_PARAMETER;
  std::shared_ptr<Handle> h = FindHandle(handle);
  if (!h) return EZ_ERR_BAD_HANDLE;
  std::string dir_path;
  if (directory != nullptr) {
    dir_path = directory;
  } else {
    // The path is copied under the lock so that the directory scan can run without it.
    std::lock_guard<std::mutex> lock(h->mutex);
    dir_path = h->settings.pattern_path;
  }
  std::unique_ptr<UniqueFd> dir;
  int number = 0;
  int rc = OpenNewest(dir_path, prefix, &dir, &number);
  if (rc != 0) return rc;
  snprintf(suffix, EZ_PATTERN_SUFFIX_SIZE, "%03d", number);
  return 0;
}

// Works in two ways. With a source handle it takes over all of that handle's sets and custom
// lists, and prefix must be null; with source 0 it loads the newest file of the prefix from the
// handle's pattern path.
int EZReadVirusPattern(EZHANDLE handle, EZHANDLE source, const char *prefix,
                       EZPATTERNINFO *info) {
  std::shared_ptr<Handle> h = FindHandle(handle);
  if (!h) return EZ_ERR_BAD_HANDLE;
  if (source != 0) {
    if (prefix != nullptr || source == handle) return EZ_ERR_BAD_PARAMETER;
    std::shared_ptr<Handle> from = FindHandle(source);
    if (!from) return EZ_ERR_BAD_HANDLE;
    std::map<std::string, std::shared_ptr<const LoadedSet>> sets;
    std::vector<std::string> order;
    CustomLists lists;
    {
      // The two handles are locked one after the other, not together, so two threads copying in
      // opposite directions cannot deadlock. Copying the map shares the sets by pointer and parses
      // nothing again.
      std::lock_guard<std::mutex> lock(from->mutex);
      sets = from->sets;
      order = from->load_order;
      lists = from->lists;
    }
    {
      std::lock_guard<std::mutex> lock(h->mutex);
      h->sets.swap(sets);
      h->load_order.swap(order);
      h->lists = lists;
    }
    FillInfo(nullptr, info);
    // The handle's older sets (now in `sets`) go here, outside its lock.
    return 0;
  }
  if (!ValidPrefix(prefix)) return EZ_ERR_BAD_PARAMETER;
  std::string directory;
  {
    std::lock_guard<std::mutex> lock(h->mutex);
    directory = h->settings.pattern_path;
  }
  std::shared_ptr<const LoadedSet> set;
  int rc = LoadNewest(directory, prefix, &set);
  if (rc != 0) return rc;
  // Must come before the set is moved into the map, after which this pointer would be null.
  FillInfo(set.get(), info);
  // Declared outside the lock's scope, so a replaced set whose last reference this is gets
  // destroyed after the mutex is released.
  std::shared_ptr<const LoadedSet> older;
  {
    std::lock_guard<std::mutex> lock(h->mutex);
    auto found = h->sets.find(prefix);
    // A new prefix goes to the end of load_order. A reloaded one keeps its place, and so its
    // precedence in lookups, and must not be pushed again or it would be walked twice.
    if (found == h->sets.end()) {
      h->load_order.push_back(prefix);
      h->sets.emplace(prefix, std::move(set));
    } else {
      older = std::move(found->second);
      found->second = std::move(set);
    }
  }
  return 0;
}

// Needs no handle. The return value tells whether a file was found; the outcome of reading and
// parsing it goes to last->Status. A damaged newest file thus returns 0 with a nonzero Status, and
// without validate Status is 0 unchecked.
int EZGetLastPattern(const char *directory, const char *prefix, EZLASTPATTERN *last,
                     int validate) {
  if (directory == nullptr || !ValidPrefix(prefix) || last == nullptr) {
    return EZ_ERR_BAD_PARAMETER;
  }
  std::unique_ptr<UniqueFd> dir;
  int number = 0;
  int rc = OpenNewest(directory, prefix, &dir, &number);
  if (rc != 0) return rc;
  std::string name = FileName(prefix, number);
  int status = 0;
  if (validate) {
    std::string data;
    status = ReadWholeFile(dir->get(), name, &data);
    if (status == 0) {
      PatternContent content;
      status = ParsePatternFile(data.data(), data.size(), &content, nullptr);
    }
  }
  std::memset(last, 0, sizeof *last);
  snprintf(last->Name, sizeof last->Name, "%s", name.c_str());
  last->Number = number;
  last->Status = status;
  return 0;
}

// What value points to depends on id: a uint32_t for the version of one prefix, an EZMAJORTYPELIST
// for the major types of all loaded sets, where prefix is ignored.
int EZGetPatternProperty(EZHANDLE handle, uint32_t id, const char *prefix, void *value) {
  if (value == nullptr) return EZ_ERR_BAD_PARAMETER;
  std::shared_ptr<Handle> h = FindHandle(handle);
  if (!h) return EZ_ERR_BAD_HANDLE;
  std::lock_guard<std::mutex> lock(h->mutex);
  if (id == EZPP_QUERY_VERSION) {
    if (!ValidPrefix(prefix)) return EZ_ERR_BAD_PARAMETER;
    auto found = h->sets.find(prefix);
    if (found == h->sets.end()) return EZ_ERR_NOT_LOADED;
    *static_cast<uint32_t *>(value) = found->second->version();
    return 0;
  }
  if (id != EZPP_QUERY_MAJOR) return EZ_ERR_UNKNOWN_ID;
  std::vector<EZVIRUSPROPERTY> majors;
  // Keeps one record per major type. The first one met, in load order and with signatures ahead of
  // hashes, decides the actions reported for it.
  auto add = [&majors](const std::string &major, uint16_t first, uint16_t second) {
    for (const EZVIRUSPROPERTY &known : majors) {
      if (major == known.MajorType) return;
    }
    EZVIRUSPROPERTY record{};
    record.FirstAction = first;
    record.SecondAction = second;
    snprintf(record.MajorType, sizeof record.MajorType, "%s", major.c_str());
    majors.push_back(record);
  };
  for (const std::string &set_prefix : h->load_order) {
    const PatternContent &content = h->sets.at(set_prefix)->content();
    for (const Signature &sig : content.signatures) {
      add(sig.major_type, sig.first_action, sig.second_action);
    }
    for (const HashDetection &hash : content.hashes) {
      add(hash.major_type, hash.first_action, hash.second_action);
    }
  }
  EZMAJORTYPELIST *list = static_cast<EZMAJORTYPELIST *>(value);
  // Callers can ask twice: first with Count 0 or no Records to learn the total, then with a
  // buffer. With 5 types and Count 3, three records are written and Count stays 3, so a short
  // buffer is not reported as an error.
  if (list->Count == 0 || list->Records == nullptr) {
    list->Count = static_cast<uint32_t>(majors.size());
    return 0;
  }
  uint32_t written = 0;
  for (; written < list->Count && written < majors.size(); ++written) {
    list->Records[written] = majors[written];
  }
  list->Count = written;
  return 0;
}

// Returns the first exact name match, taking sets in load order and signatures before hashes
// within a set. When nothing matches, *property is left untouched.
int EZGetVirusPropertyByName(EZHANDLE handle, const char *virus_name, uint32_t id,
                             EZVIRUSPROPERTY *property) {
  if (virus_name == nullptr || property == nullptr) return EZ_ERR_BAD_PARAMETER;
  if (id != EZPP_QUERY_MAJOR) return EZ_ERR_UNKNOWN_ID;
  std::shared_ptr<Handle> h = FindHandle(handle);
  if (!h) return EZ_ERR_BAD_HANDLE;
  std::lock_guard<std::mutex> lock(h->mutex);
  auto fill = [property](const std::string &major, uint16_t first, uint16_t second) {
    std::memset(property, 0, sizeof *property);
    property->FirstAction = first;
    property->SecondAction = second;
    snprintf(property->MajorType, sizeof property->MajorType, "%s", major.c_str());
    return 0;
  };
  for (const std::string &set_prefix : h->load_order) {
    const PatternContent &content = h->sets.at(set_prefix)->content();
    for (const Signature &sig : content.signatures) {
      if (sig.name == virus_name) return fill(sig.major_type, sig.first_action, sig.second_action);
    }
    for (const HashDetection &hash : content.hashes) {
      if (hash.name == virus_name) {
        return fill(hash.major_type, hash.first_action, hash.second_action);
      }
    }
  }
  return EZ_ERR_NOT_LOADED;
}

// The buffer is a header followed by Count entries, and its size must fit exactly. The new list
// replaces the handle's list of the same type as a whole; the other type stays, and a Count of 0
// installs an empty list.
int EZLoadTailorwardList(EZHANDLE handle, uint32_t size, const void *buffer) {
  if (buffer == nullptr || size < sizeof(EZTAILORWARDHEADER)) return EZ_ERR_BAD_PARAMETER;
  EZTAILORWARDHEADER header;
  // Header and entries are copied out with memcpy because the caller's buffer need not be aligned
  // for these structs.
  std::memcpy(&header, buffer, sizeof header);
  // Computed in 64 bits: in 32 bits a large Count could wrap round to a small product that equals
  // size, and the loop would then read past the buffer.
  uint64_t needed = sizeof header + uint64_t{header.Count} * sizeof(EZTAILORWARDENTRY);
  if (header.HeaderSize != sizeof header || header.Version != 1 ||
      (header.ListType != EZ_LIST_QHW && header.ListType != EZ_LIST_UDF) || needed != size) {
    return EZ_ERR_BAD_PARAMETER;
  }
  std::shared_ptr<Handle> h = FindHandle(handle);
  if (!h) return EZ_ERR_BAD_HANDLE;
  auto list = std::make_shared<CustomList>();
  const uint8_t *entries = static_cast<const uint8_t *>(buffer) + sizeof header;
  for (uint32_t i = 0; i < header.Count; ++i) {
    EZTAILORWARDENTRY raw;
    std::memcpy(&raw, entries + i * sizeof raw, sizeof raw);
    // An entry with no SHA-1 (a list cut short is padded with zeros)
    // describes no file.
    if (AllZero(raw.Sha1, sizeof raw.Sha1)) continue;
    CustomEntry entry;
    std::memcpy(entry.sha1.data(), raw.Sha1, sizeof raw.Sha1);
    // strnlen bounds the name to its field, so one that fills the field without a terminator is
    // still read correctly.
    entry.name.assign(raw.VirusName, strnlen(raw.VirusName, sizeof raw.VirusName));
    entry.action = static_cast<uint16_t>(raw.DetectedAction);
    // Must run before the push_back: the current size is the position this entry is about to take.
    // Skipped entries use no position, so i would be wrong here.
    list->index.emplace(entry.sha1, list->entries.size());
    list->entries.push_back(std::move(entry));
  }
  std::lock_guard<std::mutex> lock(h->mutex);
  if (header.ListType == EZ_LIST_QHW) {
    h->lists.qhw = std::move(list);
  } else {
    h->lists.udf = std::move(list);
  }
  return 0;
}

}  // extern "C"
