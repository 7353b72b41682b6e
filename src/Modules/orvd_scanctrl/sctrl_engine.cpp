// The engine manager of a generation and its configured engine instances:
// pattern loading, "pattern.info", the custom lists and the instances'
// handles.
#include "sctrl_engine.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

#include "sctrl_callbacks.h"
#include "sctrl_engine_versions.h"
#include "sctrl_log.h"

namespace {

// Records are recognised by the address of these arrays, not by their text. A second array with
// the same characters would not pass the checks.
const char kManagerTag[] = "scanctrl_am_engine_manager_t";
const char kEngineTag[] = "scanctrl_am_engine_t";
const char kProduct[] = "ORV";

// The file's record size is separate from sizeof(EZTAILORWARDENTRY). load_tailorward_list picks
// four fields out of these 64 bytes and drops the rest, so changing this value shifts every record
// after the first.
constexpr size_t kListEntryBytes = 64;  // one entry of a custom-list file

/* pattern.info is rewritten as root: never through a link in its place. */
constexpr int kPatternInfoFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kPatternInfoMode = 0644;

// The lock is held until EZQuit has returned. The caller must not already hold am_engine_mutex, or
// it would block on itself.
int quit_locked(EZHANDLE handle) {
  EngineLock lock;
  return EZQuit(handle);
}

// A refused setting is logged and the handle stays in use, so callers get no sign of it.
void set_paging_flag(EZHANDLE handle) {
  if (sctrl_keld_paging_enable) {
    if (EZSetConfig(handle, EZCFG_PAGING_FLAG, 7, nullptr) != 0)
      SCTRL_LOG(ORVD_LOG_ERR, "EZSetConfig() failed - EZCFG_PAGING_FLAG");
  } else {
    SCTRL_LOG(ORVD_LOG_NOTICE, "Disable EZCFG_PAGING_FLAG");
  }
}

/* "%u.%.3u.%u" with a minor of 1..99 scaled up to three digits. */
std::string engine_version_text(uint32_t major, uint32_t minor, uint32_t build) {
  while (minor >= 1 && minor < 100) minor *= 10;
  char text[64];
  // Minor 5 becomes 500 and 12 becomes 120, so 9, 5, 1002 gives "9.500.1002". Zero has to skip the
  // loop, since multiplying it would never reach 100; the precision then prints it as "000". A
  // minor of 100 or more is printed unchanged.
  snprintf(text, sizeof text, "%u.%.3u.%u", major, minor, build);
  return text;
}

// Serves the log alone: the result is not handed back, and codes other than success and "no
// pattern" pass without a message.
void show_last_pattern(const char *prefix, int validate) {
  const char *mode = validate ? "(validate)" : "(no validate)";
  EZLASTPATTERN last;
  memset(&last, 0, sizeof last);
  int rc = EZGetLastPattern(".", prefix, &last, validate);
  if (rc == EZ_ERR_NO_PATTERN) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s Cannot find pattern file!", mode);
  } else if (rc == 0) {
    SCTRL_LOG(ORVD_LOG_INFO, "[SCAN] %s The newest pattern:%s \tNumber:%d \tStatus:%d", mode,
              last.Name, last.Number, last.Status);
  }
}

/* Loads the prefix's newest file onto the master. 0 when loaded, 1 when no
 * file exists, -1 when it exists but cannot be read. */
int load_pattern(scanctrl_am_engine_manager_t *manager, const char *prefix) {
  char suffix[EZ_PATTERN_SUFFIX_SIZE] = {0};
  // The suffix found here goes into the log and pattern.info. The read below is given just the
  // prefix.
  if (EZFindNewestPattern(manager->master_handle, ".", prefix, suffix) < 0) return 1;
  SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN] %s%s %s found.", "EZAPI pattern ", prefix, suffix);
  int rc = EZReadVirusPattern(manager->master_handle, 0, prefix, &manager->pattern_info);
  // Negative codes alone count as failure here. am_engine_new is stricter with the same call and
  // stops on any non-zero result.
  if (rc < 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s%s %d", "EZReadVirusPattern() failed. error: ", prefix, rc);
    return -1;
  }
  // Written after the read succeeded, so a file that could not be read leaves no line in
  // pattern.info.
  save_pattern_info(prefix, suffix);
  return 0;
}

