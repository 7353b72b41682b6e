// Scan control's quarantine operations: quarantine and backup copies, the
// quarantine-full announcement, restore and delete.
#include "sctrl_qtn_ops.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "keld.h"
#include "orvd_event.h"
#include "orvd_hex.h"
#include "orvd_ids.h"
#include "orvd_payload_records.h"
#include "sctrl_hashes.h"
#include "sctrl_log.h"
#include "sctrl_module.h"
#include "sctrl_quarantine.h"
#include "vetcache.h"

// Moves a detected file into a machine's quarantine directory in encoded form, or puts a backup
// copy there, and later restores or deletes such entries on request. An entry is "<id>.qtn", often
// with the original path beside it in "<id>.inf", and both are reached through descriptors of
// directories opened one component at a time. quarantine_file checks limits, makes the plain copy,
// has it encoded and then adds to qtn_info; restore_file and delete_file find the entry again and
// end in RemoveQuarantined, which lowers the same counter. qtn_info_lock guards these updates, and
// quarantine_file holds it through copying and encoding.
int sctrl_qtn_encoder_wait_ms = 10000;
// Called through a pointer so that another encoder with the same signature can be put in its
// place; exec_EZEncBackupFile is its caller and treats 0 as success.
int (*sctrl_qtn_encoder)(const char *source, const char *qtn) = EZEncBackupFile;

namespace {

constexpr int32_t kCopyChunk = 16384;

using Fd = SctrlFd;

// Answers true for every failure except ENOENT, so a name that cannot be checked counts as taken.
// The link itself is examined, so a dangling symlink also occupies its name.
bool Exists(int dir, const std::string &name) {
  struct stat status;
  return fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Tells the command handler that the space limit was reached. It takes qtn_info_lock itself, so
// quarantine_file calls it before locking. A failed allocation or send leaves full_state as it
// was, and the next file refused for space tries again.
void SendQtnFull(const orvd_scan_result *result, int64_t used_kb, int32_t file_size) {
  auto *payload = static_cast<orvd_qtn_full_t *>(calloc(1, sizeof(orvd_qtn_full_t)));
  if (payload == nullptr) {
    SCTRL_LOG(ORVD_LOG_CRIT, "calloc(orvd_qtn_full_t) failed");
    return;
  }
  // calloc zeroed the block and the copy stops one byte short of the field, so the text stays
  // terminated even when the uuid fills it.
  strncpy(payload->vm, result->uuid, sizeof payload->vm - 1);
  payload->used_kb = static_cast<uint64_t>(used_kb);
  payload->limit_mb = static_cast<uint64_t>(qtn_max_space_mb);
  payload->file_size = static_cast<uint64_t>(static_cast<int64_t>(file_size));
  _orvd_event *event = orvd_event_alloc(0);
  if (event == nullptr) {
    SCTRL_LOG(ORVD_LOG_CRIT, "orvd_event_alloc() failed");
    // Until the payload is attached to an event with its payload_free, nothing else would release
    // it, so this path frees it by hand.
    free(payload);
    return;
  }
  event->target = ORVD_MODULE_ID_CMDHANDLER;
  event->source = ORVD_MODULE_ID_SCANENGINE;
  event->type = ORVD_EVENT_CMDHANDLER_QTN_FULL;
  event->payload = payload;
  event->payload_size = sizeof(orvd_qtn_full_t);
  event->payload_free = free;
  int rc = send_orvd_event_async(event);
  orvd_event_release(event);
  if (rc != 0) {
    SCTRL_LOG(ORVD_LOG_CRIT, "send_orvd_event_sync(QTN_FULL) failed: %d", rc);
    return;
  }
  // The state changes only after a successful send; from then on quarantine_file, which tests for
  // SCTRL_QTN_FULL_NONE, sends no further announcement while this value stands.
  pthread_mutex_lock(&qtn_info_lock);
  qtn_info.full_state = SCTRL_QTN_FULL_SENT;
  pthread_mutex_unlock(&qtn_info_lock);
}

// Shared between quarantine_file, on whose stack it lives, and the encoder thread. source and
// target are set before the encoder starts; result and done are written under the mutex. The job
// must outlive the thread, hence the join in EncodeInThread.
struct encoder_job {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  std::string source;
  std::string target; /* ".qtn" */
  int32_t result;
  int32_t done;
};

// Runs the encoder and gives the ".qtn" the owner of its source. That owner matters later:
// restore_file uses it to decide whether the target may be created and whom the restored file
// belongs to. A failed stat or chown is only logged, and the result stays the encoder's own.
void exec_EZEncBackupFile(encoder_job *job) {
  struct stat status;
  bool have_status = stat(job->source.c_str(), &status) == 0;
  if (!have_status) SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] stat() error %d", errno);
  int rc = sctrl_qtn_encoder(job->source.c_str(), job->target.c_str());
  // The target lies in a private directory held open; the link is not followed.
  if (rc == 0 && have_status && lchown(job->target.c_str(), status.st_uid, status.st_gid) != 0)
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] chown() error %d", errno);
  // result is stored before done under one lock, so a waiter that sees done also sees the final
  // result. In the host case no one waits and the signal has no effect.
  pthread_mutex_lock(&job->mutex);
  job->result = rc;
  job->done = 1;
  pthread_cond_signal(&job->cond);
  pthread_mutex_unlock(&job->mutex);
}

