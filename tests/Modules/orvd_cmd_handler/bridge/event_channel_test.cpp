// The event channel against listeners of the test's own in the parent of
// the working directory: the frames, the numbering of attempts, the one
// retry on a new connection, concurrent senders and the listener's uid.
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_handler_am_event_ipc.h"
#include "log_capture.h"
#include "scratch_dir.h"
#include "status_requests.h"
#include "wx_environment.h"

namespace {

struct Event {
  KxAmEvtHdr hdr;
  std::string body;
};

bool ReadAll(int fd, void *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, static_cast<char *>(buf) + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// One event off a connection; false at end of stream.
bool ReadEvent(int fd, Event *event) {
  if (!ReadAll(fd, &event->hdr, sizeof(event->hdr))) return false;
  event->body.assign(event->hdr.data_len, '\0');
  return event->hdr.data_len == 0 || ReadAll(fd, &event->body[0], event->hdr.data_len);
}

// A VM id as the senders take it: the text, then zeros.
struct Vm {
  KxAm_VmId id;
};
Vm VmId(const char *text) {
  Vm vm = {};
  strncpy(vm.id, text, sizeof(vm.id) - 1);
  return vm;
}

class EventChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(mkdir((dir_ / "am").c_str(), 0700), 0);
    cwd_.reset(new ScopedCurrentDir(dir_ / "am"));
    cmd_handler_parse_options("");
    // A connection a test before left open must not reach this test's
    // listeners: each test starts on a failed write of its own.
    Drain();
  }
  void TearDown() override {
    for (auto &entry : listeners_) close(entry.second);
    cwd_.reset();
  }
  // Drops whatever connections the channel holds.
  void Drain() {
    for (const char *sock : {"am", "ac"}) {
      Listen(sock);
      int fd = Accept(sock, /*required=*/false);
      kxamipc_evt_sync(nullptr, 99, nullptr, 0, sock);
      if (fd < 0) fd = Accept(sock);
      close(fd);
      Unlisten(sock);
      // The channel's next write finds the connection closed and drops it.
      kxamipc_evt_sync(nullptr, 99, nullptr, 0, sock);
    }
  }
  void Listen(const char *sock) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string path = dir_ / (std::string("event_socket_") + sock);
    strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0) << path;
    ASSERT_EQ(listen(fd, 8), 0);
    listeners_[sock] = fd;
  }
  void Unlisten(const char *sock) {
    close(listeners_[sock]);
    listeners_.erase(sock);
    unlink((dir_ / (std::string("event_socket_") + sock)).c_str());
  }
  // The next connection of the channel, within a second; -1 when none.
  int Accept(const char *sock, bool required = true) {
    int listener = listeners_[sock];
    struct timeval wait = {required ? 1 : 0, required ? 0 : 1000};
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    int fd = accept(listener, nullptr, nullptr);
    if (fd >= 0) {
      struct timeval read_wait = {5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_wait, sizeof(read_wait));
    }
    return fd;
  }

  ScratchDir dir_{"kxevt"};
  std::unique_ptr<ScopedCurrentDir> cwd_;
  std::map<std::string, int> listeners_;
};

