// Scan control's actions on a detected file.
#include "sctrl_action.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sctrl_engine.h"
#include "sctrl_log.h"
#include "sctrl_qtn_ops.h"

namespace {

constexpr uint32_t kCleanChunk = 1024;

// Rewinds the plug-in: its code, or -93 when it reports another position.
int Rewind(EZIOPlugIn *plugin, const char *log_name) {
  // Preset to 0, so a plug-in that returns 0 without filling in the position counts as rewound.
  uint32_t position = 0;
  int rc = plugin->cf_Seek(plugin->user_data, 0, &position, SEEK_SET);
  if (rc == 0 && position != 0) rc = SCTRL_ACTION_REWIND_FAILED;
  if (rc != 0) SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s: ioplugin->cf_Seek() = %u failed: %d\n", log_name, position, rc);
  return rc;
}

// The temporary copy of a clean in "./ezapi/tmp" (a private directory held
// open): created, filled from the plug-in and cleaned by the engine. It is
// removed when the object goes.
class CleanCopy {
 public:
  explicit CleanCopy(const char *log_name) : log_name_(log_name) {}
  // The descriptor is closed first, then the name is removed through dir_, which is still open
  // because members are destroyed after this body. An empty name_ means no file was created, so
  // nothing is unlinked.
  ~CleanCopy() {
    file_.reset();
    if (!name_.empty() && unlinkat(dir_.get(), name_.c_str(), 0) != 0)
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] unlink(%s) failed: %s(%d)", name_.c_str(), strerror(errno), errno);
  }
  CleanCopy(const CleanCopy &) = delete;
  CleanCopy &operator=(const CleanCopy &) = delete;

  std::string path() const { return sctrl_fd_path(dir_.get(), name_); }
  int dir() const { return dir_.get(); }
  const std::string &name() const { return name_; }

  // Steps up to the closed copy of the scanned file: 0 or the step's code.
  int Fill(EZIOPlugIn *plugin, bool log_truncate) {
    dir_.reset(sctrl_open_work_tmp());
    // A failed directory open skips the creation and leaves file_ empty, so the check below covers
    // both failures with one code.
    if (dir_.get() >= 0) file_.reset(sctrl_create_unique(dir_.get(), "clean_virus.", &name_));
    if (file_.get() < 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s: open() failed: %d\n", log_name_, errno);
      // Cleared so that the destructor does not unlink a name this object never created.
      name_.clear();
      return SCTRL_ACTION_TEMP_CREATE;
    }
    int rc = Rewind(plugin, log_name_);
    if (rc != 0) return rc;
    char buffer[kCleanChunk];
    uint64_t copied = 0;
    while (true) {
      uint32_t got = 0;
      rc = plugin->cf_Read(plugin->user_data, buffer, sizeof buffer, &got);
      if (rc != 0) {
        SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s: ioplugin->cf_Read() = %u failed: %d\n", log_name_, got, rc);
        return rc;
      }
      if (got == 0) break;
      // A plug-in that reports more than it was asked for is cut to the buffer size; otherwise the
      // write would read past the array.
      if (got > sizeof buffer) got = sizeof buffer;
      if (!sctrl_write_all(file_.get(), buffer, got)) {
        SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s: write() = %u failed: %d\n", log_name_, got, errno);
        return SCTRL_ACTION_TEMP_WRITE;
      }
      copied += got;
    }
    rc = ftruncate(file_.get(), static_cast<off_t>(copied));
    if (rc != 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] ftruncate(%d, %lu) = %d failed: %d\n", file_.get(),
                static_cast<unsigned long>(copied), rc, errno);
      return rc;
    }
    if (log_truncate)
      SCTRL_LOG(ORVD_LOG_NOTICE, "[SCAN] ftruncate(%d, %lu) ok\n", file_.get(), static_cast<unsigned long>(copied));
    // Closed before the engine opens the copy by path in Clean. name_ stays set, so the destructor
    // still removes the file.
    file_.reset();
    return 0;
  }

  // EZCleanVirus on the copy, one clean at a time: 0, -81 for a detection
  // that cannot be cleaned, or the engine's code.
  int Clean(EZHANDLE child) {
    // The mutex is global, while each clean has its own copy: filling may run in parallel, only
    // the engine call waits its turn.
    pthread_mutex_lock(&sctrl_clean_mutex);
    int rc = EZCleanVirus(child, path().c_str(), 0, 0, 0);
    pthread_mutex_unlock(&sctrl_clean_mutex);
    if (rc == 0) return 0;
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s(%s) failed: %d", "EZCleanVirus", name_.c_str(), rc);
    return rc == -1 ? SCTRL_ACTION_NOT_CLEANABLE : rc;
  }

 private:
  const char *log_name_;
  SctrlFd dir_;
  SctrlFd file_;
  std::string name_;
};

