// The event channel to the host agent. The agent listens on two sockets
// beside the working directory; the bridge connects on the first event for
// each and keeps the connection until a write on it fails. Each event is
// tried twice at most, every attempt under a number of its own.
#include "cmd_handler_am_event_ipc.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "im_classes/sql_entity.h"
#include "kxa_core/xml_object.h"
#include "orvd_log.h"

namespace {

// Guards the two slots and the counter; held for a whole attempt.
std::recursive_mutex evt_lock;
// Holds the connected descriptor of each listener, or -1 when there is none. kxam_evt_connect
// fills a slot; a failed connect or write empties it.
int evt_fd_ac = -1;
int evt_fd_am = -1;
// Both sockets draw from this one counter, so a listener on one of them can see gaps.
uint32_t evt_seq = 0;

// Returns a reference so that callers can reset the slot itself. Every name but "ac" maps to the
// "am" slot, while the socket path uses the name as given, so sock has to be one of these two.
int &slot_of(const char *sock) { return strcmp(sock, "ac") == 0 ? evt_fd_ac : evt_fd_am; }

long now_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long>(ts.tv_sec);
}

// The events hand detections, paths and hashes to whoever created the
// socket file: only a listener of an allowed uid receives them.
bool listener_allowed(int fd) {
  struct ucred cred;
  socklen_t len = sizeof(cred);
  // For a connected Unix stream socket the kernel reports the credentials recorded when the peer
  // called listen(). If they cannot be read, the listener is refused.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "[AMEVENTIPC] listener credentials of fd=%d unknown: %s", fd,
             strerror(errno));
    return false;
  }
  if (cmd_handler_uid_allowed(cred.uid)) return true;
  ORVD_LOG(ORVD_LOG_ERR, "[AMEVENTIPC] refused event listener of uid %u (pid %d)",
           static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid));
  return false;
}

// Logs, closes and empties the slot. The error is passed in because it can be a chosen one, such
// as EACCES for a refused listener.
int connect_failed(int &slot, int error) {
  ORVD_LOG(ORVD_LOG_ERR, "[AMEVENTIPC] amsocket connect failed errno=%d %s", error,
           strerror(error));
  close(slot);
  slot = -1;
  return -1;
}

// Returns the open descriptor for sock, connecting first when the slot is empty, or -1. The caller
// must hold evt_lock, because the slot is changed in place.
int kxam_evt_connect(const char *sock) {
  int &slot = slot_of(sock);
  if (slot >= 0) return slot;
  std::string path = std::string("../event_socket_") + sock;
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  // The path and its NUL must fit sun_path, or the memcpy below would write past it.
  if (path.size() >= sizeof(addr.sun_path)) {
    ORVD_LOG(ORVD_LOG_ERR, "[AMEVENTIPC] amsocket connect failed errno=%d %s", ENAMETOOLONG,
             strerror(ENAMETOOLONG));
    return -1;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  slot = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (slot < 0) {
    int error = errno;
    slot = -1;
    ORVD_LOG(ORVD_LOG_ERR, "[AMEVENTIPC] amsocket connect failed errno=%d %s", error,
             strerror(error));
    return -1;
  }
  // Non-blocking for the connect only: with a full backlog a blocking connect would wait while
  // evt_lock is held; this one returns an error and enters the timed retry.
  int flags = fcntl(slot, F_GETFL, 0);
  fcntl(slot, F_SETFL, flags | O_NONBLOCK);
  const long deadline = now_seconds() + 1;
  for (bool retried = false;; retried = true) {
    if (connect(slot, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0) break;
    int error = errno;
    // A retry of a connect that went through in the meantime.
    if (retried && error == EISCONN) break;
    // No listener or no socket file: the event fails at once instead of waiting for the deadline.
    if (error == ECONNREFUSED || error == ENOENT) return connect_failed(slot, error);
    long now = now_seconds();
    if (now > deadline) return connect_failed(slot, error);
    ORVD_LOG(ORVD_LOG_ERR, "[AMEVENTIPC] retry connect to amsocket %ld seconds left",
             deadline - now);
    // Sleeps the whole seconds left plus 0.1 s. Started at 10.3 s, the deadline is 11: the first
    // failure sleeps 1.1 s, the try at 11.4 still reads 11, which is not past the deadline, and
    // tries follow about every 0.1 s until the clock reads 12.
    usleep(static_cast<useconds_t>((deadline - now) * 1000000L + 100000L));
  }
  // Back to blocking mode, so that the 30 s timeouts below bound each send and read.
  fcntl(slot, F_SETFL, flags);
  if (!listener_allowed(slot)) return connect_failed(slot, EACCES);
  struct timeval wait = {30, 0};
  if (setsockopt(slot, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) != 0)
    ORVD_LOG(ORVD_LOG_ERR, "[AMEVENTIPC] setsockopt() SO_RCVTIMEO failed: %s", strerror(errno));
  if (setsockopt(slot, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait)) != 0)
    ORVD_LOG(ORVD_LOG_ERR, "[AMEVENTIPC] setsockopt() SO_SNDTIMEO failed: %s", strerror(errno));
  ORVD_LOG(ORVD_LOG_ERR, "[AMEVENTIPC] 2 connect to amsocket fd=%d on %s", slot, path.c_str());
  return slot;
}

void log_not_sent(const KxAm_VmId *vm, uint32_t type) {
  ORVD_LOG(ORVD_LOG_ERR, "[AMEVENTIPC] Could not send event - event_code: %d, seq: %d, uuid: %s",
           static_cast<int>(type), static_cast<int>(evt_seq), vm ? *vm : "global");
}

}  // namespace

