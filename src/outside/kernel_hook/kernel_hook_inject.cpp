// The injection path: a local stream socket that takes accesses as text
// lines and sends them as the same file events, for machines and tests
// without fanotify. Only root and the daemon's own user may connect.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "kernel_hook.h"
#include "orvd_log.h"

namespace {

// Answers a line protocol on a Unix stream socket: Accept checks the peer's uid and starts a
// thread in Serve, which cuts the stream into lines, opens the named file itself, asks
// Road::Decide and sends one reply line. The action is only reported, as no process is blocked on
// it. Accept and Serve poll the wake pipe beside their sockets; the byte Stop writes is not read,
// so it wakes them all. Sends may be partial, hence the loop, and MSG_NOSIGNAL turns a vanished
// peer into false instead of SIGPIPE.
bool send_line(int client, const std::string &line) {
  std::string text = line + "\n";
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = send(client, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += (size_t)n;
  }
  return true;
}

}  // namespace

bool InjectionServer::Start(const std::string &path) {
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The path must leave room for the closing zero byte, which the memset above supplies: with the
  // 108 bytes of Linux, 107 is the longest.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    ORVD_LOG(ORVD_LOG_ERR, "[KHOOK] injection socket path too long or empty: %s", path.c_str());
    return false;
  }
  memcpy(address.sun_path, path.c_str(), path.size());
  // A socket left by an earlier run is replaced; anything else stays.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "[KHOOK] injection socket failed, errno=%d", errno);
    Stop();
    return false;
  }
  // The mask gives the socket file mode 0700 from the moment it exists, with no gap before a
  // chmod. It applies to the whole process, so it is put back right after the bind.
  mode_t old_mask = umask(077);
  int bound = bind(listener_, reinterpret_cast<struct sockaddr *>(&address), sizeof address);
  umask(old_mask);
  if (bound != 0 || listen(listener_, 64) != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "[KHOOK] cannot listen on %s, errno=%d (%s)", path.c_str(), errno, strerror(errno));
    Stop();
    return false;
  }
  // Set only once the socket listens, so the Stop of a failed Start does not unlink the path.
  path_ = path;
  acceptor_ = std::thread(&InjectionServer::Accept, this);
  ORVD_LOG(ORVD_LOG_NOTICE, "[KHOOK] injection socket %s", path.c_str());
  return true;
}

void InjectionServer::Accept() {
  while (true) {
    struct pollfd polled[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polled[1].revents != 0) return;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    struct ucred peer;
    socklen_t size = sizeof peer;
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        (peer.uid != 0 && peer.uid != geteuid())) {
      road_->counters.Add(ORVD_KH_INJECT_REFUSED);
      ORVD_LOG(ORVD_LOG_WARNING, "[KHOOK] injection peer uid %d refused", size == sizeof peer ? (int)peer.uid : -1);
      send_line(client, "error refused");
      close(client);
      continue;
    }
    std::lock_guard<std::mutex> guard(clients_mutex_);
    clients_.emplace_back(&InjectionServer::Serve, this, client, peer.pid);
  }
}

// The image is read once per connection and stands for each access sent on it. If it is empty,
// Decide looks it up again.
void InjectionServer::Serve(int client, pid_t pid) {
  std::string image = ProcessImage(pid);
  std::string pending;
  char buffer[4096];
  bool open = true;
  while (open) {
    struct pollfd polled[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(polled, 2, -1) < 0 && errno != EINTR) break;
    if (polled[1].revents != 0) break;
    if (polled[0].revents == 0) continue;
    ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    pending.append(buffer, (size_t)n);
    // Whole lines are taken out before the next recv, so what piles up here is one unfinished line
    // plus at most 4096 new bytes.
    if (pending.size() > 65536) {
      send_line(client, "error line too long");
      break;
    }
    size_t end;
    while (open && (end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t blank = line.find(' ');
      AccessKind kind;
      std::string reply;
      // Only the first blank separates: "open /tmp/a b" names the path "/tmp/a b", while "open "
      // has nothing after the blank and is an error.
      if (blank == std::string::npos || !AccessKindOf(line.substr(0, blank), &kind) || blank + 1 >= line.size()) {
        reply = "error expected: open|exec|close_write PATH";
      } else {
        std::string path = line.substr(blank + 1);
        road_->counters.Add(ORVD_KH_INJECTED);
        // O_NONBLOCK keeps a FIFO without a writer from hanging the thread before fstat can reject
        // it; O_NOFOLLOW refuses a symlink as the last component.
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd < 0) {
          reply = std::string("error ") + strerror(errno);
        } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
          reply = "error not a regular file";
        } else {
          int action = road_->Decide(kind, fd, pid, image, nullptr);
          // -1, passed without an event, is reported as action 0; -2 becomes an error.
          reply = action == -2 ? "error cannot send the event" : "action " + std::to_string(action < 0 ? 0 : action);
        }
        if (fd >= 0) close(fd);
      }
      open = send_line(client, reply);
    }
  }
  close(client);
}

// The acceptor is joined first, so no client thread can be added after the swap. Joining a client
// waits for its running Decide without a time limit.
void InjectionServer::Stop() {
  if (wake_[1] >= 0 && write(wake_[1], "x", 1) != 1) ORVD_LOG(ORVD_LOG_ERR, "[KHOOK] wake failed");
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> clients;
  {
    std::lock_guard<std::mutex> guard(clients_mutex_);
    clients.swap(clients_);
  }
  for (std::thread &client : clients) client.join();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
  for (int &end : wake_) {
    if (end >= 0) close(end);
    end = -1;
  }
}