// The cleaned copy written back over the scanned file through the plug-in.
int am_engine_clean_virus(EZIOPlugIn *plugin, EZHANDLE child) {
  static const char kName[] = "am_engine_clean_virus";
  CleanCopy copy(kName);
  int rc = copy.Fill(plugin, false);
  if (rc == 0) rc = copy.Clean(child);
  if (rc != 0) return rc;
  // Opened by name after the clean, so it reads what the name refers to now; O_NOFOLLOW refuses a
  // symbolic link. The stat below is checked before this descriptor, so a copy that has vanished
  // gives -72, and -94 is left for one that exists but cannot be opened.
  SctrlFd cleaned(openat(copy.dir(), copy.name().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (fstatat(copy.dir(), copy.name().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %sstat(%s) failed: %d", "", copy.name().c_str(), errno);
    return SCTRL_ACTION_CLEANED_STAT;
  }
  if (cleaned.get() < 0) return SCTRL_ACTION_CLEANED_OPEN;
  // The first change to the scanned file; a failure before this point leaves its content as it
  // was. Resizing drops the old tail: if 1000 bytes were cleaned down to 900, the last 100 old
  // bytes would otherwise remain after the rewrite.
  rc = plugin->cf_SetSize(plugin->user_data, static_cast<int32_t>(status.st_size));
  if (rc != 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %sioplugin->cf_SetSize(%d) failed: %d", "",
              static_cast<int>(status.st_size), rc);
    return rc;
  }
  rc = Rewind(plugin, kName);
  if (rc != 0) return rc;
  char buffer[kCleanChunk];
  while (true) {
    ssize_t n = read(cleaned.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s%d", "ioplugin->cf_Read() failed: ", errno);
      return SCTRL_ACTION_CLEANED_READ;
    }
    if (n == 0) return 0;
    uint32_t done = 0;
    // The plug-in may take less than offered: if it accepts 600 of 1024 bytes, the next turn
    // offers the other 424 from buffer + 600.
    while (done < static_cast<uint32_t>(n)) {
      uint32_t written = 0;
      rc = plugin->cf_Write(plugin->user_data, buffer + done, static_cast<uint32_t>(n) - done, &written);
      // Success with nothing written would repeat this loop for ever, so it is turned into -97.
      if (rc == 0 && written == 0) rc = SCTRL_ACTION_TEMP_WRITE;
      if (rc != 0) {
        SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s%d/%d failed: %d", "write() ", static_cast<int>(written),
                  static_cast<int>(n), rc);
        return rc;
      }
      done += written;
    }
  }
}

// The cleaned copy handed to the plug-in as an engine resource.
int am_engine_clean_virus_local(EZIOPlugIn *plugin, EZHANDLE child) {
  CleanCopy copy("am_engine_clean_virus_local");
  int rc = copy.Fill(plugin, true);
  if (rc == 0) rc = copy.Clean(child);
  if (rc != 0) return rc;
  EZRESOURCE *resource = nullptr;
  rc = EZOpenResource(copy.path().c_str(), EZ_RESOURCE_PATH, EZ_MODE_READ, 0, 0, &resource);
  if (rc != 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] EZOpenResource(%s) failed.", copy.name().c_str());
    return rc;
  }
  // The resource is closed on both outcomes of this call, and before copy goes out of scope and
  // unlinks the file under it.
  rc = plugin->cf_Replace(plugin->user_data, resource);
  if (rc != 0) SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] ioplugin->replace() failed.");
  EZCloseResource(resource);
  return rc;
}