void *EncoderThread(void *job) {
  exec_EZEncBackupFile(static_cast<encoder_job *>(job));
  return nullptr;
}

// Another machine's encoder runs in its own thread; the plug-in's channel
// is kept busy by a 4-byte read at its end after every wait that ran out.
int EncodeInThread(EZIOPlugIn *plugin, encoder_job *job) {
  // If no thread can be started, the error number is returned in place of an encoder result, and
  // quarantine_file cleans up as it does for a failed encoding.
  pthread_t thread;
  int rc = pthread_create(&thread, nullptr, EncoderThread, job);
  if (rc != 0) return rc;
  pthread_mutex_lock(&job->mutex);
  // done is tested before each wait, because the encoder may finish before the first wait begins,
  // and a signal sent earlier would otherwise be missed.
  while (!job->done) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    // The wait is widened to 64 bits first, since 10000 ms times 1000000 is 10^10 and does not fit
    // in 32 bits. The sum is then split so that tv_nsec stays below one second: with tv_nsec at
    // 500000000 and a wait of 700 ms, ns is 1200000000, giving one more second and 200000000 ns.
    int64_t ns = deadline.tv_nsec + static_cast<int64_t>(sctrl_qtn_encoder_wait_ms) * 1000000;
    deadline.tv_sec += ns / 1000000000;
    deadline.tv_nsec = ns % 1000000000;
    pthread_cond_timedwait(&job->cond, &job->mutex, &deadline);
    if (job->done) break;
    uint32_t position = 0;
    uint32_t count = 0;
    char tick[4];
    // The results of this seek and read are ignored, because the bytes are not used. The position
    // is left near the end of the file, so a later reader has to seek first, as copy_file does.
    plugin->cf_Seek(plugin->user_data, -4, &position, SEEK_END);
    plugin->cf_Read(plugin->user_data, tick, sizeof tick, &count);
    SCTRL_LOG(ORVD_LOG_INFO, "quarantine_file(): force tick");
  }
  rc = job->result;
  pthread_mutex_unlock(&job->mutex);
  // The thread may still be leaving the mutex after done is set. Joining it here lets the caller
  // destroy the mutex, the condition and the job.
  pthread_join(thread, nullptr);
  return rc;
}

// Writes the original path and its NUL to "<id>.inf": 0, -95 or -97 (the
// ".inf" removed).
int SaveQtnInfo(int dir, const std::string &name, const char *path) {
  // The NUL is written too, so that RestoreTarget can tell where the path ends. O_TRUNC clears an
  // older file of the same name, and O_NOFOLLOW refuses a symlink in its place.
  std::string inf = name + ".inf";
  Fd fd(openat(dir, inf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "quarantine failed - save_qnt_info(%s,%s): %s(%d)", inf.c_str(), path,
              strerror(errno), errno);
    return SCTRL_QTN_CREATE_FAILED;
  }
  if (!sctrl_write_all(fd.get(), path, strlen(path) + 1)) {
    SCTRL_LOG(ORVD_LOG_ERR, "quarantine failed - save_qnt_info(%s,%s): %s(%d)", inf.c_str(), path,
              strerror(errno), errno);
    // A partly written path would later be read as a shorter but valid-looking restore target, so
    // the file is removed.
    unlinkat(dir, inf.c_str(), 0);
    return SCTRL_QTN_INF_WRITE_FAILED;
  }
  return 0;
}

// The scanned file itself, when the path names the very file the plug-in
// reads (same device and inode): a descriptor, else -1.
int OpenScannedFileItself(const char *path, const EZIOPLUGIN_STAT_RECORD &attributes) {
  // O_NONBLOCK keeps the open from hanging when the path names a FIFO. The type, device and inode
  // are then read from the descriptor, not from the path, so the file compared is the file
  // returned, even if the path is changed meanwhile. The caller owns the descriptor.
  if (path == nullptr || path[0] == '\0') return -1;
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<uint64_t>(status.st_dev) != attributes.device ||
      static_cast<uint64_t>(status.st_ino) != attributes.inode) {
    close(fd);
    return -1;
  }
  return fd;
}

// Returns 0 for a file that is missing or cannot be examined, so callers cannot tell that from an
// empty file.
int64_t FileSize(int dir, const std::string &name) {
  struct stat status;
  return fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? status.st_size : 0;
}

