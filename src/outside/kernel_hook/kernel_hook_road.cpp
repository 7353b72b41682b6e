// Deciding one access: the file event a hook sends for it, the answer, the
// kernel cache, and the small tables beside them (exclusions, the busiest
// images and directories).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/fanotify.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "amscan_ioplugin.h"
#include "kernel_hook.h"
#include "orvd_dispatch.h"
#include "orvd_event.h"
#include "orvd_file_events.h"
#include "orvd_ids.h"
#include "orvd_log.h"
#include "orvd_trace.h"

namespace {

// Decide turns an open descriptor into an action: it finds path and image, counts them, returns
// early for pass-through and exclusions, and otherwise sends a synchronous file event and reads
// the action from its result. An allowed open or exec goes to KernelCache, whose ignore mask stops
// the kernel from asking about that file again. Finish settles a queued access under Road::lock,
// which Decide does not take, so a slow verdict holds up neither reader nor watchdog. The tables
// have mutexes of their own, as several threads decide at once.
constexpr uint32_t kDispatcher = 0x119000;
constexpr uint32_t kRtHook = 0x319000;
// Covers the permission events alone, so a cached file still reports close_write. Adding and
// removing must use the same mask, or part of it would stay set.
constexpr uint64_t kFanPermMask = FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM;
constexpr uint8_t kLocationNetwork = 2;

// File systems whose files real-time scan treats as network directories.
bool on_network_file_system(int fd) {
  struct statfs fs;
  // A file system that cannot be queried counts as local.
  if (fstatfs(fd, &fs) != 0) return false;
  switch ((unsigned long)fs.f_type) {
    case 0x6969UL:      // NFS
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x517BUL:      // SMB
    case 0x00C36400UL:  // Ceph
    case 0x01021997UL:  // 9P
      return true;
    default:
      return false;
  }
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".".
std::string parent_dir(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string json_text(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20) {
      char code[8];
      snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

}  // namespace

const char *AccessKindName(AccessKind kind) {
  switch (kind) {
    case AccessKind::kOpen:
      return "open";
    case AccessKind::kExec:
      return "exec";
    default:
      return "close_write";
  }
}

// An unknown word leaves *kind unset, so callers must test the result first.
bool AccessKindOf(const std::string &word, AccessKind *kind) {
  if (word == "open") *kind = AccessKind::kOpen;
  else if (word == "exec") *kind = AccessKind::kExec;
  else if (word == "close_write") *kind = AccessKind::kCloseWrite;
  else return false;
  return true;
}

// Milliseconds of the monotonic clock, good for differences only: 12 s and 345678901 ns give
// 12345.
uint64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000;
}

namespace {

// readlink writes no closing zero, hence the spare byte. Failure gives an empty string, which
// callers take as unknown.
std::string read_link(const std::string &link) {
  char target[PATH_MAX];
  ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return std::string();
  target[length] = '\0';
  return target;
}

}  // namespace

// The kernel's current name for the open file, so a rename since the open shows. For an unlinked
// file the kernel appends " (deleted)".
std::string FdPath(int fd) { return read_link("/proc/self/fd/" + std::to_string(fd)); }

// Empty when the process has already ended or has no executable, as with kernel threads.
std::string ProcessImage(pid_t pid) { return read_link("/proc/" + std::to_string(pid) + "/exe"); }

void Exclusions::Set(const std::vector<std::string> &folders, const std::vector<std::string> &files,
                     const std::vector<std::string> &images) {
  // Trailing slashes go once here, not at every access.
  std::vector<std::string> trimmed = folders;
  for (std::string &folder : trimmed)
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The three lists change under one lock, so an access is judged by the old set or the new one,
  // not by a mixture.
  std::lock_guard<std::mutex> guard(mutex_);
  folders_ = std::move(trimmed);
  files_ = files;
  images_ = images;
}

// Files and images must match exactly. An unknown image matches no image rule, but file and folder
// rules still apply.
bool Exclusions::Excludes(const std::string &path, const std::string &image) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const std::string &file : files_)
    if (path == file) return true;
  if (!image.empty())
    for (const std::string &excluded : images_)
      if (image == excluded) return true;
  for (const std::string &folder : folders_) {
    // A folder excludes what lies below it, at a "/" boundary only.
    if (folder == "/") return true;
    // With the folder "/srv/data", "/srv/data/x" is excluded, but "/srv/database" and "/srv/data"
    // itself are not.
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/')
      return true;
  }
  return false;
}