// Keeps the quarantine's answer in the result when it named a copy.
void StoreQuarantine(orvd_scan_result *result, const char *id, uint64_t size, int32_t type) {
  // Size 0 means there is no copy to record, and whatever an earlier action stored stays in place.
  if (size == 0) return;
  // Duplicated before the old string is freed: when memory runs out, the previous id, size and
  // type stay together. The result owns the string, which must come from malloc because it is
  // released with free.
  char *copy = strdup(id);
  if (copy == nullptr) return;
  free(result->quarantine_id);
  result->quarantine_id = copy;
  result->quarantine_size = static_cast<int64_t>(size);
  result->quarantine_type = type;
}

const char *Target(const orvd_scan_result *result) {
  return result->path != nullptr ? result->path : "";
}

int NoPlugin(const orvd_scan_result *result) {
  SCTRL_LOG(ORVD_LOG_ERR, "[SCAN/%X] sctrl_engine_take_action_local() iolpugin == NULL", result->scan_id);
  return SCTRL_ACTION_NO_PLUGIN;
}

// Returns 0 for success; another code from the first action makes sctrl_engine_take_action_local
// try the second. An action code without a case, SCTRL_ACTION_NONE (255) included, does nothing
// and counts as success.
int ApplyAction(EZIOPlugIn *plugin, EZHANDLE child, orvd_scan_result *result, uint8_t action) {
  const uint32_t scan = result->scan_id;
  int rc = 0;
  switch (action) {
    case SCTRL_ACTION_DENY:
      SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] sctrl_engine_take_action_local() - Deny Access:%s ret=%d", scan,
                Target(result), 0);
      return 0;
    case SCTRL_ACTION_QUARANTINE: {
      // Without file access nothing is quarantined: a failure, so that the
      // second action runs and the report is true.
      if (plugin == nullptr) return NoPlugin(result);
      char id[1024] = {0};
      uint64_t size = 0;
      rc = quarantine_file(plugin, result, id, &size, 0);
      // Stored whatever rc says, since the size alone tells whether a copy exists. The type is 0
      // here and 1 for the backup of a passed file.
      StoreQuarantine(result, id, size, 0);
      SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] sctrl_engine_take_action_local() - quarantine virus file: %s ret=%d",
                scan, Target(result), rc);
      return rc;
    }
    case SCTRL_ACTION_CLEAN:
      if (plugin == nullptr) return NoPlugin(result);
      rc = result->scan_type == SCTRL_CLEAN_BY_RESOURCE ? am_engine_clean_virus_local(plugin, child)
                                                        : am_engine_clean_virus(plugin, child);
      SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] sctrl_engine_take_action_local() - EZCleanVirus():%s ret=%d", scan,
                Target(result), rc);
      return rc;
    case SCTRL_ACTION_DELETE:
      if (plugin == nullptr) return NoPlugin(result);
      // A null resource asks the plug-in to remove the file; am_engine_clean_virus_local makes the
      // same call with a real resource to replace it.
      rc = plugin->cf_Replace(plugin->user_data, nullptr);
      SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] sctrl_engine_take_action_local() - delete virus file:%s ret=%d", scan,
                Target(result), rc);
      return rc;
    case SCTRL_ACTION_PASS: {
      SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] bypass file: soSubmissionEnabled=%d, keld_detection_level=%d, target=%s",
                scan, result->so_submission, result->detection_level, Target(result));
      // A backup needs both so_submission switched on and a detection level of at least 2; at
      // level 1 the file passes and no copy is made.
      if (result->so_submission == 0 || result->detection_level <= 1) return 0;
      if (plugin == nullptr) {
        SCTRL_LOG(ORVD_LOG_ERR,
                  "[SCAN/%X] Backup suspicious file failed - ioplugin == NULL (keld_detection_level=%d, target=%s)",
                  scan, result->detection_level, Target(result));
        // Unlike quarantine, clean and delete, passing needs no file access, so a missing plug-in
        // costs the backup but is no failure. An error from quarantine_file further down is
        // returned and does count as one.
        return 0;
      }
      char id[1024] = {0};
      uint64_t size = 0;
      rc = quarantine_file(plugin, result, id, &size, 1);
      StoreQuarantine(result, id, size, 1);
      SCTRL_LOG(ORVD_LOG_INFO,
                "[SCAN/%X] Backup suspicious file done - ret=%d, quarantine_info=%s, quarantine_size=%jd, "
                "quarantine_type=%d, keld_detection_level=%d, target=%s",
                scan, rc, id, static_cast<intmax_t>(size), result->quarantine_type, result->detection_level,
                Target(result));
      return rc;
    }
    default:
      return 0;
  }
}