TEST_F(EventChannel, FramesCarryTheirTypeVmFlagsAndBody) {
  Listen("am");
  Listen("ac");
  Vm host = VmId("0");
  Vm vm = VmId("4c4c4544-0031-3510-8052-b4c04f4e4432");
  char bytes[] = {'a', '\0', 'c'};
  std::string text = "3|vm|d\xC3\xA9tail";
  struct Row {
    const char *what;
    int (*send)(const KxAm_VmId &, const std::string &, char *);
    const char *sock;
    uint32_t type;
    const KxAm_VmId *vm;
    std::string body;
  };
  const Row rows[] = {
      {"system text", [](const KxAm_VmId &, const std::string &t, char *) { return kxam_agentSysEvent(t); },
       "am", 1, nullptr, text},
      {"vm text", [](const KxAm_VmId &v, const std::string &t, char *) { return kxam_agentEvent(v, t, "am"); },
       "am", 1, &vm.id, text},
      {"im scan complete", [](const KxAm_VmId &v, const std::string &, char *) { return kxam_im_scan_complete(v); },
       "am", 4, &vm.id, ""},
      {"ac notification", [](const KxAm_VmId &, const std::string &, char *b) {
         return kxam_acEvent(VmId("0").id, b, 3);
       },
       "ac", 7, &host.id, std::string(bytes, 3)},
      {"ac scan complete", [](const KxAm_VmId &v, const std::string &, char *) { return kxam_ac_scan_complete(v); },
       "ac", 8, &vm.id, ""},
      {"inventory", [](const KxAm_VmId &, const std::string &, char *b) { return kxam_ac_inv_report(nullptr, 12, b, 3); },
       "am", 12, nullptr, std::string(bytes, 3)},
      {"inventory other code", [](const KxAm_VmId &, const std::string &, char *) {
         return kxam_ac_inv_report(nullptr, 13, nullptr, 0);
       },
       "am", 13, nullptr, ""},
      {"rtim", [](const KxAm_VmId &, const std::string &, char *b) {
         return kxam_rtimEvent(VmId("0").id, b, 3);
       },
       "am", 15, &host.id, std::string(bytes, 3)},
      {"im relay", [](const KxAm_VmId &, const std::string &, char *b) {
         return kxam_imEvent2(VmId("0").id, 20, b, 3);
       },
       "am", 20, &host.id, std::string(bytes, 3)},
  };
  std::map<std::string, int> connections;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    uint32_t seq = kxam_evt_next_seq();
    int rc = row.send(vm.id, text, bytes);
    EXPECT_EQ(rc, static_cast<int>(row.body.empty() ? sizeof(KxAmEvtHdr) : row.body.size()));
    if (!connections.count(row.sock)) connections[row.sock] = Accept(row.sock);
    Event event;
    ASSERT_TRUE(ReadEvent(connections[row.sock], &event));
    EXPECT_EQ(event.hdr.version, 1u);
    EXPECT_EQ(event.hdr.seq, seq);
    EXPECT_EQ(event.hdr.type, row.type);
    KxAm_VmId zero = {};
    EXPECT_EQ(memcmp(event.hdr.vm_id, row.vm ? *row.vm : zero, sizeof(zero)), 0);
    EXPECT_EQ(event.hdr.flags, row.vm ? 0u : 1u);
    EXPECT_EQ(event.hdr.data_len, row.body.size());
    EXPECT_EQ(event.body, row.body);
    EXPECT_EQ(kxam_evt_next_seq(), seq + 1);
  }
  // The XML sender: the object's own printing, indent 0, flag false.
  KxaPluginAm::CKxvaStatus status;
  std::string printed;
  ASSERT_TRUE(status.ToUTF8(&printed, 0, false));
  EXPECT_GT(kxam_xmlEvent(vm.id, 2, status), 0);
  Event event;
  ASSERT_TRUE(ReadEvent(connections["am"], &event));
  EXPECT_EQ(event.hdr.type, 2u);
  EXPECT_EQ(event.body, printed);
  for (auto &entry : connections) close(entry.second);
}

TEST_F(EventChannel, WithoutAListenerASendFailsAtOnceAndTakesNoNumber) {
  LogCapture log;
  orvd_log_mask = 0xff;
  uint32_t seq = kxam_evt_next_seq();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kxam_agentSysEvent("x"), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(kxam_evt_next_seq(), seq);
  EXPECT_TRUE(log.contains("[AMEVENTIPC] amsocket connect failed errno=2 "));
  EXPECT_TRUE(log.contains("[AMEVENTIPC] Could not send event - event_code: 1, seq: "));
  EXPECT_TRUE(log.contains("uuid: global"));
}

