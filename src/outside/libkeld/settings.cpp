// Per-handle settings with their getters, the configuration ids and the
// callbacks.
#include <cstring>

#include "engine.h"

using namespace keld;

namespace {

// Applied by AddToTable, not counting the terminator, so 31 characters is the longest extension
// accepted and 32 is refused.
constexpr size_t kMaxExtensionBytes = 31;
// Applied per table. Repeated names take up room as well, because the table is a plain list.
constexpr size_t kMaxTableEntries = 1024;
// Bounds the text given for EZCFG_KELD_RULE_EXCLUSION in EZSetConfigEx, again without the
// terminator.
constexpr size_t kMaxRuleNameBytes = 63;
// Caps how many rule names one handle can hold, so a caller that keeps adding names cannot grow
// the set without end.
constexpr size_t kMaxRuleExclusions = 4096;

// Runs fn on the handle's settings under its lock.
template <typename Fn>
int WithSettings(EZHANDLE id, Fn fn) {
  // The shared pointer keeps the Handle, and the mutex inside it, alive until this call ends. It
  // is declared before the lock, so the mutex is unlocked before the reference is dropped.
  std::shared_ptr<Handle> handle = FindHandle(id);
  if (!handle) return EZ_ERR_BAD_HANDLE;
  std::lock_guard<std::mutex> lock(handle->mutex);
  // fn runs with a non-recursive mutex held. It must not call another function here that locks the
  // same handle, or the thread would deadlock on itself.
  return fn(handle->settings);
}

// Stores the number as it comes, without folding it to 0 or 1, so GetFlag hands back exactly what
// was set.
int SetFlag(EZHANDLE id, Flag flag, int value) {
  return WithSettings(id, [&](Settings &s) {
    s.flags[flag] = value;
    return 0;
  });
}

int GetFlag(EZHANDLE id, Flag flag, int *value) {
  // Checked before the handle is looked up, so a null pointer gives this error even when the
  // handle is bad too. On a bad handle the caller's variable stays untouched.
  if (value == nullptr) return EZ_ERR_BAD_PARAMETER;
  return WithSettings(id, [&](Settings &s) {
    *value = s.flags[flag];
    return 0;
  });
}

// Copies the text with its terminator or copies nothing; a short buffer never receives a cut-off
// string. Four characters need a size of at least 5, and an empty text still needs 1.
int CopyText(const std::string &text, char *out, uint32_t size) {
  if (out == nullptr) return EZ_ERR_BAD_PARAMETER;
  if (text.size() + 1 > size) return EZ_ERR_BUFFER_TOO_SMALL;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

// The member pointer selects which path to set, so one body serves the hospital, temp and pattern
// paths. An empty string passes here; EZSetPatternPath refuses it before calling.
int SetPath(EZHANDLE id, std::string Settings::*field, const char *path) {
  // strnlen stops at EZ_PATH_MAX, so text without a terminator is not read past that point. The
  // longest path accepted has EZ_PATH_MAX - 1 characters, which leaves room for the terminator in
  // a buffer of EZ_PATH_MAX.
  if (path == nullptr || strnlen(path, EZ_PATH_MAX) >= EZ_PATH_MAX) return EZ_ERR_BAD_PARAMETER;
  // Built before the lock is taken, so the caller's memory is not read while other users of the
  // handle wait.
  std::string copy(path);
  return WithSettings(id, [&](Settings &s) {
    s.*field = copy;
    return 0;
  });
}

int GetPath(EZHANDLE id, std::string Settings::*field, char *out, uint32_t size) {
  return WithSettings(id, [&](Settings &s) { return CopyText(s.*field, out, size); });
}

// Gives "a;b" for the names a and b, and an empty string for no names. The separator depends on
// the text so far being non-empty, which works because AddToTable and EZSetConfigEx both refuse
// empty names.
std::string Join(const std::vector<std::string> &names) {
  std::string joined;
  for (const std::string &name : names) {
    if (!joined.empty()) joined += ';';
    joined += name;
  }
  return joined;
}

int ClearTable(EZHANDLE id, ExtTable table) {
  return WithSettings(id, [&](Settings &s) {
    s.tables[table].clear();
    return 0;
  });
}

// Validates and copies the extension before locking, then appends it. Case and any leading dot are
// kept as given, and a name added twice is listed twice.
int AddToTable(EZHANDLE id, ExtTable table, const char *extension) {
  if (extension == nullptr) return EZ_ERR_BAD_PARAMETER;
  // Looking one byte past the limit is enough to tell a name of 31 characters from a longer one,
  // without scanning the rest of the input.
  size_t length = strnlen(extension, kMaxExtensionBytes + 1);
  // A ';' inside a name is refused because GetTable joins the names with that character, and a
  // reader could not split them again.
  if (length == 0 || length > kMaxExtensionBytes || std::memchr(extension, ';', length)) {
    return EZ_ERR_BAD_PARAMETER;
  }
  std::string name(extension, length);
  return WithSettings(id, [&](Settings &s) {
    if (s.tables[table].size() >= kMaxTableEntries) return EZ_ERR_BAD_PARAMETER;
    s.tables[table].push_back(name);
    return 0;
  });
}

int GetTable(EZHANDLE id, ExtTable table, char *out, uint32_t size) {
  // The joined text is built and copied under one lock, so the caller gets the table as it stood
  // at one moment. If the buffer is too small the call fails without reporting the size needed.
  return WithSettings(id, [&](Settings &s) { return CopyText(Join(s.tables[table]), out, size); });
}

// Refuses negative limits but lets zero through. When in_force is given it receives the value read
// back from the field under the same lock; it may be null, as EZSetExtractFileSizeLimit passes it.
int SetLimit(EZHANDLE id, int64_t Settings::*field, int64_t value, int64_t *in_force) {
  if (value < 0) return EZ_ERR_BAD_PARAMETER;
  return WithSettings(id, [&](Settings &s) {
    s.*field = value;
    if (in_force != nullptr) *in_force = s.*field;
    return 0;
  });
}

// T is deduced from both the field and the out pointer, so a getter whose variable type differs
// from the field's does not compile. This keeps an int64_t limit from being written into an int.
template <typename T>
int GetValue(EZHANDLE id, T Settings::*field, T *out) {
  if (out == nullptr) return EZ_ERR_BAD_PARAMETER;
  return WithSettings(id, [&](Settings &s) {
    *out = s.*field;
    return 0;
  });
}

// Stores without any range check. Setters that have a valid range, such as the layer and memory
// size ones, must test it before they call this.
template <typename T>
int SetValue(EZHANDLE id, T Settings::*field, T value) {
  return WithSettings(id, [&](Settings &s) {
    s.*field = value;
    return 0;
  });
}

// Callbacks sit beside the settings in the Handle, where WithSettings cannot reach them, so the
// lookup and locking are repeated here. The pointer is stored as given, so passing null replaces
// an earlier callback with null.
template <typename Func>
int SetCallback(EZHANDLE id, Func Callbacks::*slot, Func func) {
  std::shared_ptr<Handle> handle = FindHandle(id);
  if (!handle) return EZ_ERR_BAD_HANDLE;
  std::lock_guard<std::mutex> lock(handle->mutex);
  handle->callbacks.*slot = func;
  return 0;
}

}  // namespace

namespace keld {

// Lists the ids whose value is a plain int32_t. The ids for the cloud handle, platform info and
// rule exclusion are left out because they carry other data, so EZSetConfig and EZGetConfig answer
// EZ_ERR_UNKNOWN_ID for them. A new integer id must be added here before it can be set or read.
bool KnownConfigId(uint32_t id) {
  switch (id) {
    case EZCFG_GREY_FLAG:
    case EZCFG_PRODUCT_ID:
    case EZCFG_PEQUILL_SENSITIVITY:
    case EZCFG_PTN_OPTION_FLAG:
    case EZCFG_MAILQUILL_FLAG:
    case EZCFG_AGGRESSIVE_FLAG:
    case EZCFG_PAGING_FLAG:
    case EZCFG_POLICY_CATEGORY_FLAG:
    case EZCFG_TAILORWARD_FLAG:
    case EZCFG_ENABLE_MULTI_DETECTION_FLAG:
    case EZCFG_ENGINE_TLM_CFG:
    case EZCFG_AFI_EVENT_ENABLE:
    case EZCFG_KELD_AGGRESSIVE_LEVEL:
      return true;
    default:
      return false;
  }
}

}  // namespace keld

extern "C" {

// Each use defines an exported pair: Name is pasted into the function names and flag picks the
// slot. ActiveScan, for example, yields EZSetActiveScanFlag and EZGetActiveScanFlag, so renaming
// an entry changes the library's exported symbols.
#define KELD_FLAG_CALLS(Name, flag)                                                 \
  int EZSet##Name##Flag(EZHANDLE handle, int value) { return SetFlag(handle, flag, value); } \
  int EZGet##Name##Flag(EZHANDLE handle, int *value) { return GetFlag(handle, flag, value); }

KELD_FLAG_CALLS(ActiveScan, kFlagActiveScan)
KELD_FLAG_CALLS(BackupEncode, kFlagBackupEncode)
KELD_FLAG_CALLS(CleanBackup, kFlagCleanBackup)
KELD_FLAG_CALLS(CleanZip, kFlagCleanZip)
KELD_FLAG_CALLS(Decode, kFlagDecode)
KELD_FLAG_CALLS(EncryptTempFile, kFlagEncryptTempFile)
KELD_FLAG_CALLS(ExpandLite, kFlagExpandLite)
KELD_FLAG_CALLS(ExtractAmg, kFlagExtractAmg)
KELD_FLAG_CALLS(ExtractArchive, kFlagExtractArchive)
KELD_FLAG_CALLS(KeepDecompressFile, kFlagKeepDecompressFile)
KELD_FLAG_CALLS(Log, kFlagLog)
KELD_FLAG_CALLS(ProcessAllFile, kFlagProcessAllFile)
KELD_FLAG_CALLS(ProcessAllFileInArc, kFlagProcessAllFileInArc)
KELD_FLAG_CALLS(RedAlert, kFlagRedAlert)
KELD_FLAG_CALLS(ScanBP, kFlagScanBP)
KELD_FLAG_CALLS(ScanMemory, kFlagScanMemory)
KELD_FLAG_CALLS(SmartDecompress, kFlagSmartDecompress)
KELD_FLAG_CALLS(DunMock, kFlagDunMock)
KELD_FLAG_CALLS(StripMacro, kFlagStripMacro)
KELD_FLAG_CALLS(ScanMacro, kFlagScanMacro)

#undef KELD_FLAG_CALLS

int EZSetDecompressLayer(EZHANDLE handle, int layer) {
  // At least one layer is required here, while EZSetOleEmbedScanLayer also takes 0. Both accept
  // EZ_MAX_LAYER itself.
  if (layer < 1 || layer > EZ_MAX_LAYER) return EZ_ERR_BAD_PARAMETER;
  return SetValue(handle, &Settings::decompress_layer, layer);
}
int EZGetDecompressLayer(EZHANDLE handle, int *layer) {
  return GetValue(handle, &Settings::decompress_layer, layer);
}
int EZSetOleEmbedScanLayer(EZHANDLE handle, int layer) {
  if (layer < 0 || layer > EZ_MAX_LAYER) return EZ_ERR_BAD_PARAMETER;
  return SetValue(handle, &Settings::ole_embed_layer, layer);
}
int EZGetOleEmbedScanLayer(EZHANDLE handle, int *layer) {
  return GetValue(handle, &Settings::ole_embed_layer, layer);
}
int EZSetExtractFileCountLimit(EZHANDLE handle, int64_t limit, int64_t *in_force) {
  return SetLimit(handle, &Settings::extract_count_limit, limit, in_force);
}
int EZGetExtractFileCountLimit(EZHANDLE handle, int64_t *limit) {
  return GetValue(handle, &Settings::extract_count_limit, limit);
}
int EZSetExtractFileRatioLimit(EZHANDLE handle, int64_t limit, int64_t *in_force) {
  return SetLimit(handle, &Settings::extract_ratio_limit, limit, in_force);
}
int EZGetExtractFileRatioLimit(EZHANDLE handle, int64_t *limit) {
  return GetValue(handle, &Settings::extract_ratio_limit, limit);
}
int EZSetExtractFileSizeLimit(EZHANDLE handle, int64_t limit) {
  return SetLimit(handle, &Settings::extract_size_limit, limit, nullptr);
}
int EZGetExtractFileSizeLimit(EZHANDLE handle, int64_t *limit) {
  return GetValue(handle, &Settings::extract_size_limit, limit);
}
int EZSetHeuristicLevel(EZHANDLE handle, int level) {
  return SetValue(handle, &Settings::heuristic_level, level);
}
int EZGetHeuristicLevel(EZHANDLE handle, int *level) {
  return GetValue(handle, &Settings::heuristic_level, level);
}
int EZSetMemoryDecompressSize(EZHANDLE handle, int64_t size) {
  // Same rule as SetLimit, but this call has no in_force result, so it tests the sign itself and
  // uses SetValue.
  if (size < 0) return EZ_ERR_BAD_PARAMETER;
  return SetValue(handle, &Settings::memory_decompress_size, size);
}
int EZGetMemoryDecompressSize(EZHANDLE handle, int64_t *size) {
  return GetValue(handle, &Settings::memory_decompress_size, size);
}
int EZSetEZVerboseLevel(EZHANDLE handle, int level) {
  return SetValue(handle, &Settings::verbose_level, level);
}
int EZGetEZVerboseLevel(EZHANDLE handle, int *level) {
  return GetValue(handle, &Settings::verbose_level, level);
}

int EZSetVirusHospitalPath(EZHANDLE handle, const char *path) {
  return SetPath(handle, &Settings::hospital_path, path);
}
int EZGetVirusHospitalPath(EZHANDLE handle, char *path, uint32_t size) {
  return GetPath(handle, &Settings::hospital_path, path, size);
}
int EZSetTempPath(EZHANDLE handle, const char *path) {
  return SetPath(handle, &Settings::temp_path, path);
}
int EZGetTempPath(EZHANDLE handle, char *path, uint32_t size) {
  return GetPath(handle, &Settings::temp_path, path, size);
}
int EZSetPatternPath(EZHANDLE handle, const char *directory) {
  // Only the pattern directory may not be empty. The null test just protects the read of the first
  // character; a null pointer goes on to SetPath, which refuses it.
  if (directory != nullptr && directory[0] == '\0') return EZ_ERR_BAD_PARAMETER;
  return SetPath(handle, &Settings::pattern_path, directory);
}
int EZGetPatternPath(EZHANDLE handle, char *directory, uint32_t size) {
  return GetPath(handle, &Settings::pattern_path, directory, size);
}

// Defines the clear, add and get calls for one extension table. Adding only ever appends, so
// replacing a table means clearing it first and then adding each name.
#define KELD_TABLE_CALLS(Name, table)                                               \
  int EZClear##Name##ExtNameTable(EZHANDLE handle) { return ClearTable(handle, table); } \
  int EZAdd##Name##ExtName(EZHANDLE handle, const char *extension) {                  \
    return AddToTable(handle, table, extension);                                      \
  }                                                                                   \
  int EZGet##Name##ExtNameTable(EZHANDLE handle, char *names, uint32_t size) {        \
    return GetTable(handle, table, names, size);                                      \
  }