void show_pattern_versions(EZHANDLE master) {
  if (!sctrl_show_pattern_version) return;
  struct Row {
    const char *prefix;
    const char *format;
  };
  // Each format must take a long and two ints in that order. The compiler's format check is
  // switched off around the snprintf below, so a mismatch would go unnoticed.
  static const Row kRows[] = {
      {"kpf$zrq.", "(1) kpf$zrq Ptn Ver = %ld.%03d.%02d"},
      {"pluv$oth.", "(2) other Ptn Ver = %ld.%03d.%02d"},
      {"qvblack.", "(3) black Ptn Ver = %ld.%03d.%02d"},
      {"qvwhite.", "(4) white Ptn Ver = %ld.%03d.%02d"},
  };
  SCTRL_LOG(ORVD_LOG_CRIT, "[SCAN] EZAPI pattern version List (%ld)", (long)master);
  for (const Row &row : kRows) {
    uint32_t v = 0;
    int rc = EZGetPatternProperty(master, EZPP_QUERY_VERSION, row.prefix, &v);
    // One prefix without a version, such as an optional pattern that was not loaded, must not hide
    // the rows after it.
    if (rc < 0) {
      SCTRL_LOG(ORVD_LOG_CRIT, "EZGetPatternProperty() failed = 0X%X", (unsigned)rc);
      continue;
    }
    char text[96];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The version is packed in decimal, with the last two digits as the third part and the three
    // before them as the second. 1234567 gives 12, 345 and 67, printed as "12.345.67".
    snprintf(text, sizeof text, row.format, (long)(v / 100000), (int)((v / 100) % 1000),
             (int)(v % 100));
#pragma GCC diagnostic pop
    SCTRL_LOG(ORVD_LOG_CRIT, "[SCAN] %s", text);
  }
}

/* The malware-type index of a major-type name, or the unknown index. */
int malware_type_index(const char *name) {
  // The match is exact and case-sensitive, and the first equal entry wins.
  for (int i = 0; i < SCTRL_MALWARE_TYPE_COUNT; i++)
    if (strcmp(orvd_scan_malware_type_table[i], name) == 0) return i;
  return SCTRL_MALWARE_TYPE_UNKNOWN;
}

// Asks the engine twice: with no record array to learn the count, then with an array of that size
// to be filled. The result is used for logging alone, so a failure here does not stop the manager
// from being built.
void show_major_types(EZHANDLE master) {
  EZMAJORTYPELIST list = {0, nullptr};
  int rc = EZGetPatternProperty(master, EZPP_QUERY_MAJOR, nullptr, &list);
  // The signed cast also rejects counts of 2^31 and above, which would otherwise ask for a huge
  // array.
  if (rc < 0 || (int32_t)list.Count <= 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] ERROR EZGetPatternProperty(EZPP_QUERY_MAJOR) %d",
              rc < 0 ? rc : (int)list.Count);
    return;
  }
  uint32_t count = list.Count;
  auto *records = static_cast<EZVIRUSPROPERTY *>(calloc(count, sizeof(EZVIRUSPROPERTY)));
  if (records == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] ERROR malloc()");
    return;
  }
  list.Records = records;
  if (EZGetPatternProperty(master, EZPP_QUERY_MAJOR, nullptr, &list) >= 0) {
    // The second call may write a different Count. Bounding by both values keeps the loop inside
    // the allocated array and off records the engine did not report.
    for (uint32_t i = 0; i < list.Count && i < count; i++) {
      char name[EZ_MAJOR_TYPE_MAX + 1];
      // The precision limits how far MajorType is read, so the field may fill its full width
      // without a terminating zero.
      snprintf(name, sizeof name, "%.*s", EZ_MAJOR_TYPE_MAX, records[i].MajorType);
      int index = malware_type_index(name);
      if (index == SCTRL_MALWARE_TYPE_UNKNOWN) {
        SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] BUG!!! (%d) Name:%s", (int)i, name);
      } else {
        SCTRL_LOG(ORVD_LOG_INFO, "[SCAN] EZAPI(%d)[%s] orvd:(%d)[%s]", (int)i, name, index,
                  orvd_scan_malware_type_table[index]);
      }
    }
  }
  free(records);
}

