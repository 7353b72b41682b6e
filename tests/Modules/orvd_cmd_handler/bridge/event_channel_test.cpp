// The event channel against listeners of the test's own in the parent of
// the working directory: the frames, the numbering of attempts, the one
// retry on a new connection, concurrent senders and the listener's uid.
#include <locale.h>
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
#include "cmd_handler_event.h"
#include "cmd_handler_events.h"
#include "im_classes/sql_entity.h"
#include "log_capture.h"
#include "scratch_dir.h"
#include "status_requests.h"
#include "wx_environment.h"

namespace {

struct Event {
  KxAmEvtHdr hdr;
  std::string body;
};

// A stream socket may hand over fewer bytes than asked, so this reads on until n are there. End of
// stream, an error and an expired receive timeout all give false, so a missing frame fails the
// test instead of hanging it.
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
  // The header's data_len sizes the buffer for the read that follows. Tests reuse one Event for
  // several reads, and assign also discards the body of the previous one.
  event->body.assign(event->hdr.data_len, '\0');
  return event->hdr.data_len == 0 || ReadAll(fd, &event->body[0], event->hdr.data_len);
}

// A VM id as the senders take it: the text, then zeros.
struct Vm {
  // An array type, which a function cannot return by value; the struct around it lets VmId do so.
  KxAm_VmId id;
};
// Zeroed in full before the copy because the frame test compares the whole field with memcmp,
// including the bytes after the text.
Vm VmId(const char *text) {
  Vm vm = {};
  strncpy(vm.id, text, sizeof(vm.id) - 1);
  return vm;
}

class EventChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests write to connections whose other end is closed. With the default action SIGPIPE would
    // end the process before the channel could see the error and retry.
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(mkdir((dir_ / "am").c_str(), 0700), 0);
    // The channel looks for its sockets in the parent of the working directory, so the test works
    // in dir_/am while Listen binds in dir_ itself.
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
      // Normally nothing is waiting yet, hence the short optional wait.
      int fd = Accept(sock, /*required=*/false);
      // If the channel holds a dead connection, this write fails and its retry connects to the
      // listener just made; if it holds none, it connects at once. Either way there is then a
      // connection here to close.
      kxamipc_evt_sync(nullptr, 99, nullptr, 0, sock);
      if (fd < 0) fd = Accept(sock);
      close(fd);
      // The listener has to be gone before the last write, otherwise the retry would open a new
      // connection and the channel would again hold one.
      Unlisten(sock);
      // The channel's next write finds the connection closed and drops it.
      kxamipc_evt_sync(nullptr, 99, nullptr, 0, sock);
    }
  }
  // Binds event_socket_<sock> in dir_. A failed ASSERT returns from this helper only, so the
  // calling test goes on without a listener.
  void Listen(const char *sock) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string path = dir_ / (std::string("event_socket_") + sock);
    // The whole path with its terminator has to fit sun_path, 108 bytes on Linux, so the scratch
    // directory's path must stay short.
    strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0) << path;
    ASSERT_EQ(listen(fd, 8), 0);
    listeners_[sock] = fd;
  }
  void Unlisten(const char *sock) {
    close(listeners_[sock]);
    // Erased so that TearDown does not close the same descriptor number a second time.
    listeners_.erase(sock);
    // Closing a socket leaves its file behind. Without the unlink a later Listen on the same name
    // could not bind.
    unlink((dir_ / (std::string("event_socket_") + sock)).c_str());
  }
  // The next connection of the channel, within a second; -1 when none.
  int Accept(const char *sock, bool required = true) {
    int listener = listeners_[sock];
    // One second when a connection is expected, 1000 microseconds when the caller only wants to
    // know whether there is one. On Linux the receive timeout of a listening socket also limits
    // accept().
    struct timeval wait = {required ? 1 : 0, required ? 0 : 1000};
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    int fd = accept(listener, nullptr, nullptr);
    if (fd >= 0) {
      // Reads on the accepted connection give up after five seconds, which is what makes ReadEvent
      // return false when a frame does not come.
      struct timeval read_wait = {5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_wait, sizeof(read_wait));
    }
    return fd;
  }

  // A connection the channel opened with a first text event, read off.
  int Opened(const char *sock, const Vm &vm) {
    // Needs a channel without a connection on this socket, as SetUp leaves it; over an existing
    // one the event would go out and Accept would find nothing.
    EXPECT_GT(kxam_agentEvent(vm.id, "open", sock), 0);
    int fd = Accept(sock);
    Event event;
    EXPECT_TRUE(ReadEvent(fd, &event));
    // Kept so a test can predict the number of the next event.
    last_seq_ = event.hdr.seq;
    return fd;
  }

  ScratchDir dir_{"kxevt"};
  uint32_t last_seq_ = 0;
  // Declared after dir_, so it is destroyed before it even when TearDown has not reset it.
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
    // A plain function pointer gives senders with different parameters one signature. The lambdas
    // capture nothing, as that conversion requires, and take id, text and bytes as arguments.
    int (*send)(const KxAm_VmId &, const std::string &, char *);
    const char *sock;
    uint32_t type;
    // Null stands for an event without a VM: a zeroed id and flags 1. The host id "0" is an
    // ordinary id in this respect and goes with flags 0.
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
         // The temporary Vm lives until the end of the full expression, so the reference to its id
         // stays valid during the call.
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
    // Reading the next number does not use it up: the frame must carry exactly this value, and
    // only after the send does the reading move to seq + 1.
    uint32_t seq = kxam_evt_next_seq();
    int rc = row.send(vm.id, text, bytes);
    // A sender returns the length of the body, 3 for the byte rows, but the size of the header
    // when there is no body, so success is above zero in both cases.
    EXPECT_EQ(rc, static_cast<int>(row.body.empty() ? sizeof(KxAmEvtHdr) : row.body.size()));
    // Accepted after the first send on each socket: the connection and its bytes wait in the
    // kernel until then. Later rows on that socket must arrive over the same connection.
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
  // An integrity entity goes as a type-3 document that reads back.
  KxaPluginIm::CSqlEntity entity;
  entity.SetKey("/etc/pass\xC3\xA9");
  // The ampersand, the angle brackets and the accented key have to be escaped or encoded properly,
  // or the document would not read back to the same entity.
  entity.SetChange("modified & <moved>");
  EXPECT_GT(kxam_imEvents(vm.id, entity), 0);
  ASSERT_TRUE(ReadEvent(connections["am"], &event));
  EXPECT_EQ(event.hdr.type, 3u);
  KxaPluginIm::CSqlEntity back;
  ASSERT_EQ(back.FromXMLBuffer(event.body.data(), event.body.size(), nullptr), 0) << event.body;
  EXPECT_EQ(back.m_key, entity.m_key);
  EXPECT_EQ(back.m_change, entity.m_change);
  for (auto &entry : connections) close(entry.second);
}

TEST_F(EventChannel, WithoutAListenerASendFailsAtOnceAndTakesNoNumber) {
  LogCapture log;
  orvd_log_mask = 0xff;
  uint32_t seq = kxam_evt_next_seq();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kxam_agentSysEvent("x"), -1);
  // A missing socket fails at once; only a busy listener is tried again for about two seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(kxam_evt_next_seq(), seq);
  // On Linux errno 2 is ENOENT: no socket file exists in the parent directory.
  EXPECT_TRUE(log.contains("[AMEVENTIPC] amsocket connect failed errno=2 "));
  EXPECT_TRUE(log.contains("[AMEVENTIPC] Could not send event - event_code: 1, seq: "));
  EXPECT_TRUE(log.contains("uuid: global"));
}

