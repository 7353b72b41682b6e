// The command server: the listening loop on "am_cmd_socket", one detached
// thread per connection with the request and response framing, and the
// registry of live connection threads with its over-time check.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "cmd_handler.h"
#include "orvd_log.h"

// Polled by am_cmd_handler between waits of at most half a second, so that is about how long the
// loop takes to notice it when idle.
std::atomic<int> am_cmd_handler_stop{0};
// In seconds; compared with the age of a connection, not of its current command.
std::atomic<int> orvd_ipc_conn_timeout{600};

namespace {

// Guards the map and also the lifetime of the records it points to.
std::mutex procCmdThreadMutex;
// The records live on the stacks of the serving threads, so each thread must remove its entry
// before it returns, and others may follow the pointers only under the lock.
std::map<unsigned long, cmd_thread_info *> activeCmdThreadMap;

const char kSocketName[] = "am_cmd_socket";
const size_t kChunk = 4096;

// Wall-clock time, which can jump when the system clock is set.
uint64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The uids that may talk to the command socket.
std::set<uid_t> allowed_uids() {
  std::set<uid_t> uids;
  const std::string &list = cmd_handler_settings.ipc_allowed_uids;
  // Without a configured list, root and the daemon's effective user are admitted. A configured
  // list replaces both: they must then be named in it.
  if (list.empty()) {
    uids.insert(0);
    uids.insert(geteuid());
    return uids;
  }
  std::stringstream in(list);
  std::string item;
  // Items are separated by colons. Empty ones and ones with trailing characters are dropped:
  // "0::1000:12a" gives 0 and 1000.
  while (std::getline(in, item, ':')) {
    if (item.empty()) continue;
    char *end = nullptr;
    unsigned long uid = strtoul(item.c_str(), &end, 10);
    if (end && *end == '\0') uids.insert(static_cast<uid_t>(uid));
  }
  return uids;
}

// The kernel recorded these credentials when the peer connected, so they do not depend on anything
// the peer sends. If they cannot be read the connection is refused.
bool peer_allowed(int fd) {
  struct ucred cred;
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] peer credentials of fd=%d unknown: %s(%d)", fd,
             strerror(errno), errno);
    return false;
  }
  if (cmd_handler_uid_allowed(cred.uid)) return true;
  ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] refused connection from uid %u (pid %d)",
           static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid));
  return false;
}

