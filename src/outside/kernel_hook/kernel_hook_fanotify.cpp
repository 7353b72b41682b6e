// The fanotify half of the kernel hook: one reader that only polls and
// queues, workers that decide, and a watchdog that allows what waits past
// its deadline.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "kernel_hook.h"
#include "orvd_log.h"

namespace {

// Turns fanotify events into PendingAccess entries that stand both in the road's queue and in its
// in_flight table, under road.lock. A worker pops an entry, asks Road::Decide and hands the
// verdict to Road::Finish, while Watch walks in_flight for passed deadlines; the answered flag,
// kept under the same lock, stops a second answer. Start opens the group and the wake pipe before
// any thread runs. Stop ends workers, watchdog and reader in that order and closes the group last.
constexpr long kStopWaitMs = 2000;

// FAN_EVENT_ON_CHILD makes a mark on a directory report the files directly in it, not those in
// deeper directories; without it only the directory itself would count.
uint64_t mark_mask(const KernelHookArgs &args, bool directory) {
  uint64_t mask = 0;
  if (args.watch_open) mask |= FAN_OPEN_PERM;
  if (args.watch_exec) mask |= FAN_OPEN_EXEC_PERM;
  if (args.watch_close_write) mask |= FAN_CLOSE_WRITE;
  if (directory) mask |= FAN_EVENT_ON_CHILD;
  return mask;
}

// Both pointers are held by value, so a worker detached by Stop can still use the road and set its
// flag after the FanotifyRoad is gone.
void work_loop(std::shared_ptr<Road> road, std::shared_ptr<std::atomic<bool>> done) {
  while (true) {
    std::shared_ptr<PendingAccess> access;
    // One the watchdog already allowed is not sent any more.
    bool waited_out;
    {
      std::unique_lock<std::mutex> guard(road->lock);
      road->queue_ready.wait(guard, [&] { return road->stopping.load() || !road->queue.empty(); });
      // The wait ends with an empty queue only when stopping is set. An entry still queued then is
      // popped and finished as allowed.
      if (road->queue.empty()) break;
      access = road->queue.front();
      road->queue.pop_front();
      waited_out = access->answered;
    }
    bool deny = false;
    // Only action 3 denies. Decide's -1 (passed without an event) and -2 (error) therefore allow
    // the access.
    if (!waited_out && !road->stopping.load())
      deny = road->Decide(access->kind, access->fd, access->pid, std::string(), nullptr) == 3;
    road->Finish(access, deny, true);
  }
  done->store(true);
}

}  // namespace

// False means that no thread was started and no descriptor is left open. A path that cannot be
// marked does not fail the start.
bool FanotifyRoad::Start() {
  const KernelHookArgs &args = road_->args;
  // Permission events need FAN_CLASS_CONTENT. FAN_NONBLOCK lets the reader drain the group until
  // read fails, instead of blocking there where the wake pipe cannot reach it.
  int group = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  if (group < 0) {
    ORVD_LOG(ORVD_LOG_ERR, "[KHOOK] fanotify_init failed, errno=%d (%s): no access is hooked", errno,
             strerror(errno));
    return false;
  }
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "[KHOOK] pipe failed, errno=%d", errno);
    close(group);
    return false;
  }
  road_->group.store(group);
  for (const std::string &path : args.paths) Mark(path, false);
  for (const std::string &path : args.mounts) Mark(path, true);
  for (long i = 0; i < args.workers; ++i) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.emplace_back(std::thread(work_loop, road_, done), done);
  }
  watchdog_ = std::thread(&FanotifyRoad::Watch, this);
  reader_ = std::thread(&FanotifyRoad::Read, this);
  return true;
}

void FanotifyRoad::Mark(const std::string &path, bool mount) {
  struct stat st;
  bool directory = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  unsigned int flags = FAN_MARK_ADD | (mount ? FAN_MARK_MOUNT : 0);
  if (fanotify_mark(road_->group.load(), flags, mark_mask(road_->args, directory && !mount), AT_FDCWD,
                    path.c_str()) != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "[KHOOK] cannot mark %s%s, errno=%d (%s): left out", mount ? "the mount of " : "",
             path.c_str(), errno, strerror(errno));
    return;
  }
  ORVD_LOG(ORVD_LOG_NOTICE, "[KHOOK] marked %s%s", mount ? "the mount of " : "", path.c_str());
}