// Backup mode before the copy: asks the dedup cache. Returns 1 with the new
// copy created under the cache's name (fd and name set), else 0 with the
// final code in *rc.
int BackupCopyFile(orvd_scan_result *result, const char *file, int dir, char *id,
                   uint64_t *size_out, std::string *name, int *fd, int *rc) {
  // The cache is queried with the name of the first detection, so a result without one ends here
  // with -1. Both raw hashes must be set as well; quarantine_file sees to that before calling.
  if (result->virus_info_head == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "No virus_info for querying dedup cache");
    *rc = -1;
    return 0;
  }
  char copy_name[64] = {0};
  size_t length = sizeof copy_name;
  // "." keeps the descriptor's link the last thing followed.
  std::string where = sctrl_fd_path(dir, ".");
  uint32_t status = query_copy_file(where.c_str(), result->file_sha1_raw, result->path_sha1_raw,
                                    result->detection_level, result->virus_info_head->name,
                                    dedup_cache_ttl, &length, copy_name);
  SCTRL_LOG(ORVD_LOG_DEBUG,
            "VetCache Query: keld_detection_level=%d, virus_name=%s, dedup_cache_ttl=%lu, "
            "status=0x%08X, copyFileName=%s, target=%s",
            result->detection_level, result->virus_info_head->name,
            static_cast<unsigned long>(dedup_cache_ttl), status, copy_name, file);
  *rc = 0;
  // The cache's answer becomes a file name below the quarantine directory. A name that is empty,
  // too long, contains a slash or is "." or ".." is therefore not used, whatever the status says.
  bool plain = sctrl_qtn_plain_component(copy_name, SCTRL_QTN_NAME_MAX) != 0;
  // On a hit, id and *size_out keep the values the caller passed in, and *rc is 0, so
  // quarantine_file returns success without a new copy.
  if (status == VETCACHE_HIT) {
    SCTRL_LOG(ORVD_LOG_INFO, "VetCache HIT: give up copying file %s", file);
    return 0;
  }
  // The earlier copy is reused: its id and the present size of its ".qtn" are reported, and no
  // file is written.
  if (status == VETCACHE_EXPIRED && plain) {
    *size_out = static_cast<uint64_t>(FileSize(dir, std::string(copy_name) + ".qtn"));
    snprintf(id, 64, "%s", copy_name);
    SCTRL_LOG(ORVD_LOG_INFO, "VetCache TTL EXPIRED: send event again (qid=%s, qsz=%lu, target=%s)",
              id, static_cast<unsigned long>(*size_out), file);
    return 0;
  }
  // This also catches an expired entry whose name was not plain. *rc stays 0, so the missing copy
  // is not reported to the caller as an error.
  if (status != VETCACHE_MISS || !plain) {
    SCTRL_LOG(ORVD_LOG_ERR, "VetCache Error: status=0x%.08X, give up copying file %s", status, file);
    return 0;
  }
  SCTRL_LOG(ORVD_LOG_INFO, "VetCache MISS: copy %s to %s", file, copy_name);
  *name = copy_name;
  *fd = openat(dir, copy_name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // O_EXCL makes an existing file of that name an error, so a plain copy left there or still in
  // use is not overwritten.
  if (*fd < 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] quarantine: cannot create %s: %s(%d)", copy_name,
              strerror(errno), errno);
    *rc = SCTRL_QTN_CREATE_FAILED;
    return 0;
  }
  return 1;
}

// Whether uid (with its primary gid and supplementary groups) may create a
// file in the directory.
bool MayCreateIn(int dir, uid_t uid, gid_t gid) {
  // Applies the usual permission classes in order: owner, then group, then others, with the first
  // match deciding alone. Both write and search permission are needed. For example, a directory of
  // mode 0557 refuses its owner, although others could create files in it.
  struct stat status;
  if (fstat(dir, &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  mode_t mode = status.st_mode;
  if (status.st_uid == uid) return (mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR);
  bool member = status.st_gid == gid;
  // The account database is consulted only when the given gid is not the directory's group. An
  // unknown uid adds no groups and falls through to the bits for others.
  if (!member) {
    struct passwd entry;
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
      int count = 256;
      std::vector<gid_t> groups(static_cast<size_t>(count));
      if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) >= 0) {
        for (int i = 0; i < count; ++i) member = member || groups[static_cast<size_t>(i)] == status.st_gid;
      }
    }
  }
  if (member) return (mode & (S_IWGRP | S_IXGRP)) == (S_IWGRP | S_IXGRP);
  return (mode & (S_IWOTH | S_IXOTH)) == (S_IWOTH | S_IXOTH);
}