// 1: all bytes; 0: end of stream before the first; -1: error; -2: end of
// stream in the middle.
int read_full(int fd, char *buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    // A stream socket may return fewer bytes than asked for, so the loop continues from got.
    ssize_t n = recv(fd, buf + got, size - got, 0);
    if (n == 0) return got == 0 ? 0 : -2;
    if (n < 0) {
      if (errno == EINTR) continue;
      // The receive timeout that am_cmd_handler sets also ends here, as EAGAIN. A connection
      // silent for about three seconds between requests is thus closed.
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  return 1;
}

bool write_full(int fd, const char *buf, size_t size) {
  size_t put = 0;
  while (put < size) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE would by default
    // end the whole process.
    ssize_t n = send(fd, buf + put, size - put, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += static_cast<size_t>(n);
  }
  return true;
}

// The body of data_len bytes, or null when it cannot be read whole.
char *read_body(int fd, uint32_t data_len) {
  // The length comes from the peer, so it is checked before anything is allocated. A body of
  // exactly ipc_max_body bytes is accepted.
  if (data_len >= 0x80000000u || data_len > cmd_handler_settings.ipc_max_body) return nullptr;
  char *body = static_cast<char *>(malloc(data_len));
  if (!body) return nullptr;
  size_t got = 0;
  while (got < data_len) {
    // At most 4096 bytes are asked for at a time: a body of 10000 bytes takes at least three
    // reads, of 4096, 4096 and 1808.
    size_t want = data_len - got < kChunk ? data_len - got : kChunk;
    ssize_t n = recv(fd, body + got, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // End of stream, an error and the receive timeout all land here. The part already read is
  // discarded; a complete body belongs to the caller, who frees it.
  if (got < data_len) {
    free(body);
    return nullptr;
  }
  return body;
}

}  // namespace

// Builds the set from the settings on each call, so a changed list counts from the next connection
// on.
bool cmd_handler_uid_allowed(uid_t uid) { return allowed_uids().count(uid) != 0; }

// Takes over fd and closes it at the end. It registers the calling thread, then answers requests
// one after another on the same connection until the peer closes, a read fails or a body cannot be
// read whole.
void cmd_handler_serve_connection(int fd) {
  cmd_thread_info info;
  info.created_time = now_ns();
  info.thread_id = static_cast<unsigned long>(pthread_self());
  info.fd = fd;
  // The precision pads with zeros: fd 7 becomes "CMDFD_00007".
  snprintf(info.name, sizeof(info.name), "CMDFD_%.05d", fd);
  {
    std::lock_guard<std::mutex> lock(procCmdThreadMutex);
    activeCmdThreadMap[info.thread_id] = &info;
  }
  for (;;) {
    KxAmRqHdr hdr;
    int got = read_full(fd, reinterpret_cast<char *>(&hdr), sizeof(hdr));
    if (got == 0 || got == -2) break;
    if (got < 0) {
      ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] agent/log disconnect");
      break;
    }
    // Read by the over-time check from another thread, hence the atomic. Relaxed order is enough
    // because no other data is published through it. The value stays after the answer, so an idle
    // connection still shows its last code.
    info.code.store(static_cast<int>(hdr.code), std::memory_order_relaxed);
    // The field is filled by the peer and may lack a terminator, while printRQ and string users
    // read up to one.
    hdr.vm_id[sizeof(hdr.vm_id) - 1] = '\0';
    char *body = nullptr;
    if (hdr.data_len > 0) {
      body = read_body(fd, hdr.data_len);
      if (!body) {
        ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] request read body failed");
        break;
      }
    }
    std::string text;
    char *bin = nullptr;
    int bin_len = 0;
    // Answers with text or with a binary block. The block is released with free below, so a
    // handler must allocate it with malloc; body stays owned by this loop.
    int rc = cmd_handler_dispatch(hdr, body, hdr.data_len, text, &bin, &bin_len);
    free(body);
    KxAmRspHdr rsp;
    rsp.seq = hdr.seq;
    rsp.rc = rc;
    // Text takes precedence over binary data, and a negative bin_len counts as 0. The same order
    // is used below when the body is written.
    rsp.len = !text.empty() ? static_cast<uint32_t>(text.size())
                            : static_cast<uint32_t>(bin_len > 0 ? bin_len : 0);
    if (!write_full(fd, reinterpret_cast<const char *>(&rsp), sizeof(rsp)))
      ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] write rsp len failed");
    // A non-zero rc sends the header alone.
    if (rc == 0) {
      if (!text.empty()) {
        if (!write_full(fd, text.data(), text.size()))
          ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] write rsp body failed with utf8");
      } else if (bin_len > 0 && bin) {
        if (!write_full(fd, bin, static_cast<size_t>(bin_len)))
          ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] write rsp body failed with binary data");
      }
    }
    free(bin);
  }
  // The entry goes before the stack record dies. Closing under the same lock keeps
  // cmd_handler_close_connections from calling shutdown on a descriptor number that has been
  // closed and reused meanwhile.
  std::lock_guard<std::mutex> lock(procCmdThreadMutex);
  activeCmdThreadMap.erase(info.thread_id);
  close(fd);
}

void *processRequest(void *arg) {
  // The number sits in a heap cell of its own, which this thread owns and frees.
  int fd = *static_cast<int *>(arg);
  free(arg);
  cmd_handler_serve_connection(fd);
  return nullptr;
}