/* Reads up to size bytes; the count read (short only at the end of the file
 * or on an error, which leaves errno set). */
size_t read_full(int fd, void *buffer, size_t size) {
  size_t got = 0;
  // read() leaves errno alone at the end of a file, so a value left by an earlier call would look
  // like a read error to load_tailorward_list, which branches on it.
  errno = 0;
  while (got < size) {
    ssize_t n = read(fd, static_cast<char *>(buffer) + got, size - got);
    // An interrupted read has transferred nothing, so it is repeated at the same offset instead of
    // ending the list early.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  return got;
}

// Expects a finished buffer: the header, followed by as many entries as its Count says. The level
// test comes first so that no hex text is built when debug logging is off.
void dump_tailorward_list(const char *name, const uint8_t *buffer) {
  if (!ORVD_LOG_ENABLED(ORVD_LOG_DEBUG)) return;
  EZTAILORWARDHEADER header;
  memcpy(&header, buffer, sizeof header);
  const char *type = header.ListType == EZ_LIST_QHW ? "QHW_TYPE" : "UDF_TYPE";
  ORVD_LOG_AS("dump_tailorward_list", ORVD_LOG_DEBUG,
              "[%s] TailorwardList Header: sourceType=%s count: %d", "dump_tailorward_list", type,
              (int)header.Count);
  (void)name;
  for (uint32_t i = 0; i < header.Count; i++) {
    EZTAILORWARDENTRY entry;
    // Copied out rather than read through a cast pointer, so the entry's offset in the byte buffer
    // needs no particular alignment.
    memcpy(&entry, buffer + sizeof header + i * sizeof entry, sizeof entry);
    char sha1[41];
    // Byte b fills characters 2b and 2b+1 plus a terminator that the next byte overwrites. Byte 19
    // ends at index 40, the last of the 41.
    for (int b = 0; b < 20; b++) snprintf(sha1 + 2 * b, 3, "%02X", entry.Sha1[b]);
    ORVD_LOG_AS("dump_tailorward_list", ORVD_LOG_DEBUG,
                "[%s][%.6d] VirusName=%.17s, FilterCRC=0x%.8X, SHA1=%s, DetectedAction=%d",
                "dump_tailorward_list", (int)i, entry.VirusName, entry.FilterCRC, sha1,
                (int)entry.DetectedAction);
  }
}

/* The four callbacks every instance registers; false after the first that
 * the engine refused, which is logged. */
bool register_callbacks(EZHANDLE handle) {
  struct Registration {
    int rc;
    const char *failure;
  };
  // The four calls run while this array is being filled, before any result is looked at. A refusal
  // of the first therefore does not keep the other three from being registered; the loop merely
  // reports the first failure.
  const Registration registrations[] = {
      {EZSetProcessFileCallBackFunc(handle, sctrl_process_file),
       "sctrl_engine_scanfile_local(): EZSetProcessFileCallBackFunc() failed. error code: "},
      {EZSetPreExtractArchFunc(handle, sctrl_pre_exact_arch),
       "sctrl_engine_scanfile_local(): EZSetPreExtractArchFunc() failed. error code: "},
      {EZSetPostExtractArchFunc(handle, sctrl_post_exact_arch),
       "sctrl_engine_scanfile_local(): EZSetPostExtractArchFunc() failed. error code: "},
      {EZSetOleEmbedCallBackFunc(handle, sctrl_process_ole_embed),
       "sctrl_engine_scanfile_local(): EZSetOleEmbedCallBackFunc() failed. error code: "},
  };
  for (const Registration &r : registrations) {
    if (r.rc < 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s%d", r.failure, r.rc);
      return false;
    }
  }
  return true;
}

// Frees the record alone. The handle must have been quit and any counted reference to the
// configuration info dropped beforehand.
void free_engine_record(scanctrl_am_engine_t *engine) {
  engine->type_tag = nullptr;
  delete engine;
}

}  // namespace

