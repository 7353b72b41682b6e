// The kernel hook's stand-in on fanotify: the parts one load of the module
// owns. Accesses of other processes to the marked paths wait in the kernel
// until a worker has sent them as file events and answered them; the
// daemon's own accesses never wait.
#ifndef KERNEL_HOOK_H
#define KERNEL_HOOK_H

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "orvd_kernel_hook.h"

enum class AccessKind { kOpen, kExec, kCloseWrite };
const char *AccessKindName(AccessKind kind);
// "open", "exec", "close_write"; false for other words.
bool AccessKindOf(const std::string &word, AccessKind *kind);

struct KernelHookArgs {
  std::vector<std::string> paths;   // directories mark their direct entries
  std::vector<std::string> mounts;
  bool watch_open = true, watch_exec = true, watch_close_write = true;
  uint32_t open_event = 0x11908C;
  uint32_t exec_event = 0x1191C0;
  uint32_t close_write_event = 0x11908F;
  long timeout_ms = 3000;
  long workers = 4;
  long queue = 1024;
  long kcache = 4096;
  std::string vm = "0000-0000-0000";
  std::string trace;
  std::string inject_sock;
};
KernelHookArgs ParseKernelHookArgs(const char *args);

struct Counters {
  std::atomic<int64_t> values[ORVD_KH_COUNTER_COUNT];
  Counters() {
    for (auto &value : values) value = 0;
  }
  void Add(int which) { values[which].fetch_add(1); }
};

// Folder prefixes, exact files and process images allowed without an event.
class Exclusions {
 public:
  void Set(const std::vector<std::string> &folders, const std::vector<std::string> &files,
           const std::vector<std::string> &images);
  bool Excludes(const std::string &path, const std::string &image);

 private:
  std::mutex mutex_;
  std::vector<std::string> folders_, files_, images_;
};

// Busiest process images and directories, for the top-N reports.
class Busiest {
 public:
  void Count(const std::string &image, const std::string &path);
  // JSON of the ten busiest images (by_image) or directories.
  std::string Json(bool by_image);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, uint64_t> images_, dirs_;
};

// Files allowed with a verdict whose opens the kernel no longer reports: an
// ignored mask on the file, which the kernel drops at its first change. The
// table knows them by file handle so they can be found again for eviction
// and purge without keeping them open.
class KernelCache {
 public:
  KernelCache(size_t capacity, Counters *counters) : capacity_(capacity), counters_(counters) {}
  ~KernelCache();
  // The ignored mask for the file open as fd (path names it, for the mount).
  void Add(int group, int fd, const std::string &path);
  // Removes every mask; the journal and the log are the caller's.
  void Purge(int group);
  size_t Size();

 private:
  struct Entry {
    int mount_id;
    std::string handle;  // struct file_handle bytes
  };
  void RemoveMask(int group, const Entry &entry);
  int MountFd(int mount_id, const std::string &path);

  std::mutex mutex_;
  size_t capacity_;
  Counters *counters_;
  std::list<Entry> recency_;  // most recent first
  std::map<std::string, std::list<Entry>::iterator> by_key_;
  std::map<int, int> mount_fds_;
};

// One access waiting for its answer.
struct PendingAccess {
  uint64_t id = 0;
  AccessKind kind = AccessKind::kOpen;
  int fd = -1;  // the event's descriptor; closed once, under the road's lock
  pid_t pid = 0;
  uint64_t deadline_ms = 0;
  bool answered = false;
};

class KernelHook;

// Everything the threads share; held by shared pointer so a worker left
// behind at stop still finds it.
struct Road {
  KernelHookArgs args;
  Counters counters;
  Exclusions exclusions;
  Busiest busiest;
  std::unique_ptr<KernelCache> kcache;
  std::atomic<bool> pass_through{false};
  std::atomic<bool> stopping{false};
  std::atomic<int32_t> self_protection{0};

  // The group and the in-flight table: a response is written and a
  // descriptor closed only under this lock, while the group is open.
  std::mutex lock;
  std::atomic<int> group{-1};
  std::map<uint64_t, std::shared_ptr<PendingAccess>> in_flight;
  std::deque<std::shared_ptr<PendingAccess>> queue;
  std::condition_variable queue_ready;
  uint64_t next_id = 1;
  uint64_t last_full_log_ms = 0;

  // Sends the access as a file event; the action word (0 none, -1 not sent:
  // excluded, pass-through or an error). Shared by the workers and the
  // injection path, which have both found fd a regular file. image
  // overrides the process image when not empty.
  int Decide(AccessKind kind, int fd, pid_t pid, const std::string &image_override, std::string *path_out);
  // Answers and closes an entry under the lock (allow unless deny).
  void Finish(const std::shared_ptr<PendingAccess> &access, bool deny, bool close_fd);
  void Respond(int fd, bool deny);  // lock held
  void Journal(const std::string &op, const std::string &details);
};

uint64_t NowMs();
std::string FdPath(int fd);
std::string ProcessImage(pid_t pid);

// The fanotify half: reader, workers and watchdog.
class FanotifyRoad {
 public:
  explicit FanotifyRoad(std::shared_ptr<Road> road) : road_(std::move(road)) {}
  // Makes the group and the marks; false when the group is refused (logged).
  bool Start();
  // Reading ends, queued events are allowed, workers joined within ~2 s.
  void Stop();

 private:
  void Mark(const std::string &path, bool mount);
  void Read();
  void Watch();

  std::shared_ptr<Road> road_;
  int wake_[2] = {-1, -1};
  std::thread reader_, watchdog_;
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> workers_;
  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
};

// The injection socket: lines "open|exec|close_write PATH" in, "action N" or
// "error TEXT" out, for machines or tests without fanotify.
class InjectionServer {
 public:
  explicit InjectionServer(std::shared_ptr<Road> road) : road_(std::move(road)) {}
  bool Start(const std::string &path);
  void Stop();

 private:
  void Accept();
  // pid: the peer's, as the credentials checked at accept gave it.
  void Serve(int client, pid_t pid);

  std::shared_ptr<Road> road_;
  std::string path_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread acceptor_;
  std::mutex clients_mutex_;
  std::vector<std::thread> clients_;
};

#endif