size_t cmd_handler_active_connections() {
  std::lock_guard<std::mutex> lock(procCmdThreadMutex);
  return activeCmdThreadMap.size();
}

// The serving threads are detached and cannot be joined, so an empty registry is the sign that
// they are done. Returns false if some are still registered after wait_ms.
bool cmd_handler_close_connections(int wait_ms) {
  {
    std::lock_guard<std::mutex> lock(procCmdThreadMutex);
    // Shutdown makes a blocked recv return 0, so the thread leaves its loop and closes the
    // descriptor itself. Closing it here would free the number while that thread still uses it.
    for (auto &entry : activeCmdThreadMap) shutdown(entry.second->fd, SHUT_RDWR);
  }
  // The steady clock keeps the limit independent of changes to the system time.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (cmd_handler_active_connections() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void am_cmd_handler() {
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] Error on socket creation: %s", strerror(errno));
    return;
  }
  // A socket file left by an earlier run would make bind fail. The name is relative, so the file
  // lies in the current working directory.
  unlink(kSocketName);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, kSocketName, sizeof(kSocketName));
  // Only the daemon's own user may reach the socket file: it stops the
  // daemon and pushes configurations.
  mode_t old_mask = umask(077);
  int bound = bind(listener, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr));
  // Saved before further calls, so that the log reports the error of bind.
  int bind_errno = errno;
  // The mask belongs to the whole process, so it is put back at once, whether or not bind
  // succeeded.
  umask(old_mask);
  if (bound != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] Error on socket bind: %s", strerror(bind_errno));
    close(listener);
    return;
  }
  chmod(kSocketName, 0600);
  listen(listener, 5);
  while (!am_cmd_handler_stop.load()) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    // Set again on each pass, because select on Linux overwrites it with the time left.
    struct timeval wait = {0, 500000};
    int ready = select(listener + 1, &readable, nullptr, nullptr, &wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] Invalid fd=%d from accept(), %s(%d)", fd,
               strerror(errno), errno);
      continue;
    }
    if (!peer_allowed(fd)) {
      close(fd);
      continue;
    }
    // Counts the registered connections. At the limit the new one is closed without a response.
    if (cmd_handler_active_connections() >=
        static_cast<size_t>(cmd_handler_settings.ipc_max_conns)) {
      ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] refused connection fd=%d: %d connections live", fd,
               cmd_handler_settings.ipc_max_conns);
      close(fd);
      continue;
    }
    struct timeval rcv = {3, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof(rcv)) != 0)
      ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] Set socket option (SO_RCVTIMEO) for fd=%d failed: %s(%d)",
               fd, strerror(errno), errno);
    // The thread may start after this pass has ended, when the local fd is gone, so it gets a copy
    // of its own.
    int *holder = static_cast<int *>(malloc(sizeof(int)));
    if (!holder) {
      close(fd);
      continue;
    }
    *holder = fd;
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // On success processRequest owns both holder and fd; on failure they are still owned here.
    if (pthread_create(&thread, &attr, processRequest, holder) != 0) {
      free(holder);
      close(fd);
    }
    pthread_attr_destroy(&attr);
  }
  close(listener);
}