// Decide counts before it looks at pass-through and exclusions, so the reports include accesses
// for which no event was sent.
void Busiest::Count(const std::string &image, const std::string &path) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Bounded: past this many distinct names only the known ones are counted.
  const size_t kMaxNames = 65536;
  if (!image.empty() && (images_.size() < kMaxNames || images_.count(image))) ++images_[image];
  std::string dir = parent_dir(path);
  if (dirs_.size() < kMaxNames || dirs_.count(dir)) ++dirs_[dir];
}

// Copies the table under the lock and sorts outside it, so a report does not hold up accesses.
// Equal counts are ordered by name, which keeps the output stable.
std::string Busiest::Json(bool by_image) {
  std::vector<std::pair<std::string, uint64_t>> entries;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto &table = by_image ? images_ : dirs_;
    entries.assign(table.begin(), table.end());
  }
  std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (entries.size() > 10) entries.resize(10);
  std::string json = by_image ? "{\"processes\":[" : "{\"directories\":[";
  for (size_t i = 0; i < entries.size(); ++i)
    json += (i ? "," : "") + std::string("{\"") + (by_image ? "image" : "path") + "\":" + json_text(entries[i].first) +
            ",\"count\":" + std::to_string(entries[i].second) + "}";
  return json + "]}\n";
}

KernelCache::~KernelCache() {
  for (const auto &mount : mount_fds_) close(mount.second);
}

size_t KernelCache::Size() {
  std::lock_guard<std::mutex> guard(mutex_);
  return recency_.size();
}

// Call with mutex_ held. The descriptor is kept until the cache is destroyed, also across Purge. A
// failed open is not remembered, so the next access on that mount tries again.
int KernelCache::MountFd(int mount_id, const std::string &path) {
  auto found = mount_fds_.find(mount_id);
  if (found != mount_fds_.end()) return found->second;
  // Any directory of the mount serves open_by_handle_at; the file's own
  // directory is one. O_PATH would be refused.
  int fd = open(parent_dir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) mount_fds_[mount_id] = fd;
  return fd;
}