extern "C" {

const char *const scanctrl_am_engine_manager_t_str = kManagerTag;
const char *const scanctrl_am_engine_t_str = kEngineTag;

int sctrl_keld_paging_enable = 1;
int sctrl_extract_file_count = -1;
int sctrl_extract_file_ratio = -1;
int sctrl_extract_file_size = -1;
int sctrl_ezapix_enable = -1;
int sctrl_show_pattern_version = 1;

// A default mutex is not recursive: a function that takes EngineLock must not be called while the
// lock is held.
pthread_mutex_t am_engine_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t sctrl_clean_mutex = PTHREAD_MUTEX_INITIALIZER;

// Appends one line of prefix and suffix, with null printed as empty text. Old lines are removed by
// am_engine_manager_new, not here.
void save_pattern_info(const char *prefix, const char *file_name) {
  int fd = open(SCTRL_PATTERN_INFO_FILE, kPatternInfoFlags | O_APPEND, kPatternInfoMode);
  FILE *file = fd < 0 ? nullptr : fdopen(fd, "a");
  if (file == nullptr) {
    // A failed fdopen leaves the descriptor with this function; after a successful one, fclose
    // closes it.
    if (fd >= 0) close(fd);
    SCTRL_LOG(ORVD_LOG_WARNING, "save pattern info failed\n");
    return;
  }
  int written = fprintf(file, "%s%s\n", prefix != nullptr ? prefix : "",
                        file_name != nullptr ? file_name : "");
  // fclose stands first in the condition so that it runs even when fprintf failed. It also flushes
  // the buffer, so a full disk may show up only here.
  if (fclose(file) != 0 || written < 0) SCTRL_LOG(ORVD_LOG_WARNING, "save pattern info failed\n");
}

// The file holds a 32-bit count followed by 64-byte records. They are rebuilt in memory as the
// engine's header and entry array, then passed over in one call.
int load_tailorward_list(EZHANDLE master, const char *path, int list_type) {
  static const char kFunc[] = "load_tailorward_list";
  const char *name = list_type == EZ_LIST_QHW ? "QHW" : "UDF";
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because the logging below may change errno.
    int err = errno;
    if (err == ENOENT) {
      SCTRL_LOG(ORVD_LOG_INFO, "[%s] No %s rules configured.", kFunc, name);
      return 0;
    }
    SCTRL_LOG(ORVD_LOG_ERR, "[%s] Open %s failed: rc=%d, %s(%d)", kFunc, path, -err,
              strerror(err), err);
    return -err;
  }
  int32_t count = 0;
  if (read_full(fd, &count, sizeof count) != sizeof count) {
    int err = errno;
    SCTRL_LOG(ORVD_LOG_ERR, "[%s] Read tailor ward list count failed: rc=%d, %s(%d)", kFunc, -err,
              strerror(err), err);
    close(fd);
    return -err;
  }
  SCTRL_LOG(ORVD_LOG_NOTICE, "[%s] Total %s entries is %d", kFunc, name, count);
  // Computed in 64 bits, so that a count near 2^31 cannot wrap before the range check.
  const int64_t size =
      (int64_t)sizeof(EZTAILORWARDHEADER) + (int64_t)sizeof(EZTAILORWARDENTRY) * count;
  uint8_t *buffer = nullptr;
  // A negative count or a size beyond INT32_MAX leaves buffer null and shares the failure path
  // below. A count of zero is valid and yields a buffer with just the header. The zero fill
  // matters for lists that end early.
  if (count >= 0 && size <= INT32_MAX) buffer = static_cast<uint8_t *>(calloc(1, (size_t)size));
  if (buffer == nullptr) {
    int err = errno;
    SCTRL_LOG(ORVD_LOG_ERR, "[%s] Allocate memory for TailorwardList failed: rc=%d, %s(%d)", kFunc,
              -1, strerror(err), err);
    close(fd);
    return -1;
  }
  EZTAILORWARDHEADER header = {(uint32_t)sizeof(EZTAILORWARDHEADER), (uint32_t)count, 1,
                               (uint16_t)list_type};
  memcpy(buffer, &header, sizeof header);
  // If the count says 3 and the file ends after two records, the loop stops at i = 2; the header
  // still says 3 and the third entry is all zero. A real read error instead discards the whole
  // list.
  for (int32_t i = 0; i < count; i++) {
    uint8_t raw[kListEntryBytes];
    if (read_full(fd, raw, sizeof raw) != sizeof raw) {
      int err = errno;
      SCTRL_LOG(ORVD_LOG_ERR, "[LOAD SOLIST] Read TailorwardList entry failed: rc=%d, %s(%d)",
                -err, strerror(err), err);
      if (err == 0) break;  // the end of the file: the rest stays zero
      close(fd);
      free(buffer);
      return -err;
    }
    EZTAILORWARDENTRY entry;
    memset(&entry, 0, sizeof entry);
    // Fields sit at fixed offsets 0, 8, 24 and 44 of the record. The 20 digest bytes take 24 to
    // 43, so the name starts at 44. Bytes between the copied fields are ignored.
    memcpy(&entry.FilterCRC, raw + 0, sizeof entry.FilterCRC);
    memcpy(&entry.DetectedAction, raw + 8, sizeof entry.DetectedAction);
    memcpy(entry.Sha1, raw + 24, sizeof entry.Sha1);
    memcpy(entry.VirusName, raw + 44, sizeof entry.VirusName);
    memcpy(buffer + sizeof header + (size_t)i * sizeof entry, &entry, sizeof entry);
  }
  dump_tailorward_list(name, buffer);
  int rc = EZLoadTailorwardList(master, (uint32_t)size, buffer);
  if (rc != 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "EZLoadTailorwardList() failed, rc=%d", rc);
  } else {
    SCTRL_LOG(ORVD_LOG_INFO, "EZLoadTailorwardList() succeeded, rc=%d", rc);
  }
  close(fd);
  free(buffer);
  return rc;
}