// The restore's target: the ".inf" (read whole, at most 4096 bytes) when it
// gives a path, else the name the engine recorded.
std::string RestoreTarget(int dir, const std::string &id, const EZBACKUPINFO &info) {
  // O_NONBLOCK keeps a FIFO under this name from blocking the open. A file that cannot be opened,
  // or that holds no text before its first NUL, leads to the engine's recorded name instead.
  Fd fd(openat(dir, (id + ".inf").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() >= 0) {
    std::string text(SCTRL_QTN_INF_MAX, '\0');
    size_t got = 0;
    // read may return fewer bytes than asked for, so the loop goes on until end of file, an error
    // or a full buffer; an interrupted read is repeated.
    while (got < text.size()) {
      ssize_t n = read(fd.get(), &text[got], text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // Cuts at the first NUL within the bytes read. A file holding "/tmp/a" and its NUL gives got =
    // 7 and a text of length 6.
    text.resize(strnlen(text.c_str(), got));
    if (!text.empty()) return text;
  }
  // The name is bounded by the size of the field, so it need not be terminated there.
  return std::string(info.FileName, strnlen(info.FileName, sizeof info.FileName));
}

// The quarantine-directory descriptor for restore and delete; on failure
// the answer: 404 when a part is missing, -1 when refused.
int OpenForRequest(const char *uuid, int *fd) {
  *fd = sctrl_qtn_open_dir(uuid, 0);
  if (*fd >= 0) return 0;
  // errno still comes from the failed open. A refused uuid sets EINVAL there and so gives -1, not
  // 404.
  return errno == ENOENT ? SCTRL_QTN_NOT_FOUND : -1;
}

// Steps shared by restore and delete: the ".qtn" goes, the usage falls by
// its blocks, then ".inf" and ".meta" go (failures ignored).
int RemoveQuarantined(const char *function, int dir, const std::string &id, int64_t qtn_size) {
  time_t now = time(nullptr);
  // The removal and the change of usage_kb happen under one lock, so other holders of it see both
  // or neither. If the ".qtn" cannot be removed, the counter and the side files stay untouched and
  // the entry is still complete.
  pthread_mutex_lock(&qtn_info_lock);
  if (unlinkat(dir, (id + ".qtn").c_str(), 0) != 0) {
    int code = -1;
    pthread_mutex_unlock(&qtn_info_lock);
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] ERROR unlink() %d", errno);
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] <-- %s() (%s)", function, id.c_str());
    return code;
  }
  qtn_info.last_update = now;
  qtn_info.usage_kb -= quarantine_size_kb(qtn_size);
  pthread_mutex_unlock(&qtn_info_lock);
  unlinkat(dir, (id + ".inf").c_str(), 0);
  unlinkat(dir, (id + ".meta").c_str(), 0);
  return 0;
}

// The payload of a restore or delete request as a text, or NULL.
const char *PayloadText(const void *payload, uint64_t payload_size) {
  // The operations treat the payload as a C string, so a terminator must lie within the stated
  // size; otherwise the request is refused. With a size of 0, the search is bounded by
  // SCTRL_QTN_INF_MAX instead.
  if (payload == nullptr) return nullptr;
  size_t bound = payload_size > 0 ? static_cast<size_t>(payload_size) : SCTRL_QTN_INF_MAX;
  const char *text = static_cast<const char *>(payload);
  return memchr(text, '\0', bound) != nullptr ? text : nullptr;
}

// Hands the operation's code back in a malloc'd int32_t that passes to the receiver. If the
// allocation fails, *result is NULL and the size stays 0. The return value is 0 in every case, so
// the outcome has to be read from the block.
int Reply(int32_t value, void **result, uint64_t *result_size) {
  if (result_size != nullptr) *result_size = 0;
  if (result != nullptr) {
    auto *block = static_cast<int32_t *>(malloc(sizeof(int32_t)));
    *result = block;
    if (block != nullptr) {
      *block = value;
      if (result_size != nullptr) *result_size = sizeof(int32_t);
    }
  }
  return 0;
}

int HandleRequest(struct _sctrl_manager *manager, const void *payload, uint64_t payload_size,
                  void **result, uint64_t *result_size, const char *missing, const char *handler,
                  int (*operation)(const char *)) {
  // Stays -1 when the manager or the text is missing, so the requester gets an answer for refused
  // requests too.
  int32_t value = -1;
  const char *text = PayloadText(payload, payload_size);
  if (manager == nullptr || manager->vm_manager == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "NULL == sctrl_M->m_pvm_manager");
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s", handler);
  } else if (text == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s", missing);
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s", handler);
  } else {
    value = operation(text);
  }
  return Reply(value, result, result_size);
}

}  // namespace