// Call with mutex_ held, but not on the fanotify reader's thread: the open below can raise a
// permission event of the daemon's own, which that reader has to answer.
void KernelCache::RemoveMask(int group, const Entry &entry) {
  auto mount = mount_fds_.find(entry.mount_id);
  if (mount == mount_fds_.end() || group < 0) return;
  std::string bytes = entry.handle;
  int fd = open_by_handle_at(mount->second, reinterpret_cast<struct file_handle *>(&bytes[0]),
                             O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;  // the file is gone: so is its mask
  if (fanotify_mark(group, FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, kFanPermMask, fd, nullptr) == 0)
    counters_->Add(ORVD_KH_KCACHE_REMOVED);
  close(fd);
}

// Does nothing without a fanotify group, as when only the injection socket runs.
void KernelCache::Add(int group, int fd, const std::string &path) {
  if (capacity_ == 0 || group < 0) return;
  union {
    struct file_handle handle;
    char room[sizeof(struct file_handle) + MAX_HANDLE_SZ];
  } buffer;
  // Goes in as the room available and comes back as the length used, so the string below holds the
  // header and the real handle only: 8 bytes of header and a handle of 8 give 16.
  buffer.handle.handle_bytes = MAX_HANDLE_SZ;
  int mount_id = 0;
  if (name_to_handle_at(fd, "", &buffer.handle, &mount_id, AT_EMPTY_PATH) != 0) return;
  std::string handle(reinterpret_cast<const char *>(&buffer.handle),
                     sizeof(struct file_handle) + buffer.handle.handle_bytes);
  // A handle is unique only within its file system, so the mount id is part of the key.
  std::string key = std::to_string(mount_id) + ":" + handle;
  std::lock_guard<std::mutex> guard(mutex_);
  // Opened before the mask is set: without a descriptor of the mount, RemoveMask could not reach
  // the file later.
  if (MountFd(mount_id, path) < 0) return;
  // Marked again also when known: the kernel may have dropped the mask at a
  // change since.
  if (fanotify_mark(group, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, kFanPermMask, fd, nullptr) != 0) return;
  counters_->Add(ORVD_KH_KCACHE_ADDED);
  auto found = by_key_.find(key);
  if (found != by_key_.end()) {
    // splice moves the node without invalidating iterators, so by_key_ stays right.
    recency_.splice(recency_.begin(), recency_, found->second);
    return;
  }
  recency_.push_front({mount_id, handle});
  by_key_[key] = recency_.begin();
  // With a capacity of 2, adding A, B and C removes the mask of A. oldest refers into the list, so
  // the node is popped last.
  while (recency_.size() > capacity_) {
    const Entry &oldest = recency_.back();
    RemoveMask(group, oldest);
    by_key_.erase(std::to_string(oldest.mount_id) + ":" + oldest.handle);
    recency_.pop_back();
  }
}

// With a group of -1 the tables are still emptied and no mask is touched.
void KernelCache::Purge(int group) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const Entry &entry : recency_) RemoveMask(group, entry);
  recency_.clear();
  by_key_.clear();
}

void Road::Journal(const std::string &op, const std::string &details) {
  if (!args.trace.empty()) TraceLine(args.trace, TraceText(op.c_str(), ORVD_MODULE_ID_KERNEL_HOOK, details));
}

// Callers hold Road::lock, which keeps Stop from closing the group during the write. With the
// group gone, the answer is dropped silently.
void Road::Respond(int fd, bool deny) {
  int to = group.load();
  if (to < 0 || fd < 0) return;
  struct fanotify_response response = {fd, deny ? (uint32_t)FAN_DENY : (uint32_t)FAN_ALLOW};
  if (write(to, &response, sizeof response) != (ssize_t)sizeof response)
    ORVD_LOG(ORVD_LOG_ERR, "[KHOOK] response to descriptor %d failed, errno=%d", fd, errno);
}

// Do not call with lock held. If the watchdog was first, its allow stands and the verdict is only
// counted as late. Answer, close and erase share one lock, so the watchdog cannot find an entry
// whose descriptor is closed.
void Road::Finish(const std::shared_ptr<PendingAccess> &access, bool deny, bool close_fd) {
  std::lock_guard<std::mutex> guard(lock);
  if (access->kind != AccessKind::kCloseWrite) {
    if (!access->answered) {
      Respond(access->fd, deny);
      access->answered = true;
    } else {
      counters.Add(ORVD_KH_LATE_ANSWERS);
    }
  }
  if (close_fd && access->fd >= 0) {
    close(access->fd);
    access->fd = -1;
  }
  in_flight.erase(access->id);
}