namespace {

// Moves all len bytes with step (a send or a read); a short step is logged
// with what and the rest follows.
template <class Step>
int transfer_all(char *data, int len, const char *what, Step step) {
  // Holds what the last step returned, not the total: 10 bytes moved as 6 and 4 give 4. A positive
  // result therefore means that all bytes moved; 0 or -1 can follow a partial transfer, and len 0
  // gives 0.
  int result = 0;
  int left = len;
  while (left > 0) {
    ssize_t n = step(data, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    result = static_cast<int>(n);
    if (n <= 0) break;
    if (n < left)
      ORVD_LOG(ORVD_LOG_ERR, "[AMEVENTIPC] evt_sync() %s: %d <= %d", what, static_cast<int>(n),
               left);
    data += n;
    left -= static_cast<int>(n);
  }
  return result;
}

}  // namespace

int do_write(int fd, const char *data, int len) {
  // A listener gone is a failed write, not a signal (harnesses outside the
  // daemon do not ignore SIGPIPE).
  return transfer_all(const_cast<char *>(data), len, "write", [fd](char *at, size_t size) {
    return send(fd, at, size, MSG_NOSIGNAL);
  });
}

int do_read(int fd, char *data, int len) {
  return transfer_all(data, len, "read", [fd](char *at, size_t size) { return read(fd, at, size); });
}

// Only peeks at the number the next attempt will take; nothing is reserved, so another thread's
// event may use it first.
uint32_t kxam_evt_next_seq() {
  std::lock_guard<std::recursive_mutex> lock(evt_lock);
  return evt_seq;
}

// Sends one header and, when len is above 0, the body after it. A null vm marks a global event:
// flags is 1 and vm_id stays zero. Returns a positive value on success.
int kxamipc_evt_sync(const KxAm_VmId *vm, uint32_t type, const char *body, int len,
                     const char *sock) {
  KxAmEvtHdr hdr;
  memset(&hdr, 0, sizeof(hdr));
  if (vm) memcpy(hdr.vm_id, *vm, sizeof(hdr.vm_id));
  hdr.flags = vm ? 0 : 1;
  if (len < 0) len = 0;
  int result = -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Taken per attempt, so header and body stay together on the stream, but another thread's
    // event may go out between the two attempts.
    std::lock_guard<std::recursive_mutex> lock(evt_lock);
    int fd = kxam_evt_connect(sock);
    if (fd < 0) {
      log_not_sent(vm, type);
      return result;
    }
    hdr.version = 1;
    hdr.type = type;
    hdr.data_len = static_cast<uint32_t>(len);
    hdr.seq = evt_seq++;
    result = do_write(fd, reinterpret_cast<const char *>(&hdr), sizeof(hdr));
    if (result <= 0) {
      int error = errno;
      ORVD_LOG(ORVD_LOG_ERR, "[AMEVENTIPC] evt_sync() write evt_hdr failed: seq=%d,errno=%d(%s)",
               static_cast<int>(evt_seq), error, strerror(error));
    } else if (len == 0) {
      return result;
    } else {
      result = do_write(fd, body, len);
      if (result > 0) return result;
      int error = errno;
      ORVD_LOG(ORVD_LOG_ERR,
               "[AMEVENTIPC] evt_sync() write evt_body failed: seq=%d, errno=%d(%s)",
               static_cast<int>(evt_seq), error, strerror(error));
    }
    // After a failed write the listener may hold a partial event. Closing the connection keeps the
    // retry's new header from being read as the rest of it; the next attempt reconnects and
    // resends everything.
    int &slot = slot_of(sock);
    close(slot);
    slot = -1;
  }
  log_not_sent(vm, type);
  return result;
}