// Continues after short writes and interruptions until everything is written. A write that returns
// 0 counts as failure, since repeating it could loop forever. A size of 0 succeeds without
// writing.
bool sctrl_write_all(int fd, const void *data, size_t size) {
  const char *at = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Creates an empty file named prefix plus six random characters and returns its descriptor, or -1.
// O_EXCL makes the creation itself the claim on the name, so of two callers that draw the same
// name one gets EEXIST and draws again.
int sctrl_create_unique(int dir, const char *prefix, std::string *name) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    *name = prefix;
    // sizeof counts the terminating NUL, so the divisor is 62 and the NUL is never picked. A byte
    // of 200 gives 200 % 62 = 14, which is 'O'.
    for (uint8_t byte : random) name->push_back(kChars[byte % (sizeof kChars - 1)]);
    // A finished entry keeps its ".qtn" and maybe its ".inf" but not the plain file, so a free
    // plain name alone does not show that the id is unused.
    if (Exists(dir, *name + ".qtn") || Exists(dir, *name + ".inf")) continue;
    int fd = openat(dir, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

extern "C" {

int sctrl_qtn_plain_component(const char *text, size_t max) {
  if (text == nullptr) return 0;
  // Looking one byte past max is enough to tell a text that is too long: with max 3, "abcd" gives
  // 4 and is refused. The string functions below run only once a terminator has been found within
  // that bound.
  size_t length = strnlen(text, max + 1);
  if (length == 0 || length > max) return 0;
  if (strchr(text, '/') != nullptr) return 0;
  return strcmp(text, ".") != 0 && strcmp(text, "..") != 0;
}

// Walks from the guests directory to the machine and on to "quarantined", opening each relative to
// the one before. create covers only the last step, so an unknown machine still fails with ENOENT.
// The caller owns the returned descriptor.
int sctrl_qtn_open_dir(const char *uuid, int create) {
  if (!sctrl_qtn_plain_component(uuid, SCTRL_QTN_UUID_MAX)) {
    errno = EINVAL;
    return -1;
  }
  Fd guests(sctrl_open_private_dir(AT_FDCWD, SCTRL_GUESTS_DIR));
  if (guests.get() < 0) return -1;
  Fd machine(sctrl_open_private_dir(guests.get(), uuid));
  if (machine.get() < 0) return -1;
  int fd = sctrl_open_private_dir(machine.get(), "quarantined");
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST means that someone else created it in between. The directory is then opened in the
    // same way as one that was there from the start.
    if (mkdirat(machine.get(), "quarantined", 0700) != 0 && errno != EEXIST) return -1;
    fd = sctrl_open_private_dir(machine.get(), "quarantined");
  }
  return fd;
}

// The path is relative to the working directory and expects sctrl_qtn_prepare_dirs to have made
// both levels. The caller owns the descriptor; -1 means that one of them could not be opened.
int sctrl_open_work_tmp(void) {
  Fd ezapi(sctrl_open_private_dir(AT_FDCWD, "ezapi"));
  if (ezapi.get() < 0) return -1;
  return sctrl_open_private_dir(ezapi.get(), "tmp");
}

// Can be repeated, since existing directories are accepted. It also lays out the host's quarantine
// directory, which quarantine_file opens without asking for its creation.
void sctrl_qtn_prepare_dirs(void) {
  if (mkdir("ezapi", 0700) != 0 && errno != EEXIST)
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] mkdir(./ezapi) failed: %s(%d)", strerror(errno), errno);
  if (mkdir("ezapi/tmp", 0700) != 0 && errno != EEXIST)
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] mkdir(./ezapi/tmp) failed: %s(%d)", strerror(errno), errno);
  Fd guests(sctrl_open_private_dir(AT_FDCWD, SCTRL_GUESTS_DIR));
  if (guests.get() < 0) return;  // the installation lays out "../guests"
  if (mkdirat(guests.get(), SCTRL_HOST_UUID, 0700) != 0 && errno != EEXIST) return;
  Fd host(sctrl_open_private_dir(guests.get(), SCTRL_HOST_UUID));
  if (host.get() >= 0 && mkdirat(host.get(), "quarantined", 0700) != 0 && errno != EEXIST)
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] mkdir(quarantined) failed: %s(%d)", strerror(errno), errno);
}

// Copies exactly size bytes from the start of the plug-in's file, whatever its current position.
// With 40000 bytes the reads ask for 16384, 16384 and 7232. A size of 0 succeeds without reading,
// and data beyond size is not copied.
int copy_file(EZIOPlugIn *plugin, int fd, int32_t size) {
  uint32_t position = 0;
  int rc = plugin->cf_Seek(plugin->user_data, 0, &position, SEEK_SET);
  if (rc != 0) return rc;
  std::vector<char> buffer(kCopyChunk);
  int32_t remaining = size;
  while (remaining > 0) {
    uint32_t want = static_cast<uint32_t>(remaining < kCopyChunk ? remaining : kCopyChunk);
    uint32_t got = 0;
    rc = plugin->cf_Read(plugin->user_data, buffer.data(), want, &got);
    bool failed = false;
    if (rc != 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] quarantine, cf_Read() failed %d", rc);
      // A read of 0 bytes while some are still expected means that the file is shorter than
      // cf_GetSize said. It fails here, as the loop would not end otherwise.
      failed = true;
    } else if (got == 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] cf_Read() 0 Bytes (sz = %d). ", remaining);
      failed = true;
    } else {
      // Keeps a count larger than the request from making the write run past the buffer or
      // remaining drop below zero.
      if (got > want) got = want;
      failed = !sctrl_write_all(fd, buffer.data(), got);
    }
    if (failed) {
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] quarantine failed %d", remaining);
      return SCTRL_QTN_COPY_FAILED;
    }
    remaining -= static_cast<int32_t>(got);
  }
  return 0;
}