// Null and a foreign tag both give null, silently; am_engine_check logs the same cases.
const char *am_engine_manager_check(const scanctrl_am_engine_manager_t *manager) {
  if (manager == nullptr || manager->type_tag != scanctrl_am_engine_manager_t_str) return nullptr;
  return manager->type_tag;
}

const char *am_engine_check(const scanctrl_am_engine_t *engine) {
  if (engine == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "am_engine_check() faile, pam_engine = NULL.");
    return nullptr;
  }
  if (engine->type_tag != scanctrl_am_engine_t_str) {
    /* Only a tag of a known record is followed to its text. */
    const char *tag = engine->type_tag;
    // A manager passed by mistake is thus named in the log as scanctrl_am_engine_manager_t.
    const char *known[] = {scanctrl_am_engine_manager_t_str, scanctrl_am_config_info_t_str,
                           scanctrl_am_config_manager_t_str};
    const char *shown = "unknown";
    for (const char *k : known)
      if (tag == k) shown = k;
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s%p typeinfo=[%s]", "am_engine_check() failed pam_engine=",
              static_cast<const void *>(engine), shown);
    return nullptr;
  }
  return engine->type_tag;
}

// Returns a manager with its patterns loaded, or null after undoing the partial work. A break
// inside the block leads to the shared cleanup at the end. The caller keeps ownership of
// cloud_handle, which is stored but not released with the manager.
scanctrl_am_engine_manager_t *am_engine_manager_new(int cloud_mode, EZ_PLUV_HANDLE *cloud_handle) {
  // The parentheses zero the members, which lets the cleanup test master_handle even when EZInit
  // was the step that failed.
  auto *manager = new (std::nothrow) scanctrl_am_engine_manager_t();
  if (manager == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "pengine_manager calloc() failed.");
    return nullptr;
  }
  manager->type_tag = scanctrl_am_engine_manager_t_str;
  const char *main_prefix = cloud_mode ? SCTRL_CLOUD_PATTERN : SCTRL_MAIN_PATTERN;

  uint32_t major = 0, minor = 0, third = 0, build = 0;
  EZGetVersion(&major, &minor, &third, &build);
  std::string version = engine_version_text(major, minor, build);
  SCTRL_LOG(ORVD_LOG_CRIT, "[SCAN] EZAPI engine: %s", version.c_str());

  bool built = false;
  do {
    if (EZInit(0, kProduct, 0, &manager->master_handle) != 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "am_vm_engine_manager_new(): EZInit() failed.");
      break;
    }
    // Left null outside cloud mode, which tells am_engine_new to skip the handle setting.
    if (cloud_mode) manager->m_ppluv_handle = cloud_handle;

    // Emptied before the first load, because save_pattern_info appends and lines of an earlier
    // generation would otherwise remain. Failing to do so is tolerated.
    int fd = open(SCTRL_PATTERN_INFO_FILE, kPatternInfoFlags | O_TRUNC, kPatternInfoMode);
    if (fd < 0) {
      SCTRL_LOG(ORVD_LOG_WARNING, "clear pattern info failed\n");
    } else {
      close(fd);
    }
    SetScanEngineVersion(version.c_str());
    WriteEngineVersions();

    set_paging_flag(manager->master_handle);
    // Must come before the loads, which hand EZReadVirusPattern a prefix and no directory.
    if (EZSetPatternPath(manager->master_handle, ".") != 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "am_vm_engine_manager_new(): EZSetPatternPath() failed.");
      break;
    }
    show_last_pattern(main_prefix, 0);
    show_last_pattern(main_prefix, 1);

    int loaded = load_pattern(manager, main_prefix);
    if (loaded > 0) SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s%s", "EZAPI pattern not found.", main_prefix);
    // The main pattern is required, so missing and unreadable both end the build.
    if (loaded != 0) break;

    // These may be absent, which is logged and skipped, but one that exists and cannot be read
    // fails the whole manager. The null slot shortens the list in cloud mode.
    const char *secondary[] = {"qvblack.", "qvwhite.", cloud_mode ? nullptr : "zqwpat."};
    bool failed = false;
    for (const char *prefix : secondary) {
      if (prefix == nullptr) continue;
      loaded = load_pattern(manager, prefix);
      if (loaded > 0) SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] EZAPI pattern %s not found.", prefix);
      if (loaded < 0) {
        failed = true;
        break;
      }
    }
    if (failed) break;

    show_pattern_versions(manager->master_handle);
    show_major_types(manager->master_handle);
    // The results are not checked, so a list that fails to load does not prevent the manager from
    // being used.
    load_tailorward_list(manager->master_handle, SCTRL_QHW_LIST_FILE, EZ_LIST_QHW);
    load_tailorward_list(manager->master_handle, SCTRL_UDF_LIST_FILE, EZ_LIST_UDF);
    built = true;
  } while (false);

  if (built) return manager;
  if (manager->master_handle != 0) EZQuit(manager->master_handle);
  manager->type_tag = nullptr;
  delete manager;
  return nullptr;
}