void get_orvd_ipc_cmd_thread_info(cmd_handler_ipc_info_t &info) {
  uint64_t now = now_ns();
  int timeout = orvd_ipc_conn_timeout.load();
  info = cmd_handler_ipc_info_t{0, 0, 0};
  std::lock_guard<std::mutex> lock(procCmdThreadMutex);
  info.numOfActiveCmdThreads = static_cast<int64_t>(activeCmdThreadMap.size());
  int summary_level = ORVD_LOG_NOTICE;
  // Converts seconds to nanoseconds: 600 gives 600000000000. A small negative timeout wraps to a
  // huge limit, -1 to 2^64 - 1000000000, so in practice no connection counts as over time.
  const uint64_t limit = static_cast<uint64_t>(static_cast<int64_t>(timeout)) * 1000000000ull;
  for (auto &entry : activeCmdThreadMap) {
    const cmd_thread_info &t = *entry.second;
    // A connection can register after now was read and before the lock was taken. The unsigned
    // subtraction below would then wrap to an enormous age, so the time is read again.
    if (t.created_time >= now) {
      uint64_t fresh = now_ns();
      ORVD_LOG(ORVD_LOG_WARNING, "Warning: Get a new currentTime. %ju (ns) -> %ju (ns)",
               static_cast<uintmax_t>(now), static_cast<uintmax_t>(fresh));
      now = fresh;
    }
    uint64_t age = now - t.created_time;
    int code = t.code.load(std::memory_order_relaxed);
    int level = ORVD_LOG_DEBUG, timed_out = 0, restart = 0;
    if (age > limit) {
      timed_out = 1;
      info.numOfActiveCmdThreadsOverTimeout++;
      // Connections whose last code is 18 or 30 may run over time with just a warning; any other
      // code asks for a restart. With the default limit, one opened 601 seconds ago whose last
      // code is 5 sets shouldRestart.
      if (code == 18 || code == 30) {
        level = ORVD_LOG_WARNING;
      } else {
        restart = 1;
        info.shouldRestart = 1;
        level = ORVD_LOG_CRIT;
      }
      summary_level = level;
    }
    ORVD_LOG(level,
             "[CmdHandler] Cmd processing thread[0x%X] name=%s, code=%d, createdTime=%ju (ns), "
             "liveTime=%ju (ns), timedout=%d, shouldRestart=%d",
             static_cast<unsigned>(t.thread_id), t.name, code, static_cast<uintmax_t>(t.created_time),
             static_cast<uintmax_t>(age), timed_out, restart);
  }
  if (!activeCmdThreadMap.empty())
    ORVD_LOG(summary_level,
             "[CmdHandler] IPC info summary: conn_timeout=%d, numOfActiveCmdThreads=%jd, "
             "numOfActiveCmdThreadsOverTimeout=%jd, shouldRestart=%d",
             timeout, static_cast<intmax_t>(info.numOfActiveCmdThreads),
             static_cast<intmax_t>(info.numOfActiveCmdThreadsOverTimeout), info.shouldRestart);
}

// The caller supplies the result buffer, which must hold at least an int; otherwise -1 is returned
// and nothing is written. The answer is 1 for a restart, else 0.
int handle_check_cmd_thread_status(_orvd_event *event) {
  if (!event || !event->result_data || event->result_size < sizeof(int)) return -1;
  cmd_handler_ipc_info_t info;
  get_orvd_ipc_cmd_thread_info(info);
  *static_cast<int *>(event->result_data) = info.shouldRestart;
  if (info.shouldRestart == 1)
    ORVD_LOG(ORVD_LOG_CRIT,
             "[CmdHandler] Forced to restart ORVD since one of IPC thread is over timeout.");
  return 0;
}

void printRQ(const KxAmRqHdr &hdr) {
  ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] --------------------version=%d", hdr.version);
  ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] --------------------seq=%d", hdr.seq);
  ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] --------------------code=%d", hdr.code);
  ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] --------------------data_len=%d", hdr.data_len);
  ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] --------------------is_global=%d", hdr.flags & 1);
  std::string id;
  char digits[8];
  for (size_t i = 0; i < sizeof(hdr.vm_id) && hdr.vm_id[i]; ++i) {
    // Each byte becomes hexadecimal without padding: "A1" is logged as 4131. The cast keeps bytes
    // from 0x80 up from being sign-extended to eight digits, which would not fit the buffer.
    snprintf(digits, sizeof(digits), "%X", static_cast<unsigned char>(hdr.vm_id[i]));
    id += digits;
  }
  ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] --------------------vm_id=%s", id.c_str());
}