KELD_TABLE_CALLS(ProcessExclude, kTableProcessExclude)
KELD_TABLE_CALLS(ArchProcess, kTableArchProcess)
KELD_TABLE_CALLS(ArchProcessExclude, kTableArchProcessExclude)

#undef KELD_TABLE_CALLS

int EZSetConfig(EZHANDLE handle, uint32_t id, int32_t value, void * /*reserved*/) {
  if (!KnownConfigId(id)) return EZ_ERR_UNKNOWN_ID;
  // Handle 0 addresses the process-wide settings, which have their own mutex and do not go through
  // FindHandle.
  if (handle == 0) {
    ProcessSettings &process = Process();
    std::lock_guard<std::mutex> lock(process.mutex);
    process.config[id] = value;
    return 0;
  }
  return WithSettings(handle, [&](Settings &s) {
    s.config[id] = value;
    return 0;
  });
}

int EZGetConfig(EZHANDLE handle, uint32_t id, int32_t *value) {
  if (value == nullptr) return EZ_ERR_BAD_PARAMETER;
  if (!KnownConfigId(id)) return EZ_ERR_UNKNOWN_ID;
  // An id that was not set reads as 0 with success, so a caller cannot tell it from one set to 0.
  // The lambda takes no lock itself; both uses below hold the mutex that guards the map they pass.
  // A handle's map is not backed by the process map here.
  auto read = [&](const std::map<uint32_t, int32_t> &config) {
    auto found = config.find(id);
    *value = found == config.end() ? 0 : found->second;
    return 0;
  };
  if (handle == 0) {
    ProcessSettings &process = Process();
    std::lock_guard<std::mutex> lock(process.mutex);
    return read(process.config);
  }
  return WithSettings(handle, [&](Settings &s) { return read(s.config); });
}