// Returns 0 on success, and id must have room for 64 bytes. With backup set the scanned file is
// left as it is; otherwise it is replaced or emptied, but only after the encoded copy exists. A
// limit refusal empties id.
int quarantine_file(EZIOPlugIn *plugin, orvd_scan_result *result, char *id, uint64_t *size_out,
                    int backup) {
  if (plugin == nullptr || result == nullptr || id == nullptr || size_out == nullptr) return -1;
  const char *file = result->real_path != nullptr && result->real_path[0] != '\0'
                         ? result->real_path
                         : (result->path != nullptr ? result->path : "");
  int32_t size = 0;
  int rc = plugin->cf_GetSize(plugin->user_data, &size);
  if (rc != 0) return rc;
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] qtn file size %d, max file size %ld", size,
            static_cast<long>(qtn_max_file_size));
  // A size of 2 GiB or more reads negative: larger than every limit.
  if (size < 0 || size > qtn_max_file_size) {
    id[0] = '\0';
    SCTRL_LOG(ORVD_LOG_INFO, "qtn space check failed");
    return SCTRL_QTN_LIMIT;
  }
  const int64_t file_kb = quarantine_size_kb(size);
  if (qtn_auto_purge == 0) {
    int64_t used = qtn_info.usage_kb;
    int64_t limit = qtn_max_space_mb * 1024;
    SCTRL_LOG(ORVD_LOG_DEBUG, "check used %ld + sz kB %ld > %ld", static_cast<long>(used),
              static_cast<long>(file_kb), static_cast<long>(limit));
    // Reaching the limit exactly is already refused. With a limit of 10 MB, or 10240 kB, and 10200
    // kB in use, a file of 40 kB is turned away and one of 39 kB passes.
    if (used + file_kb >= limit) {
      if (qtn_info.full_state == SCTRL_QTN_FULL_NONE) SendQtnFull(result, used, size);
      id[0] = '\0';
      SCTRL_LOG(ORVD_LOG_INFO, "qtn space check failed");
      return SCTRL_QTN_LIMIT;
    }
  } else {
    SCTRL_LOG(ORVD_LOG_DEBUG, "skip check global usage since auto-purge quarantine folder is enabled");
  }
  // Hashes from an earlier step are reused. They are needed below for the dedup query, which
  // passes both raw values.
  if (result->file_sha1_raw == nullptr || result->path_sha1_raw == nullptr) {
    rc = SctrlCalculateFileSHA1Hash(plugin, result);
    if (rc != 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "Calculate quarantine SHA1 failed: ret=%d, target=%s", rc, file);
      return rc;
    }
    SCTRL_LOG(ORVD_LOG_INFO, "[SCAN/%X] fileSHA1=%s, pathSHA1=%s, target=%s", result->scan_id,
              result->file_sha1 != nullptr ? result->file_sha1 : "",
              result->path_sha1 != nullptr ? result->path_sha1 : "", file);
  }

  // The compared length includes the NUL, so a uuid that merely begins with the host's does not
  // match. For other machines the "quarantined" directory is created on demand.
  const bool host = strncmp(result->uuid, SCTRL_HOST_UUID, sizeof SCTRL_HOST_UUID) == 0;
  Fd dir(sctrl_qtn_open_dir(result->uuid, host ? 0 : 1));
  if (dir.get() < 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] quarantine directory of %.47s refused or missing: %s(%d)",
              result->uuid, strerror(errno), errno);
    return SCTRL_QTN_CREATE_FAILED;
  }
  std::string name;
  Fd plain;
  if (backup) {
    int fd = -1;
    if (!BackupCopyFile(result, file, dir.get(), id, size_out, &name, &fd, &rc)) return rc;
    plain.reset(fd);
  } else {
    // The empty prefix makes the six random characters the whole id.
    plain.reset(sctrl_create_unique(dir.get(), "", &name));
    if (plain.get() < 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] quarantine: mkstemp() failed: %s(%d)", strerror(errno), errno);
      return SCTRL_QTN_CREATE_FAILED;
    }
  }
  *size_out = 0;
  const time_t started = time(nullptr);
  const std::string qtn = name + ".qtn";
  // Closes the copy and removes its name. The unencoded content must not stay in the directory, so
  // every path after this point goes through here.
  auto drop_plain = [&]() {
    plain.reset();
    unlinkat(dir.get(), name.c_str(), 0);
  };

  encoder_job job;
  pthread_mutex_init(&job.mutex, nullptr);
  pthread_cond_init(&job.cond, nullptr);
  job.target = sctrl_fd_path(dir.get(), qtn);
  job.result = 0;
  job.done = 0;
  auto end_job = [&]() {
    pthread_cond_destroy(&job.cond);
    pthread_mutex_destroy(&job.mutex);
  };

  // A failure before the encoding: the plain copy goes, the lock is let go.
  auto abandon = [&](int code) {
    drop_plain();
    pthread_mutex_unlock(&qtn_info_lock);
    end_job();
    return code;
  };

  // Held until the usage is updated, which for another machine's file includes the waits in
  // EncodeInThread. Each return below has to release it, either through abandon or by hand.
  pthread_mutex_lock(&qtn_info_lock);
  int encoded;
  if (host) {
    EZIOPLUGIN_STAT_RECORD attributes = {};
    int32_t length = sizeof attributes;
    int attr_rc = plugin->cf_GetAttrEx != nullptr
                      ? plugin->cf_GetAttrEx(plugin->user_data, EZIOPLUGIN_ATTREX_STAT, &attributes, &length)
                      : -1;
    // Without the attributes there is nothing to compare the path with, so the file is not opened
    // directly. The copy made instead then fails with attr_rc below.
    Fd itself(attr_rc == 0 ? OpenScannedFileItself(file, attributes) : -1);
    if (itself.get() < 0) {
      // Read through the plug-in: the path is not the file it scanned.
      rc = copy_file(plugin, plain.get(), size);
      if (rc == 0 && attr_rc != 0) {
        SCTRL_LOG(ORVD_LOG_ERR, "quarantine failed - copy_filte_attr() = %d", attr_rc);
        rc = attr_rc;
      }
      // The copy takes the scanned file's owner, because exec_EZEncBackupFile passes the owner of
      // its source on to the ".qtn". A failure here is logged and does not stop the quarantine.
      if (rc == 0 && (fchown(plain.get(), attributes.owner, attributes.group) != 0 ||
                      fchmod(plain.get(), attributes.mode & 07777) != 0)) {
        SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] quarantine: owner or mode of the copy: %s(%d)",
                  strerror(errno), errno);
      }
      if (rc != 0) return abandon(rc);
      job.source = sctrl_fd_path(dir.get(), name);
    } else {
      // The encoder reads the original through its open descriptor. The plain file stays empty in
      // this case and serves only to reserve the id.
      job.source = sctrl_fd_path(itself.get());
    }
    plain.reset();
    // The engine records the copy's name when it reads a copy: the path
    // goes beside it then (as for every copy of another machine's file),
    // as it does for a path too long for the record.
    if (itself.get() < 0 || strlen(file) + 1 > SCTRL_QTN_LONG_PATH) {
      rc = SaveQtnInfo(dir.get(), name, file);
      if (rc != 0) return abandon(rc);
    }
    exec_EZEncBackupFile(&job);
    encoded = job.result;
  } else {
    rc = copy_file(plugin, plain.get(), size);
    if (rc != 0) return abandon(rc);
    plain.reset();
    rc = SaveQtnInfo(dir.get(), name, file);
    if (rc != 0) return abandon(rc);
    job.source = sctrl_fd_path(dir.get(), name);
    encoded = EncodeInThread(plugin, &job);
  }
  // The encoder has returned, and its thread, if there was one, has been joined, so nothing uses
  // the mutex and condition any more.
  end_job();
  drop_plain();
  if (encoded != 0) {
    unlinkat(dir.get(), (name + ".inf").c_str(), 0);
    pthread_mutex_unlock(&qtn_info_lock);
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s quarantine_file(): EZEncBackupFile() failed.: %d", "", encoded);
    // Folds the encoder's -1, -2 and -3 into one code of this module; other values, including an
    // error number from pthread_create, pass unchanged.
    return encoded == -1 || encoded == -2 || encoded == -3 ? SCTRL_QTN_ENCODER_FAILED : encoded;
  }
  // The time recorded is the one taken before copying and encoding, which may lie well before this
  // moment.
  qtn_info.last_update = started;
  qtn_info.usage_kb += file_kb;
  pthread_mutex_unlock(&qtn_info_lock);
  snprintf(id, 64, "%s", name.c_str());
  *size_out = static_cast<uint64_t>(FileSize(dir.get(), qtn));
  if (backup) return 0;
  // cf_SetSize to 0 is tried only when cf_Replace fails. If both fail, the error is returned while
  // the encoded copy, its usage, id and *size_out remain.
  rc = plugin->cf_Replace(plugin->user_data, nullptr);
  if (rc != 0) rc = plugin->cf_SetSize(plugin->user_data, 0);
  if (rc != 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s quarantine_file() - cf_Replace()/cf_SetSize() failed: %d", "", rc);
    return rc;
  }
  return 0;
}