// Returns -2 when no event could be sent, -1 when the access passes without one, and otherwise the
// action word. Blocks until the event is answered. The caller keeps and closes fd.
int Road::Decide(AccessKind kind, int fd, pid_t pid, const std::string &image_override, std::string *path_out) {
  uint64_t begin = NowMs();
  std::string path = FdPath(fd);
  if (path_out != nullptr) *path_out = path;
  if (path.empty()) {
    counters.Add(ORVD_KH_ERRORS);
    return -2;
  }
  std::string image = image_override.empty() ? ProcessImage(pid) : image_override;
  busiest.Count(image, path);
  if (pass_through.load()) {
    counters.Add(ORVD_KH_PASS_THROUGH);
    return -1;
  }
  if (exclusions.Excludes(path, image)) {
    counters.Add(ORVD_KH_EXCLUDED);
    Journal("excluded", std::string(AccessKindName(kind)) + " pid=" + std::to_string(pid) + " path=\"" +
                            TraceEscape(path.c_str(), path.size()) + "\"");
    return -1;
  }
  // The plugin gets a duplicate, since fd must stay open for the caller, who answers the kernel
  // with that number.
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  EZIOPlugIn *plugin = copy >= 0 ? CreateAmscanIOPlugin(path.c_str(), nullptr, 0, 0, copy, nullptr) : nullptr;
  if (plugin == nullptr) {
    if (copy >= 0) close(copy);
    counters.Add(ORVD_KH_ERRORS);
    return -2;
  }
  orvd_file_access access = orvd_file_access_of(path.c_str());
  access.fd = fd;
  access.pid = pid;
  // These pointers borrow from path, image and args, which outlive the synchronous send.
  access.process_image_path = image.empty() ? nullptr : image.c_str();
  access.location = on_network_file_system(fd) ? kLocationNetwork : 0;
  access.vm_id = args.vm.c_str();
  orvd_file_common_t *payload = orvd_file_event_build(&access, plugin);
  if (payload == nullptr) {
    counters.Add(ORVD_KH_ERRORS);
    return -2;
  }
  uint32_t event_id = kind == AccessKind::kOpen   ? args.open_event
                      : kind == AccessKind::kExec ? args.exec_event
                                                  : args.close_write_event;
  // Built as the dispatcher's injector builds it: from the real-time hook
  // module, with a scan dispatch result for the action word.
  _orvd_event *event = orvd_event_alloc(0);
  EventDispatchResult *answer = EventDispatchResultCreate(ORVD_DISPATCH_RESULT_TYPE_SCAN);
  // The payload and the result are not attached to the event yet, so each is freed by itself.
  if (event == nullptr || answer == nullptr) {
    EventDispatchResultFree(answer);
    orvd_event_release(event);
    ORVDFileCommonFree(payload);
    counters.Add(ORVD_KH_ERRORS);
    return -2;
  }
  event->target = kDispatcher;
  event->source = kRtHook;
  event->type = event_id;
  event->payload = payload;
  event->payload_size = sizeof(orvd_file_common_t);
  event->payload_free = reinterpret_cast<orvd_free_fn>(ORVDFileCommonFree);
  event->result_data = answer;
  event->result_size = sizeof(EventDispatchResult);
  event->result_free = EventDispatchResultFree;
  send_orvd_event_sync(event);
  const auto *after = static_cast<const EventDispatchResult *>(event->result_data);
  // A result that fails the check counts as action 0, which does not deny. The value is copied out
  // before the release, since after points into the event.
  int action = IsValidEventDispatchResult(after, ORVD_DISPATCH_RESULT_TYPE_SCAN) ? after->action : 0;
  orvd_event_release(event);
  counters.Add(ORVD_KH_FILE_EVENTS_SENT);
  if (action == ORVD_DISPATCH_ACTION_DENY && kind != AccessKind::kCloseWrite) counters.Add(ORVD_KH_DENIED);
  unsigned long long spent = (unsigned long long)(NowMs() - begin);
  ORVD_LOG(ORVD_LOG_DEBUG, "[KHOOK] %s %s pid=%d action=%d ms=%llu", AccessKindName(kind), path.c_str(), (int)pid,
           action, spent);
  char head[64];
  snprintf(head, sizeof head, "0x%x pid=%d action=%d", event_id, (int)pid, action);
  Journal("send", head + std::string(" path=\"") + TraceEscape(path.c_str(), path.size()) + "\"");
  // Excluded and passed-through accesses returned earlier and are not cached, so they are judged
  // afresh once the rules change. The mask is set before the caller answers, while the opener
  // still waits.
  if (action == ORVD_DISPATCH_ACTION_ALLOW && kind != AccessKind::kCloseWrite && kcache && !stopping.load())
    kcache->Add(group.load(), fd, path);
  return action;
}