// Handles the ids whose value is not an int32_t and passes the others to EZSetConfig. Only that
// last route reaches the process-wide map for handle 0; the special ids always go to WithSettings.
int EZSetConfigEx(EZHANDLE handle, uint32_t id, const void *value, void *reserved) {
  switch (id) {
    case EZCFG_PLUV_HANDLE:
      return WithSettings(handle, [&](Settings &s) {
        // Keeps the pointer itself, not a copy of what it points to, so the caller still owns the
        // object. Null is accepted and clears the setting.
        s.cloud_handle = value;
        return 0;
      });
    case EZCFG_PLATFORM_INFO: {
      if (value == nullptr) return EZ_ERR_BAD_PARAMETER;
      EZPLATFORMINFO info;
      // Copied bytewise because value is an untyped pointer with no promised alignment. The caller
      // must supply at least sizeof info bytes, since no length is passed in.
      std::memcpy(&info, value, sizeof info);
      return WithSettings(handle, [&](Settings &s) {
        s.platform = info;
        return 0;
      });
    }
    case EZCFG_KELD_RULE_EXCLUSION: {
      if (value == nullptr) return EZ_ERR_BAD_PARAMETER;
      const char *name = static_cast<const char *>(value);
      size_t length = strnlen(name, kMaxRuleNameBytes + 1);
      if (length == 0 || length > kMaxRuleNameBytes) return EZ_ERR_BAD_PARAMETER;
      std::string rule(name, length);
      return WithSettings(handle, [&](Settings &s) {
        // A name that is already in the set succeeds even at the cap, because inserting it adds
        // nothing. Only a new name is refused once 4096 are held.
        if (s.rule_exclusions.size() >= kMaxRuleExclusions && !s.rule_exclusions.count(rule)) {
          return EZ_ERR_BAD_PARAMETER;
        }
        s.rule_exclusions.insert(rule);
        return 0;
      });
    }
    default:
      if (value == nullptr) return EZ_ERR_BAD_PARAMETER;
      // EZSetConfig checks the id too, but here the check has to come before the dereference
      // below, so that value is read as an int32_t only for ids that carry one.
      if (!KnownConfigId(id)) return EZ_ERR_UNKNOWN_ID;
      return EZSetConfig(handle, id, *static_cast<const int32_t *>(value), reserved);
  }
}

