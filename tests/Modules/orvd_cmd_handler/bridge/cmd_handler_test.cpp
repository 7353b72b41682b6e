// The agent bridge's option line, routing, dispatch and the connection loop,
// driven over socket pairs.
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_handler.h"
#include "log_capture.h"
#include "orvd_module.h"
#include "scratch_dir.h"
#include "wx_environment.h"

namespace {

// One option line and the four settings expected after it. The allowed uids are compared as the
// text that was given, for example "0:1000".
struct OptionCase {
  const char *line;
  int timeout;
  uint32_t max_body;
  int max_conns;
  const char *uids;
};

TEST(CmdHandlerOptions, ParsesPairsUntilOneLacksKeyOrValue) {
  // Numbers are read up to the first character that is not a digit: "12x" gives 12 and "abc" gives
  // 0. An unknown key with a value, as in "other=1", is passed over, while "foo", "=1" and "a="
  // end the parsing, so the time-out behind them stays 0. Key names are case-sensitive.
  const OptionCase cases[] = {
      {"custom_ipc_conn_timeout=900", 900, 256u << 20, 64, ""},
      {"custom_ipc_conn_timeout=abc", 0, 256u << 20, 64, ""},
      {"custom_ipc_conn_timeout=12x", 12, 256u << 20, 64, ""},
      {"foo,custom_ipc_conn_timeout=900", 0, 256u << 20, 64, ""},
      {"=1,custom_ipc_conn_timeout=900", 0, 256u << 20, 64, ""},
      {"a=,custom_ipc_conn_timeout=900", 0, 256u << 20, 64, ""},
      {"other=1,custom_ipc_conn_timeout=5", 5, 256u << 20, 64, ""},
      {"Custom_ipc_conn_timeout=5", 0, 256u << 20, 64, ""},
      {"ipc_max_body=1024,ipc_max_conns=2,ipc_allowed_uids=0:1000", 0, 1024, 2, "0:1000"},
      {"", 0, 256u << 20, 64, ""},
  };
  for (const OptionCase &c : cases) {
    // The settings are globals, and a parse must first put back the defaults: the empty line
    // follows the row that sets 1024, 2 and "0:1000" and still expects 256 MiB, 64 and no uids.
    cmd_handler_parse_options(c.line);
    EXPECT_EQ(custom_ipc_conn_timeout, c.timeout) << c.line;
    EXPECT_EQ(cmd_handler_settings.ipc_max_body, c.max_body) << c.line;
    EXPECT_EQ(cmd_handler_settings.ipc_max_conns, c.max_conns) << c.line;
    EXPECT_EQ(cmd_handler_settings.ipc_allowed_uids, c.uids) << c.line;
  }
  cmd_handler_parse_options(nullptr);
  EXPECT_EQ(custom_ipc_conn_timeout, 0);
}

TEST(CmdHandlerOptions, ReadsOnlyThe511FirstCharacters) {
  // The value's last digit falls on character 512 and is cut off.
  std::string line = "x=" + std::string(481, 'y') + ",custom_ipc_conn_timeout=1234";
  // Guards the arithmetic of the line above: 2 + 481 characters, a comma, 24 for the key with its
  // equals sign and 4 digits make 512. With 511 read, 1234 becomes 123.
  ASSERT_EQ(line.size(), 512u);
  cmd_handler_parse_options(line.c_str());
  EXPECT_EQ(custom_ipc_conn_timeout, 123);
  cmd_handler_parse_options("");
}

TEST(CmdHandlerRouting, AnswersWithoutWritingOutParameters) {
  LogCapture log;
  orvd_log_mask = 0xff;
  _orvd_operations *ops = cmd_handler_operations();
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(ops->module_id(), ORVD_MODULE_ID_CMDHANDLER);
  EXPECT_EQ(ops->crash, nullptr);
  void *handle = ops->init("custom_ipc_conn_timeout=7");
  ASSERT_NE(handle, nullptr);
  // Two separate time-outs: the option line sets this one, while orvd_ipc_conn_timeout, which the
  // over-time check uses, keeps its 600.
  EXPECT_EQ(custom_ipc_conn_timeout, 7);
  EXPECT_EQ(orvd_ipc_conn_timeout.load(), 600);
  EXPECT_EQ(ops->interested_event(handle), ORVD_MODULE_ID_CMDHANDLER);

  // Marker values that are compared after the loop and not dereferenced; a handler that wrote to
  // its out parameters would change them.
  void *result = reinterpret_cast<void *>(0x1);
  uint64_t size = 77;
  _orvd_event event{};
  struct Row {
    uint32_t id;
    const char *line;  // null: silent
  };
  const Row rows[] = {
      {0x132001, "scan vm started"},   {0x132006, "scan vm result"},
      {0x132007, nullptr},             {0x132008, nullptr},
      {0x13200A, "scan quarantine full"}, {0x132017, "get ImPartialBaselineScanCompleted event"},
      {0x13200E, "reload all config: done"}, {0xFFFFC07, "reload all config: doing"},
      {0x132018, nullptr},
  };
  for (const Row &row : rows) {
    // A silent event is proved by an unchanged message count, because a text search could not show
    // that nothing at all was logged.
    size_t before = log.messages().size();
    event.type = row.id;
    EXPECT_EQ(ops->receive_event(handle, &event, &result, &size), 0) << std::hex << row.id;
    if (row.line) {
      EXPECT_TRUE(log.contains(row.line)) << row.line;
    } else {
      EXPECT_EQ(log.messages().size(), before) << std::hex << row.id;
    }
  }
  EXPECT_EQ(result, reinterpret_cast<void *>(0x1));
  EXPECT_EQ(size, 77u);

  // The thread-status check writes into the event's own result.
  event.type = ORVD_EVENT_CMDHANDLER_CHECK_CMD_THREAD_STATUS;
  // The event has no result buffer yet, so the check has nowhere to write and must answer -1.
  EXPECT_EQ(ops->receive_event(handle, &event, &result, &size), -1);
  // Starts at 9 so that the 0 found later, meaning no restart is wanted, must have been written by
  // the check.
  int reply = 9;
  event.result_data = &reply;
  event.result_size = sizeof(reply);
  EXPECT_EQ(ops->receive_event(handle, &event, &result, &size), 0);
  EXPECT_EQ(reply, 0);
  event.result_data = nullptr;

  // Stop before any state-ready event joins nothing and returns at once.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ops->notify_stop(handle), 0);
  EXPECT_EQ(ops->stop(handle), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ops->destroy(handle);
}

// Runs do_rq for one code with the given body.
int dispatch(uint32_t code, const std::string &body, std::string &text, char **bin, int *bin_len) {
  KxAmRqHdr hdr{};
  hdr.code = code;
  // An empty body is passed as a null pointer with length 0, the same form the connection loop
  // uses for a request without a body.
  return do_rq(hdr, body.empty() ? nullptr : body.data(), static_cast<uint32_t>(body.size()), text,
               bin, bin_len);
}

TEST(CmdHandlerDispatch, RefusesUnknownCodesShortIntBodiesAndEverythingAfterStop) {
  LogCapture log;
  orvd_log_mask = 0xff;
  am_cmd_handler_stop.store(0);
  std::string text;
  char *bin = nullptr;
  int bin_len = 0;
  for (uint32_t code : {0u, 21u, 50u, 0xffffffffu}) {
    EXPECT_EQ(dispatch(code, "", text, &bin, &bin_len), -1) << code;
  }
  EXPECT_TRUE(log.contains("[AMCMDIPC] unexpected type code 21"));
  // The code is logged as a signed number, so 0xffffffff appears as -1.
  EXPECT_TRUE(log.contains("[AMCMDIPC] unexpected type code -1"));
  // These two codes need a whole int as body. Both no body and the three bytes of "abc" fall short
  // of its four bytes and are refused.
  for (uint32_t code : {20u, 41u}) {
    EXPECT_EQ(dispatch(code, "", text, &bin, &bin_len), -1) << code;
    EXPECT_EQ(dispatch(code, "abc", text, &bin, &bin_len), -1) << code;
  }
  // "(nil)" is how glibc prints a null pointer, so this line belongs to the request without a
  // body; enable is logged as 0 there because no value was read.
  EXPECT_TRUE(log.contains("[AMCMDIPC] do_rq(SELF_PROTECTION) -- set enable to (valid:(nil)), "
                           "(enable:0)"));
  EXPECT_FALSE(log.contains("Ingore am_set_self_protection"));
  // A refused request leaves the text and binary outputs as they were, so there is no buffer to
  // free.
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(bin, nullptr);

  // Code 33: the core hears of the exit and every later command is refused.
  EXPECT_EQ(dispatch(33, "", text, &bin, &bin_len), 0);
  // Code 33 sets the flag itself. From here on the same dispatch calls are refused, a second 33
  // included, which is why the test must clear the flag at its end.
  EXPECT_EQ(am_cmd_handler_stop.load(), 1);
  EXPECT_TRUE(log.contains("[CmdHandler] Stop IPC channel, ORVD is going to shutdown"));
  EXPECT_EQ(dispatch(4, "", text, &bin, &bin_len), -1);
  EXPECT_TRUE(log.contains("cmd_handler - Ingore am_scan_enqueue_manual() since ORVD is not at "
                           "ready state"));
  EXPECT_EQ(dispatch(33, "", text, &bin, &bin_len), -1);
  EXPECT_EQ(dispatch(17, "0123456789", text, &bin, &bin_len), -1);
  am_cmd_handler_stop.store(0);
}

// A dispatcher whose answers the test sets.
struct FakeAnswer {
  int rc = 0;
  std::string text;
  std::string binary;
};
// The test thread and the serving thread share these globals without a lock. The socket gives the
// order: a test sets the answer before it sends, and looks at the recorded requests after it has
// read the response or joined the thread.
FakeAnswer fake_answer;
std::vector<KxAmRqHdr> fake_seen_headers;
std::vector<std::string> fake_seen_bodies;

int fake_do_rq(const KxAmRqHdr &hdr, const char *body, uint32_t data_len, std::string &text,
               char **bin, int *bin_len) {
  fake_seen_headers.push_back(hdr);
  // The body is copied by its length, as it need not end in a zero. "<null>" keeps a missing body
  // apart from an empty one.
  fake_seen_bodies.push_back(body ? std::string(body, data_len) : std::string("<null>"));
  text = fake_answer.text;
  // An empty binary means no binary output, and the pointer stays untouched. Otherwise the buffer
  // comes from malloc and passes to the caller, since the fake does not free it.
  if (!fake_answer.binary.empty()) {
    *bin = static_cast<char *>(malloc(fake_answer.binary.size()));
    memcpy(*bin, fake_answer.binary.data(), fake_answer.binary.size());
    *bin_len = static_cast<int>(fake_answer.binary.size());
  }
  return fake_answer.rc;
}

// One connection served on its own thread over a socket pair.
class Connection : public ::testing::Test {
 protected:
  // Options, answers and the dispatch hook must be in place before the thread starts, because the
  // serving code uses them. The thread then works on fds[1], and the test keeps and closes just
  // its own end.
  void SetUp() override {
    // Writing to a socket whose other end is closed would otherwise kill the whole test process.
    signal(SIGPIPE, SIG_IGN);
    cmd_handler_parse_options("");
    fake_answer = FakeAnswer();
    fake_seen_headers.clear();
    fake_seen_bodies.clear();
    cmd_handler_dispatch = fake_do_rq;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer_ = fds[0];
    // No listener accepts this connection, so the server's receive time-out is set by hand; the
    // idle test counts on these 3 seconds.
    struct timeval rcv = {3, 0};
    setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof(rcv));
    // Longer than the server's 3 seconds, so that the test sees the server close the connection
    // before its own read gives up.
    struct timeval peer_rcv = {8, 0};
    setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &peer_rcv, sizeof(peer_rcv));
    server_ = std::thread(cmd_handler_serve_connection, fds[1]);
  }
  // Closing the test's end first gives the server an end of stream, so the join need not wait for
  // the receive time-out. The real dispatcher returns after the join, when the thread can no
  // longer call the fake.
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
    server_.join();
    cmd_handler_dispatch = do_rq;
  }
  // Sends a header and then the body. A data_len of -1 announces the body's true size; other
  // values announce a length that differs from what is sent. The type is 64 bits wide so that
  // 0xffffffff stays distinct from -1.
  void Send(uint32_t seq, uint32_t code, const std::string &body, const std::string &vm = "",
            int64_t data_len = -1) {
    KxAmRqHdr hdr{};
    hdr.version = 1;
    hdr.seq = seq;
    hdr.code = code;
    // An id as long as the field fills it without a terminating zero, which the 48-byte case uses.
    memcpy(hdr.vm_id, vm.data(), std::min(vm.size(), sizeof(hdr.vm_id)));
    hdr.data_len = data_len < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(data_len);
    // A failed ASSERT ends this helper but not the test that called it.
    ASSERT_EQ(write(peer_, &hdr, sizeof(hdr)), static_cast<ssize_t>(sizeof(hdr)));
    if (!body.empty()) {
      ASSERT_EQ(write(peer_, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    }
  }
  // Reads exactly n bytes; false at end of stream.
  bool Read(void *buf, size_t n) {
    size_t got = 0;
    // A stream socket may return fewer bytes than asked for, so reading goes on until the count is
    // reached. A time-out or an error ends it with false, just like end of stream.
    while (got < n) {
      ssize_t r = read(peer_, static_cast<char *>(buf) + got, n - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  KxAmRspHdr Response() {
    KxAmRspHdr rsp{};
    EXPECT_TRUE(Read(&rsp, sizeof(rsp)));
    return rsp;
  }
  // True just for an orderly end of stream. A response byte still waiting, an error or the
  // 8-second time-out makes it false, so it also proves that no answer was sent.
  bool Closed() {
    char byte;
    return read(peer_, &byte, 1) == 0;
  }
  int peer_ = -1;
  std::thread server_;
};

TEST_F(Connection, ShapesResponsesAndKeepsServing) {
  // A failure with text output: its length in the header, no body.
  fake_answer.rc = -1;
  fake_answer.text = "hello";
  Send(7, 5, "");
  KxAmRspHdr rsp = Response();
  EXPECT_EQ(rsp.seq, 7u);
  EXPECT_EQ(rsp.rc, -1);
  EXPECT_EQ(rsp.len, 5u);
  EXPECT_EQ(fake_seen_bodies.back(), "<null>");

  // Text wins over binary.
  fake_answer.rc = 0;
  fake_answer.binary = "binary";
  Send(8, 10, "body");
  // If the failed request's "hello" had been sent after its header, those bytes would be read here
  // as part of this header and the sequence number would not be 8.
  rsp = Response();
  EXPECT_EQ(rsp.seq, 8u);
  EXPECT_EQ(rsp.len, 5u);
  char text[5];
  ASSERT_TRUE(Read(text, sizeof(text)));
  EXPECT_EQ(std::string(text, 5), "hello");
  EXPECT_EQ(fake_seen_bodies.back(), "body");

  // A 56-byte binary reply goes whole; a 48-byte id arrives as 47 characters.
  fake_answer.text.clear();
  // The text had to be cleared first, because it would win over the binary again.
  fake_answer.binary = std::string(56, 'b');
  Send(9, 28, std::string(5000, 'q'), std::string(48, 'v'));
  rsp = Response();
  EXPECT_EQ(rsp.len, 56u);
  char binary[56];
  ASSERT_TRUE(Read(binary, sizeof(binary)));
  EXPECT_EQ(std::string(binary, 56), fake_answer.binary);
  // Building a string from the field needs a terminating zero, so the server must have overwritten
  // the last of the 48 bytes sent.
  EXPECT_EQ(std::string(fake_seen_headers.back().vm_id), std::string(47, 'v'));
  EXPECT_EQ(fake_seen_bodies.back(), std::string(5000, 'q'));
}

// Bodies that cannot be read whole end the connection before any dispatch.
struct BodyCase {
  const char *what;
  const char *options;
  std::string body;
  int64_t data_len;
};

class BodyRefusal : public Connection, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(BodyRefusal, ClosesWithoutDispatch) {
  LogCapture log;
  orvd_log_mask = 0xff;
  // The server thread already runs with the default options, so the case's own line must be parsed
  // before the header goes out.
  cmd_handler_parse_options(GetParam().options);
  Send(1, 19, GetParam().body, "", GetParam().data_len);
  // Ends the sending direction only: a server waiting for the rest of a short body sees end of
  // stream at once, while the test can still read.
  shutdown(peer_, SHUT_WR);
  EXPECT_TRUE(Closed());
  // After the join the thread can add no more log lines or recorded requests, so the checks below
  // see the final state.
  server_.join();
  // TearDown joins server_ again, and joining a thread that is no longer joinable throws; an empty
  // thread gives it something to join.
  server_ = std::thread([] {});
  EXPECT_TRUE(log.contains("[AMCMDIPC] request read body failed"));
  EXPECT_TRUE(fake_seen_headers.empty());
}

// "short" sends 3 of 10 announced bytes. 0x80000000 and 0xffffffff would turn negative in a signed
// 32-bit length, and 9 is one more than the cap of 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodyRefusal,
    ::testing::Values(BodyCase{"short", "", "abc", 10}, BodyCase{"sign_bit", "", "", 0x80000000ll},
                      BodyCase{"largest", "", "", 0xffffffffll},
                      BodyCase{"over_cap", "ipc_max_body=8", "", 9}),
    [](const ::testing::TestParamInfo<BodyCase> &info) { return std::string(info.param.what); });

TEST_F(Connection, IdleConnectionClosesAfterTheReceiveTimeOut) {
  LogCapture log;
  orvd_log_mask = 0xff;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Closed());
  // The lower bound shows that the server waited for its 3 seconds instead of closing at once; 100
  // ms are left for timer differences.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  server_.join();
  server_ = std::thread([] {});
  EXPECT_TRUE(log.contains("[AMCMDIPC] agent/log disconnect"));
}

TEST_F(Connection, OverTimeCheckCountsByAgeAndCode) {
  LogCapture log;
  orvd_log_mask = 0xff;
  // The request stays in the registry with its code once served.
  Send(1, 18, "");
  // Waiting for the answer makes sure that the request is registered before the check looks at it.
  Response();
  cmd_handler_ipc_info_t info;
  struct Case {
    int timeout;
    int64_t over;
    int restart;
  };
  // With 600 the new request is not over time, with 0 it counts at once, and -1 turns the age
  // check off though the connection is still counted as active. Code 18 asks for no restart even
  // when over time.
  for (const Case &c : {Case{600, 0, 0}, Case{0, 1, 0}, Case{-1, 0, 0}}) {
    orvd_ipc_conn_timeout.store(c.timeout);
    get_orvd_ipc_cmd_thread_info(info);
    EXPECT_EQ(info.numOfActiveCmdThreads, 1) << c.timeout;
    EXPECT_EQ(info.numOfActiveCmdThreadsOverTimeout, c.over) << c.timeout;
    EXPECT_EQ(info.shouldRestart, c.restart) << c.timeout;
  }
  EXPECT_TRUE(log.contains("[CmdHandler] IPC info summary: conn_timeout=0, numOfActiveCmdThreads=1, "
                           "numOfActiveCmdThreadsOverTimeout=1, shouldRestart=0"));
  // Code 30 may take as long without a restart.
  Send(2, 30, "");
  Response();
  // The loop above ended with -1, which would hide the over-time request.
  orvd_ipc_conn_timeout.store(0);
  get_orvd_ipc_cmd_thread_info(info);
  EXPECT_EQ(info.numOfActiveCmdThreadsOverTimeout, 1);
  EXPECT_EQ(info.shouldRestart, 0);
  // Any other code asks for a restart, also through the event.
  Send(3, 7, "");
  // The connection's entry now carries code 7 in place of 30: the registry keeps the latest code,
  // not a history of requests.
  Response();
  orvd_ipc_conn_timeout.store(0);
  int reply = 0;
  _orvd_event event{};
  event.result_data = &reply;
  event.result_size = sizeof(reply);
  EXPECT_EQ(handle_check_cmd_thread_status(&event), 0);
  EXPECT_EQ(reply, 1);
  EXPECT_TRUE(log.contains("Forced to restart ORVD since one of IPC thread is over timeout."));
  // The limit is global, and the routing test expects to find 600.
  orvd_ipc_conn_timeout.store(600);
}

TEST(CmdHandlerRegistry, EmptyRegistryGivesZerosAndNoSummary) {
  LogCapture log;
  orvd_log_mask = 0xff;
  // A connection left over from another test would make the zeros below meaningless, so the test
  // stops here in that case.
  ASSERT_EQ(cmd_handler_active_connections(), 0u);
  // The fives show that the call writes all three fields even when there is nothing to count.
  cmd_handler_ipc_info_t info{5, 5, 5};
  orvd_ipc_conn_timeout.store(0);
  get_orvd_ipc_cmd_thread_info(info);
  orvd_ipc_conn_timeout.store(600);
  EXPECT_EQ(info.numOfActiveCmdThreads, 0);
  EXPECT_EQ(info.numOfActiveCmdThreadsOverTimeout, 0);
  EXPECT_EQ(info.shouldRestart, 0);
  EXPECT_FALSE(log.contains("IPC info summary"));
}

// The listening loop in a scratch working directory.
TEST(CmdHandlerServer, SocketIsPrivateAndStopClosesOpenConnections) {
  signal(SIGPIPE, SIG_IGN);
  ScratchDir dir("cmd_handler");
  char old_dir[4096];
  // The socket is made under a relative name, so the test moves the whole process into the scratch
  // directory and has to remember where to return.
  ASSERT_NE(getcwd(old_dir, sizeof(old_dir)), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  _orvd_operations *ops = cmd_handler_operations();
  void *handle = ops->init("");
  _orvd_event ready{};
  ready.type = ORVD_EVENT_DISPATCHER_STATE_READY;
  EXPECT_EQ(ops->receive_event(handle, &ready, nullptr, nullptr), 0);
  // A second state-ready event leaves the running thread alone.
  EXPECT_EQ(ops->receive_event(handle, &ready, nullptr, nullptr), 0);
  struct stat st{};
  // The listening thread makes the socket on its own time, so the test looks up to 100 times, 20
  // ms apart, about two seconds. If it does not appear, st stays zero and the next check fails.
  for (int i = 0; i < 100 && stat("am_cmd_socket", &st) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(S_ISSOCK(st.st_mode));

  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, "am_cmd_socket");
  // The name appears at bind, a moment before the listener listens.
  int connected = -1;
  for (int i = 0; i < 100 && connected != 0; ++i) {
    connected = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    if (connected != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(connected, 0);
  KxAmRqHdr hdr{};
  hdr.seq = 3;
  // The real dispatcher refuses code 50 as unknown, so the answer -1 proves the whole path from
  // socket to response without starting a command.
  hdr.code = 50;
  ASSERT_EQ(write(fd, &hdr, sizeof(hdr)), static_cast<ssize_t>(sizeof(hdr)));
  KxAmRspHdr rsp{};
  ASSERT_EQ(read(fd, &rsp, sizeof(rsp)), static_cast<ssize_t>(sizeof(rsp)));
  EXPECT_EQ(rsp.seq, 3u);
  EXPECT_EQ(rsp.rc, -1);
  // The connection has had its answer but stays open, and it is counted for as long as it does.
  EXPECT_EQ(cmd_handler_active_connections(), 1u);
  // The mode is final once the server answers.
  ASSERT_EQ(stat("am_cmd_socket", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Another uid is refused before anything is read. The file's mode keeps
  // such a peer out already; the test opens it up to reach the uid check.
  if (geteuid() == 0) {
    // The other uid needs search permission on the directory as well as write permission on the
    // socket file before its connect can succeed.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod("am_cmd_socket", 0666), 0);
    LogCapture log;
    orvd_log_mask = 0xff;
    int foreign = socket(AF_UNIX, SOCK_STREAM, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it runs none of the parent's exit handlers or test
    // reporting. Its status names the step: 2 for the uid change, 3 for the connect, 5 for a byte
    // received.
    if (child == 0) {
      if (setresuid(65534, 65534, 65534) != 0) _exit(2);
      if (connect(foreign, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) _exit(3);
      // The server may already have closed: the write may fail.
      (void)!send(foreign, &hdr, sizeof(hdr), MSG_NOSIGNAL);
      // Closed unread: end of stream or a reset, never an answer.
      char byte;
      _exit(read(foreign, &byte, 1) <= 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(foreign);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(log.contains("[AMCMDIPC] refused connection from uid 65534"));
  }

  // The idle connection is shut down by stop, well within its time-out.
  auto start = std::chrono::steady_clock::now();
  ops->notify_stop(handle);
  EXPECT_EQ(ops->stop(handle), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  // Stop must return only after the serving threads have left the registry, not merely after the
  // listener has ended.
  EXPECT_EQ(cmd_handler_active_connections(), 0u);
  char byte;
  EXPECT_EQ(read(fd, &byte, 1), 0);
  close(fd);
  // A new socket is needed, as the old one was already connected; its failed connect shows that
  // nobody listens under the name.
  int again = socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_NE(connect(again, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  close(again);
  ops->destroy(handle);
  ASSERT_EQ(chdir(old_dir), 0);
}

}  // namespace