TEST_F(EventChannel, AClosedConnectionIsReplacedAndTheRetryTakesTheNextNumber) {
  Listen("am");
  Vm vm = VmId("vm-1");
  int first = Opened("am", vm);
  Event event;
  // The agent closes the connection; the next event's first attempt fails
  // on it, the second goes out on a new connection.
  close(first);
  // If this reads 5, the attempt on the closed connection uses 5, the event arrives as 6 and the
  // next number is 7. The receiver sees a gap of one although no event was lost.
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
  int fd = Opened("am", vm);
  Event event;
  const int kThreads = 8, kEach = 25;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([t, &vm] {
      // Sender 0 uses lengths 100 to 124, sender 1 uses 400 to 424 and sender 7 uses 2200 to 2224,
      // each body filled with the sender's own letter.
      for (int i = 0; i < kEach; ++i) {
        // Bodies of different lengths, each naming its sender.
        std::string body(static_cast<size_t>(100 + t * 300 + i), static_cast<char>('a' + t));
        kxam_agentEvent(vm.id, body, "am");
      }
    });
  std::map<char, int> per_sender;
  // Opened has already read one frame, so the first concurrent event must carry the number after
  // that one.
  uint32_t last = last_seq_;
  for (int n = 0; n < kThreads * kEach; ++n) {
    // Read while the senders run. The 200 bodies total 232400 bytes, and joining first could leave
    // a sender blocked on a full socket buffer with nobody reading.
    ASSERT_TRUE(ReadEvent(fd, &event)) << n;
    // Consecutive numbers in arrival order mean that taking a number and writing its frame cannot
    // be split by another sender.
    EXPECT_EQ(event.hdr.seq, last + 1);
    last = event.hdr.seq;
    ASSERT_FALSE(event.body.empty());
    // A body holding two different letters would be made of two senders' bytes.
    EXPECT_EQ(event.body, std::string(event.body.size(), event.body[0]));
    per_sender[event.body[0]]++;
  }
  for (std::thread &sender : senders) sender.join();
  EXPECT_EQ(per_sender.size(), static_cast<size_t>(kThreads));
  close(fd);
}