int EZGetConfigEx(EZHANDLE handle, uint32_t id, void *value, uint32_t *size) {
  if (value == nullptr) return EZ_ERR_BAD_PARAMETER;
  // Copies a value of fixed length. With size given, it is the buffer's capacity on entry and the
  // bytes written on return, and it stays unchanged if the buffer is too small. With size null,
  // the caller vouches that the buffer is large enough.
  auto fixed = [&](const void *data, uint32_t length) {
    if (size != nullptr) {
      if (*size < length) return EZ_ERR_BUFFER_TOO_SMALL;
      *size = length;
    }
    std::memcpy(value, data, length);
    return 0;
  };
  switch (id) {
    case EZCFG_PLUV_HANDLE:
      return WithSettings(handle, [&](Settings &s) {
        // Copies the stored pointer itself, so the caller's buffer must have room for a pointer.
        return fixed(&s.cloud_handle, sizeof s.cloud_handle);
      });
    case EZCFG_PLATFORM_INFO:
      return WithSettings(handle, [&](Settings &s) { return fixed(&s.platform, sizeof s.platform); });
    case EZCFG_KELD_RULE_EXCLUSION: {
      // The length of the joined names varies, so unlike the fixed values this one cannot be
      // returned without a capacity.
      if (size == nullptr) return EZ_ERR_BAD_PARAMETER;
      return WithSettings(handle, [&](Settings &s) {
        std::vector<std::string> names(s.rule_exclusions.begin(), s.rule_exclusions.end());
        std::string joined = Join(names);
        int rc = CopyText(joined, static_cast<char *>(value), *size);
        // The reported size counts the terminator: the rules "ab" and "cd" give "ab;cd" and 6, and
        // an empty set gives an empty string and 1.
        if (rc == 0) *size = static_cast<uint32_t>(joined.size() + 1);
        return rc;
      });
    }
    default: {
      if (!KnownConfigId(id)) return EZ_ERR_UNKNOWN_ID;
      int32_t number = 0;
      // EZGetConfig takes the right lock itself, including for handle 0, so this must not run
      // inside WithSettings. Reading into a local first leaves the caller's buffer untouched when
      // the lookup fails.
      int rc = EZGetConfig(handle, id, &number);
      return rc != 0 ? rc : fixed(&number, sizeof number);
    }
  }
}

int EZSetProcessFileCallBackFunc(EZHANDLE handle, EZProcessFileCallBackFunc func) {
  return SetCallback(handle, &Callbacks::process_file, func);
}
int EZSetPreExtractArchFunc(EZHANDLE handle, EZPreExtractArchFunc func) {
  return SetCallback(handle, &Callbacks::pre_extract, func);
}
int EZSetPostExtractArchFunc(EZHANDLE handle, EZPostExtractArchFunc func) {
  return SetCallback(handle, &Callbacks::post_extract, func);
}
int EZSetOleEmbedCallBackFunc(EZHANDLE handle, EZOleEmbedCallBackFunc func) {
  return SetCallback(handle, &Callbacks::ole_embed, func);
}

}  // extern "C"