// Takes a bare id and looks only in the host's quarantine directory. The entry is removed last, so
// a failure at an earlier step leaves it in place for another attempt.
int restore_file(const char *id) {
  if (!sctrl_qtn_plain_component(id, SCTRL_QTN_NAME_MAX)) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] restore_file(): refused quarantine id [%.80s]", id != nullptr ? id : "");
    return -1;
  }
  const std::string name = id;
  const std::string shown = std::string(SCTRL_GUESTS_DIR "/" SCTRL_HOST_UUID "/quarantined/") + id + ".qtn";
  SCTRL_LOG(ORVD_LOG_INFO, "[SCAN] -->%s() %s (%s)", "restore_file", shown.c_str(), id);
  auto fail = [&](int code) {
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] <-- %s() (%s)", "restore_file", id);
    return code;
  };
  int fd = -1;
  int rc = OpenForRequest(SCTRL_HOST_UUID, &fd);
  Fd dir(fd);
  if (rc != 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] ERROR stat (%s) = %d", shown.c_str(), -errno);
    return fail(rc);
  }
  struct stat qtn_status;
  // Without following links, only a regular file counts as an entry; anything else under the name
  // is answered as not found.
  if (fstatat(dir.get(), (name + ".qtn").c_str(), &qtn_status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(qtn_status.st_mode)) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] ERROR stat (%s) = %d", shown.c_str(), -1);
    return fail(SCTRL_QTN_NOT_FOUND);
  }
  const std::string qtn = sctrl_fd_path(dir.get(), name + ".qtn");
  auto *info = static_cast<EZBACKUPINFO *>(calloc(1, sizeof(EZBACKUPINFO)));
  if (info == nullptr) return fail(-1);
  rc = EZGetBackupFileInfo(qtn.c_str(), info);
  if (rc != 0) {
    free(info);
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] ERROR EZGetBackupFileInfo() %d", rc);
    return fail(rc);
  }
  std::string target = RestoreTarget(dir.get(), name, *info);
  SCTRL_LOG(ORVD_LOG_INFO, "FileName [%s]\n", info->FileName);
  SCTRL_LOG(ORVD_LOG_INFO, "PlatformName [%s]\n", info->PlatformName);
  SCTRL_LOG(ORVD_LOG_INFO, "FileAttrib [%ld]\n", static_cast<long>(info->FileAttrib));
  SCTRL_LOG(ORVD_LOG_INFO, "IsUnicode [%x]\n", info->IsUnicode);
  SCTRL_LOG(ORVD_LOG_INFO, "backupTime [%x]\n", info->backupTime);
  SCTRL_LOG(ORVD_LOG_INFO, "====================================\n");
  SCTRL_LOG(ORVD_LOG_INFO, "src [%s] --> target [%s]\n", shown.c_str(), target.c_str());
  free(info);

  // The target's directory is opened once and must let the ".qtn"'s owner
  // create a file there; the engine writes through that descriptor.
  size_t slash = target.rfind('/');
  // "/etc/hosts" splits into "/etc" and "hosts", "/hosts" into "/" and "hosts", and a bare "hosts"
  // into "." and "hosts". A target ending in a slash leaves an empty base, which is refused below.
  std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (!sctrl_qtn_plain_component(base.c_str(), NAME_MAX)) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] restore_file(): refused target [%s]", target.c_str());
    return fail(-1);
  }
  Fd target_dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // An entry owned by root skips the permission check. For other owners it stands in for the
  // kernel's own, because the engine writes with this process's rights and not with theirs.
  if (target_dir.get() < 0 ||
      (qtn_status.st_uid != 0 && !MayCreateIn(target_dir.get(), qtn_status.st_uid, qtn_status.st_gid))) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] restore_file(): %u may not create [%s]",
              static_cast<unsigned>(qtn_status.st_uid), target.c_str());
    return fail(-1);
  }
  rc = EZRestoreFile(qtn.c_str(), sctrl_fd_path(target_dir.get(), base).c_str());
  if (rc != 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] ERROR EZReStoreFile() %d", rc);
    return fail(rc);
  }
  // The engine creates the file as this process, so it is handed to the ".qtn"'s owner. If that
  // fails, the restored file stays, and so does the quarantine entry.
  if (fchownat(target_dir.get(), base.c_str(), qtn_status.st_uid, qtn_status.st_gid,
               AT_SYMLINK_NOFOLLOW) != 0) {
    rc = -1;
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] ERROR chown() %d", errno);
    return fail(rc);
  }
  return RemoveQuarantined("restore_file", dir.get(), name, qtn_status.st_size);
}