TEST_F(EventChannel, AClosedConnectionIsReplacedAndTheRetryTakesTheNextNumber) {
  Listen("am");
  Vm vm = VmId("vm-1");
  ASSERT_GT(kxam_agentEvent(vm.id, "first", "am"), 0);
  int first = Accept("am");
  Event event;
  ASSERT_TRUE(ReadEvent(first, &event));
  // The agent closes the connection; the next event's first attempt fails
  // on it, the second goes out on a new connection.
  close(first);
  uint32_t seq = kxam_evt_next_seq();
  EXPECT_GT(kxam_agentEvent(vm.id, "second", "am"), 0);
  int second = Accept("am");
  ASSERT_GE(second, 0);
  ASSERT_TRUE(ReadEvent(second, &event));
  EXPECT_EQ(event.body, "second");
  EXPECT_EQ(event.hdr.seq, seq + 1);
  EXPECT_EQ(kxam_evt_next_seq(), seq + 2);
  close(second);
}

TEST_F(EventChannel, ConcurrentSendersNeverInterleave) {
  Listen("am");
  Vm vm = VmId("vm-2");
  ASSERT_GT(kxam_agentEvent(vm.id, "open", "am"), 0);
  int fd = Accept("am");
  Event event;
  ASSERT_TRUE(ReadEvent(fd, &event));
  const int kThreads = 8, kEach = 25;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([t, &vm] {
      for (int i = 0; i < kEach; ++i) {
        // Bodies of different lengths, each naming its sender.
        std::string body(static_cast<size_t>(100 + t * 300 + i), static_cast<char>('a' + t));
        kxam_agentEvent(vm.id, body, "am");
      }
    });
  std::map<char, int> per_sender;
  uint32_t last = event.hdr.seq;
  for (int n = 0; n < kThreads * kEach; ++n) {
    ASSERT_TRUE(ReadEvent(fd, &event)) << n;
    EXPECT_EQ(event.hdr.seq, last + 1);
    last = event.hdr.seq;
    ASSERT_FALSE(event.body.empty());
    EXPECT_EQ(event.body, std::string(event.body.size(), event.body[0]));
    per_sender[event.body[0]]++;
  }
  for (std::thread &sender : senders) sender.join();
  EXPECT_EQ(per_sender.size(), static_cast<size_t>(kThreads));
  close(fd);
}

TEST_F(EventChannel, AFailedAmWriteLeavesTheAcConnectionInUse) {
  Listen("am");
  Listen("ac");
  Vm vm = VmId("0");
  char data[] = "n";
  ASSERT_GT(kxam_acEvent(vm.id, data, 1), 0);
  int ac = Accept("ac");
  Event event;
  ASSERT_TRUE(ReadEvent(ac, &event));
  ASSERT_GT(kxam_agentEvent(vm.id, "am", "am"), 0);
  close(Accept("am"));
  Unlisten("am");
  EXPECT_LE(kxam_agentEvent(vm.id, "lost", "am"), 0);
  ASSERT_GT(kxam_acEvent(vm.id, data, 1), 0);
  ASSERT_TRUE(ReadEvent(ac, &event));
  EXPECT_EQ(event.hdr.type, 7u);
  EXPECT_LT(Accept("ac", false), 0) << "no second connection";
  close(ac);
}

TEST_F(EventChannel, AListenerOfAnotherUidIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another uid";
  LogCapture log;
  orvd_log_mask = 0xff;
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setresuid(65534, 65534, 65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, (dir_ / "event_socket_am").c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) _exit(3);
    chmod(addr.sun_path, 0777);
    if (listen(fd, 4) != 0) _exit(4);
    (void)!write(ready[1], "r", 1);
    int peer = accept(fd, nullptr, nullptr);
    char byte;
    // Refused: closed before anything is written.
    _exit(peer >= 0 && read(peer, &byte, 1) == 0 ? 0 : 5);
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(kxam_agentSysEvent("secret"), -1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(log.contains("[AMEVENTIPC] refused event listener of uid 65534"));
  unlink((dir_ / "event_socket_am").c_str());
}

}  // namespace
