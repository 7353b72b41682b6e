// Inside the scan engine: loaded pattern sets, custom lists, per-handle
// settings and the table of live handles.
#ifndef KELD_ENGINE_H
#define KELD_ENGINE_H

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "keld.h"
#include "matcher.h"
#include "pattern_file.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELD_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELD_UNDER_ASAN 1
#endif
#endif
#if defined(KELD_UNDER_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace keld {

// A table made once and never freed, so that no thread still inside the
// engine meets a destroyed one. Once the library holding the only pointer
// to it is unloaded, the leak check is told the table stays on purpose.
template <class T>
T *KeptForever(T *made) {
#if defined(KELD_UNDER_ASAN)
  __lsan_ignore_object(made);
#endif
  return made;
}

struct Sha1Hash {
  size_t operator()(const Sha1 &sha1) const {
    size_t value = 0;
    for (size_t i = 0; i < sizeof(size_t); ++i) value = (value << 8) | sha1[i];
    return value;
  }
};

// One pattern file, loaded once and never changed; handles share it.
class LoadedSet {
 public:
  static int Load(const std::string &prefix, const std::string &file_name, uint32_t number,
                  const char *data, size_t size, std::shared_ptr<const LoadedSet> *out);
  ~LoadedSet();
  LoadedSet(const LoadedSet &) = delete;
  LoadedSet &operator=(const LoadedSet &) = delete;

  const std::string &prefix() const { return prefix_; }
  const std::string &file_name() const { return file_name_; }
  uint32_t version() const { return version_; }
  const PatternContent &content() const { return content_; }
  const SignatureMatcher &matcher() const { return *matcher_; }
  // The hash detection of the SHA-1, or NULL.
  const HashDetection *FindHash(const Sha1 &sha1) const;
  bool IsWhite(const Sha1 &sha1) const;
  bool NeedsSha1() const { return !content_.hashes.empty() || !content_.whites.empty(); }

 private:
  LoadedSet() = default;
  std::string prefix_;
  std::string file_name_;
  uint32_t version_ = 0;
  PatternContent content_;
  std::unique_ptr<SignatureMatcher> matcher_;
  std::unordered_map<Sha1, size_t, Sha1Hash> hash_index_;
  std::unordered_map<Sha1, bool, Sha1Hash> white_index_;
};

// Live loaded sets, for keld_test_loaded_sets.
extern std::atomic<int> g_loaded_sets;
extern std::atomic<int> g_live_resources;

struct CustomEntry {
  Sha1 sha1{};
  std::string name;
  uint16_t action = 0;
};

// A custom list as loaded; entries by file SHA-1 (the first entry wins).
struct CustomList {
  std::vector<CustomEntry> entries;
  std::unordered_map<Sha1, size_t, Sha1Hash> index;
};

struct CustomLists {
  std::shared_ptr<const CustomList> qhw;
  std::shared_ptr<const CustomList> udf;
};

struct Callbacks {
  EZProcessFileCallBackFunc process_file = nullptr;
  EZPreExtractArchFunc pre_extract = nullptr;
  EZPostExtractArchFunc post_extract = nullptr;
  EZOleEmbedCallBackFunc ole_embed = nullptr;
};

// Flags stored per handle, by setter name.
enum Flag {
  kFlagActiveScan,
  kFlagBackupEncode,
  kFlagCleanBackup,
  kFlagCleanZip,
  kFlagDecode,
  kFlagEncryptTempFile,
  kFlagExpandLite,
  kFlagExtractAmg,
  kFlagExtractArchive,
  kFlagKeepDecompressFile,
  kFlagLog,
  kFlagProcessAllFile,
  kFlagProcessAllFileInArc,
  kFlagRedAlert,
  kFlagScanBP,
  kFlagScanMemory,
  kFlagSmartDecompress,
  kFlagDunMock,
  kFlagStripMacro,
  kFlagScanMacro,
  kFlagCount
};

enum ExtTable { kTableProcessExclude, kTableArchProcess, kTableArchProcessExclude, kTableCount };

struct Settings {
  int flags[kFlagCount] = {};
  int decompress_layer = EZ_MAX_LAYER;
  int ole_embed_layer = EZ_MAX_LAYER;
  int64_t extract_count_limit = 0;
  int64_t extract_ratio_limit = 0;
  int64_t extract_size_limit = 0;
  int heuristic_level = 0;
  int64_t memory_decompress_size = 0;
  int verbose_level = 0;
  std::string hospital_path;
  std::string temp_path;
  std::string pattern_path = ".";
  std::vector<std::string> tables[kTableCount];
  std::map<uint32_t, int32_t> config;
  std::set<std::string> rule_exclusions;
  EZPLATFORMINFO platform{0, 0};
  const void *cloud_handle = nullptr;
};

struct Handle {
  EZHANDLE id = 0;
  std::mutex mutex;  // guards everything below
  Settings settings;
  Callbacks callbacks;
  std::map<std::string, std::shared_ptr<const LoadedSet>> sets;  // by prefix
  std::vector<std::string> load_order;                          // prefixes
  CustomLists lists;
};

// The live handle, or NULL for 0, a quit or an unknown handle.
std::shared_ptr<Handle> FindHandle(EZHANDLE id);

// Settings that handle 0 holds for the whole process.
struct ProcessSettings {
  std::mutex mutex;
  std::map<uint32_t, int32_t> config;
};
ProcessSettings &Process();

// Whether the id is one EZSetConfig knows (not the Ex-only ones).
bool KnownConfigId(uint32_t id);

// Every live handle, taken under the table lock (lock each one afterwards).
std::vector<std::shared_ptr<Handle>> LiveHandles();

// One finished scan, for the process service: the bytes streamed, the
// object's status and its detection names.
void NoteScan(uint64_t bytes, int32_t status, std::vector<std::string> names);

// True when the cloud handle is set and says it cannot be queried now.
bool CloudUnavailable(const void *cloud_handle);

}  // namespace keld

#endif