int kxam_agentSysEvent(const std::string &text) {
  return kxamipc_evt_sync(nullptr, KxAmEvtHdr::kText, text.data(), static_cast<int>(text.size()),
                          "am");
}

int kxam_agentEvent(const KxAm_VmId &vm, const std::string &text, const char *sock) {
  return kxamipc_evt_sync(&vm, KxAmEvtHdr::kText, text.data(), static_cast<int>(text.size()),
                          sock);
}

// Header only: the type and the VM id carry the whole message.
int kxam_im_scan_complete(const KxAm_VmId &vm) {
  return kxamipc_evt_sync(&vm, KxAmEvtHdr::kImScanComplete, nullptr, 0, "am");
}

int kxam_acEvent(const KxAm_VmId &vm, char *data, int len) {
  return kxamipc_evt_sync(&vm, KxAmEvtHdr::kAcNotification, data, len, "ac");
}

int kxam_ac_scan_complete(const KxAm_VmId &vm) {
  return kxamipc_evt_sync(&vm, KxAmEvtHdr::kAcScanComplete, nullptr, 0, "ac");
}

// Takes a pointer, unlike its neighbours, so a null vm can report a global event.
int kxam_ac_inv_report(const KxAm_VmId *vm, unsigned type, char *data, int len) {
  return kxamipc_evt_sync(vm, type, data, len, "am");
}

int kxam_rtimEvent(const KxAm_VmId &vm, char *data, int len) {
  return kxamipc_evt_sync(&vm, KxAmEvtHdr::kRtimReport, data, len, "am");
}

int kxam_imEvent2(const KxAm_VmId &vm, int type, char *data, int len) {
  return kxamipc_evt_sync(&vm, static_cast<uint32_t>(type), data, len, "am");
}

int kxam_xmlEvent(const KxAm_VmId &vm, uint32_t type, const KxaCore::XMLObject &object) {
  // The document is whole before the lock is taken.
  std::string text;
  // The length travels as an int, so a text above 0x7fffffff bytes is refused before the cast.
  if (!object.ToUTF8(&text, 0, false) || text.size() > 0x7fffffffu) {
    ORVD_LOG(ORVD_LOG_ERR, "[AMEVENTIPC] event %u: the document cannot be printed", type);
    return -1;
  }
  return kxamipc_evt_sync(&vm, type, text.data(), static_cast<int>(text.size()), "am");
}

int kxam_imEvents(const KxAm_VmId &vm, KxaPluginIm::CSqlEntity &entity) {
  return kxam_xmlEvent(vm, KxAmEvtHdr::kImEntity, entity);
}