// A listener whose queue is full answers a connect with EAGAIN: tried again
// until about two seconds have passed, the event going out once there is room.
TEST_F(EventChannel, ABusyListenerIsTriedAgainUntilTheDeadline) {
  LogCapture log;
  orvd_log_mask = 0xff;
  Listen("am");
  // Calling listen again on a listening socket changes its queue length. With 0, Linux still lets
  // one connection wait, which the next connect takes up.
  ASSERT_EQ(listen(listeners_["am"], 0), 0);
  // One connection waits in the queue and fills it.
  int waiting = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, (dir_ / "event_socket_am").c_str());
  // Succeeds although nobody accepts: the connection sits in the queue, and it must stay there
  // until the first send has given up.
  ASSERT_EQ(connect(waiting, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kxam_agentSysEvent("busy"), -1);
  auto took = std::chrono::steady_clock::now() - start;
  // The limits lie well to either side of the deadline, so a loaded machine does not fail the
  // test, while a send that gives up at once or keeps trying does.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  EXPECT_TRUE(log.contains("[AMEVENTIPC] retry connect to amsocket "));
  EXPECT_TRUE(log.contains("[AMEVENTIPC] amsocket connect failed errno=11 "));

  // Room made while the channel waits: the retry connects.
  std::thread room([this] {
    // Long enough for the send below to meet the full queue, short enough to fall within its
    // deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Takes the filler connection out of the queue, not the channel's; closing it here leaves the
    // waiting end to be closed at the end of the test.
    close(Accept("am"));
  });
  EXPECT_GT(kxam_agentSysEvent("later"), 0);
  // Joined before the next Accept, since both accept from the same listener; the filler has then
  // been taken and the channel's connection is next.
  room.join();
  int fd = Accept("am");
  Event event;
  ASSERT_TRUE(ReadEvent(fd, &event));
  EXPECT_EQ(event.body, "later");
  close(fd);
  close(waiting);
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
  // Opens the am connection beside the ac one. Its end is then closed and its listener removed, so
  // neither the first attempt nor the retry of the next am event can succeed.
  ASSERT_GT(kxam_agentEvent(vm.id, "am", "am"), 0);
  close(Accept("am"));
  Unlisten("am");
  EXPECT_LE(kxam_agentEvent(vm.id, "lost", "am"), 0);
  // Must arrive on the ac connection accepted earlier, which shows that the failed am write did
  // not close it.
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
  // The child gives up root and then has to create its socket file in this directory.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Each failing step exits with its own code, which the parent prints as part of the wait
    // status. _exit ends the child without running the exit handlers it inherited from the test
    // process.
    if (setresuid(65534, 65534, 65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, (dir_ / "event_socket_am").c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) _exit(3);
    chmod(addr.sun_path, 0777);
    if (listen(fd, 4) != 0) _exit(4);
    (void)!write(ready[1], "r", 1);
    // Exit code 0 requires both halves: the channel did connect, and the stream ended without a
    // single byte.
    int peer = accept(fd, nullptr, nullptr);
    char byte;
    // Refused: closed before anything is written.
    _exit(peer >= 0 && read(peer, &byte, 1) == 0 ? 0 : 5);
  }
  // With the parent's copy of the write end closed, a child that dies before listening makes the
  // read below return 0 and fail instead of waiting forever.
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(kxam_agentSysEvent("secret"), -1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(log.contains("[AMEVENTIPC] refused event listener of uid 65534"));
  // This socket was bound by the child and is not in listeners_, so it is removed by hand.
  unlink((dir_ / "event_socket_am").c_str());
}

// The report handlers over the channel: what reaches the agent for each
// daemon event.
class ReportEvents : public EventChannel {
 protected:
  void SetUp() override {
    // The base goes first: its Drain binds and removes the same two socket names, which would fail
    // if these listeners already existed.
    EventChannel::SetUp();
    Listen("am");
    Listen("ac");
  }
  void TearDown() override {
    for (auto &entry : connections_) close(entry.second);
    EventChannel::TearDown();
  }
  // Accepts on the first use for a socket, so the event has to be sent before this is called;
  // later calls read on from the same connection.
  Event Next(const char *sock) {
    if (!connections_.count(sock)) connections_[sock] = Accept(sock);
    Event event{};
    EXPECT_TRUE(ReadEvent(connections_[sock], &event)) << sock;
    return event;
  }
  // True when nothing arrives on the socket within a moment.
  bool Quiet(const char *sock) {
    // Without a connection yet, one not arriving within a millisecond already means that nothing
    // was sent.
    if (!connections_.count(sock)) {
      int fd = Accept(sock, false);
      if (fd < 0) return true;
      connections_[sock] = fd;
    }
    struct timeval wait = {0, 200000};
    setsockopt(connections_[sock], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    char byte;
    // Only an expired wait of 0.2 seconds counts as quiet; end of stream gives 0 and so false. A
    // byte that does arrive is consumed, so the connection cannot be used for whole frames after a
    // false result.
    bool quiet = read(connections_[sock], &byte, 1) < 0;
    // Restores the five seconds set by Accept, which Next depends on.
    struct timeval back = {5, 0};
    setsockopt(connections_[sock], SOL_SOCKET, SO_RCVTIMEO, &back, sizeof(back));
    return quiet;
  }
  // The payload is pointed to, not copied, so it has to outlive the handler call.
  static _orvd_event EventOf(uint32_t type, void *payload, uint64_t size) {
    _orvd_event event{};
    event.type = type;
    event.payload = payload;
    event.payload_size = size;
    return event;
  }
  std::map<std::string, int> connections_;
};

// The five counters differ so that a text shows which one stands where. A finished scan ends in
// 10|30|20|40|50: counter1, counter3, counter2, counter4, counter5. Fields not set here stay zero,
// the path among them.
orvd_scan_vm_state State(uint32_t profile, uint32_t scan, int32_t reason = 0, int32_t rc = 0) {
  orvd_scan_vm_state state{};
  strcpy(state.vm_id, "vm-7");
  state.profile_type = profile;
  state.scan_type = scan;
  state.reason = reason;
  state.rc = rc;
  state.task_alive = 1;
  state.counter1 = 10;
  state.counter2 = 20;
  state.counter3 = 30;
  state.counter4 = 40;
  state.counter5 = 50;
  return state;
}

TEST_F(ReportEvents, ScanStatesBecomeTheirTexts) {
  struct Case {
    uint32_t event;
    orvd_scan_vm_state state;
    const char *text;
  };
  // Scan type 2 gives 90xx codes and scan type 3 gives 92xx. The profile sets the second field: 1
  // and 4 give 0, 2 and 5 give 1, 3 gives 2. For 0x132004 the reason picks the text: 0 is 9002, 1
  // is 9006 or with a non-zero rc 9007, 2 is 9008, and both 3 and 7 are a termination that spells
  // out reason and rc.
  const Case cases[] = {
      {0x132001, State(2, 2), "9001|1|0"},
      {0x132001, State(5, 3), "9201|1|0"},
      {0x132002, State(3, 2), "9004|2|vm scan paused"},
      {0x132003, State(1, 2), "9005|0|vm scan resumed"},
      {0x132005, State(4, 3), "9209|0|vm scan stalled"},
      {0x132004, State(2, 2, 0), "9002|1|10|30|20|40|50"},
      {0x132004, State(3, 2, 1, 0), "9006|2|10|30|20|40"},
      {0x132004, State(3, 2, 1, 5), "9007|2|cancelling vm scan failed(rc=5,task_alive=1)"},
      {0x132004, State(2, 2, 2, -3), "9008|1|10|starting vm scan failed(rc=-3,task_alive=1)"},
      {0x132004, State(2, 2, 7, 4),
       "9003|1|10|30|20|40|vm scan terminated(reason=7,rc=4,task_alive=1)"},
      {0x132004, State(5, 3, 3, 0),
       "9203|1|10|30|20|40|vm scan terminated(reason=3,rc=0,task_alive=1)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The payload pointer is not const, so the handler gets a copy and the table stays untouched.
    orvd_scan_vm_state state = c.state;
    _orvd_event event = EventOf(c.event, &state, sizeof(state));
    EXPECT_GT(handle_agent_event(&event), 0);
    Event sent = Next("am");
    EXPECT_EQ(sent.hdr.type, 1u);
    EXPECT_STREQ(sent.hdr.vm_id, "vm-7");
    EXPECT_EQ(sent.hdr.flags, 0u);
    EXPECT_EQ(sent.body, c.text);
  }
}

TEST_F(ReportEvents, DepthExceededNamesThePathInTheLocale) {
  orvd_scan_vm_state state = State(2, 2);
  const char *paths[][2] = {{"/data/d\xC3\xA9" "ep", "/data/d\xC3\xA9" "ep"},
                            {"/data/\xFF\xFE" "x\xC3", "/data/??x?"},
                            {nullptr, ""}};
  setlocale(LC_CTYPE, "C.UTF-8");
  for (const auto &path : paths) {
    state.path = path[0];
    _orvd_event event = EventOf(0x132009, &state, sizeof(state));
    EXPECT_GT(handle_agent_event(&event), 0);
    EXPECT_EQ(Next("am").body, std::string("9019|1|") + path[1] +
                                   "|A directory was not scanned because the directory depth "
                                   "exceeded the maximum directory depth limit.");
  }
  // The locale belongs to the whole process, so it is set back for the tests that follow.
  setlocale(LC_CTYPE, "C");
}

TEST_F(ReportEvents, IntegrityCompletionAndIgnoredStatesSendNoText) {
  // With scan type 3 and reason 0 the handler sends a type-4 frame without a body and returns 0,
  // whereas the same event with scan type 2 produces the 9002 text.
  orvd_scan_vm_state done = State(5, 3, 0);
  _orvd_event event = EventOf(0x132004, &done, sizeof(done));
  EXPECT_EQ(handle_agent_event(&event), 0);
  Event sent = Next("am");
  EXPECT_EQ(sent.hdr.type, 4u);
  EXPECT_STREQ(sent.hdr.vm_id, "vm-7");
  EXPECT_EQ(sent.hdr.data_len, 0u);

  LogCapture log;
  orvd_log_mask = 0xff;
  // Scan type 4 has no text. The event type is the one that announces a start for types 2 and 3,
  // so it is the scan type that silences it.
  orvd_scan_vm_state ignored = State(2, 4);
  event = EventOf(0x132001, &ignored, sizeof(ignored));
  EXPECT_EQ(handle_agent_event(&event), 0);
  EXPECT_TRUE(Quiet("am"));
  EXPECT_FALSE(log.contains("kxam_agentEvent ("));
}

TEST_F(ReportEvents, SystemTextsForQuarantineHealthAndCloudConnection) {
  orvd_qtn_full_t qtn{};
  strcpy(qtn.vm, "guest-1");
  // Sent in megabytes by integer division: 5000 / 1024 gives 4, where dividing by 1000 would give
  // 5. file_size goes out unchanged.
  qtn.used_kb = 5000;
  qtn.limit_mb = 4;
  qtn.file_size = 1024;
  for (int per_vm : {0, 1}) {
    qtn.per_vm = per_vm;
    _orvd_event event = EventOf(0x13200A, &qtn, sizeof(qtn));
    EXPECT_GT(handle_qtn_full_event(&event), 0);
    Event sent = Next("am");
    EXPECT_STREQ(sent.hdr.vm_id, "guest-1");
    EXPECT_EQ(sent.hdr.flags, 0u);
    EXPECT_EQ(sent.body, per_vm ? "9010|4|4|1024|vm quarantine limit"
                                : "9011|4|4|1024|appliance quarantine limit");
  }
  char text[] = "disk";
  // Only state 1 gives 9303; 0 and 2 both give 9302.
  for (int state : {1, 0, 2}) {
    orvd_hc_cat_common hc{};
    hc.state = state;
    hc.text = text;
    _orvd_event event = EventOf(0x13200B, &hc, sizeof(hc));
    EXPECT_GT(handle_hc_cat_common_event(&event), 0);
    Event sent = Next("am");
    EXPECT_EQ(sent.hdr.flags, 1u);
    EXPECT_EQ(sent.body, state == 1 ? "9303|disk" : "9302|disk");
  }
  char server[] = "cs.example:443", error[] = "timed out";
  // A connected server ignores the error text. Null texts become empty fields, which leaves two
  // spaces before the final dot in the last case.
  struct {
    int connected;
    char *server;
    char *error;
    const char *text;
  } pluv_cases[] = {
      {1, server, nullptr, "9013|cs.example:443|LumiSweep Server Connected"},
      {0, server, error, "9012|cs.example:443|Error message is timed out ."},
      {0, nullptr, nullptr, "9012||Error message is  ."},
  };
  for (const auto &c : pluv_cases) {
    orvd_pluv_connection pluv{};
    pluv.connected = c.connected;
    pluv.text_1 = c.server;
    pluv.text_2 = c.error;
    _orvd_event event = EventOf(0x13200C, &pluv, sizeof(pluv));
    EXPECT_GT(handle_pluv_connection_event(&event), 0);
    EXPECT_EQ(Next("am").body, c.text);
  }
  // Any text as a VM text event; the id is cut at 47 characters.
  EXPECT_GT(issue_agent_event(std::string(60, 'v').c_str(), "free text"), 0);
  Event sent = Next("am");
  EXPECT_EQ(std::string(sent.hdr.vm_id), std::string(47, 'v'));
  EXPECT_EQ(sent.hdr.flags, 0u);
  EXPECT_EQ(sent.body, "free text");
}

TEST_F(ReportEvents, RelaysPassTheBytesAndTheInventoryItsNumbers) {
  char bytes[] = {'r', '\0', 'x'};
  _orvd_event event = EventOf(0x13200F, bytes, 3);
  EXPECT_EQ(handle_ac_event(&event), 0);
  Event sent = Next("ac");
  EXPECT_EQ(sent.hdr.type, 7u);
  EXPECT_STREQ(sent.hdr.vm_id, "0");
  EXPECT_EQ(sent.body, std::string(bytes, 3));
  // A null payload is accepted here because its size is 0; with a size of 4 the same handler
  // refuses it.
  event = EventOf(0x13200F, nullptr, 0);
  EXPECT_EQ(handle_ac_event(&event), 0);
  EXPECT_EQ(Next("ac").hdr.data_len, 0u);

  event = EventOf(0x132011, bytes, 3);
  EXPECT_EQ(handle_rtim_report(&event), 0);
  sent = Next("am");
  EXPECT_EQ(sent.hdr.type, 15u);
  EXPECT_STREQ(sent.hdr.vm_id, "0");
  EXPECT_EQ(sent.body, std::string(bytes, 3));
  // The frame type comes from the handler's second argument, not from the event, whose type is the
  // same in all four rounds.
  for (int type : {18, 19, 20, 21}) {
    event = EventOf(0x132014, bytes, 3);
    EXPECT_EQ(handle_im_event(&event, type), 0);
    sent = Next("am");
    EXPECT_EQ(sent.hdr.type, static_cast<uint32_t>(type));
    EXPECT_EQ(sent.body, std::string(bytes, 3));
  }

  orvd_ac_inv_report inventory{};
  // Code 12 sends the numbers as text with the first two swapped: first 1, second 2 and third -3
  // become "2|1|-3". Code 13 below sends a bare header, although the record still holds the same
  // numbers.
  inventory.code = 12;
  inventory.first = 1;
  inventory.second = 2;
  inventory.third = -3;
  event = EventOf(0x132010, &inventory, sizeof(inventory));
  EXPECT_EQ(handle_ac_inv_report(&event), 0);
  sent = Next("am");
  EXPECT_EQ(sent.hdr.type, 12u);
  EXPECT_EQ(sent.hdr.flags, 1u);
  EXPECT_EQ(sent.body, "2|1|-3");
  inventory.code = 13;
  EXPECT_EQ(handle_ac_inv_report(&event), 0);
  sent = Next("am");
  EXPECT_EQ(sent.hdr.type, 13u);
  EXPECT_EQ(sent.hdr.data_len, 0u);
}

TEST_F(ReportEvents, MissingOrShortPayloadsAreRefusedWithALine) {
  LogCapture log;
  orvd_log_mask = 0xff;
  orvd_ac_inv_report inventory{};
  inventory.code = 12;
  // Null payloads are refused even where the event claims 4 bytes. The inventory row passes a real
  // record but reports 31 bytes, one short of the 32 its handler reads.
  struct {
    int (*handler)(_orvd_event *);
    uint32_t type;
    void *payload;
    uint64_t size;
  } cases[] = {
      {handle_agent_event, 0x132001, nullptr, 0},
      {handle_qtn_full_event, 0x13200A, nullptr, 0},
      {handle_hc_cat_common_event, 0x13200B, nullptr, 0},
      {handle_pluv_connection_event, 0x13200C, nullptr, 0},
      {handle_ac_inv_report, 0x132010, nullptr, 0},
      {handle_ac_inv_report, 0x132010, &inventory, 31},
      {handle_rtim_report, 0x132011, nullptr, 4},
      {handle_ac_event, 0x13200F, nullptr, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    _orvd_event event = EventOf(c.type, c.payload, c.size);
    EXPECT_EQ(c.handler(&event), -1);
  }
  // Checked on both sockets after all the cases, so a refused event that still sent a frame on
  // either of them would show up here.
  EXPECT_TRUE(Quiet("am"));
  EXPECT_TRUE(Quiet("ac"));
  EXPECT_TRUE(log.contains("handle_ac_inv_report() - payload of 31 bytes is shorter than its "
                           "32-byte record"));
  EXPECT_TRUE(log.contains("handle_qtn_full_event() - event without payload, nothing sent"));
}

}  // namespace