// The stored form of a result: the low byte of the code, sign-extended.
int32_t Stored(int code) { return static_cast<int8_t>(static_cast<uint8_t>(code & 0xff)); }

// A unique file from the template: a descriptor or -1.
int CreateFromTemplate(char *name_template) {
  if (name_template == nullptr) return -1;
  // Rewrites the template in place, so it must be writable and end in "XXXXXX"; afterwards it
  // holds the name that callers unlink on failure.
  return mkostemp(name_template, O_CLOEXEC);
}

}  // namespace

extern "C" {

int sctrl_engine_take_action_local(EZIOPlugIn *ioplugin, EZHANDLE child, orvd_scan_result *result) {
  if (result == nullptr) return 0;
  const uint32_t scan = result->scan_id;
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] sctrl_engine_take_action_local(): taking 1st action: %d", scan,
            result->action_1st);
  int rc = ApplyAction(ioplugin, child, result, result->action_1st);
  // Example: -99 has the low byte 157 and is stored as -99 again, while 200 would be stored as
  // -56.
  result->action_1st_result = Stored(rc);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] sctrl_engine_take_action_local(): 1st action result: %d", scan,
            result->action_1st_result);
  // The full code decides: a failure whose low byte is 0 is no success.
  if (rc == 0) {
    result->action_2nd_result = 0;
    return 0;
  }
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] sctrl_engine_take_action_local(): taking 2nd action: %d", scan,
            result->action_2nd);
  rc = ApplyAction(ioplugin, child, result, result->action_2nd);
  result->action_2nd_result = Stored(rc);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN/%X] sctrl_engine_take_action_local(): 2nd action result: %d", scan,
            result->action_2nd_result);
  // Two failed actions still return 0, so callers must read the two result fields.
  return 0;
}

int backup_file(const char *source, char *name_template) {
  int out = CreateFromTemplate(name_template);
  if (out < 0) return -1;
  // The output already exists at this point, so a null or unreadable source takes the common exit
  // below, where the empty file is removed.
  int in = source != nullptr ? open(source, O_RDONLY | O_CLOEXEC) : -1;
  bool ok = in >= 0;
  char buffer[1024];
  while (ok) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = sctrl_write_all(out, buffer, static_cast<size_t>(n));
  }
  if (in >= 0) close(in);
  close(out);
  if (!ok) unlink(name_template);
  return ok ? 0 : -1;
}

int save_file(const void *data, size_t length, char *name_template) {
  int out = CreateFromTemplate(name_template);
  if (out < 0) return -1;
  // Length 0 succeeds with an empty file and lets data be null; null data with a length fails
  // without being read.
  bool ok = length == 0 || (data != nullptr && sctrl_write_all(out, static_cast<const char *>(data), length));
  close(out);
  if (!ok) unlink(name_template);
  return ok ? 0 : -1;
}

}  // extern "C"