// Expects the guests directory, a machine, "quarantined" and an id, without the ".qtn" suffix. The
// path is only taken apart, not opened; the directory is reached again through sctrl_qtn_open_dir.
int delete_file(const char *path) {
  static const char kPrefix[] = SCTRL_GUESTS_DIR "/";
  static const char kMiddle[] = "/quarantined/";
  std::string machine;
  std::string name;
  if (path != nullptr && strncmp(path, kPrefix, sizeof kPrefix - 1) == 0) {
    const char *rest = path + sizeof kPrefix - 1;
    // For "/abc/quarantined/XyZ123" after the guests directory, machine is "abc" and name is
    // "XyZ123". A second "/quarantined/" stays in name and is refused for its slash; a path of
    // another shape leaves both empty and is refused too.
    const char *middle = strstr(rest, kMiddle);
    if (middle != nullptr) {
      machine.assign(rest, static_cast<size_t>(middle - rest));
      name = middle + sizeof kMiddle - 1;
    }
  }
  if (!sctrl_qtn_plain_component(machine.c_str(), SCTRL_QTN_UUID_MAX) ||
      !sctrl_qtn_plain_component(name.c_str(), SCTRL_QTN_NAME_MAX)) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] delete_file(): refused path [%.200s]", path != nullptr ? path : "");
    return -1;
  }
  SCTRL_LOG(ORVD_LOG_INFO, "[SCAN] -->%s() %s.qtn (%s)", "delete_file", path, name.c_str());
  int fd = -1;
  int rc = OpenForRequest(machine.c_str(), &fd);
  Fd dir(fd);
  struct stat status;
  // status is filled only when the directory was opened. Any failure returns below, so
  // RemoveQuarantined gets a size that was really read.
  if (rc == 0 && (fstatat(dir.get(), (name + ".qtn").c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                  !S_ISREG(status.st_mode))) {
    rc = SCTRL_QTN_NOT_FOUND;
  }
  if (rc != 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] ERROR stat (%s.qtn) = %d", path, rc);
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] <-- %s() (%s)", "delete_file", path);
    return rc;
  }
  return RemoveQuarantined("delete_file", dir.get(), name, status.st_size);
}

// The payload is a quarantine id here, whereas the delete request carries a path. The manager is
// only checked for being ready; restore_file does not receive it.
int sctrl_handle_restore_request(struct _sctrl_manager *manager, const void *payload,
                                 uint64_t payload_size, void **result, uint64_t *result_size) {
  return HandleRequest(manager, payload, payload_size, result, result_size, "NULL == qid",
                       "scanctrl_orvd_module_handle_quarantine_file_restore_event", restore_file);
}

int sctrl_handle_delete_request(struct _sctrl_manager *manager, const void *payload,
                                uint64_t payload_size, void **result, uint64_t *result_size) {
  return HandleRequest(manager, payload, payload_size, result, result_size, "NULL == file_path",
                       "scanctrl_orvd_module_handle_quarantine_file_delete_event", delete_file);
}

}  // extern "C"