void FanotifyRoad::Read() {
  Road &road = *road_;
  const int group = road.group.load();
  const pid_t self = getpid();
  alignas(struct fanotify_event_metadata) char buffer[16384];
  // Ends only when Stop wakes it: till then it answers the daemon's own
  // accesses, which a stopping worker or a purge may still make.
  while (true) {
    struct pollfd polled[2] = {{group, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ORVD_LOG(ORVD_LOG_ERR, "[KHOOK] poll failed, errno=%d", errno);
      break;
    }
    if (polled[1].revents != 0) break;
    while (true) {
      ssize_t length = read(group, buffer, sizeof buffer);
      if (length <= 0) break;
      auto *metadata = reinterpret_cast<struct fanotify_event_metadata *>(buffer);
      for (; FAN_EVENT_OK(metadata, length); metadata = FAN_EVENT_NEXT(metadata, length)) {
        if (metadata->vers != FANOTIFY_METADATA_VERSION) continue;
        if (metadata->fd < 0) {
          if (metadata->mask & FAN_Q_OVERFLOW) ORVD_LOG(ORVD_LOG_WARNING, "[KHOOK] the kernel's event queue overflowed");
          continue;
        }
        road.counters.Add(ORVD_KH_EVENTS_READ);
        bool permission = (metadata->mask & (FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM)) != 0;
        AccessKind kind = (metadata->mask & FAN_OPEN_EXEC_PERM)  ? AccessKind::kExec
                          : (metadata->mask & FAN_OPEN_PERM) ? AccessKind::kOpen
                                                             : AccessKind::kCloseWrite;
        // The reader alone owns this descriptor until it is queued, so an
        // immediate answer needs no lock.
        auto answer_now = [&](int counter) {
          road.counters.Add(counter);
          if (permission) {
            struct fanotify_response response = {metadata->fd, FAN_ALLOW};
            if (write(group, &response, sizeof response) != (ssize_t)sizeof response)
              ORVD_LOG(ORVD_LOG_ERR, "[KHOOK] response failed, errno=%d", errno);
          }
          close(metadata->fd);
        };
        // The whole daemon process: scans, quarantine and logging never
        // wait on themselves.
        if (metadata->pid == self) {
          answer_now(ORVD_KH_OWN_ACCESSES);
          continue;
        }
        struct stat st;
        if (fstat(metadata->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
          answer_now(ORVD_KH_NOT_REGULAR);
          continue;
        }
        if (road.stopping.load()) {
          answer_now(ORVD_KH_PASS_THROUGH);
          continue;
        }
        auto access = std::make_shared<PendingAccess>();
        access->kind = kind;
        access->fd = metadata->fd;
        access->pid = metadata->pid;
        uint64_t now = NowMs();
        // NowMs is monotonic, so setting the clock does not move a deadline. Read at 5000 with a
        // timeout of 3000, the access expires at 8000.
        access->deadline_ms = now + (uint64_t)road.args.timeout_ms;
        bool queued = false;
        bool log_full = false;
        {
          std::lock_guard<std::mutex> guard(road.lock);
          // The limit counts waiting accesses, not those a worker already holds; a limit of 0
          // queues nothing. Id, table and queue change under one lock, so no worker can finish an
          // access before it is in in_flight.
          if ((long)road.queue.size() < road.args.queue) {
            access->id = road.next_id++;
            road.in_flight[access->id] = access;
            road.queue.push_back(access);
            queued = true;
          } else if (now - road.last_full_log_ms >= 1000) {
            road.last_full_log_ms = now;
            log_full = true;
          }
        }
        // Once queued, the descriptor belongs to the access, and a worker may already have closed
        // it.
        if (queued) {
          road.queue_ready.notify_one();
          continue;
        }
        if (log_full)
          ORVD_LOG(ORVD_LOG_WARNING, "[KHOOK] the queue of %ld accesses is full: accesses pass unscanned",
                   road.args.queue);
        answer_now(ORVD_KH_QUEUE_FULL);
      }
    }
  }
}

void FanotifyRoad::Watch() {
  Road &road = *road_;
  std::unique_lock<std::mutex> wait_guard(watch_mutex_);
  while (!road.stopping.load()) {
    watch_wake_.wait_for(wait_guard, std::chrono::milliseconds(20));
    uint64_t now = NowMs();
    std::lock_guard<std::mutex> guard(road.lock);
    for (auto &entry : road.in_flight) {
      PendingAccess &access = *entry.second;
      if (access.answered || access.kind == AccessKind::kCloseWrite || now < access.deadline_ms) continue;
      // The entry and its descriptor stay for the worker, which skips Decide if it has not begun.
      // Finish then counts the late answer and closes the descriptor.
      road.Respond(access.fd, false);
      access.answered = true;
      road.counters.Add(ORVD_KH_TIMED_OUT);
      ORVD_LOG(ORVD_LOG_WARNING, "[KHOOK] %s by pid %d allowed after %ld ms without a verdict",
               AccessKindName(access.kind), (int)access.pid, road.args.timeout_ms);
    }
  }
}

void FanotifyRoad::Stop() {
  Road &road = *road_;
  if (road.group.load() < 0 && !reader_.joinable()) return;
  road.stopping.store(true);
  // What is queued is allowed now; what a worker holds gets its answer.
  {
    std::lock_guard<std::mutex> guard(road.lock);
    for (auto &access : road.queue) {
      if (!access->answered && access->kind != AccessKind::kCloseWrite) road.Respond(access->fd, false);
      access->answered = true;
      close(access->fd);
      access->fd = -1;
      road.in_flight.erase(access->id);
    }
    road.queue.clear();
  }
  // stopping was set before road.lock was taken above, so a worker either saw it or was already
  // waiting and is woken here.
  road.queue_ready.notify_all();
  // One limit for the workers together: four stuck ones cost 2000 ms, not 8000.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
  for (auto &worker : workers_) {
    while (!worker.second->load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (worker.second->load()) {
      worker.first.join();
    } else {
      // Still sending: it keeps the road alive and its answer is dropped.
      ORVD_LOG(ORVD_LOG_WARNING, "[KHOOK] a worker is still sending; left behind");
      worker.first.detach();
    }
  }
  workers_.clear();
  {
    // Passing through the mutex leaves the watchdog either waiting or before its next look at
    // stopping, so the notify is not lost in between.
    std::lock_guard<std::mutex> guard(watch_mutex_);
  }
  watch_wake_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
  // The reader ends last: till here it answers the daemon's own accesses.
  if (wake_[1] >= 0 && write(wake_[1], "x", 1) != 1) ORVD_LOG(ORVD_LOG_ERR, "[KHOOK] wake failed");
  if (reader_.joinable()) reader_.join();
  // Closing the group allows whatever still waits in the kernel.
  {
    // Finish answers under this lock, so a worker left behind finds -1 and cannot write its answer
    // to a closed or reused descriptor number.
    std::lock_guard<std::mutex> guard(road.lock);
    int group = road.group.exchange(-1);
    if (group >= 0) close(group);
  }
  for (int &end : wake_) {
    if (end >= 0) close(end);
    end = -1;
  }
}