// Opens a handle, configures it, attaches the master's patterns and registers the callbacks, then
// links the instance to its info and manager. The manager must be fully loaded first, and it owns
// the instance returned.
scanctrl_am_engine_t *am_engine_new(scanctrl_am_engine_manager_t *manager,
                                    scanctrl_am_config_info_t *info) {
  SCTRL_LOG(ORVD_LOG_DEBUG, "-->am_engine_new()");
  scanctrl_am_engine_t *engine = nullptr;
  bool built = false;
  do {
    if (am_engine_manager_check(manager) == nullptr || am_config_info_check(info) == nullptr)
      break;
    engine = new (std::nothrow) scanctrl_am_engine_t();
    if (engine == nullptr) break;
    engine->type_tag = scanctrl_am_engine_t_str;
    engine->config_info = info;

    int rc;
    {
      // The inner braces release the lock right after the call. The failure path below takes it
      // again through quit_locked and would deadlock otherwise.
      EngineLock lock;
      rc = EZInit(0, kProduct, 0, &engine->handle);
    }
    if (rc < 0) {
      // Reset so that the cleanup does not quit a handle that was not opened.
      engine->handle = 0;
      SCTRL_LOG(ORVD_LOG_ERR, "am_vm_engine_manager_init(): EZInit() failed.");
      break;
    }
    set_paging_flag(engine->handle);

    if (manager->m_ppluv_handle != nullptr) {
      rc = EZSetConfigEx(engine->handle, EZCFG_PLUV_HANDLE, manager->m_ppluv_handle, nullptr);
      SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s(%p) %d", "EZSetConfigEx EZCFG_PLUV_HANDLE",
                static_cast<void *>(manager->m_ppluv_handle), rc);
      // A refused cloud handle ends the build, whereas refused platform information further down
      // is just logged.
      if (rc != 0) {
        SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s0X%X", "EZSetConfigEx() failed =", (unsigned)rc);
        break;
      }
    } else {
      SCTRL_LOG(ORVD_LOG_INFO, "pengine_manager->m_ppluv_handle == NULL");
    }

    EZPLATFORMINFO platform = {20, 13};
    rc = EZSetConfigEx(engine->handle, EZCFG_PLATFORM_INFO, &platform, nullptr);
    if (rc == 0) {
      // Cleared so that the log shows what the engine reports back, not the value set above.
      platform.Platform = 0;
      EZGetConfigEx(engine->handle, EZCFG_PLATFORM_INFO, &platform, nullptr);
      SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s(%d, %d)", "EZGetConfigEx EZCFG_PLATFORM_INFO",
                (int)platform.Size, (int)platform.Platform);
    } else {
      SCTRL_LOG(ORVD_LOG_ERR, "EZSetConfigEx() EZCFG_PLATFORM_INFO failed =");
    }

    {
      EngineLock lock;
      // The master's handle takes the place of the 0 that load_pattern passes, so the instance
      // shares patterns already in memory instead of reading files.
      rc = EZReadVirusPattern(engine->handle, manager->master_handle, nullptr, nullptr);
    }
    if (rc != 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s%d",
                "am_vm_engine_manager_init(): EZReadVirusPattern() failed. error code: ", rc);
      break;
    }

    if (!register_callbacks(engine->handle)) break;

    // Linking starts after the last step that can fail. Until here no reference is counted and no
    // list entry exists, which is why the failure path frees the record directly: am_engine_delete
    // would drop a reference that was not taken.
    am_engine_set_config(info, engine);
    info->engine = engine;
    am_config_info_ref_inc(info);
    manager->engines = g_list_prepend(manager->engines, engine);
    built = true;
  } while (false);

  if (!built) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s(%p)", "am_engine_new()", static_cast<void *>(engine));
    if (engine != nullptr) {
      if (engine->handle != 0) quit_locked(engine->handle);
      free_engine_record(engine);
    }
    engine = nullptr;
  }
  SCTRL_LOG(ORVD_LOG_DEBUG, "<--am_engine_new()");
  return engine;
}

int am_vm_engine_manager_start(scanctrl_am_config_manager_t *config_manager,
                               scanctrl_am_engine_manager_t *manager) {
  if (scanctrl_am_config_manager_check(config_manager) == nullptr ||
      am_engine_manager_check(manager) == nullptr)
    return 0;
  // One configuration that fails does not stop the rest; it is simply absent from the manager's
  // list. Instances are prepended, so infos A, B, C end up as C, B, A.
  for (GList *item = config_manager->m_configlist; item != nullptr; item = item->next)
    am_engine_new(manager, static_cast<scanctrl_am_config_info_t *>(item->data));
  return 0;
}

void am_engine_delete(scanctrl_am_engine_t *engine) {
  if (engine == nullptr || engine->type_tag != scanctrl_am_engine_t_str) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s(%p)", "am_engine_delete", static_cast<void *>(engine));
    return;
  }
  if (engine->handle != 0) quit_locked(engine->handle);
  scanctrl_am_config_info_t *info = engine->config_info;
  if (info != nullptr) {
    /* Another generation's instance may be the one the info names now. */
    if (info->engine == engine) info->engine = nullptr;
    // Dropped after the last use of info, since this may have been the reference keeping it alive.
    am_config_info_ref_dec(info);
  }
  free_engine_record(engine);
}

// Tears down in reverse order of building: the instances, their list, then the master handle whose
// patterns they share.
void am_engine_manager_delete(scanctrl_am_engine_manager_t *manager) {
  if (am_engine_manager_check(manager) == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "<--am_engine_manager_delete");
    return;
  }
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s%d", "am_engine_manage count=",
            (int)g_list_length(manager->engines));
  int cleaned = 0;
  // am_engine_delete frees the instance but not its list node, so item->next stays valid. The
  // nodes go in one step after the loop, and their data pointers must not be followed in between.
  for (GList *item = manager->engines; item != nullptr; item = item->next) {
    am_engine_delete(static_cast<scanctrl_am_engine_t *>(item->data));
    cleaned++;
  }
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s%d", "am_engine_manage clean count=", cleaned);
  g_list_free(manager->engines);
  manager->engines = nullptr;
  // Comes after the loop because the instances were given their patterns through this handle.
  if (manager->master_handle != 0) EZQuit(manager->master_handle);
  manager->type_tag = nullptr;
  delete manager;
}

}  // extern "C"
